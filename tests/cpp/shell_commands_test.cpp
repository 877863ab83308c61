/*
 * Checks the command layer of the whole shell on the headless backend, each test with a fresh
 * started Shell. Calls go through the backend as if sent by the page in a window, from the panel
 * unless a label is given. The tests cover the refusal paths: the framework's ACL for the tavrin
 * window, the shell's own gate for any other window, and exact name matching. They also cover what
 * each command answers and does: the settings view, the cap on reminder notes, the cutting of
 * notification text, the URL form that is opened, locale hints and revealing a window.
 */
#include "lib/commands.hpp"
#include "lib/tavrin_window.hpp"
#include "shell_harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using shelltest::Shell;

// One valid request of each command.
const std::vector<std::pair<std::string, json>> every_command = {
    {"get_settings", json::object()},
    {"set_settings", {{"settings", {{"locale", "ja"}}}}},
    {"schedule_notes", {{"notes", json::array()}}},
    {"test_notification", {{"title", "t"}, {"body", "b"}}},
    {"show_tavrin_window", json::object()},
    {"open_external", {{"url", "https://example.com/"}}},
    {"hint_locale", {{"locale", "ko"}}},
    {"check_update", json::object()},
    {"install_update", json::object()},
};

// Runs SetUp before each test, so every test starts from a fresh install with no settings file in
// its own temporary folders.
class Commands : public ::testing::Test {
protected:
    void SetUp() override { s.start_ok(); }

    // A second window with a local page: it reaches the commands, and the gate turns it away.
    void open_other_local_window() {
        // The label "other" is what later calls pass as their sender, so they arrive from this
        // window and not from the panel.
        fw::WindowOptions options;
        options.label = "other";
        options.url = fw::PageUrl::local("index.html");
        ASSERT_TRUE(s.app().create_window(std::move(options)).ok());
    }

    Shell s;
};

// Each command is refused by the shell's gate with "not allowed". The checks after the loop show
// that none of them left a trace: the settings are unchanged, no tavrin window was built, nothing
// was shown or opened, no locale hint was kept and no settings file was written.
TEST_F(Commands, OnlyThePanelPassesTheGate) {
    open_other_local_window();
    const ct::Settings before = s.model().current();
    for (const auto& [command, args] : every_command) {
        const auto answer = s.call(command, args, "other");
        ASSERT_FALSE(answer.ok()) << command;
        EXPECT_EQ(answer.error(), "not allowed") << command;
    }
    EXPECT_EQ(s.model().current(), before);
    // With no settings file, the shell has no tavrin window, so set_settings or show_tavrin_window
    // would have shown here if they ran.
    EXPECT_FALSE(s.hl->window("tavrin"));
    EXPECT_TRUE(s.hl->notifications().empty());
    EXPECT_TRUE(s.hl->opened_urls().empty());
    EXPECT_EQ(s.model().locale(), "en"); // no hint was taken
    EXPECT_FALSE(std::filesystem::exists(s.settings_file()));
}

TEST_F(Commands, TheWebsitePageIsRefusedBeforeTheShell) {
    // Saving a locale first gives the tavrin window that the calls below come from.
    s.call_ok("set_settings", {{"settings", {{"locale", "en"}}}});
    for (const auto& [command, args] : every_command) {
        const auto answer = s.call(command, args, "tavrin");
        ASSERT_FALSE(answer.ok()) << command;
        // The framework's ACL answers with its own message, unlike the shell gate's "not allowed",
        // so the tavrin page is stopped before any shell code runs.
        EXPECT_EQ(answer.error(), "Command " + command + " not allowed by ACL");
    }
}

// Names are matched as written: a change of case, a trailing space, camelCase or a partial name
// each give "not found".
TEST_F(Commands, NamesMatchExactly) {
    for (const std::string name : {"Get_settings", "get_settings ", "getSettings", "settings"}) {
        const auto answer = s.call(name);
        ASSERT_FALSE(answer.ok()) << name;
        EXPECT_EQ(answer.error(), "command " + name + " not found");
    }
}

TEST_F(Commands, ArgumentsAreReadBeforeTheGate) {
    open_other_local_window();
    // Empty arguments from a window the gate would refuse still give the arguments error, so the
    // arguments are read and checked before the gate decides.
    const auto answer = s.call("hint_locale", json::object(), "other");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "invalid args `locale` for command `hint_locale`: command "
                              "hint_locale missing required key locale");
}

TEST_F(Commands, TheViewOfAFreshInstall) {
    // Compared as text, so key order counts here. Null locale, alertPrefs and update mean nothing
    // is saved or pending, and desktopLimits is empty under the harness's default desktop
    // abilities.
    const std::string expected =
        R"({"settings":{"locale":null,"alwaysOnTop":true,"opacity":1.0,"clickThrough":false,)"
        R"("notify":true,"alertPrefs":null},"clickThrough":false,"version":"0.1.0",)"
        R"("platform":"linux","selfUpdate":true,"shortcuts":[{"id":"toggle","keys":"Super+Shift+M","ok":true},)"
        R"({"id":"clickThrough","keys":"Super+Shift+L","ok":true}],"desktopLimits":[],)"
        R"("update":null})";
    EXPECT_EQ(ct::view(s.app()).to_json_text(), expected);
    // The command's answer equals the view, compared as parsed JSON.
    EXPECT_EQ(s.call_ok("get_settings"), json::parse(expected));
}

TEST_F(Commands, TheViewReportsLiveStateShortcutFailuresAndThePendingUpdate) {
    struct Case {
        std::vector<std::string> errors;
        bool toggle_ok;
        bool click_ok;
    };
    // An error counts against a shortcut only when it starts with that exact id followed by a
    // colon. In the last case "toggled: x", "toggle x" and "clickThroughs: y" all fail that test,
    // so both shortcuts stay ok.
    const std::vector<Case> cases = {
        {{"toggle: the combination is taken"}, false, true},
        {{"clickThrough: refused"}, true, false},
        {{"toggle: a", "clickThrough: b"}, false, false},
        {{"toggled: x", "toggle x", "clickThroughs: y"}, true, true}, // the id and a colon
    };
    for (const auto& c : cases) {
        const std::vector<ct::ShortcutInfo> shortcuts = ct::shortcut_infos(c.errors);
        // There are always two entries, toggle first, whatever the errors hold.
        ASSERT_EQ(shortcuts.size(), 2u);
        EXPECT_EQ(shortcuts[0], (ct::ShortcutInfo{"toggle", "Super+Shift+M", c.toggle_ok}));
        EXPECT_EQ(shortcuts[1], (ct::ShortcutInfo{"clickThrough", "Super+Shift+L", c.click_ok}));
    }
    fw::UpdateRecord record;
    record.version = "0.2.0";
    // The view reports a remembered update as its version string alone.
    ct::remember_update(s.app(), record);
    // Turning click-through on changes both the live state and the stored setting, as the two
    // checks below show.
    ct::set_click_through(s.app(), true);
    const json answer = s.call_ok("get_settings");
    EXPECT_EQ(answer["update"], "0.2.0");
    EXPECT_EQ(answer["clickThrough"], true);
    EXPECT_EQ(answer["settings"]["clickThrough"], true);
    // The live state is what the view reports as clickThrough; where the setting and the live
    // state part (a window that could not be built), see SettingsChange.
}

// This test uses no fixture because each Shell needs its desktop abilities set before it starts.
TEST(CommandsOnWayland, TheViewSaysWhatTheDesktopDoesNotAllow) {
    {
        // A desktop that allows none of it refuses the shortcuts too, for its own reason.
        shelltest::Shell wayland;
        wayland.desktop = fw::DesktopAbilities{false, false, false};
        ASSERT_TRUE(wayland
                        .start([](fw::headless::HeadlessBackend& hl) {
                            // Every shortcut registration fails with this message, and the shell
                            // records each one as "id: message".
                            hl.set_failing("register_shortcut", true,
                                           "global shortcuts need an X11 display");
                        })
                        .ok());
        const json answer = wayland.call_ok("get_settings");
        EXPECT_EQ(answer["desktopLimits"], json({"onTop", "place", "shortcuts"}));
        EXPECT_EQ(answer["shortcuts"][0]["ok"], false);
        EXPECT_EQ(answer["shortcuts"][1]["ok"], false);
        EXPECT_EQ(wayland.shortcut_errors(),
                  (std::vector<std::string>{"toggle: global shortcuts need an X11 display",
                                            "clickThrough: global shortcuts need an X11 display"}));
    }
    // The first shell was destroyed at the closing brace above, before this one is made. With only
    // the third ability false, "shortcuts" is the one limit reported.
    shelltest::Shell no_keys;
    no_keys.desktop = fw::DesktopAbilities{true, true, false};
    no_keys.start_ok();
    EXPECT_EQ(no_keys.call_ok("get_settings")["desktopLimits"], json({"shortcuts"}));
}

// Builds a note in the shape schedule_notes reads: fireAt in milliseconds, a title, a two-line
// body and a key.
json note(std::int64_t at, const std::string& key) {
    return {{"fireAt", at}, {"title", "T " + key}, {"body", "line 1\nline 2"}, {"key", key}};
}

TEST_F(Commands, ScheduleNotesReplacesThePendingList) {
    // Times come from the backend's manual clock. The notes sit at least a minute ahead, so none
    // falls due during the test.
    const std::int64_t now = s.hl->manual_clock().now_ms();
    json many = json::array();
    for (int i = 0; i < 600; ++i)
        many.push_back(note(now + 60'000 + i, "k" + std::to_string(i)));
    // 600 notes are handed over and 500 are kept: the answer is the number actually pending.
    EXPECT_EQ(s.call_ok("schedule_notes", {{"notes", many}}), 500);
    EXPECT_EQ(s.notes().pending.size(), 500u);

    // One unreadable note refuses the whole list; the pending notes stay.
    json broken = json::array({note(now + 1000, "a"), note(now + 2000, "b")});
    broken[1].erase("key");
    const auto refused = s.call("schedule_notes", {{"notes", broken}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "invalid args `notes` for command `schedule_notes`: missing field "
                               "`key` of struct Note");
    broken[1] = note(now + 2000, "b");
    broken[1]["fireAt"] = 1.5;
    // A fractional fireAt is refused too, and the earlier 500 are still pending, so a refused list
    // replaces nothing.
    EXPECT_FALSE(s.call("schedule_notes", {{"notes", broken}}).ok());
    EXPECT_EQ(s.notes().pending.size(), 500u);

    // An empty list clears all pending notes and answers 0.
    EXPECT_EQ(s.call_ok("schedule_notes", {{"notes", json::array()}}), 0);
    EXPECT_TRUE(s.notes().pending.empty());
}

TEST_F(Commands, TestNotificationCutsCharactersNotBytes) {
    // Notifications are turned off, but test_notification still shows its notification.
    s.call_ok("set_settings", {{"settings", {{"notify", false}}}}); // shown all the same
    const std::string japanese = [] {
        std::string t;
        for (int i = 0; i < 120; ++i)
            t += "通";
        return t;
    }();
    // A 130-character title is cut to 120.
    EXPECT_EQ(s.call_ok("test_notification", {{"title", std::string(130, 'a')}, {"body", ""}}),
              nullptr);
    // 120 CJK characters (360 bytes in UTF-8) pass whole, so the title limit counts characters.
    // The body of 401 'b' plus one more character is cut to the first 400.
    EXPECT_EQ(s.call_ok("test_notification",
                        {{"title", japanese}, {"body", std::string(401, 'b') + "通"}}),
              nullptr);
    ASSERT_EQ(s.hl->notifications().size(), 2u);
    EXPECT_EQ(s.hl->notifications()[0],
              (fw::headless::ShownNotification{std::string(120, 'a'), ""}));
    EXPECT_EQ(s.hl->notifications()[1],
              (fw::headless::ShownNotification{japanese, std::string(400, 'b')}));

    // A failing notification service still answers null.
    s.hl->fail_next("notify", "no daemon");
    // A failure of the notification service is not passed on to the page.
    EXPECT_EQ(s.call_ok("test_notification", {{"title", "t"}, {"body", "b"}}), nullptr);
}

TEST_F(Commands, OpenExternalOpensHttpsOnlyInItsNormalForm) {
    struct Case {
        std::string url;
        std::string error; // empty: opened
        std::string opened;
    };
    // Only the first case opens. Its scheme and host are lowercased and its space percent-encoded
    // before opening. Every other scheme, a relative path and a bad host are refused with the
    // parser's or the command's message.
    const std::vector<Case> cases = {
        {"HTTPS://Example.COM/a b?q=1#f", "", "https://example.com/a%20b?q=1#f"},
        {"http://example.com/", "https only", ""},
        {"mailto:team@example.com", "https only", ""},
        {"javascript:alert(1)", "https only", ""},
        {"/privacy", "relative URL without a base", ""},
        {"https://exa mple.com/", "invalid domain character", ""},
    };
    for (const auto& c : cases) {
        const auto answer = s.call("open_external", {{"url", c.url}});
        if (c.error.empty()) {
            ASSERT_TRUE(answer.ok()) << c.url << ": " << answer.error();
            EXPECT_EQ(*answer, nullptr);
            ASSERT_FALSE(s.hl->opened_urls().empty());
            EXPECT_EQ(s.hl->opened_urls().back(), c.opened);
        } else {
            ASSERT_FALSE(answer.ok()) << c.url;
            EXPECT_EQ(answer.error(), c.error) << c.url;
        }
    }
    // Only the one valid URL reached the backend.
    EXPECT_EQ(s.hl->opened_urls().size(), 1u);
    s.hl->fail_next("open_url", "no browser");
    const auto failed = s.call("open_external", {{"url", "https://example.com/"}});
    ASSERT_FALSE(failed.ok());
    // A failure to open is passed through as the command's error.
    EXPECT_EQ(failed.error(), "no browser");
}

TEST_F(Commands, HintLocaleTakesTheFourCodesOnly) {
    // Each refused code still answers null, but the locale stays "en". The match is
    // case-sensitive: "zh-tw" is refused here while "zh-TW" is taken below.
    for (const std::string code : {"zh-tw", "ZH-TW", "fr", "ja-JP", ""}) {
        EXPECT_EQ(s.call_ok("hint_locale", {{"locale", code}}), nullptr);
        EXPECT_EQ(s.model().locale(), "en") << code; // not taken
    }
    EXPECT_EQ(s.hl->window("panel")->title, "Corvel Tavrin Settings");
    EXPECT_EQ(s.call_ok("hint_locale", {{"locale", "ko"}}), nullptr);
    EXPECT_EQ(s.model().locale(), "ko");
    // The tray and the panel's title speak the hint.
    EXPECT_EQ(s.hl->tray_item("quit")->label, "종료");
    EXPECT_EQ(s.hl->window("panel")->title, "Corvel Tavrin 설정");
    // A saved locale wins over the hint.
    s.call_ok("set_settings", {{"settings", {{"locale", "ja"}}}});
    EXPECT_EQ(s.call_ok("hint_locale", {{"locale", "zh-TW"}}), nullptr);
    EXPECT_EQ(s.model().locale(), "ja");
    EXPECT_EQ(s.hl->tray_item("quit")->label, "終了");
    EXPECT_EQ(s.hl->window("panel")->title, "Corvel Tavrin 設定");
    // The hint was kept all the same: without a saved locale it is spoken again.
    s.call_ok("set_settings", {{"settings", {{"locale", nullptr}}}});
    EXPECT_EQ(s.model().locale(), "zh-TW");
    EXPECT_EQ(s.hl->tray_item("quit")->label, "結束");
    s.call_ok("set_settings", {{"settings", {{"locale", "en"}}}});
    EXPECT_EQ(s.hl->window("panel")->title, "Corvel Tavrin Settings");
    // The Tavrin window keeps the product's name.
    EXPECT_EQ(s.hl->window("tavrin")->title, "Corvel Tavrin");
}

TEST_F(Commands, ShowTavrinWindowRevealsThePanelUntilThereIsATavrinWindow) {
    // The close request hides the panel. With no tavrin window yet, show_tavrin_window makes the
    // panel visible instead.
    s.hl->fire_close_requested("panel");
    EXPECT_EQ(s.call_ok("show_tavrin_window"), nullptr);
    EXPECT_TRUE(s.hl->window("panel")->visible);
    // Saving a locale brings the tavrin window. It is then closed and minimized so the command
    // must undo both and also focus it.
    s.call_ok("set_settings", {{"settings", {{"locale", "zh-TW"}}}});
    s.hl->fire_close_requested("tavrin");
    s.hl->set_minimized("tavrin", true);
    EXPECT_EQ(s.call_ok("show_tavrin_window"), nullptr);
    const auto tavrin = s.hl->window("tavrin");
    EXPECT_TRUE(tavrin->visible);
    EXPECT_FALSE(tavrin->minimized);
    EXPECT_TRUE(tavrin->focused);
}

} // namespace
