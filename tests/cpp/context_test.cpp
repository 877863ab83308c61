// The program's context against its configuration file: every value is read from
// config/app.json here, independently of the build's generator, and with the build settings
// applied as the README describes them.
#include "base/url.hpp"
#include "config/embedded.hpp"
#include "lib/context.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Decodes standard, padded base64 through libsodium. The output buffer is as long as the text,
// which is always enough because decoding shrinks it, and is then trimmed to the decoded length.
// Any decode error gives an empty vector, so the size checks that follow fail.
std::vector<unsigned char> from_base64(const std::string& text) {
    std::vector<unsigned char> out(text.size());
    std::size_t len = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return {};
    out.resize(len);
    return out;
}

// Reads the file by the source-tree path built into the test; nlohmann's parse throws on a file
// that is missing or malformed.
json app_json() {
    std::ifstream in(std::string(CT_SOURCE_DIR) + "/config/app.json");
    return json::parse(in);
}

// A build setting, or the file's value when the setting is empty.
std::string setting_or(const char* setting, const json& value) {
    // Any non-empty setting wins, and an empty one falls back to the file's value, which must then
    // be a JSON string or get throws.
    return *setting ? std::string(setting) : value.get<std::string>();
}

// Each test gets the file and the origin and host derived from it in SetUp. The context c is built
// from the embedded assets in member initialization, before SetUp runs, so it never depends on
// what the test reads.
class Context : public ::testing::Test {
protected:
    void SetUp() override {
        file = app_json();
        site_origin = setting_or(CT_SITE_ORIGIN_SETTING, file.at("siteOrigin"));
        auto origin = fw::Url::parse(site_origin);
        ASSERT_TRUE(origin.ok()) << site_origin;
        // The host comes from the parsed origin, so {SITE_HOST} and {SITE_ORIGIN} always fill in
        // consistently.
        site_host = std::string(origin->host().value());
    }

    // A value of the file with its placeholders filled.
    std::string filled(std::string text) const {
        const std::pair<std::string, std::string> values[] = {
            {"{SITE_ORIGIN}", site_origin},
            {"{SITE_HOST}", site_host},
            {"{IPC_HOST}", file.at("ipcHost").get<std::string>()}};
        // Every occurrence of each placeholder is replaced, with the search restarting from the
        // beginning after each replacement.
        for (const auto& [name, value] : values)
            for (auto at = text.find(name); at != std::string::npos; at = text.find(name))
                text.replace(at, name.size(), value);
        return text;
    }

    json file;
    std::string site_origin;
    std::string site_host;
    const fw::Context c = ct::run::build_context(config::embedded_assets());
};

TEST_F(Context, HoldsTheValuesOfTheConfigurationFile) {
    EXPECT_EQ(c.product_name, file.at("productName"));
    EXPECT_EQ(c.version, file.at("version"));
    EXPECT_EQ(c.identifier, file.at("identifier"));
    EXPECT_EQ(c.local_origin.scheme, file.at("appPageScheme"));
    EXPECT_EQ(c.local_origin.host, file.at("appPageHost"));

    // "directive source source; directive source ...", no semicolon at the end.
    std::string policy;
    // Each csp entry is an array whose first item is the directive and whose remaining items are
    // its sources. For example [["default-src","'self'"],["img-src","'self'","data:"]] becomes
    // "default-src 'self'; img-src 'self' data:".
    for (const auto& directive : file.at("csp")) {
        policy += policy.empty() ? "" : "; ";
        for (std::size_t i = 0; i < directive.size(); ++i)
            policy += (i ? " " : "") + filled(directive[i].get<std::string>());
    }
    EXPECT_EQ(c.content_security_policy, policy);

    const json& package = file.at("package");
    EXPECT_EQ(c.package.name, package.at("name"));
    // The package has no version of its own in the file; it takes the top-level version.
    EXPECT_EQ(c.package.version, file.at("version"));
    EXPECT_EQ(c.package.authors, package.at("authors"));
    EXPECT_EQ(c.package.description, filled(package.at("description")));
    EXPECT_EQ(c.package.package_name, package.at("packageName"));

    const json& updater = file.at("updater");
    std::vector<std::string> endpoints;
    for (const auto& endpoint : updater.at("endpoints"))
        endpoints.push_back(filled(endpoint));
    EXPECT_EQ(c.updater.endpoints, endpoints);
    EXPECT_EQ(c.updater.pubkey, setting_or(CT_UPDATER_PUBKEY_SETTING, updater.at("pubkey")));
    // The install step that the build makes, by its name in the bundle.
    EXPECT_EQ(c.updater.install_step, std::filesystem::path(CT_INSTALL_STEP).filename().string());
    EXPECT_TRUE(c.updater.ca_file.empty());
    EXPECT_EQ(c.updater.user_agent, "tavrin-updater/" + file.at("version").get<std::string>());

    EXPECT_EQ(c.assets.entries.size(), 4u);
}

TEST_F(Context, GrantsWhatTheConfigurationFileGrantsAndNothingElse) {
    fw::PermissionTable expected;
    // Each entry must name core:default, which expands to one grant for every command in
    // core_default_commands. Two entries therefore give each command two grants, in file order.
    for (const auto& grant : file.at("permissions")) {
        ASSERT_EQ(grant.at("commands"), "core:default");
        for (const auto& command : fw::core_default_commands())
            expected.grants[command].push_back(
                fw::Grant{grant.at("windows"), grant.at("webviews"), grant.at("localOriginOnly")});
    }
    // The equal size together with the lookup of every expected command leaves no room for extra
    // commands in the context.
    ASSERT_EQ(c.permissions.size(), expected.size());
    for (const auto& [command, grants] : expected.grants) {
        const auto it = c.permissions.grants.find(command);
        ASSERT_NE(it, c.permissions.grants.end()) << command;
        ASSERT_EQ(it->second.size(), grants.size()) << command;
        for (std::size_t i = 0; i < grants.size(); ++i) {
            EXPECT_EQ(it->second[i].windows, grants[i].windows) << command;
            EXPECT_EQ(it->second[i].webviews, grants[i].webviews) << command;
            EXPECT_EQ(it->second[i].local_origin_only, grants[i].local_origin_only) << command;
        }
    }
}

TEST_F(Context, UpdaterKeyHasTheMinisignPublicKeyForm) {
    const std::string b64 = c.updater.pubkey;
    // 152 base64 characters with no padding decode to exactly 152/4*3 = 114 bytes. These are a
    // comment line and a newline, then a 56-character base64 key line and its newline.
    ASSERT_EQ(b64.size(), 152u);
    EXPECT_NE(b64.back(), '=');
    const auto key_file = from_base64(b64);
    ASSERT_EQ(key_file.size(), 114u);
    const std::string text(key_file.begin(), key_file.end());
    const auto newline = text.find('\n');
    ASSERT_NE(newline, std::string::npos);
    const std::string comment = text.substr(0, newline);
    const std::string key_line = text.substr(newline + 1);
    ASSERT_EQ(key_line.size(), 57u);
    EXPECT_EQ(key_line.back(), '\n');
    // The 56 characters decode to 42 bytes. In the minisign form the first two bytes are the Ed
    // algorithm tag and bytes 2 to 9 are the key id.
    const auto key = from_base64(key_line.substr(0, 56));
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(key[0], 'E');
    EXPECT_EQ(key[1], 'd');
    // The comment names the key id as 16 upper-case hex digits (the id's bytes read backwards).
    char id[17];
    // The digits are written from key[9] down to key[2]. Each snprintf writes two digits and a
    // NUL, and the last NUL lands at id[16].
    for (int i = 0; i < 8; ++i)
        std::snprintf(id + 2 * i, 3, "%02X", key[static_cast<std::size_t>(9 - i)]);
    EXPECT_NE(comment.find(id), std::string::npos) << comment;
}

TEST_F(Context, DefaultWindowIconIsThePackagingIcon) {
    ASSERT_TRUE(c.default_window_icon.has_value());
    const auto& icon = *c.default_window_icon;
    ASSERT_TRUE(icon.valid());
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 × 32 pixels × 4 bytes (RGBA) = 4096.
    EXPECT_EQ(icon.rgba.size(), 4096u);
    const auto alpha = [&](int x, int y) {
        // Alpha is the fourth byte of each pixel, in row-major order: (16,16) sits at
        // (16*32+16)*4+3 = 2115.
        return icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4 + 3)];
    };
    // Rounded corners are transparent, the middle is opaque.
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 16), 255);
}

} // namespace
