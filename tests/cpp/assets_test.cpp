/*
 * Checks the embedded web assets against the built files in CT_DIST_DIR. The tests cover the
 * content security policy text, the stored script hash, whether each stored stream decodes to its
 * file, and how fw::serve_asset maps request paths to entries, content types and a policy header.
 * dist_file reads a built file and expected_script_hash derives the hash the table should hold.
 * Most tests read the table from config::embedded_assets(). The last two build small tables by
 * hand to see broken or missing data fall back, fail, or be rejected by the decoder.
 */
#include "config/app_config.hpp"
#include "config/embedded.hpp"
#include "framework/assets.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the whole file as bytes. A missing file gives an empty vector, which
// EveryEntryDecodesToItsFile rules out with its non-empty check.
Bytes dist_file(const std::string& name) {
    std::ifstream in(std::string(CT_DIST_DIR) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds the CSP source expression for panel.js: the SHA-256 of its bytes, base64 with padding,
// wrapped as 'sha256-…'. The 32 digest bytes give 44 base64 characters, so with the 8-character
// prefix and the closing quote the text is 53 characters long.
std::string expected_script_hash() {
    const Bytes script = dist_file("panel.js");
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, script.data(), script.size());
    // sodium_base64_ENCODED_LEN counts the terminating NUL, so the buffer can be turned into a
    // std::string directly after encoding.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// The base policy passed to serve_asset. The served page gets a copy with the script hash added,
// as PageCarriesThePolicyWithTheScriptHash shows.
const std::string policy(config::content_security_policy);

TEST(Config, ContentSecurityPolicyText) {
    EXPECT_EQ(policy, "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                      "img-src 'self' data:; connect-src 'self' ipc: http://" +
                          std::string(config::ipc_host) + " " + std::string(config::site_origin));
    // The policy ends with the site origin, and that origin has no trailing slash, so the last
    // connect-src source is a bare origin with no path.
    EXPECT_EQ(policy.back(), static_cast<char>(config::site_origin.back()));
    EXPECT_NE(config::site_origin.back(), '/');
}

TEST(Assets, ScriptHashIsTheDigestOfTheStoredScript) {
    const auto& table = config::embedded_assets();
    ASSERT_EQ(table.script_hashes.size(), 1u);
    const std::string hash(table.script_hashes[0]);
    // 53 = 8 characters of 'sha256- plus 44 base64 characters plus the closing quote.
    EXPECT_EQ(hash.size(), 53u);
    EXPECT_EQ(hash, expected_script_hash());
    // The stored stream decodes to the very bytes that were hashed.
    EXPECT_EQ(table.get("/panel.js"), dist_file("panel.js"));
    // The page and an unknown path both report the same single script hash, which matches unknown
    // paths falling back to index.html.
    EXPECT_EQ(table.hashes_of("/index.html"), std::vector<std::string>{hash});
    EXPECT_EQ(table.hashes_of("/nope.html"), std::vector<std::string>{hash});
}

TEST(Assets, EveryEntryDecodesToItsFile) {
    const auto& table = config::embedded_assets();
    // Four entries, one per file in the loop below. Adding a dist file means changing both this
    // count and the list.
    ASSERT_EQ(table.entries.size(), 4u);
    for (const char* name : {"index.html", "panel.js", "panel.css", "icon.png"}) {
        const Bytes original = dist_file(name);
        ASSERT_FALSE(original.empty()) << name;
        EXPECT_EQ(table.get(std::string("/") + name), original) << name;
    }
}

TEST(Assets, IconIsOneUncompressedMetaBlock) {
    const auto& table = config::embedded_assets();
    const Bytes png = dist_file("icon.png");
    // stored() gives the raw stream as kept in the table, before decoding.
    const auto stored = table.stored("/icon.png");
    ASSERT_TRUE(stored.has_value());
    // Four extra bytes: a 3-byte header before the PNG data and one byte after it.
    ASSERT_EQ(stored->size(), png.size() + 4);
    // The PNG bytes stand unchanged after the 3-byte header; one closing byte follows.
    EXPECT_TRUE(std::equal(png.begin(), png.end(), stored->begin() + 3));
    EXPECT_EQ(stored->back(), 0x03);
    // Window bits 22: first bit 1, then 5 in the next three bits.
    EXPECT_EQ((*stored)[0] & 0x0F, 0x0B);
}

// Each case gives the request path, the key whose decoded body is served, the expected content
// type and whether a CSP header comes with it. Unknown paths, undecodable escapes and paths with
// .. fall back to index.html with CSP. The type follows the requested name rather than the served
// key, so /../panel.css gets text/css with the page body.
TEST(Assets, RequestsAreResolvedLikeThePanelExpects) {
    const auto& table = config::embedded_assets();
    struct Case {
        const char* path;
        const char* key;
        const char* type;
        bool csp;
    };
    const Case cases[] = {
        {"/", "/index.html", "text/html", true},
        {"", "/index.html", "text/html", true},
        {"/index.html", "/index.html", "text/html", true},
        {"/index", "/index.html", "text/html", true},
        {"/panel.js", "/panel.js", "text/javascript", false},
        {"/panel.js/", "/panel.js", "text/javascript", false},
        {"/panel.css", "/panel.css", "text/css", false},
        {"/panel%2Ecss", "/panel.css", "text/css", false},
        {"/panel%2ecss", "/panel.css", "text/css", false},
        {"/icon.png", "/icon.png", "image/png", false},
        {"/settings", "/index.html", "text/html", true},
        {"/a/b/c", "/index.html", "text/html", true},
        {"/%FF%FE", "/index.html", "text/html", true},
        {"/../panel.css", "/index.html", "text/css", true},
    };
    for (const auto& c : cases) {
        auto r = fw::serve_asset(table, c.path, policy);
        ASSERT_TRUE(r.ok()) << c.path;
        EXPECT_EQ(r->key, c.key) << c.path;
        EXPECT_EQ(r->content_type, c.type) << c.path;
        EXPECT_EQ(r->csp.has_value(), c.csp) << c.path;
        // The body must equal the decoded entry for the expected key, so a fallback serves the
        // page's bytes, not an empty body.
        EXPECT_EQ(r->body, table.get(c.key).value()) << c.path;
    }
}

TEST(Assets, PageCarriesThePolicyWithTheScriptHash) {
    const auto& table = config::embedded_assets();
    auto r = fw::serve_asset(table, "/", policy);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->csp.has_value());
    // The page's policy is the base text with the script hash inserted after script-src 'self';
    // every other source stays as it was.
    const std::string expected = "default-src 'self'; script-src 'self' " + expected_script_hash() +
                                 "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                                 "connect-src 'self' ipc: http://" +
                                 std::string(config::ipc_host) + " " +
                                 std::string(config::site_origin);
    EXPECT_EQ(*r->csp, expected);
}

TEST(Assets, BrokenOrMissingEntriesFallThroughToThePage) {
    static const std::uint8_t garbage[] = {0xFF, 0xFF, 0xFF, 0xFF};
    const auto& real = config::embedded_assets();
    const auto page = real.stored("/index.html").value();
    // Four 0xFF bytes stand in for panel.js, so its entry exists but cannot be decoded, and the
    // request falls through to the page.
    const fw::AssetEntry entries[] = {{"/index.html", page}, {"/panel.js", garbage}};
    const fw::AssetTable table{entries, real.script_hashes, real.page_hashes};

    auto r = fw::serve_asset(table, "/panel.js", policy);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->key, "/index.html");
    // The content type still follows the requested name even though the page body is served.
    EXPECT_EQ(r->content_type, "text/javascript");

    const fw::AssetEntry only_broken[] = {{"/index.html", garbage}};
    const fw::AssetTable broken{only_broken, real.script_hashes, real.page_hashes};
    // With only a broken page there is nothing to fall back to, and an empty table has no entries
    // at all. Both give an error rather than an empty body.
    EXPECT_FALSE(fw::serve_asset(broken, "/", policy).ok());
    EXPECT_FALSE(fw::serve_asset(fw::AssetTable{}, "/panel.css", policy).ok());
}

// The decoder must use up exactly the stream. Dropping the last byte, adding one byte after the
// end, or giving empty input all yield no value.
TEST(Assets, DecoderRejectsTruncatedAndTrailingBytes) {
    const auto stored = config::embedded_assets().stored("/panel.css").value();
    Bytes truncated(stored.begin(), stored.end() - 1);
    EXPECT_FALSE(fw::brotli_decode(truncated).has_value());
    Bytes trailing(stored.begin(), stored.end());
    trailing.push_back(0);
    EXPECT_FALSE(fw::brotli_decode(trailing).has_value());
    EXPECT_FALSE(fw::brotli_decode({}).has_value());
}

} // namespace
