// Update signatures: fw::verify_minisign, fw::verify_update_signature and
// fw::check_signed_version. The first input byte picks what is fuzzed, the rest is that part:
//
//   0  the signature file, verified against the fixed key and package
//   1  the public-key file, verified with both fixed signatures over the fixed package
//   2  the package, verified with both fixed signatures and the fixed key
//   3  two version texts, one a line, for the trusted-comment "version:" rule
//
// For 0 and 1, bit 2 of the first byte passes the rest as the base64 text itself instead of
// as the file that is base64-encoded for the call. The fixed key and signatures were made once
// with the minisign tool (one prehashed signature, one legacy); the secret key was thrown away.
//
// - Nothing verifies but the fixed triple: a signature file that verifies carries the bytes of a
//   fixed signature (signature line, trusted comment, global signature), a key file that
//   verifies carries the fixed key, and a package verifies exactly when it is the fixed one.
// - A signature that verifies passes the update check exactly when its trusted comment passes
//   the version rule.
// - The version rule: the same version always passes, also with a leading 'v' added when it is
//   a SemVer; it is symmetric; a comment without a "version:" field is refused whatever is
//   announced; other fields beside it change nothing.
#include "base/semver.hpp"
#include "check.hpp"
#include "framework/plugins/updater/minisign.hpp"

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view package_bytes = "package bytes for the fuzz target\n";

constexpr std::string_view public_key =
    "untrusted comment: minisign public key 8B2DF1F1DE9DB8F7\n"
    "RWT3uJ3e8fEtixc6myWuAWe4qX82pEWDO11JWUHdozeRYYVY1NLax22p\n";

struct Known {
    std::string_view file;
    std::string_view line;    // base64 of algorithm, key id and signature
    std::string_view comment; // the trusted comment
    std::string_view global;  // base64 of the global signature
};

constexpr Known prehashed_signature = {
    "untrusted comment: signature from minisign secret key\n"
    "RUT3uJ3e8fEtizUahULBKDdFHhugD/1CxbyxbjtvASu9X4EsRZCzfAWvqmoPI5ce0Ckfs2VAs7RhFu4Ec0LhS47BAPEH"
    "2hkBaQ0=\n"
    "trusted comment: timestamp:1700000000\tfile:pkg\tversion:1.2.3\n"
    "mK7u/s+8zjJT2zPVdLXLe3gxk3Uzern3visPM66WM1fQ+zJTLE/Ul6f/UgdPTXF9lpN1hooWEgCbpxwMv9KgDg==\n",
    "RUT3uJ3e8fEtizUahULBKDdFHhugD/1CxbyxbjtvASu9X4EsRZCzfAWvqmoPI5ce0Ckfs2VAs7RhFu4Ec0LhS47BAPEH"
    "2hkBaQ0=",
    "timestamp:1700000000\tfile:pkg\tversion:1.2.3",
    "mK7u/s+8zjJT2zPVdLXLe3gxk3Uzern3visPM66WM1fQ+zJTLE/Ul6f/UgdPTXF9lpN1hooWEgCbpxwMv9KgDg==",
};

constexpr Known legacy_signature = {
    "untrusted comment: signature from minisign secret key\n"
    "RWT3uJ3e8fEti4mftMUhEW5RVp/Ge6Rg6LqXUuBZWTSK5rhyy0sbO3dg16EDsVssDXABuNK1qwJzWp88lHiIP62swK/j"
    "YjbSNww=\n"
    "trusted comment: timestamp:1700000000\tfile:pkg\tversion:v1.2.3\n"
    "IxDBWeV/3wu8158ReJMVnTsVlb/IiVRjGT6MlCHVmgIJlwyVkwCbx1dfPZdA5w4Y2szIZ+8oO0T7CnHX0T0gAQ==\n",
    "RWT3uJ3e8fEti4mftMUhEW5RVp/Ge6Rg6LqXUuBZWTSK5rhyy0sbO3dg16EDsVssDXABuNK1qwJzWp88lHiIP62swK/j"
    "YjbSNww=",
    "timestamp:1700000000\tfile:pkg\tversion:v1.2.3",
    "IxDBWeV/3wu8158ReJMVnTsVlb/IiVRjGT6MlCHVmgIJlwyVkwCbx1dfPZdA5w4Y2szIZ+8oO0T7CnHX0T0gAQ==",
};

constexpr Known signatures[] = {prehashed_signature, legacy_signature};

std::string b64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

// Decodes base64 with or without padding; none when it is no base64.
std::optional<std::string> unb64(std::string_view text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const int variant = text.size() % 4 == 0 ? sodium_base64_VARIANT_ORIGINAL
                                             : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, nullptr, variant) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

// The first `n` lines of a file, a trailing '\r' dropped.
std::vector<std::string_view> first_lines(std::string_view text, std::size_t n) {
    std::vector<std::string_view> lines;
    while (lines.size() < n && !text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        while (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A signature text that verified: its four lines must carry one fixed signature.
bool carries_known_signature(std::string_view signature_base64, std::string_view comment) {
    const auto file = unb64(signature_base64);
    if (!file)
        return false;
    const auto lines = first_lines(*file, 4);
    if (lines.size() < 4)
        return false;
    for (const Known& k : signatures) {
        if (comment == k.comment && lines[2] == "trusted comment: " + std::string(k.comment) &&
            unb64(lines[1]) == unb64(k.line) && unb64(lines[3]) == unb64(k.global))
            return true;
    }
    return false;
}

bool carries_known_key(std::string_view pubkey_base64) {
    const auto file = unb64(pubkey_base64);
    if (!file)
        return false;
    const auto lines = first_lines(*file, 2);
    return lines.size() == 2 && unb64(lines[1]) == unb64(first_lines(public_key, 2)[1]);
}

bool version_ok(std::string_view comment, std::string_view announced) {
    return fw::check_signed_version(comment, announced).ok();
}

void check_versions(std::string_view input) {
    const auto nl = input.find('\n');
    const std::string_view a = input.substr(0, nl);
    const std::string_view b = nl == std::string_view::npos ? "" : input.substr(nl + 1);
    const std::string sa(a), sb(b);

    if (a.find('\t') == std::string_view::npos && b.find('\t') == std::string_view::npos) {
        CT_FUZZ_CHECK(version_ok("version:" + sa, a));
        CT_FUZZ_CHECK(version_ok("timestamp:1\tversion:" + sa + "\tfile:x", a));
        if (fw::SemVer::parse_lenient(a))
            CT_FUZZ_CHECK(version_ok("version:v" + sa, a));
        const bool ab = version_ok("version:" + sa, b);
        CT_FUZZ_CHECK(ab == version_ok("version:" + sb, a));
        CT_FUZZ_CHECK(ab == version_ok("file:x\tversion:" + sa + "\tversion:" + sb, b));
        const auto pa = fw::SemVer::parse_lenient(a);
        const auto pb = fw::SemVer::parse_lenient(b);
        if (pa && pb)
            CT_FUZZ_CHECK(ab == (*pa == *pb));
    }

    // The whole input as a comment: without a "version:" field it is refused whatever is
    // announced.
    bool has_version_field = false;
    for (std::string_view rest = input;;) {
        const auto tab = rest.find('\t');
        if (rest.substr(0, tab).starts_with("version:"))
            has_version_field = true;
        if (tab == std::string_view::npos)
            break;
        rest.remove_prefix(tab + 1);
    }
    if (!has_version_field) {
        CT_FUZZ_CHECK(!version_ok(input, a));
        CT_FUZZ_CHECK(!version_ok(input, b));
    }

    // With the fixed triple, the update check comes down to the version rule.
    for (const Known& k : signatures) {
        const auto st =
            fw::verify_update_signature(bytes_of(package_bytes), b64(k.file), b64(public_key), b);
        CT_FUZZ_CHECK(st.ok() == version_ok(k.comment, b));
        if (!st.ok())
            CT_FUZZ_CHECK(!st.error().empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const int mode = data[0] % 4;
    const bool raw_base64 = (data[0] & 4) != 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string text = raw_base64 ? std::string(rest) : b64(rest);

    switch (mode) {
    case 0: {
        const auto comment = fw::verify_minisign(bytes_of(package_bytes), text, b64(public_key));
        if (comment) {
            CT_FUZZ_CHECK(carries_known_signature(text, *comment));
            CT_FUZZ_CHECK(
                fw::verify_update_signature(bytes_of(package_bytes), text, b64(public_key), "1.2.3")
                    .ok() == version_ok(*comment, "1.2.3"));
        } else {
            CT_FUZZ_CHECK(!comment.error().empty());
        }
        break;
    }
    case 1:
        for (const Known& k : signatures) {
            const auto comment = fw::verify_minisign(bytes_of(package_bytes), b64(k.file), text);
            if (comment) {
                CT_FUZZ_CHECK(carries_known_key(text));
                CT_FUZZ_CHECK(*comment == k.comment);
            }
        }
        break;
    case 2:
        for (const Known& k : signatures) {
            const auto comment = fw::verify_minisign(bytes_of(rest), b64(k.file), b64(public_key));
            CT_FUZZ_CHECK(comment.ok() == (rest == package_bytes));
            if (comment)
                CT_FUZZ_CHECK(*comment == k.comment);
        }
        break;
    default:
        check_versions(rest);
        break;
    }
    return 0;
}
