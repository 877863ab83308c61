/*
 * Tests LocalOrigin, whose contains accepts a URL only if its scheme and host match exactly and
 * are followed by the end, a path, a query or a fragment. It also tests that the headless backend
 * serves local URLs from the embedded asset table, with a content security policy on the HTML page
 * only.
 */
#include "framework/context.hpp"
#include "framework_harness.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LocalOrigin, OnlyTheExactSchemeAndHost) {
    const std::pair<const char*, bool> cases[] = {
        {"tavrin-app://panel.invalid/index.html", true},
        {"tavrin-app://panel.invalid", true},
        {"tavrin-app://panel.invalid/", true},
        {"tavrin-app://panel.invalid?x", true},
        {"tavrin-app://panel.invalid#top", true},
        {"tavrin-app://panel.invalid.evil.example/", false},
        {"tavrin-app://panel.invalid:8080/", false},
        {"tavrin-app://user@panel.invalid/", false},
        {"tavrin-app://other.invalid/index.html", false},
        {"https://panel.invalid/index.html", false},
        {"https://tharnwick.drevisk.com/?u=tavrin-app://panel.invalid/", false},
        {"tavrin-app:panel.invalid/", false},
        {"", false},
    };
    // A longer host, a port, user info, a missing "//", another scheme or the origin inside a
    // query all fail the match.
    const fw::LocalOrigin origin{"tavrin-app", "panel.invalid"};
    for (const auto& [url, local] : cases)
        EXPECT_EQ(origin.contains(url), local) << url;
    // With no path, url() gives /index.html; otherwise it appends the given path.
    EXPECT_EQ(origin.url(), "tavrin-app://panel.invalid/index.html");
    EXPECT_EQ(origin.url("/panel.css"), "tavrin-app://panel.invalid/panel.css");
    // An origin of another program serves under its own name only.
    const fw::LocalOrigin other{"other-app", "files.invalid"};
    EXPECT_TRUE(other.contains("other-app://files.invalid/x"));
    EXPECT_FALSE(other.contains("tavrin-app://panel.invalid/index.html"));
}

// The root maps to the /index.html asset, a query and fragment are stripped before lookup, only
// the HTML carries the policy, and other origins are not served.
TEST(LocalOrigin, RequestsAreServedFromTheAssetTableWithThePolicy) {
    auto h = fwtest::start();
    auto page = h.hl->serve_local("tavrin-app://panel.invalid/");
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->key, "/index.html");
    EXPECT_EQ(page->content_type, "text/html");
    ASSERT_TRUE(page->csp.has_value());
    EXPECT_TRUE(page->csp->starts_with("default-src 'self'; script-src 'self' 'sha256-"))
        << *page->csp;

    auto script = h.hl->serve_local("tavrin-app://panel.invalid/panel.js?v=1#x");
    ASSERT_TRUE(script.ok());
    EXPECT_EQ(script->content_type, "text/javascript");
    EXPECT_FALSE(script->csp.has_value());

    EXPECT_FALSE(h.hl->serve_local("https://tharnwick.drevisk.com/index.html").ok());
    EXPECT_FALSE(h.hl->serve_local("tavrin-app://elsewhere.invalid/index.html").ok());
}

} // namespace
