// Update signatures made by the real minisign tool, checked by our verifier.
#include "framework/plugins/updater/minisign.hpp"

#include "test_files.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using ct_test::sh;
using ct_test::sh_quote;
using ct_test::sh_quote_path;
using ct_test::TempDir;

// Shared ending of every "signed for version X but announced Y" error, so the tests below can
// compare the whole message rather than a prefix.
const std::string mismatch_tail = ". The endpoint response may have been tampered with to force "
                                  "installing a different release.";

// Standard padded base64. sodium_base64_ENCODED_LEN counts the terminating NUL, so 3 bytes give a
// 5-byte buffer holding 4 characters and a NUL. The resize cuts at that NUL, leaving exactly the
// encoded text. Empty input gives an empty string.
std::string b64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.find('\0'));
    return out;
}

// Decoded bytes never outnumber the input characters, so a buffer of text.size() is enough, and
// len gives the real size. With no ignore set, any stray character fails. It throws rather than
// returning an error, so a broken fixture stops the test.
std::string unb64(std::string_view text) {
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error("bad base64 in test data");
    out.resize(len);
    return out;
}

// Only lines ended by '\n' are returned: text after the last newline is dropped, and any '\r'
// stays in the line. The signature and key files minisign writes end in a newline, so all their
// lines come back.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// Gives every line a trailing newline, so join_lines(split_lines(t)) == t for any t that ends in
// '\n'. This lets a test replace one line of a signature file and rebuild it unchanged otherwise.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

// All tests share one temporary folder with two key pairs, "a" and "b", and one package. sign()
// writes the same .minisig path each time, so each call overwrites the last, and it returns the
// text at once.
class MinisignVerify : public ::testing::Test {
protected:
    // Two key pairs and a package, made once for the suite.
    static void SetUpTestSuite() {
        // A negative result means libsodium could not start, and the whole suite is then
        // pointless.
        ASSERT_GE(sodium_init(), 0);
        dir_ = std::make_unique<TempDir>("minisign");
        for (const char* name : {"a", "b"}) {
            // -G makes a key pair and -W stores the secret key without a password, so the later
            // signing with -S needs no prompt.
            sh("minisign -G -W -p " + sh_quote_path(*dir_ / (std::string(name) + ".pub")) + " -s " +
               sh_quote_path(*dir_ / (std::string(name) + ".key")));
        }
        std::string package;
        // 5000 lines of 19 to 22 bytes make 108890 bytes, so the byte at 40000 flipped in
        // RejectsAnAlteredPackage lies well inside the package.
        for (int i = 0; i < 5000; ++i)
            package += "package byte run " + std::to_string(i) + "\n";
        ct_test::write_text(*dir_ / "pkg.tar.gz", package);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // The whole .pub file, its comment line and key line, base64-encoded: the form in which the
    // verifier takes its key.
    static std::string pubkey(const char* who = "a") {
        return b64(ct_test::read_text(*dir_ / (std::string(who) + ".pub")));
    }
    // Read fresh on each call, so a test that flips bytes in its copy leaves the file and the
    // other tests unchanged.
    static std::vector<std::uint8_t> package() { return ct_test::read_bytes(*dir_ / "pkg.tar.gz"); }

    // The signature file as minisign writes it (not yet base64).
    static std::string sign(const std::string& trusted_comment, bool legacy = false,
                            const char* who = "a") {
        // -l asks for the legacy algorithm, -m names the signed file, -x the output, and -t sets
        // the trusted comment that carries the version.
        const auto sig = *dir_ / "pkg.tar.gz.minisig";
        sh(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " +
           sh_quote_path(*dir_ / (std::string(who) + ".key")) + " -m " +
           sh_quote_path(*dir_ / "pkg.tar.gz") + " -x " + sh_quote_path(sig) + " -t " +
           sh_quote(trusted_comment));
        return ct_test::read_text(sig);
    }

    // inline static lets the pointer be defined in the class. TearDownTestSuite resets it, which
    // removes the folder.
    static inline std::unique_ptr<TempDir> dir_;
};

TEST_F(MinisignVerify, AcceptsGoodPackagesOfBothAlgorithms) {
    struct Case {
        bool legacy;
        std::string comment;
        std::string announced;
    };
    // The announced version may drop the leading 'v's of the signed one. For example,
    // "vv0.2.0-rc.1+b.7" matches "0.2.0-rc.1+b.7". Each case is signed with both algorithms' tags
    // checked.
    const std::vector<Case> cases = {
        {false, "timestamp:1700000000\tfile:pkg.tar.gz\tversion:0.2.0", "0.2.0"},
        {true, "timestamp:1700000000\tfile:pkg.tar.gz\tversion:0.2.0", "0.2.0"},
        {false, "version:v0.2.0", "0.2.0"},
        {true, "timestamp:1700000000\tversion:vv0.2.0-rc.1+b.7", "0.2.0-rc.1+b.7"},
    };
    const auto data = package();
    for (const auto& c : cases) {
        const auto sig = sign(c.comment, c.legacy);
        // Guard against a tool that silently changed its default algorithm.
        EXPECT_EQ(unb64(split_lines(sig).at(1)).substr(0, 2), c.legacy ? "Ed" : "ED");
        const auto st = fw::verify_update_signature(data, b64(sig), pubkey(), c.announced);
        EXPECT_TRUE(st.ok()) << c.comment << ": " << st.error();

        // verify_minisign returns the trusted comment without its "trusted comment: " prefix,
        // exactly as given to -t.
        const auto comment = fw::verify_minisign(data, b64(sig), pubkey());
        ASSERT_TRUE(comment.ok()) << comment.error();
        EXPECT_EQ(*comment, c.comment);
    }
}

TEST_F(MinisignVerify, RejectsAWellSignedPackageForAnotherVersion) {
    // A valid signature by the right key still fails when its version field says 0.3.0 and the
    // endpoint says 0.2.0. The error names the signed version first.
    const auto st = fw::verify_update_signature(
        package(), b64(sign("timestamp:1700000000\tfile:pkg.tar.gz\tversion:0.3.0")), pubkey(),
        "0.2.0");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "The update was signed for version 0.3.0 but the update endpoint "
                          "announced version 0.2.0" +
                              mismatch_tail);
}

// A file signed with minisign's default comment, or any comment that names no version, could be
// served under any version an endpoint announces: it is refused, well signed as it is.
TEST_F(MinisignVerify, RejectsAWellSignedPackageThatNamesNoVersion) {
    for (const char* comment :
         {"timestamp:1700000000\tfile:pkg.tar.gz\thashed", "release notes, no version field"}) {
        // Each comment signs well (checked just below), so the refusal comes from the version rule
        // alone.
        const auto sig = b64(sign(comment));
        ASSERT_TRUE(fw::verify_minisign(package(), sig, pubkey()).ok()) << comment;
        const auto st = fw::verify_update_signature(package(), sig, pubkey(), "9.9.9");
        ASSERT_FALSE(st.ok()) << comment;
        EXPECT_EQ(st.error(), "The update signature names no version, so it cannot be matched "
                              "with the version 9.9.9 that the update endpoint announced.");
    }
}

TEST(SignedVersionRule, FirstVersionFieldMustNameTheAnnouncedVersion) {
    struct Case {
        const char* comment;
        const char* announced;
        const char* signed_as; // nullptr: accepted; names_none: refused as naming none
    };
    static const char* const names_none = "(no version field)";
    // Worked example: for "file:x\tversion:0.3.0\tversion:0.2.0" with 0.2.0 announced, the first
    // version field, 0.3.0, decides, so it is refused as signed for 0.3.0. Build metadata and a
    // missing patch number both make a mismatch here.
    const Case cases[] = {
        {"version:0.2.0", "0.2.0", nullptr},
        {"version:vvv0.2.0", "v0.2.0", nullptr},
        {"file:x\tversion:0.2.0\tversion:0.3.0", "0.2.0", nullptr},
        {"file:x\tversion:0.3.0\tversion:0.2.0", "0.2.0", "0.3.0"},
        {"version:0.2.0+build.1", "0.2.0", "0.2.0+build.1"},
        {"version:0.2.0+build.1", "0.2.0+build.2", "0.2.0+build.1"},
        {"version:0.2.0-rc.1", "0.2.0", "0.2.0-rc.1"},
        {"version:0.2", "0.2.0", "0.2"},
        // Texts that are no semantic version are compared as they stand.
        {"version:nightly-7", "nightly-7", nullptr},
        {"version:vnightly", "nightly", "vnightly"},
        {"version:", "0.2.0", ""},
        {"version: 0.2.0", "0.2.0", " 0.2.0"},
        // Only a field that begins with the exact prefix counts; without one, nothing matches.
        {"xversion:0.3.0\tVersion:0.3.0\t version:0.3.0", "0.2.0", names_none},
        {"", "0.2.0", names_none},
        {"timestamp:1700000000\tfile:pkg.tar.gz\thashed", "0.2.0", names_none},
    };
    for (const auto& c : cases) {
        const auto st = fw::check_signed_version(c.comment, c.announced);
        if (!c.signed_as) {
            EXPECT_TRUE(st.ok()) << c.comment << " / " << c.announced << ": " << st.error();
            continue;
        }
        ASSERT_FALSE(st.ok()) << c.comment << " / " << c.announced;
        if (c.signed_as == names_none) {
            EXPECT_EQ(st.error(), "The update signature names no version, so it cannot be matched "
                                  "with the version " +
                                      std::string(c.announced) +
                                      " that the update endpoint announced.");
            continue;
        }
        EXPECT_EQ(st.error(), std::string("The update was signed for version ") + c.signed_as +
                                  " but the update endpoint announced version " + c.announced +
                                  mismatch_tail);
    }
}

TEST_F(MinisignVerify, RejectsAnAlteredPackage) {
    for (bool legacy : {false, true}) {
        const auto sig = b64(sign("version:0.2.0", legacy));
        // The first byte, one inside, and the last (108889). Each flips the lowest bit of a fresh
        // copy.
        for (std::size_t at : {std::size_t{0}, std::size_t{40000}, package().size() - 1}) {
            auto data = package();
            data[at] ^= 0x01;
            const auto st = fw::verify_update_signature(data, sig, pubkey(), "0.2.0");
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(st.error(), "The update signature is not valid for the downloaded package");
        }
        // One added byte must fail too, so the verifier covers the whole length and not only a
        // prefix.
        auto longer = package();
        longer.push_back('\n');
        EXPECT_FALSE(fw::verify_update_signature(longer, sig, pubkey(), "0.2.0").ok());
    }
}

TEST_F(MinisignVerify, RejectsASignatureByAnotherKey) {
    const auto sig = sign("version:0.2.0", false, "b");
    const auto st = fw::verify_update_signature(package(), b64(sig), pubkey("a"), "0.2.0");
    ASSERT_FALSE(st.ok());
    // minisign names each key id in the comment of its public key file, in hex without leading
    // zeros; we print all 16 digits.
    const auto id_of = [](const char* who) {
        // The first line of a .pub file ends in the key id in hex. Here it is padded to 16 digits:
        // a 14-digit id gets two leading zeros. The min keeps the count from wrapping if an id
        // were longer.
        const auto first = split_lines(ct_test::read_text(*dir_ / (std::string(who) + ".pub")))[0];
        const auto id = first.substr(first.rfind(' ') + 1);
        return std::string(16 - std::min<std::size_t>(id.size(), 16), '0') + id;
    };
    EXPECT_EQ(st.error(), "The update was signed with the key " + id_of("b") +
                              " but the update public key is " + id_of("a"));

    // The same foreign signature presented under our key id fails on the signature itself.
    auto lines = split_lines(sig);
    auto raw = unb64(lines[1]);
    // Bytes 2 to 9, after the two-byte algorithm tag, hold the key id. Copying key a's id over b's
    // lets the id check pass, so the refusal must come from the signature check itself.
    raw.replace(2, 8, unb64(split_lines(ct_test::read_text(*dir_ / "a.pub"))[1]).substr(2, 8));
    lines[1] = b64(raw);
    const auto forged =
        fw::verify_update_signature(package(), b64(join_lines(lines)), pubkey("a"), "0.2.0");
    ASSERT_FALSE(forged.ok());
    EXPECT_EQ(forged.error(), "The update signature is not valid for the downloaded package");
}

TEST_F(MinisignVerify, RejectsAnEditedTrustedComment) {
    // Changing the signed version text must break the global signature, or the version rule
    // would be worthless.
    for (bool legacy : {false, true}) {
        auto lines = split_lines(sign("timestamp:1\tversion:0.3.0", legacy));
        ASSERT_EQ(lines[2], "trusted comment: timestamp:1\tversion:0.3.0");
        lines[2] = "trusted comment: timestamp:1\tversion:0.2.0";
        const auto st =
            fw::verify_update_signature(package(), b64(join_lines(lines)), pubkey(), "0.2.0");
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(),
                  "The trusted comment of the update signature is not signed by the update "
                  "public key");
    }
}

TEST_F(MinisignVerify, AcceptsCarriageReturnsAndUnpaddedBase64) {
    auto sig = sign("version:0.2.0");
    auto key = ct_test::read_text(*dir_ / "a.pub");
    // Turns each newline into CRLF, inside both the signature and the key, before the outer base64
    // encoding.
    const auto crlf = [](std::string text) {
        std::string out;
        for (char c : text)
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    // Removes only the trailing '=' of the outer encoding. Both inputs are passed unpadded to show
    // the verifier does not require padding.
    auto strip_padding = [](std::string text) {
        while (!text.empty() && text.back() == '=')
            text.pop_back();
        return text;
    };
    const auto st = fw::verify_update_signature(package(), strip_padding(b64(crlf(sig))),
                                                strip_padding(b64(crlf(key))), "0.2.0");
    EXPECT_TRUE(st.ok()) << st.error();
}

TEST_F(MinisignVerify, RejectsMalformedKeysAndSignatures) {
    const auto good_sig = sign("version:0.2.0");
    const auto good_key = ct_test::read_text(*dir_ / "a.pub");
    const auto sig_lines = split_lines(good_sig);
    const auto key_lines = split_lines(good_key);
    // at() throws on a bad index, so a case built on a too-short file fails loudly.
    const auto with_line = [](std::vector<std::string> lines, std::size_t i, std::string line) {
        lines.at(i) = std::move(line);
        return join_lines(lines);
    };
    const auto raw_key = unb64(key_lines[1]);
    const auto raw_sig = unb64(sig_lines[1]);

    const std::string bad_key = "The update public key is not a minisign public key: ";
    const std::string bad_sig = "The update signature is not a minisign signature: ";
    struct Case {
        std::string what;
        std::string sig_b64;
        std::string key_b64;
        std::string error;
    };
    // Each case spoils one thing in an otherwise good input. 42 bytes is a two-byte tag, an 8-byte
    // id and a 32-byte key; 74 bytes is the tag, the id and a 64-byte signature.
    const std::vector<Case> cases = {
        {"key not base64", b64(good_sig), "RWQ*not-base64*",
         "The update public key is not valid base64"},
        {"key with wrong padding", b64(good_sig), b64(good_key) + "=",
         "The update public key is not valid base64"},
        {"key of one line", b64(good_sig), b64(key_lines[1]),
         bad_key + "expected a comment line and a key line"},
        {"key without comment", b64(good_sig), b64(join_lines({key_lines[1], key_lines[1]})),
         bad_key + "the first line is not an untrusted comment"},
        {"key line not base64", b64(good_sig), b64(with_line(key_lines, 1, "RWQ!")),
         bad_key + "the key line is not valid base64"},
        {"key line too short", b64(good_sig),
         b64(with_line(key_lines, 1, b64(raw_key.substr(0, 41)))),
         bad_key + "the key line does not hold 42 bytes"},
        {"key of another algorithm", b64(good_sig),
         b64(with_line(key_lines, 1, b64("EX" + raw_key.substr(2)))),
         bad_key + "unsupported key algorithm"},
        {"signature not base64", "%%%", b64(good_key), "The update signature is not valid base64"},
        {"signature of three lines", b64(join_lines({sig_lines[0], sig_lines[1], sig_lines[2]})),
         b64(good_key), bad_sig + "expected four lines"},
        {"signature without comment", b64(with_line(sig_lines, 0, "comment: x")), b64(good_key),
         bad_sig + "the first line is not an untrusted comment"},
        {"signature line not base64", b64(with_line(sig_lines, 1, "RUQ-")), b64(good_key),
         bad_sig + "the signature line is not valid base64"},
        {"signature line too long", b64(with_line(sig_lines, 1, b64(raw_sig + "x"))), b64(good_key),
         bad_sig + "the signature line does not hold 74 bytes"},
        {"signature of another algorithm",
         b64(with_line(sig_lines, 1, b64("Ex" + raw_sig.substr(2)))), b64(good_key),
         bad_sig + "unsupported signature algorithm"},
        {"trusted comment without prefix", b64(with_line(sig_lines, 2, "version:0.2.0")),
         b64(good_key), bad_sig + "the third line is not a trusted comment"},
        {"global signature too short", b64(with_line(sig_lines, 3, b64(std::string(63, 'g')))),
         b64(good_key), bad_sig + "the global signature line is not base64 of 64 bytes"},
        {"global signature not base64", b64(with_line(sig_lines, 3, "???")), b64(good_key),
         bad_sig + "the global signature line is not base64 of 64 bytes"},
    };
    for (const auto& c : cases) {
        // The announced version is always 0.2.0, matching the signed comment, so no failure below
        // comes from the version rule.
        const auto st = fw::verify_update_signature(package(), c.sig_b64, c.key_b64, "0.2.0");
        ASSERT_FALSE(st.ok()) << c.what;
        EXPECT_EQ(st.error(), c.error) << c.what;
    }
    // The unchanged inputs pass, so each failure above comes from its one change.
    EXPECT_TRUE(fw::verify_update_signature(package(), b64(good_sig), b64(good_key), "0.2.0").ok());
}

} // namespace
