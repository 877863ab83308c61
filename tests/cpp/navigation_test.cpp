#include "lib/navigation.hpp"
#include "lib/tavrin_window.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

using ct::NavigationVerdict;
using V = NavigationVerdict;

constexpr std::array<std::string_view, 6> test_allowed = {
    "ads-one.example", "ads-two.example",   "adservices.example",
    "quality.example", "challenge.example", "video-nocookie.example"};

const ct::NavigationHosts test_hosts{"site.example", "www.video.example", test_allowed};

V verdict(std::string_view text, const ct::NavigationHosts& hosts = test_hosts) {
    auto url = fw::Url::parse(text);
    EXPECT_TRUE(url.ok()) << text;
    return ct::tavrin_navigation_verdict(hosts, *url);
}

const char* name(V v) {
    switch (v) {
    case V::Load:
        return "load";
    case V::OpenElsewhere:
        return "open elsewhere";
    case V::Drop:
        return "drop";
    }
    return "?";
}

struct Case {
    std::string_view url;
    V expected;
};

void expect_all(std::initializer_list<Case> cases) {
    for (const auto& c : cases)
        EXPECT_STREQ(name(verdict(c.url)), name(c.expected)) << c.url;
}

TEST(Navigation, TheTavrinPageLoadsOverHttpsOnly) {
    for (std::string_view path : {"/tavrin", "/tavrin/", "/ja/tavrin", "/ja/tavrin/", "/ko/tavrin",
                                  "/ko/tavrin/", "/en/tavrin", "/en/tavrin/"})
        EXPECT_EQ(verdict("https://site.example" + std::string(path)), V::Load) << path;
    expect_all({
        {"https://site.example/ja/tavrin/?app=desktop#news", V::Load}, // query and fragment
        {"https://site.example:8443/tavrin/?app=desktop", V::Load},    // the port
        {"https://user:secret@site.example/ko/tavrin", V::Load},       // user information
        {"https://SITE.Example/en/tavrin/", V::Load},                  // the parser lowers hosts
        {"https://site.example/ja/tavrin/x/%2e%2e/", V::Load},         // dot segments resolved
        {"https://site.example/ja/tavrin/news", V::OpenElsewhere},     // below the page
        {"https://site.example/JA/tavrin/", V::OpenElsewhere},         // paths compare exactly
        {"https://site.example/ja/tavrin%2F", V::OpenElsewhere},
        {"https://site.example/", V::OpenElsewhere},
        {"https://site.example/ja/tavrin/", V::Load},
        {"http://site.example/ja/tavrin/", V::OpenElsewhere},   // https only
        {"https://www.site.example/tavrin/", V::OpenElsewhere}, // the site's host exactly
        {"https://site.example.evil/tavrin/", V::OpenElsewhere},
    });
}

TEST(Navigation, SchemesDecideBeforeHosts) {
    expect_all({
        {"data:text/html,<p>hi</p>", V::Load},
        {"blob:https://site.example/0f1e", V::Load},
        {"about:blank", V::Load},
        {"about:srcdoc", V::Load},
        {"mailto:team@site.example", V::OpenElsewhere},
        {"MAILTO:team@site.example?subject=hi", V::OpenElsewhere},
        {"javascript:alert(1)", V::Drop},
        {"file:///etc/passwd", V::Drop},
        {"tel:+15551234", V::Drop},
        {"ws://site.example/tavrin/", V::Drop},
        {"ftp://site.example/cdn-cgi/x", V::Drop},
        {"tavrin-app://panel.invalid/index.html", V::Drop},
        {"web+game://site.example/tavrin/", V::Drop},
    });
}

TEST(Navigation, SiteServicePathsAndTheVideoServiceLoad) {
    expect_all({
        {"https://site.example/cdn-cgi/challenge-platform/h/b", V::Load},
        {"http://site.example/cdn-cgi/l/email-protection", V::Load}, // http as well
        {"https://site.example/cdn-cgi", V::OpenElsewhere},
        {"https://www.site.example/cdn-cgi/x", V::OpenElsewhere},
        {"https://www.video.example/embed/abc?autoplay=1", V::Load},
        {"http://www.video.example/embed/abc", V::Load},
        {"https://www.video.example/watch?v=abc", V::OpenElsewhere},
        {"https://www.video.example/embed", V::OpenElsewhere},
        {"https://video.example/embed/abc", V::OpenElsewhere}, // the embed host exactly
        {"https://m.www.video.example/embed/abc", V::OpenElsewhere},
    });
}

TEST(Navigation, ListedHostsAdmitThemselvesAndHostsBeneath) {
    for (std::string_view host : test_allowed) {
        EXPECT_EQ(verdict("https://" + std::string(host) + "/x"), V::Load) << host;
        EXPECT_EQ(verdict("http://a.b." + std::string(host) + ":8080/"), V::Load) << host;
        EXPECT_EQ(verdict("https://evil" + std::string(host) + "/"), V::OpenElsewhere) << host;
        EXPECT_EQ(verdict("https://" + std::string(host) + ".evil/"), V::OpenElsewhere) << host;
    }
    expect_all({
        {"https://elsewhere.example/", V::OpenElsewhere},
        {"http://127.0.0.1:8080/tavrin/", V::OpenElsewhere},
        {"https://[::1]/", V::OpenElsewhere},
    });
}

TEST(Navigation, NewWindowsOpenWebAndMailAddressesElsewhere) {
    const std::initializer_list<std::pair<std::string_view, bool>> cases = {
        {"https://site.example/tavrin/", true}, // even the Tavrin page itself
        {"http://elsewhere.example/", true},
        {"mailto:team@site.example", true},
        {"about:blank", false},
        {"javascript:open()", false},
        {"tel:+15551234", false},
        {"data:text/html,x", false},
    };
    for (const auto& [text, opens] : cases) {
        auto url = fw::Url::parse(text);
        ASSERT_TRUE(url.ok()) << text;
        EXPECT_EQ(ct::tavrin_new_window_opens_elsewhere(*url), opens) << text;
    }
}

TEST(Navigation, AClickOrEnterOnALinkHandsOneAddressOver) {
    using K = fw::PersonInput::Kind;
    using H = ct::HandOver;
    using N = ct::HandOverNeeds;
    struct GestureCase {
        const char* name;
        std::optional<bool> main_frame;
        bool gesture; // the engine's
        K input;
        std::uint64_t number;
        bool link;
        std::uint64_t last_used;
        N needs;
        H expected;
    };
    const GestureCase cases[] = {
        {"a click on a link", true, true, K::Click, 3, true, 0, N::Gesture, H::Allowed},
        {"a click, the page moving itself", true, true, K::Click, 3, false, 0, N::Gesture,
         H::Allowed},
        {"a click, the engine naming no frame", std::nullopt, true, K::Click, 3, true, 2,
         N::Gesture, H::Allowed},
        {"Enter on a link", true, true, K::EnterKey, 3, true, 0, N::Gesture, H::Allowed},
        {"a later click than the one used", true, true, K::Click, 4, false, 3, N::Gesture,
         H::Allowed},
        {"the page by itself", true, false, K::Click, 3, true, 0, N::Gesture, H::NoGesture},
        {"the engine's gesture, no input seen", true, true, K::None, 0, true, 0, N::Gesture,
         H::NoGesture},
        {"a frame, even clicked", false, true, K::Click, 3, true, 0, N::Gesture, H::Frame},
        {"Enter, the page moving itself", true, true, K::EnterKey, 3, false, 0, N::Gesture,
         H::KeyOffLink},
        {"another key on a link", true, true, K::OtherKey, 3, true, 0, N::Gesture, H::KeyOffLink},
        {"another key, the page moving itself", std::nullopt, true, K::OtherKey, 3, false, 0,
         N::Gesture, H::KeyOffLink},
        {"the click that was used", true, true, K::Click, 3, true, 3, N::Gesture, H::GestureUsed},
        {"a click before the one used", true, true, K::Click, 2, true, 3, N::Gesture,
         H::GestureUsed},
        {"Enter on a link, used", true, true, K::EnterKey, 3, true, 3, N::Gesture, H::GestureUsed},
        {"a download of a clicked link", true, true, K::Click, 3, true, 0, N::LinkGesture,
         H::Allowed},
        {"a download of a clicked link, used", true, true, K::Click, 3, true, 3, N::LinkGesture,
         H::GestureUsed},
        {"a download after a click on no link", true, true, K::Click, 3, false, 0, N::LinkGesture,
         H::NotALink},
        {"a download of Enter on a link", true, true, K::EnterKey, 3, true, 0, N::LinkGesture,
         H::Allowed},
    };
    for (const GestureCase& c : cases) {
        const fw::NavigationRequest request{
            "https://elsewhere.example/", c.main_frame, c.gesture, {c.input, c.number}, c.link};
        EXPECT_EQ(ct::hand_over_verdict(request, c.last_used, c.needs), c.expected) << c.name;
    }
}

TEST(Navigation, AnInputIsUsedOnlyByTheHandOverItAllows) {
    using K = fw::PersonInput::Kind;
    ct::HandOvers hand_overs;
    auto request = [](std::optional<bool> main_frame, K kind, std::uint64_t number, bool link) {
        return fw::NavigationRequest{
            "https://elsewhere.example/", main_frame, true, {kind, number}, link};
    };
    // What is refused leaves the input to the person's link: a frame's navigation, Enter that
    // the page turned into a location change.
    EXPECT_EQ(hand_overs.claim(request(false, K::Click, 1, true)), ct::HandOver::Frame);
    EXPECT_EQ(hand_overs.claim(request(true, K::Click, 1, false), ct::HandOverNeeds::LinkGesture),
              ct::HandOver::NotALink);
    EXPECT_EQ(hand_overs.claim(request(true, K::Click, 1, true)), ct::HandOver::Allowed);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(hand_overs.claim(request(true, K::Click, 1, true)), ct::HandOver::GestureUsed);
    EXPECT_EQ(hand_overs.claim(request(true, K::EnterKey, 2, false)), ct::HandOver::KeyOffLink);
    EXPECT_EQ(hand_overs.claim(request(true, K::EnterKey, 2, true)), ct::HandOver::Allowed);
    EXPECT_EQ(hand_overs.claim(request(true, K::EnterKey, 2, true)), ct::HandOver::GestureUsed);
    EXPECT_EQ(hand_overs.claim(request(std::nullopt, K::Click, 3, false)), ct::HandOver::Allowed);
}

TEST(Navigation, TheBuiltInRulesAdmitEveryTavrinPageAddress) {
    const auto hosts = ct::NavigationHosts::builtin();
    ASSERT_EQ(hosts.allowed_hosts.size(), 6u);
    for (std::string_view locale : {"zh-TW", "ja", "ko", "en", "fr", ""}) {
        const fw::Url url = ct::tavrin_url(locale);
        EXPECT_EQ(ct::tavrin_navigation_verdict(hosts, url), V::Load) << url.href();
    }
}

} // namespace
