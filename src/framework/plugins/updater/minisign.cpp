/*
 * Checks an update package against a minisign signature made with the update public key, then ties
 * that signature to a release: the version field of its signed trusted comment must match the
 * version the update endpoint announced. The key and the signature each arrive as base64 of a
 * whole minisign file, which is decoded, split into lines, and whose binary line is cut into
 * algorithm, key id and key or signature bytes. verify_minisign checks key ids, the package
 * signature and the global signature, and returns the trusted comment; verify_update_signature
 * then hands that comment to check_signed_version.
 */
#include "framework/plugins/updater/minisign.hpp"

#include "base/semver.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <vector>

namespace fw {

namespace {

// Lines are recognised by these prefixes; the trusted comment is kept without its prefix, and that
// is the form the global signature is checked over.
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::string_view version_prefix = "version:";

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

// Legacy signs the package bytes themselves; Prehashed signs their 64-byte BLAKE2b hash
// (crypto_generichash at its largest output).
enum class Algorithm { Legacy, Prehashed };

struct Signature {
    Algorithm algorithm = Algorithm::Prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

// Standard base64 with or without its trailing '=' padding.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // Room for 3 bytes per 4 characters plus 3 more for an unpadded tail: 43 characters give 30 +
    // 3 = 33 bytes of room, and the real length comes back in len.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const int variant = text.size() % 4 == 0 ? sodium_base64_VARIANT_ORIGINAL
                                             : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                          variant) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

// The lines of a minisign file; a line may end in "\r\n" as well as "\n".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        // Every trailing carriage return is stripped, and a final newline adds no empty line:
        // "a\r\nb\n" gives "a" and "b".
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Key ids read as minisign prints them: a little-endian 64-bit number in upper-case hex.
std::string key_id_text(const KeyId& id) {
    std::string out;
    char buf[3];
    // Bytes are printed from last to first: an id whose first byte is 0x01 and the rest zero reads
    // 0000000000000001.
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(*it));
        out += buf;
    }
    return out;
}

template <std::size_t N> void copy_into(std::array<std::uint8_t, N>& dst, const std::uint8_t* src) {
    std::copy(src, src + N, dst.begin());
}

Result<PublicKey> parse_public_key(std::string_view pubkey_base64) {
    const auto file = base64_decode(pubkey_base64);
    if (!file)
        return err("The update public key is not valid base64");
    const auto bad = [](std::string_view why) {
        return err("The update public key is not a minisign public key: " + std::string(why));
    };
    const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    const auto lines = lines_of(text);
    if (lines.size() < 2)
        return bad("expected a comment line and a key line");
    if (!lines[0].starts_with(untrusted_prefix))
        return bad("the first line is not an untrusted comment");
    const auto raw = base64_decode(lines[1]);
    if (!raw)
        return bad("the key line is not valid base64");
    // The key line decodes to 2 algorithm bytes, an 8-byte key id and the 32-byte Ed25519 key: 2 +
    // 8 + 32 = 42.
    if (raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES)
        return bad("the key line does not hold 42 bytes");
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
        return bad("unsupported key algorithm");
    PublicKey key;
    copy_into(key.key_id, raw->data() + 2);
    copy_into(key.key, raw->data() + 10);
    return key;
}

Result<Signature> parse_signature(std::string_view signature_base64) {
    const auto file = base64_decode(signature_base64);
    if (!file)
        return err("The update signature is not valid base64");
    const auto bad = [](std::string_view why) {
        return err("The update signature is not a minisign signature: " + std::string(why));
    };
    const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    const auto lines = lines_of(text);
    if (lines.size() < 4)
        return bad("expected four lines");
    if (!lines[0].starts_with(untrusted_prefix))
        return bad("the first line is not an untrusted comment");
    const auto raw = base64_decode(lines[1]);
    if (!raw)
        return bad("the signature line is not valid base64");
    if (raw->size() != 2 + 8 + crypto_sign_BYTES)
        return bad("the signature line does not hold 74 bytes");
    Signature sig;
    // "Ed" marks a signature of the data itself and "ED" one of its hash; the test is case
    // sensitive, so no other pair is taken.
    if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
        sig.algorithm = Algorithm::Legacy;
    else if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
        sig.algorithm = Algorithm::Prehashed;
    else
        return bad("unsupported signature algorithm");
    copy_into(sig.key_id, raw->data() + 2);
    copy_into(sig.signature, raw->data() + 10);
    if (!lines[2].starts_with(trusted_prefix))
        return bad("the third line is not a trusted comment");
    // Everything after the prefix is kept as is, spaces included, since the global signature is
    // checked over exactly these bytes.
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    const auto global = base64_decode(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES)
        return bad("the global signature line is not base64 of 64 bytes");
    copy_into(sig.global_signature, global->data());
    return sig;
}

} // namespace

Result<std::string> verify_minisign(std::span<const std::uint8_t> data,
                                    std::string_view signature_base64,
                                    std::string_view pubkey_base64) {
    // sodium_init returns 1 when the library is already set up, so only a negative value is a
    // failure and repeated calls do no harm.
    if (sodium_init() < 0)
        return err("The signature library could not be initialised");
    auto key = parse_public_key(pubkey_base64);
    if (!key)
        return err(key.error());
    auto sig = parse_signature(signature_base64);
    if (!sig)
        return err(sig.error());

    // The ids are compared before any signature check, so a file signed with another key is
    // reported by its key id rather than as a bad signature.
    if (sig->key_id != key->key_id)
        return err("The update was signed with the key " + key_id_text(sig->key_id) +
                   " but the update public key is " + key_id_text(key->key_id));

    int verified = -1;
    // The prehashed form hashes the whole package with BLAKE2b into 64 bytes and verifies the
    // Ed25519 signature over that hash.
    if (sig->algorithm == Algorithm::Prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(sig->signature.data(), hash.data(), hash.size(),
                                               key->key.data());
    } else {
        verified = crypto_sign_verify_detached(sig->signature.data(), data.data(), data.size(),
                                               key->key.data());
    }
    if (verified != 0)
        return err("The update signature is not valid for the downloaded package");

    // The global signature covers the signature bytes followed by the trusted comment, so the
    // comment (and the version it names) cannot be changed without the secret key.
    std::vector<std::uint8_t> signed_comment(sig->signature.begin(), sig->signature.end());
    // The 64 signature bytes come first, then the comment without its prefix: a comment of 40
    // characters gives 104 bytes to verify.
    signed_comment.insert(signed_comment.end(), sig->trusted_comment.begin(),
                          sig->trusted_comment.end());
    if (crypto_sign_verify_detached(sig->global_signature.data(), signed_comment.data(),
                                    signed_comment.size(), key->key.data()) != 0)
        return err("The trusted comment of the update signature is not signed by the update "
                   "public key");
    return std::move(sig->trusted_comment);
}

std::optional<std::string_view> signed_version_field(std::string_view trusted_comment) {
    // The comment is read as tab-separated fields; the first one starting with "version:" wins,
    // and what follows the colon is returned untrimmed: "timestamp:1\tversion:2.0.1" gives
    // "2.0.1".
    for (std::string_view rest = trusted_comment;;) {
        const auto tab = rest.find('\t');
        const auto field = rest.substr(0, tab);
        if (field.starts_with(version_prefix))
            return field.substr(version_prefix.size());
        if (tab == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(tab + 1);
    }
}

Status check_signed_version(std::string_view trusted_comment, std::string_view announced_version) {
    // Threat: a file that the publisher once signed with minisign's default comment (or any
    // comment without a version), served under whatever version an endpoint announces. The
    // signature must say which release it is.
    const auto signed_version = signed_version_field(trusted_comment);
    if (!signed_version)
        return err("The update signature names no version, so it cannot be matched with the "
                   "version " +
                   std::string(announced_version) + " that the update endpoint announced.");

    const auto a = SemVer::parse_lenient(*signed_version);
    const auto b = SemVer::parse_lenient(announced_version);
    // When both sides read as versions they are compared as versions; otherwise the two texts must
    // match character for character.
    const bool same = a && b ? *a == *b : *signed_version == announced_version;
    if (same)
        return {};
    return err("The update was signed for version " + std::string(*signed_version) +
               " but the update endpoint announced version " + std::string(announced_version) +
               ". The endpoint response may have been tampered with to force installing a "
               "different release.");
}

Status verify_update_signature(std::span<const std::uint8_t> data,
                               std::string_view signature_base64, std::string_view pubkey_base64,
                               std::string_view announced_version) {
    auto comment = verify_minisign(data, signature_base64, pubkey_base64);
    if (!comment)
        return err(comment.error());
    // The version is checked only after both signatures hold, so the comment it reads is one the
    // key signed.
    return check_signed_version(*comment, announced_version);
}

} // namespace fw
