// The tray icon and its menu on the headless backend: the ten entries, each item's action with
// the desktop's failures injected, the icon's clicks and the relabelling.
#include "config/app_config.hpp"
#include "lib/tray.hpp"
#include "lib/tray_menu.hpp"
#include "shell_harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using shelltest::Shell;

// One tray menu entry flattened for comparison; separators carry an empty id and label and are
// never checked.
struct Entry {
    fw::MenuItemKind kind;
    std::string id;
    std::string label;
    bool checked;
};

// Walks the icon's menu keys in order and, for each key, searches the seven known ids for the item
// that has it. A key matched by none is taken as a separator. With no icon the result is empty.
std::vector<Entry> menu(const Shell& s) {
    std::vector<Entry> out;
    const auto icon = s.hl->tray_icon("main");
    if (!icon)
        return out;
    for (const auto key : icon->menu) {
        // Separators have no id; look every item up by its key.
        bool found = false;
        for (const char* id : {"show", "top", "click", "settings", "site", "update", "quit"}) {
            const auto item = s.hl->tray_item(id);
            if (item && item->key == key) {
                out.push_back({item->kind, item->id, item->label, item->checked});
                found = true;
            }
        }
        if (!found)
            out.push_back({fw::MenuItemKind::Separator, "", "", false});
    }
    return out;
}

// Only the labels of the non-separator entries, in menu order, so seven for the full menu.
std::vector<std::string> labels(const Shell& s) {
    std::vector<std::string> out;
    for (const auto& e : menu(s))
        if (e.kind != fw::MenuItemKind::Separator)
            out.push_back(e.label);
    return out;
}

// The menu holds seven items and three separators. The icon uses the context's default window icon
// and opens its menu only on a non-left click.
TEST(ShellTray, TheIconAndItsTenEntries) {
    Shell s;
    s.write_settings(R"({"locale":"en","alwaysOnTop":false})");
    s.start_ok();
    const auto icon = s.hl->tray_icon("main");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->tooltip, "Corvel Tavrin");
    EXPECT_EQ(icon->icon, s.app().context().default_window_icon);
    EXPECT_TRUE(icon->icon && icon->icon->valid());
    EXPECT_FALSE(icon->menu_on_left_click);

    using K = fw::MenuItemKind;
    const auto entries = menu(s);
    ASSERT_EQ(entries.size(), 10u);
    const std::vector<std::tuple<K, std::string, std::string, bool>> expected = {
        {K::Plain, "show", "Show / hide window", false},
        {K::Separator, "", "", false},
        {K::Check, "top", "Always on top", false}, // the saved setting
        {K::Check, "click", "Click-through", false},
        {K::Separator, "", "", false},
        {K::Plain, "settings", "Settings…", false},
        {K::Plain, "site", "Open website", false},
        {K::Plain, "update", "Check for updates", false},
        {K::Separator, "", "", false},
        {K::Plain, "quit", "Quit", false},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [kind, id, label, checked] = expected[i];
        EXPECT_EQ(entries[i].kind, kind) << i;
        EXPECT_EQ(entries[i].id, id) << i;
        EXPECT_EQ(entries[i].label, label) << i;
        EXPECT_EQ(entries[i].checked, checked) << i;
    }
    // Every item starts enabled.
    for (const char* id : {"show", "top", "click", "settings", "site", "update", "quit"})
        EXPECT_TRUE(s.hl->tray_item(id)->enabled) << id;
}

// The file saves no alwaysOnTop, so the top mark starts checked from the default setting;
// click-through starts off.
TEST(ShellTray, LabelsSpeakTheSavedLocaleAndTopStartsFromTheSetting) {
    Shell s;
    s.write_settings(R"({"locale":"ja"})");
    s.start_ok();
    EXPECT_EQ(labels(s),
              (std::vector<std::string>{"表示／非表示", "常に手前に表示", "クリック透過", "設定…",
                                        "サイトを開く", "アップデートを確認", "終了"}));
    EXPECT_TRUE(s.hl->tray_item("top")->checked);
    EXPECT_FALSE(s.hl->tray_item("click")->checked);
}

// Whether building a menu item or the icon fails, the start succeeds with one stderr line carrying
// the injected message. Later calls that touch the tray still work. "top" flips always-on-top from
// its default of on to off, and "click" turns click-through on.
TEST(ShellTray, AFailedBuildLeavesNoTrayAndEverythingElseWorks) {
    for (const char* op : {"create_menu_item", "create_tray_icon"}) {
        Shell s;
        s.write_settings(R"({"locale":"en"})");
        testing::internal::CaptureStderr();
        const fw::Status started = s.start(
            [op](fw::headless::HeadlessBackend& hl) { hl.set_failing(op, true, "no watcher"); });
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(started.ok()) << started.error();
        EXPECT_EQ(err, "tray unavailable: no watcher\n") << op;
        EXPECT_FALSE(s.hl->tray_icon("main")) << op;
        // Relabelling and the marks find no tray and raise nothing.
        ct::retitle_tray(s.app());
        ct::on_menu(s.app(), {"top"});
        EXPECT_FALSE(s.model().current().alwaysOnTop) << op;
        EXPECT_FALSE(s.hl->window("tavrin")->always_on_top) << op;
        ct::on_menu(s.app(), {"click"});
        EXPECT_TRUE(s.model().click_through()) << op;
    }
}

// Every test starts from a saved zh-TW locale and listens to the settings event, so delivered()
// counts the events sent to the page.
class ShellTrayItems : public ::testing::Test {
protected:
    void SetUp() override {
        s.write_settings(R"({"locale":"zh-TW"})");
        s.start_ok();
        s.listen("tavrin://settings");
    }
    void menu_item(const std::string& id) {
        s.hl->fire_tray_menu("main", id);
        s.hl->run_until_idle();
    }
    // An empty read gives a null json instead of a parse error, so callers can poll before the
    // file exists.
    json saved() const {
        const std::string text = ct_test::read_text(s.settings_file());
        return text.empty() ? json() : json::parse(text);
    }
    // The tray's toggle saves on a runtime worker, never on the main thread: waits for the file
    // to say `on`.
    bool saved_on_top(bool on) const {
        // Pumps the loop until the file agrees, and gives false if it never does within
        // run_until's limit.
        return s.hl->run_until([&] { return saved()["alwaysOnTop"] == on; });
    }
    Shell s;
};

// Starting from on, the two clicks go to off and then back to on. Each click updates the model,
// the window and the mark by the time the queue is idle, while the file is awaited. Each click
// sends one settings event, so there are two.
TEST_F(ShellTrayItems, TopFlipsTheSettingTheWindowTheMarkAndTheFile) {
    ASSERT_TRUE(s.hl->window("tavrin")->always_on_top);
    for (const bool on : {false, true}) {
        menu_item("top");
        EXPECT_EQ(s.model().current().alwaysOnTop, on);
        EXPECT_EQ(s.hl->window("tavrin")->always_on_top, on);
        EXPECT_EQ(s.hl->tray_item("top")->checked, on);
        EXPECT_TRUE(saved_on_top(on));
        const auto events = s.delivered("tavrin://settings");
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["settings"]["alwaysOnTop"], on);
    }
    EXPECT_EQ(s.delivered("tavrin://settings").size(), 2u);

    // Failures of the window and of the mark are ignored; the setting, file and event go on.
    s.hl->fail_next("set_always_on_top", "refused");
    s.hl->fail_next("set_item_checked", "refused");
    menu_item("top");
    EXPECT_FALSE(s.model().current().alwaysOnTop);
    EXPECT_TRUE(saved_on_top(false));
    EXPECT_EQ(s.delivered("tavrin://settings").size(), 3u);
}

// Only switching click-through on shows a notice, so two clicks give one notification. Each switch
// sends a settings event.
TEST_F(ShellTrayItems, ClickSwitchesClickThroughAndSaysSoWhenItGoesOn) {
    menu_item("click");
    EXPECT_TRUE(s.model().click_through());
    EXPECT_TRUE(s.hl->window("tavrin")->ignore_cursor_events);
    EXPECT_TRUE(s.hl->tray_item("click")->checked);
    ASSERT_EQ(s.hl->notifications().size(), 1u);
    EXPECT_EQ(s.hl->notifications()[0].title, "滑鼠穿透已開啟");
    EXPECT_EQ(s.hl->notifications()[0].body, "按 Super+Shift+L 即可再次點選視窗。");
    menu_item("click");
    EXPECT_FALSE(s.model().click_through());
    EXPECT_FALSE(s.hl->window("tavrin")->ignore_cursor_events);
    EXPECT_FALSE(s.hl->tray_item("click")->checked);
    EXPECT_EQ(s.hl->notifications().size(), 1u);
    EXPECT_EQ(s.delivered("tavrin://settings").size(), 2u);
    // Click-through is never saved by itself.
    EXPECT_FALSE(saved().value("clickThrough", false));
}

// "show" flips the Tavrin window's visibility, and "settings" reveals the panel. "site" opens the
// site origin's root for the saved zh-TW locale, and a ko hint does not change that. The open that
// fails is not recorded, so three clicks leave two URLs.
TEST_F(ShellTrayItems, ShowSettingsAndSite) {
    menu_item("show");
    EXPECT_FALSE(s.hl->window("tavrin")->visible);
    menu_item("show");
    EXPECT_TRUE(s.hl->window("tavrin")->visible);

    ASSERT_FALSE(s.hl->window("panel")->visible);
    menu_item("settings");
    EXPECT_TRUE(s.hl->window("panel")->visible);

    menu_item("site");
    s.call_ok("hint_locale", {{"locale", "ko"}}); // the saved locale wins over a hint
    s.hl->fail_next("open_url", "no browser");    // ignored
    menu_item("site");
    menu_item("site");
    const std::string origin(config::site_origin);
    EXPECT_EQ(s.hl->opened_urls(), (std::vector<std::string>{origin + "/", origin + "/"}));
    // site_url maps a known locale to its own path and falls back to "/en/" for an unknown one
    // like "fr".
    EXPECT_EQ(ct::site_url("en"), origin + "/en/");
    EXPECT_EQ(ct::site_url("ja"), origin + "/ja/");
    EXPECT_EQ(ct::site_url("ko"), origin + "/ko/");
    EXPECT_EQ(ct::site_url("fr"), origin + "/en/");
}

// With no pending update, the tray item starts a check, which fails, and the tray shows a failure
// notice in zh-TW. Once an update is remembered and the tray relabelled, the same item reveals the
// panel and starts no second check.
TEST_F(ShellTrayItems, UpdateChecksWithoutAPendingUpdateAndShowsThePanelWithOne) {
    // No update pending: a check starts (nobody listens at the test's endpoint) and, started from
    // the tray, says that it failed.
    menu_item("update");
    ASSERT_TRUE(s.hl->run_until([&] { return !s.hl->notifications().empty(); }));
    EXPECT_EQ(s.hl->notifications()[0],
              (fw::headless::ShownNotification{"Corvel Tavrin", "目前無法檢查更新，請稍後再試。"}));
    EXPECT_FALSE(s.hl->window("panel")->visible);

    fw::UpdateRecord pending;
    pending.version = "0.2.0";
    ct::remember_update(s.app(), pending);
    ct::retitle_tray(s.app());
    EXPECT_EQ(s.hl->tray_item("update")->label, "更新至 0.2.0…");
    menu_item("update");
    EXPECT_TRUE(s.hl->window("panel")->visible);
    s.hl->run_until_idle();
    EXPECT_EQ(s.hl->notifications().size(), 1u); // no second check
}

// Quit saves the window state, which holds the Tavrin window, and exits with 0. The second shell
// puts a folder where the state file goes, so the save fails, yet quit still exits with 0 and
// leaves the folder in place.
TEST_F(ShellTrayItems, QuitSavesTheWindowsAndExitsWithZeroEvenWhenSavingFails) {
    const auto state_file = s.config_dir() / "window-state.json";
    menu_item("quit");
    EXPECT_EQ(s.hl->exit_code(), 0);
    EXPECT_TRUE(json::parse(ct_test::read_text(state_file)).contains("tavrin"));

    Shell failing;
    failing.write_settings(R"({"locale":"en"})");
    failing.start_ok();
    // A folder that holds a file, where the state's file goes, makes the save fail.
    ct_test::write_text(failing.config_dir() / "window-state.json" / "keep", "");
    // No idle run is needed: the exit code is already set once the menu event returns.
    failing.hl->fire_tray_menu("main", "quit");
    EXPECT_EQ(failing.hl->exit_code(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(failing.config_dir() / "window-state.json"));
}

// Ids close to real ones are ignored: an empty one, one with different case, one with a trailing
// space, and "tray". Nothing in the model changes, and there is no exit, no opened URL and no
// event.
TEST_F(ShellTrayItems, AnUnknownItemDoesNothing) {
    const auto before = s.model().current();
    for (const char* id : {"", "Top", "quit ", "tray"})
        menu_item(id);
    EXPECT_EQ(s.model().current(), before);
    EXPECT_FALSE(s.hl->exit_code());
    EXPECT_TRUE(s.hl->opened_urls().empty());
    EXPECT_TRUE(s.delivered("tavrin://settings").empty());
}

// Tracing from a visible window, every press and every non-left release changes nothing. The first
// left release hides the window and a left press keeps it hidden. The next left release shows it
// again.
TEST_F(ShellTrayItems, OnlyTheLeftButtonsReleaseTogglesTheWindow) {
    using B = fw::MouseButton;
    using S = fw::ButtonState;
    const std::vector<std::pair<fw::TrayClick, bool>> clicks = {
        {{B::Left, S::Down}, true}, {{B::Right, S::Down}, true}, {{B::Right, S::Up}, true},
        {{B::Middle, S::Up}, true}, {{B::Left, S::Up}, false},   {{B::Left, S::Down}, false},
        {{B::Left, S::Up}, true},
    };
    for (const auto& [click, visible_after] : clicks) {
        s.hl->fire_tray_click("main", click);
        EXPECT_EQ(s.hl->window("tavrin")->visible, visible_after);
    }
}

// With no saved locale, every label follows the locale hint, and the update item names the pending
// version. When the first relabel fails, only the first item keeps its Korean label; the others
// still switch to Japanese.
TEST(ShellTrayRetitle, FollowsTheHintWhileNoLocaleIsSavedAndThePendingUpdate) {
    Shell s;
    s.start_ok();
    EXPECT_EQ(labels(s)[0], "Show / hide window");
    s.call_ok("hint_locale", {{"locale", "ko"}});
    EXPECT_EQ(labels(s),
              (std::vector<std::string>{"창 보이기/숨기기", "항상 위에 표시", "클릭 통과", "설정…",
                                        "웹사이트 열기", "업데이트 확인", "종료"}));
    fw::UpdateRecord pending;
    pending.version = "1.0.0-rc.1";
    ct::remember_update(s.app(), pending);
    ct::retitle_tray(s.app());
    EXPECT_EQ(labels(s)[5], "1.0.0-rc.1(으)로 업데이트…");

    s.hl->fail_next("set_item_text", "gone"); // the first relabel fails; the rest go on
    s.call_ok("hint_locale", {{"locale", "ja"}});
    EXPECT_EQ(labels(s),
              (std::vector<std::string>{"창 보이기/숨기기", "常に手前に表示", "クリック透過",
                                        "設定…", "サイトを開く", "1.0.0-rc.1 に更新…", "終了"}));
}

} // namespace
