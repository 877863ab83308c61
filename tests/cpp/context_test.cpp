#include "config/app_config.hpp"
#include "config/embedded.hpp"
#include "lib/context.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> from_base64(const std::string& text) {
    std::vector<unsigned char> out(text.size());
    std::size_t len = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return {};
    out.resize(len);
    return out;
}

TEST(Context, HoldsTheBuiltInConfiguration) {
    const fw::Context c = ct::run::build_context(config::embedded_assets());
    EXPECT_EQ(c.product_name, "Corvel Tavrin");
    EXPECT_EQ(c.version, "0.1.0");
    EXPECT_EQ(c.identifier, "com.drevisk.corveltavrin");
    EXPECT_EQ(c.content_security_policy, config::content_security_policy);

    EXPECT_EQ(c.package.name, "Corvel Tavrin");
    EXPECT_EQ(c.package.version, "0.1.0");
    EXPECT_EQ(c.package.authors, "drevisk");
    EXPECT_EQ(c.package.package_name, "corvel-tavrin");
    EXPECT_EQ(c.package.description,
              "Corvel Tavrin: a separate window that shows " + std::string(config::site_host));

    ASSERT_TRUE(c.plugin_settings.is_object());
    ASSERT_EQ(c.plugin_settings.size(), 1u);
    const auto& updater = c.plugin_settings.at("updater");
    EXPECT_EQ(updater.at("endpoints"),
              nlohmann::json::array(
                  {std::string(config::site_origin) + "/dl/corvel-tavrin/updater/latest.json"}));
    EXPECT_EQ(updater.at("windows"), nlohmann::json({{"installMode", "passive"}}));

    EXPECT_EQ(c.permissions.size(), 92u);
    EXPECT_EQ(c.assets.entries.size(), 4u);
}

TEST(Context, UpdaterKeyHasTheMinisignPublicKeyForm) {
    const fw::Context c = ct::run::inner(config::embedded_assets());
    const std::string b64 = c.plugin_settings.at("updater").at("pubkey");
    ASSERT_EQ(b64.size(), 152u);
    EXPECT_NE(b64.back(), '=');
    const auto file = from_base64(b64);
    ASSERT_EQ(file.size(), 114u);
    const std::string text(file.begin(), file.end());
    const auto newline = text.find('\n');
    ASSERT_NE(newline, std::string::npos);
    const std::string comment = text.substr(0, newline);
    const std::string key_line = text.substr(newline + 1);
    ASSERT_EQ(key_line.size(), 57u);
    EXPECT_EQ(key_line.back(), '\n');
    const auto key = from_base64(key_line.substr(0, 56));
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(key[0], 'E');
    EXPECT_EQ(key[1], 'd');
    // The comment names the key id as 16 upper-case hex digits (the id's bytes read backwards).
    char id[17];
    for (int i = 0; i < 8; ++i)
        std::snprintf(id + 2 * i, 3, "%02X", key[static_cast<std::size_t>(9 - i)]);
    EXPECT_NE(comment.find(id), std::string::npos) << comment;
}

TEST(Context, DefaultWindowIconIsThePackagingIcon) {
    const fw::Context c = ct::run::inner(config::embedded_assets());
    ASSERT_TRUE(c.default_window_icon.has_value());
    const auto& icon = *c.default_window_icon;
    ASSERT_TRUE(icon.valid());
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    EXPECT_EQ(icon.rgba.size(), 4096u);
    const auto alpha = [&](int x, int y) {
        return icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4 + 3)];
    };
    // Rounded corners are transparent, the middle is opaque.
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 16), 255);
}

} // namespace
