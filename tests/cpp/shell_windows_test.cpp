/*
 * Drives a headless shell through its two windows, "tavrin" and "panel", and checks what the shell
 * does with each window event: injecting the stored opacity on page loads, replacing a page that
 * cannot load, hiding on close, toggling and revealing, switching click-through, and deciding
 * navigations, new windows and downloads. Each test fires an event on the harness `s.hl`, then
 * reads what the harness recorded: scripts, opened addresses, debug log lines, notifications and
 * settings deliveries. `press()` keeps one counter for the whole test run, so every input it makes
 * is distinct from all others. The one-address-per-input rule depends on that.
 */
#include "lib/commands.hpp"
#include "lib/panel_window.hpp"
#include "lib/tavrin_window.hpp"
#include "shell_harness.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using shelltest::Shell;

// Every test in this fixture starts from a running shell with English and opacity 0.8 stored, with
// the settings channel recorded.
class ShellWindows : public ::testing::Test {
protected:
    // The settings are written before `start_ok`, so the shell starts with the "en" locale and the
    // 0.8 opacity that the tests below expect. The channel is listened to only after start, so
    // `delivered` counts only what the tests themselves cause.
    void SetUp() override {
        s.write_settings(R"({"locale":"en","opacity":0.8})");
        s.start_ok();
        s.listen("tavrin://settings");
    }
    // This dereferences the window lookup unchecked. It relies on the stored locale having made
    // the shell create the Tavrin window; the first-run test shows there is none without one.
    fw::Window tavrin() const { return *s.app().get_window("tavrin"); }
    Shell s;
};

// The window's inputs, numbered as a backend numbers them: each call is a new press.
fw::PersonInput press(fw::PersonInput::Kind kind = fw::PersonInput::Kind::Click) {
    // The counter is static and never reset, so numbers keep rising across tests. The first call
    // gives 1 and each later call gives a new number, so no two calls can stand for the same
    // press.
    static std::uint64_t last = 0;
    return {kind, ++last};
}

// A link that the person clicked in the page, with a click of its own.
fw::NavigationRequest clicked(std::string url) {
    // Each clicked link is a main-frame request with a gesture and a fresh press, with its last
    // flag set. The download test shows that flag marks a click on a link: with it false, the
    // download is refused as "no click on a link".
    return {std::move(url), true, true, press(), true};
}

TEST_F(ShellWindows, EveryPageLoadGetsTheStoredOpacity) {
    // Counting from here means scripts injected while the shell started do not affect the check.
    const std::size_t before = s.hl->window("tavrin")->scripts.size();
    s.hl->fire_page_load("tavrin", fw::PageLoadKind::Started, ct::tavrin_url("ja").href());
    s.hl->fire_page_load("tavrin", fw::PageLoadKind::Finished);
    const auto scripts = s.hl->window("tavrin")->scripts;
    // The Started and Finished events each add one script. The Started event carries a Japanese
    // page URL, yet the script is the same, so the opacity does not depend on the page's language.
    // The stored 0.8 is written with two decimals, as '0.80'.
    ASSERT_EQ(scripts.size(), before + 2);
    for (std::size_t i = before; i < scripts.size(); ++i)
        EXPECT_EQ(scripts[i],
                  "document.documentElement&&(document.documentElement.style.opacity='0.80')");
    // This makes the next script injection fail. The test passes only if the next page load goes
    // through despite that failure.
    s.hl->fail_next("eval", "page gone"); // ignored
    s.hl->fire_page_load("tavrin", fw::PageLoadKind::Started);
}

TEST_F(ShellWindows, OnlyTheTavrinPageIsReplacedWhenItCannotLoad) {
    // The harness returns the page shown in place of the failed one, if the shell supplies any.
    // For Tavrin it is the unreachable page in the stored locale, "en".
    const auto stand_in = s.hl->fire_load_failed("tavrin", "Could not connect");
    ASSERT_TRUE(stand_in);
    EXPECT_EQ(*stand_in, ct::unreachable_page("en"));
    // The panel gets no replacement page.
    EXPECT_FALSE(s.hl->fire_load_failed("panel", "Could not connect"));
}

TEST_F(ShellWindows, ClosingEitherWindowHidesIt) {
    // Each `const char*` from the list is copied into a `std::string`, because `get_window` and
    // `window` take the label.
    for (const std::string label : {"tavrin", "panel"}) {
        ASSERT_TRUE(s.app().get_window(label)->show().ok());
        // A false result while the window still exists and is hidden shows that closing became a
        // hide.
        EXPECT_FALSE(s.hl->fire_close_requested(label)) << label;
        ASSERT_TRUE(s.hl->window(label)) << label;
        EXPECT_FALSE(s.hl->window(label)->visible) << label;
    }
}

TEST_F(ShellWindows, ToggleHidesOnlyAVisibleWindowThatIsNotMinimized) {
    struct Case {
        const char* name;
        bool visible;
        bool minimized;
        const char* failing; // a question that fails, or nothing
        bool visible_after;
    };
    // The rows show how failed queries are treated. When visibility cannot be read, the window
    // counts as not visible and is shown. When the minimized state cannot be read, it counts as
    // not minimized, so a visible window is hidden.
    const std::vector<Case> cases = {
        {"hidden", false, false, nullptr, true},
        {"visible", true, false, nullptr, false},
        {"visible and minimized", true, true, nullptr, true},
        {"visibility unknown", true, false, "is_visible", true},
        {"minimized state unknown", true, false, "is_minimized", false},
    };
    for (const auto& c : cases) {
        // Each row sets its own starting state. Otherwise the state left by the previous toggle
        // would carry into the next row.
        ASSERT_TRUE((c.visible ? tavrin().show() : tavrin().hide()).ok());
        s.hl->set_minimized("tavrin", c.minimized);
        // `fail_next` makes only the next call of that name fail, so later rows see normal answers
        // again.
        if (c.failing)
            s.hl->fail_next(c.failing, "unknown");
        ct::toggle_tavrin(s.app());
        const auto after = s.hl->window("tavrin");
        EXPECT_EQ(after->visible, c.visible_after) << c.name;
        // Whenever the toggle leaves the window shown, it also un-minimizes and focuses it.
        if (c.visible_after) {
            EXPECT_FALSE(after->minimized) << c.name;
            EXPECT_TRUE(after->focused) << c.name;
        }
    }
    // A failing hide is ignored.
    ASSERT_TRUE(tavrin().show().ok());
    s.hl->set_minimized("tavrin", false);
    // The test only requires the toggle to return when the hide it tries is refused.
    s.hl->fail_next("hide", "refused");
    ct::toggle_tavrin(s.app());
}

TEST_F(ShellWindows, RevealTriesEveryStepWhateverFails) {
    ASSERT_TRUE(tavrin().hide().ok());
    s.hl->set_minimized("tavrin", true);
    // The window is hidden and minimized, and the show is refused. Unminimizing and focusing must
    // still happen after that failure.
    s.hl->fail_next("show", "refused");
    ct::reveal_tavrin(s.app());
    EXPECT_FALSE(s.hl->window("tavrin")->minimized);
    EXPECT_TRUE(s.hl->window("tavrin")->focused);
}

TEST_F(ShellWindows, ClickThroughSwitchesEverythingAndSaysSo) {
    // Japanese is chosen with notify off, so the next check shows the notification ignores that
    // setting and follows the locale.
    s.call_ok("set_settings", {{"settings", {{"locale", "ja"}, {"notify", false}}}});
    ct::set_click_through(s.app(), true);
    // The model's flag, the current settings view and the window's cursor handling all change
    // together.
    EXPECT_TRUE(s.model().click_through());
    EXPECT_TRUE(s.model().current().clickThrough);
    EXPECT_TRUE(s.hl->window("tavrin")->ignore_cursor_events);
    // Shown whatever the notify setting, in the shell's language.
    ASSERT_EQ(s.hl->notifications().size(), 1u);
    EXPECT_EQ(s.hl->notifications()[0],
              (fw::headless::ShownNotification{
                  "クリック透過がオンです", "Super+Shift+L でウィンドウを再びクリックできます。"}));
    ASSERT_EQ(s.delivered("tavrin://settings").size(), 1u);
    // The delivered payload is exactly the JSON of the shell's current view.
    EXPECT_EQ(s.delivered("tavrin://settings")[0], ct::view(s.app()).to_json());

    // The same state again runs every step again; off shows nothing but still tells the pages.
    ct::set_click_through(s.app(), true);
    // Setting true again is not skipped: it notifies a second time.
    EXPECT_EQ(s.hl->notifications().size(), 2u);
    ct::set_click_through(s.app(), false);
    EXPECT_FALSE(s.hl->window("tavrin")->ignore_cursor_events);
    EXPECT_FALSE(s.model().current().clickThrough);
    EXPECT_EQ(s.hl->notifications().size(), 2u);
    // The third delivery comes from turning it off, so each of the three calls told the pages
    // once.
    EXPECT_EQ(s.delivered("tavrin://settings").size(), 3u);
    // Not saved: the file keeps what the last settings change wrote.
    EXPECT_EQ(ct::Settings::from_text(ct_test::read_text(s.settings_file()))->clickThrough, false);
}

TEST_F(ShellWindows, TheTavrinPageKeepsToItsSite) {
    const std::string site = ct::tavrin_url("en").href();
    // The origin is the site URL cut just before "/en/tavrin/", so the cases can build other paths
    // on the same host.
    const std::string origin = site.substr(0, site.find("/en/tavrin/"));
    struct Case {
        std::string url;
        fw::NavigationDecision decision;
        bool opened;
    };
    // Tavrin pages in any language and the challenge path load in place, as do the listed embed
    // hosts and about:blank. Other same-site paths, other sites and mail addresses are cancelled
    // and opened in the browser. A javascript: URL is cancelled and opened nowhere.
    const std::vector<Case> cases = {
        {origin + "/ja/tavrin/?app=desktop", fw::NavigationDecision::Load, false},
        {origin + "/cdn-cgi/challenge-platform/x", fw::NavigationDecision::Load, false},
        {"https://www.youtube.com/embed/abc", fw::NavigationDecision::Load, false},
        {"https://tpc.googlesyndication.com/sodar/x.html", fw::NavigationDecision::Load, false},
        {origin + "/ja/tavrin/news/1", fw::NavigationDecision::Cancel, true},
        {"https://elsewhere.example/x?y#z", fw::NavigationDecision::Cancel, true},
        {"mailto:team@example.com", fw::NavigationDecision::Cancel, true},
        {"javascript:alert(1)", fw::NavigationDecision::Cancel, false},
        {"about:blank", fw::NavigationDecision::Load, false},
    };
    for (const auto& c : cases) {
        const std::size_t before = s.hl->opened_urls().size();
        // Every URL goes through `clicked`, so every case is a person's click on a link in the
        // main frame, and only the URL decides the outcome.
        EXPECT_EQ(s.hl->fire_navigation("tavrin", clicked(c.url)), c.decision) << c.url;
        EXPECT_EQ(s.hl->opened_urls().size(), before + (c.opened ? 1 : 0)) << c.url;
        if (c.opened) {
            EXPECT_EQ(s.hl->opened_urls().back(), c.url);
        }
    }
    // New windows that the person asked for: web and mail addresses go to the browser, nothing
    // is ever created.
    EXPECT_EQ(s.hl->fire_new_window("tavrin", {site, {}, true, press(), true}),
              fw::NewWindowDecision::Deny);
    EXPECT_EQ(s.hl->opened_urls().back(), site);
    const std::size_t before = s.hl->opened_urls().size();
    // about:blank in a new window is denied without opening anything.
    EXPECT_EQ(s.hl->fire_new_window("tavrin", {"about:blank", {}, true, press(), true}),
              fw::NewWindowDecision::Deny);
    EXPECT_EQ(s.hl->opened_urls().size(), before);
    // A failing opener still cancels.
    s.hl->fail_next("open_url", "no browser");
    // The opener fails here, but the navigation is still cancelled and is not loaded in the
    // window.
    EXPECT_EQ(s.hl->fire_navigation("tavrin", clicked("https://elsewhere.example/")),
              fw::NavigationDecision::Cancel);
}

TEST_F(ShellWindows, OnlyThePersonsClickOrKeyOnThePageItselfStartsTheBrowser) {
    const std::string foreign = "https://elsewhere.example/x?y#z";
    struct Case {
        const char* name;
        std::optional<bool> main_frame;
        bool gesture;
        // This text is also the reason inside the logged line that the loop checks.
        const char* withheld; // why the hand-over is withheld, or nothing: it is opened
    };
    const std::vector<Case> cases = {
        {"a link the person clicked", true, true, nullptr},
        {"the page's script or a refresh", true, false, "no click or key press"},
        {"a frame loading by itself", false, false, "a frame"},
        {"a click inside a frame that moves the frame", false, true, "a frame"},
        {"a click, the engine naming no frame", std::nullopt, true, nullptr},
        {"no click, the engine naming no frame", std::nullopt, false, "no click or key press"},
    };
    for (const auto& c : cases) {
        const std::size_t opened = s.hl->opened_urls().size();
        const std::size_t logged = s.hl->debug_log().size();
        // Every case is cancelled. The row only decides whether the address also goes to the
        // browser.
        EXPECT_EQ(s.hl->fire_navigation("tavrin", {foreign, c.main_frame, c.gesture, press()}),
                  fw::NavigationDecision::Cancel)
            << c.name;
        // A hand-over logs nothing. A withheld one logs exactly one line naming the reason and the
        // URL.
        if (c.withheld == nullptr) {
            ASSERT_EQ(s.hl->opened_urls().size(), opened + 1) << c.name;
            EXPECT_EQ(s.hl->opened_urls().back(), foreign) << c.name;
            EXPECT_EQ(s.hl->debug_log().size(), logged) << c.name;
        } else {
            EXPECT_EQ(s.hl->opened_urls().size(), opened) << c.name;
            ASSERT_EQ(s.hl->debug_log().size(), logged + 1) << c.name;
            EXPECT_EQ(s.hl->debug_log().back(),
                      std::string("navigation cancelled, not handed to the browser (") +
                          c.withheld + "): " + foreign)
                << c.name;
        }
    }

    // What the rules admit loads whoever started it: the program's own load of the page, the
    // frames of listed hosts.
    const std::size_t opened = s.hl->opened_urls().size();
    // The Tavrin page loads with no gesture, because the site rules admit it before any click
    // check.
    EXPECT_EQ(s.hl->fire_navigation("tavrin", {ct::tavrin_url("ja").href(), true, false}),
              fw::NavigationDecision::Load);
    EXPECT_EQ(
        s.hl->fire_navigation("tavrin", {"https://tpc.googlesyndication.com/a", false, false}),
        fw::NavigationDecision::Load);
    // A mail address needs the click as well; what no rule sends anywhere is dropped and logged.
    EXPECT_EQ(s.hl->fire_navigation("tavrin", {"mailto:team@example.com", true, false}),
              fw::NavigationDecision::Cancel);
    EXPECT_EQ(s.hl->fire_navigation("tavrin", clicked("javascript:alert(1)")),
              fw::NavigationDecision::Cancel);
    // No rule sends javascript: anywhere, so its log line gives no reason.
    EXPECT_EQ(s.hl->debug_log().back(), "navigation cancelled: javascript:alert(1)");
    // A new window without a click (window.open from a timer) opens nothing.
    EXPECT_EQ(s.hl->fire_new_window("tavrin", {foreign}), fw::NewWindowDecision::Deny);
    EXPECT_EQ(s.hl->debug_log().back(),
              "new window refused, not handed to the browser (no click or key press): " + foreign);
    EXPECT_EQ(s.hl->opened_urls().size(), opened);
    // With the click it goes to the browser, as the page's "blank" links do.
    EXPECT_EQ(s.hl->fire_new_window("tavrin", {foreign, {}, true, press(), true}),
              fw::NewWindowDecision::Deny);
    ASSERT_EQ(s.hl->opened_urls().size(), opened + 1);
    EXPECT_EQ(s.hl->opened_urls().back(), foreign);
}

TEST_F(ShellWindows, OneClickOrEnterOnALinkOpensOneAddressAtMost) {
    using Kind = fw::PersonInput::Kind;
    // Every request below shares this one press number, so together they count as a single input.
    const fw::PersonInput click = press();
    // A click on the page's link, then what the page's timers do with the same click: location
    // changes, links clicked from script, windows opened. Only the link is opened.
    EXPECT_EQ(s.hl->fire_navigation("tavrin",
                                    {"https://elsewhere.example/clicked", true, true, click, true}),
              fw::NavigationDecision::Cancel);
    for (int i = 0; i < 5; ++i) {
        const std::string url = "https://elsewhere.example/burst/" + std::to_string(i);
        // With a press already used, none of these open, whatever their link flag says. The popups
        // are denied for the same reason.
        EXPECT_EQ(s.hl->fire_navigation("tavrin", {url, true, true, click, i % 2 == 0}),
                  fw::NavigationDecision::Cancel);
        EXPECT_EQ(s.hl->fire_new_window("tavrin", {url + "/popup", {}, true, click, false}),
                  fw::NewWindowDecision::Deny);
    }
    // Only the first request with that press reached the browser.
    EXPECT_EQ(s.hl->opened_urls(), std::vector<std::string>{"https://elsewhere.example/clicked"});
    ASSERT_FALSE(s.hl->debug_log().empty());
    EXPECT_EQ(s.hl->debug_log().back(),
              "new window refused, not handed to the browser (its click or key press has opened "
              "an address already): https://elsewhere.example/burst/4/popup");

    // Keys: a key press that a page turns into a navigation opens nothing; Enter on a link
    // opens it, once.
    EXPECT_EQ(s.hl->fire_navigation(
                  "tavrin", {"https://elsewhere.example/key", true, true, press(Kind::OtherKey)}),
              fw::NavigationDecision::Cancel);
    EXPECT_EQ(s.hl->debug_log().back(),
              "navigation cancelled, not handed to the browser (a key press other than Enter on "
              "a link): https://elsewhere.example/key");
    // The first Enter request is not on a link and opens nothing, yet it does not use up the
    // press: the next one, on a link, still opens. The second link request with the same press
    // does not.
    const fw::PersonInput enter = press(Kind::EnterKey);
    EXPECT_EQ(s.hl->fire_navigation(
                  "tavrin", {"https://elsewhere.example/enter-script", true, true, enter, false}),
              fw::NavigationDecision::Cancel);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(s.hl->fire_navigation(
                      "tavrin", {"https://elsewhere.example/enter-link", true, true, enter, true}),
                  fw::NavigationDecision::Cancel);
    EXPECT_EQ(s.hl->opened_urls(),
              (std::vector<std::string>{"https://elsewhere.example/clicked",
                                        "https://elsewhere.example/enter-link"}));
    // The next click is the person's again.
    EXPECT_EQ(s.hl->fire_navigation("tavrin", clicked("mailto:team@example.com")),
              fw::NavigationDecision::Cancel);
    EXPECT_EQ(s.hl->opened_urls().back(), "mailto:team@example.com");
}

TEST_F(ShellWindows, NoDownloadIsSavedAClickedWebLinkGoesToTheBrowser) {
    // What the page starts by itself, or a click on a link to anything but a web address: logged.
    const std::vector<std::pair<fw::NavigationRequest, std::string>> withheld = {
        {{"data:text/plain,evil", true, false}, "download cancelled: data:text/plain,evil"},
        {{"data:text/plain,evil", true, true, press(), true},
         "download cancelled: data:text/plain,evil"},
        {{"blob:https://elsewhere.example/0f", true, true, press(), true},
         "download cancelled: blob:https://elsewhere.example/0f"},
        {{"https://elsewhere.example/a.zip", true, false},
         "download cancelled, not handed to the browser (no click or key press): "
         "https://elsewhere.example/a.zip"},
        {{"https://elsewhere.example/b.zip", false, true, press(), true},
         "download cancelled, not handed to the browser (a frame): "
         "https://elsewhere.example/b.zip"},
        {{"https://elsewhere.example/c.zip", true, true, press(), false},
         "download cancelled, not handed to the browser (no click on a link): "
         "https://elsewhere.example/c.zip"},
    };
    for (const auto& [request, logged] : withheld) {
        s.hl->fire_download("tavrin", request);
        EXPECT_EQ(s.hl->debug_log().back(), logged);
    }
    // None of the refused downloads were handed over.
    EXPECT_TRUE(s.hl->opened_urls().empty());

    // The person's click on a web link that turns out to be a download: the browser gets it,
    // once.
    const fw::NavigationRequest link = clicked("https://elsewhere.example/file.zip?v=1");
    // Both calls reuse one press, so only the first call opens the address.
    s.hl->fire_download("tavrin", link);
    s.hl->fire_download("tavrin", link);
    EXPECT_EQ(s.hl->opened_urls(),
              std::vector<std::string>{"https://elsewhere.example/file.zip?v=1"});

    // The panel downloads nothing and opens nothing.
    s.hl->fire_download("panel", clicked("https://elsewhere.example/panel.zip"));
    EXPECT_EQ(s.hl->debug_log().back(), "download cancelled: https://elsewhere.example/panel.zip");
    EXPECT_EQ(s.hl->opened_urls().size(), 1u);
}

TEST_F(ShellWindows, ThePanelPageNeverLeavesTheEmbeddedFiles) {
    // The panel loads its own scheme for any host, https for panel.invalid, and about:blank. It
    // cancels the Tavrin site, other sites and mail addresses without opening them.
    const std::vector<std::pair<std::string, fw::NavigationDecision>> cases = {
        {"tavrin-app://panel.invalid/index.html", fw::NavigationDecision::Load},
        {"tavrin-app://other/x", fw::NavigationDecision::Load},
        {"https://panel.invalid/index.html", fw::NavigationDecision::Load},
        {"about:blank", fw::NavigationDecision::Load},
        {ct::tavrin_url("en").href(), fw::NavigationDecision::Cancel},
        {"https://elsewhere.example/", fw::NavigationDecision::Cancel},
        {"mailto:team@example.com", fw::NavigationDecision::Cancel},
    };
    for (const auto& [url, decision] : cases)
        EXPECT_EQ(s.hl->fire_navigation("panel", clicked(url)), decision) << url;
    EXPECT_EQ(s.hl->fire_new_window("panel", {"https://elsewhere.example/", {}, true}),
              fw::NewWindowDecision::Deny);
    // The list stays empty through the whole test, so no cancelled panel request opened anything.
    EXPECT_TRUE(s.hl->opened_urls().empty());
}

// Nothing is written before start, so the shell runs without a locale and without a Tavrin window.
TEST(ShellWindowsFirstRun, ClickThroughBeforeTheTavrinWindowCarriesOverToIt) {
    Shell s;
    s.start_ok();
    // Click-through can be turned on, with its notification, even though no Tavrin window exists
    // yet.
    ct::set_click_through(s.app(), true); // the shortcut works before a language is chosen
    EXPECT_EQ(s.hl->notifications().size(), 1u);
    // With no Tavrin window, the toggle shows the panel instead.
    ct::toggle_tavrin(s.app()); // no Tavrin window: the panel
    EXPECT_TRUE(s.hl->window("panel")->visible);
    // Choosing a locale creates the Tavrin window, and the check below finds it shown and ignoring
    // the cursor.
    s.call_ok("set_settings", {{"settings", {{"locale", "en"}, {"clickThrough", true}}}});
    const auto tavrin = s.hl->window("tavrin");
    ASSERT_TRUE(tavrin);
    EXPECT_TRUE(tavrin->ignore_cursor_events);
    EXPECT_TRUE(tavrin->visible);
}

} // namespace
