#include "lib/commands.hpp"
#include "lib/settings_view.hpp"
#include "lib/tavrin_window.hpp"
#include "shell_harness.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using nlohmann::json;
using shelltest::Shell;

class SettingsChange : public ::testing::Test {
protected:
    void SetUp() override {
        s.start_ok();
        s.listen("tavrin://settings");
    }

    // Wraps the record under the "settings" key and asserts that the call succeeds, returning its
    // answer.
    json set(json settings) {
        return s.call_ok("set_settings", {{"settings", std::move(settings)}});
    }
    // Both helpers dereference the tavrin window, so they need it to exist. last_script also needs
    // at least one script to have run.
    std::size_t scripts() const { return s.hl->window("tavrin")->scripts.size(); }
    std::string last_script() const { return s.hl->window("tavrin")->scripts.back(); }

    Shell s;
};

TEST_F(SettingsChange, TheFirstLanguageBuildsTheTavrinWindow) {
    // With no window yet, this first change with a locale builds one, shows and focuses it, and
    // also shows the panel.
    const json answer = set({{"locale", "ko"}, {"alwaysOnTop", false}, {"opacity", 0.5}});
    const auto tavrin = s.hl->window("tavrin");
    ASSERT_TRUE(tavrin);
    EXPECT_EQ(tavrin->url, ct::tavrin_url("ko").href());
    EXPECT_TRUE(tavrin->visible);
    EXPECT_TRUE(tavrin->focused);
    EXPECT_FALSE(tavrin->always_on_top); // taken from the stored settings
    EXPECT_TRUE(s.hl->window("panel")->visible);
    EXPECT_EQ(answer["settings"]["locale"], "ko");
    EXPECT_EQ(answer["settings"]["opacity"], 0.5);
    // The opacity comes with the page's loads; no event of its own was sent.
    s.hl->fire_page_load("tavrin", fw::PageLoadKind::Started);
    // Opacity is written with two decimals, so 0.5 becomes '0.50', and it is run as a script when
    // the page load starts.
    EXPECT_EQ(last_script(),
              "document.documentElement&&(document.documentElement.style.opacity='0.50')");
    EXPECT_TRUE(s.delivered("tavrin://settings").empty());
    EXPECT_EQ(s.model().locale(), "ko");
}

TEST_F(SettingsChange, ItIsSanitizedStoredSavedAndAnswered) {
    const json answer = set({{"locale", "fr"},
                             {"opacity", 2},
                             {"alertPrefs", "x"},
                             {"notify", false},
                             {"alwaysOnTop", false},
                             {"unknown", 1}});
    // "fr" is not kept as a locale, opacity 2 is clamped to 1.0, the string alertPrefs becomes
    // null and the unknown key is dropped. The saved file holds exactly this record,
    // pretty-printed.
    const ct::Settings expected{std::nullopt, false, 1.0, false, false, nullptr};
    EXPECT_EQ(s.model().current(), expected);
    EXPECT_EQ(ct_test::read_text(s.settings_file()), expected.to_pretty_json());
    EXPECT_EQ(answer, ct::view(s.app()).to_json());
    // The sanitized record has no locale, so no window is built.
    EXPECT_FALSE(s.hl->window("tavrin"));
}

TEST_F(SettingsChange, TheLocaleNavigatesAnExistingWindowOnlyWhenItChanges) {
    set({{"locale", "ja"}});
    // A close request only hides the window; the later checks still find it, with its visibility
    // unchanged by navigation.
    s.hl->fire_close_requested("tavrin"); // a hidden window stays hidden
    set({{"locale", "ja"}, {"opacity", 0.9}});
    EXPECT_EQ(s.hl->window("tavrin")->url, ct::tavrin_url("ja").href());
    set({{"locale", "en"}});
    EXPECT_EQ(s.hl->window("tavrin")->url, ct::tavrin_url("en").href());
    EXPECT_FALSE(s.hl->window("tavrin")->visible);
    // No locale: the window stays on its page; the tray would speak the hint or English.
    set({{"locale", nullptr}});
    EXPECT_EQ(s.hl->window("tavrin")->url, ct::tavrin_url("en").href());
    EXPECT_EQ(s.model().locale(), "en");
    EXPECT_FALSE(s.model().current().locale);
}

TEST_F(SettingsChange, OpacityAndAlwaysOnTopApplyOnlyWhenTheyChange) {
    set({{"locale", "en"}, {"opacity", 0.8}});
    // The count of scripts run in the window shows whether opacity was applied again.
    std::size_t before = scripts();
    set({{"locale", "en"}, {"opacity", 0.8}});
    EXPECT_EQ(scripts(), before);
    set({{"locale", "en"}, {"opacity", 0.85}});
    ASSERT_EQ(scripts(), before + 1);
    EXPECT_EQ(last_script(),
              "document.documentElement&&(document.documentElement.style.opacity='0.85')");
    before = scripts();
    set({{"locale", "en"}, {"opacity", 2.0}}); // stored as 1.0: fully opaque
    ASSERT_EQ(scripts(), before + 1);
    EXPECT_EQ(last_script(),
              "document.documentElement&&(document.documentElement.style.opacity='')");
    before = scripts();
    set({{"locale", "en"}, {"opacity", 1.0}});
    EXPECT_EQ(scripts(), before);

    EXPECT_TRUE(s.hl->window("tavrin")->always_on_top);
    // The refused call leaves the window on top, but opacity is still applied. The record already
    // holds false afterwards, so it goes through true first to make false a change again.
    s.hl->fail_next("set_always_on_top", "refused"); // ignored; the rest goes on
    set({{"locale", "en"}, {"alwaysOnTop", false}, {"opacity", 0.5}});
    EXPECT_TRUE(s.hl->window("tavrin")->always_on_top);
    EXPECT_EQ(last_script(),
              "document.documentElement&&(document.documentElement.style.opacity='0.50')");
    set({{"locale", "en"}, {"alwaysOnTop", true}, {"opacity", 0.5}});
    set({{"locale", "en"}, {"alwaysOnTop", false}, {"opacity", 0.5}});
    EXPECT_FALSE(s.hl->window("tavrin")->always_on_top);
}

TEST_F(SettingsChange, ClickThroughFollowsTheRequestAgainstTheLiveState) {
    set({{"locale", "en"}});
    // Turning click-through on sets the window to ignore the cursor, shows one notification and
    // sends one settings event.
    const json on = set({{"locale", "en"}, {"clickThrough", true}});
    EXPECT_TRUE(on["clickThrough"]);
    EXPECT_TRUE(s.hl->window("tavrin")->ignore_cursor_events);
    ASSERT_EQ(s.hl->notifications().size(), 1u);
    EXPECT_EQ(s.hl->notifications()[0],
              (fw::headless::ShownNotification{"Click-through is on",
                                               "Press Super+Shift+L to click the window again."}));
    const auto events = s.delivered("tavrin://settings");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0]["clickThrough"]);
    // Saved with the record; loading sets it back to false.
    EXPECT_FALSE(ct::load_settings(s.settings_file()).clickThrough);
    EXPECT_NE(ct_test::read_text(s.settings_file()).find("\"clickThrough\": true"),
              std::string::npos);

    // The same request again changes nothing; off turns it off without a notification.
    set({{"locale", "en"}, {"clickThrough", true}});
    EXPECT_EQ(s.delivered("tavrin://settings").size(), 1u);
    const json off = set({{"locale", "en"}, {"clickThrough", false}});
    EXPECT_FALSE(off["clickThrough"]);
    EXPECT_FALSE(s.hl->window("tavrin")->ignore_cursor_events);
    EXPECT_EQ(s.hl->notifications().size(), 1u);
    EXPECT_EQ(s.delivered("tavrin://settings").size(), 2u);
}

TEST_F(SettingsChange, NotificationsOffDropThePendingNotes) {
    // Notes are timed on the harness's manual clock, 60 and 90 seconds ahead, so neither fires
    // during the test.
    const std::int64_t now = s.hl->manual_clock().now_ms();
    const json notes =
        json::array({{{"fireAt", now + 60'000}, {"title", "t"}, {"body", "b"}, {"key", "k1"}},
                     {{"fireAt", now + 90'000}, {"title", "t"}, {"body", "b"}, {"key", "k2"}}});
    EXPECT_EQ(s.call_ok("schedule_notes", {{"notes", notes}}), 2);
    set({{"notify", true}});
    EXPECT_EQ(s.notes().pending.size(), 2u);
    set({{"notify", false}});
    // Switching notifications off empties the pending queue. Scheduling afterwards still reports
    // both notes as accepted.
    EXPECT_TRUE(s.notes().pending.empty());
    EXPECT_EQ(s.call_ok("schedule_notes", {{"notes", notes}}), 2);
}

TEST_F(SettingsChange, AWindowThatCannotBeBuiltEndsTheChangeWithItsTextAfterTheSave) {
    // The next window creation fails, so this change saves first and then ends with that error
    // text.
    s.hl->fail_next("create_window", "the window system refused");
    const auto answer =
        s.call("set_settings", {{"settings", {{"locale", "ja"}, {"clickThrough", true}}}});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "the window system refused");
    EXPECT_FALSE(s.hl->window("tavrin"));
    EXPECT_EQ(ct::load_settings(s.settings_file()).locale, "ja");
    const json view = s.call_ok("get_settings");
    EXPECT_EQ(view["settings"]["locale"], "ja");
    // The stored record keeps clickThrough true, while the live state in the view's top-level
    // field stays false because the window never existed.
    EXPECT_EQ(view["settings"]["clickThrough"], true); // stored, but never switched on
    EXPECT_EQ(view["clickThrough"], false);
    EXPECT_TRUE(s.hl->notifications().empty());
    // The next change with a locale builds it.
    set({{"locale", "ja"}});
    EXPECT_TRUE(s.hl->window("tavrin"));
}

// What the save saw of the window and the tray, read on the main thread while the file is
// renamed into place.
struct SeenAtSave {
    bool window_on_top = false;
    bool tray_top_mark = false;
    std::string window_url;
};
// The hook lambda captures nothing, so it reaches the app, the backend and the result through
// these globals.
const fw::App* g_saving_app = nullptr;
fw::headless::HeadlessBackend* g_saving_backend = nullptr;
std::optional<SeenAtSave> g_seen_at_save;

TEST_F(SettingsChange, TheFileIsWrittenBeforeTheWindowAndTheTrayChange) {
    set({{"locale", "en"}});
    ASSERT_TRUE(s.hl->window("tavrin")->always_on_top);
    ASSERT_TRUE(s.hl->tray_item("top")->checked);
    const fw::App app = s.app();
    g_saving_app = &app;
    g_saving_backend = s.hl;
    g_seen_at_save.reset();
    // The hook is called at each save stage. Only the stage after the rename records anything.
    ct::detail::save_settings_hook = [](ct::detail::SaveStage stage) {
        if (stage != ct::detail::SaveStage::Renamed)
            return;
        // The save runs on the command's worker; the window and the tray are read where they
        // change, on the main thread.
        (void)g_saving_app->call_on_main_thread([] {
            // Read on the main thread after the rename, these must still show the old topmost
            // state, tray mark and English page.
            g_seen_at_save = SeenAtSave{g_saving_backend->window("tavrin")->always_on_top,
                                        g_saving_backend->tray_item("top")->checked,
                                        g_saving_backend->window("tavrin")->url};
        });
    };
    set({{"locale", "ja"}, {"alwaysOnTop", false}});
    // Cleared at once, since the hook reads the local app and later saves must not run it.
    ct::detail::save_settings_hook = nullptr;

    ASSERT_TRUE(g_seen_at_save);
    EXPECT_TRUE(g_seen_at_save->window_on_top);
    EXPECT_TRUE(g_seen_at_save->tray_top_mark);
    EXPECT_EQ(g_seen_at_save->window_url, ct::tavrin_url("en").href());
    // And afterwards all three follow the saved record.
    EXPECT_EQ(ct::load_settings(s.settings_file()).alwaysOnTop, false);
    EXPECT_FALSE(s.hl->window("tavrin")->always_on_top);
    EXPECT_FALSE(s.hl->tray_item("top")->checked);
    EXPECT_EQ(s.hl->window("tavrin")->url, ct::tavrin_url("ja").href());
}

TEST_F(SettingsChange, ASaveThatFailsChangesNothingElse) {
    // A file where the folder should be: the folder cannot be made.
    ct_test::write_text(s.config_dir(), "in the way");
    // Despite the failed save, the answer and the model carry opacity 0.6 and the window is built.
    const json answer = set({{"locale", "en"}, {"opacity", 0.6}});
    EXPECT_EQ(answer["settings"]["opacity"], 0.6);
    EXPECT_EQ(s.model().current().opacity, 0.6);
    EXPECT_TRUE(s.hl->window("tavrin"));
}

TEST_F(SettingsChange, UnreadableArgumentsChangeNothing) {
    struct Case {
        json args;
        std::string error;
    };
    // Each malformed argument fails before anything is applied: a missing key, a null, and an
    // array one element longer than the six fields the record takes positionally.
    const std::vector<Case> cases = {
        {json::object(), "invalid args `settings` for command `set_settings`: command "
                         "set_settings missing required key settings"},
        {{{"settings", nullptr}},
         "invalid args `settings` for command `set_settings`: invalid "
         "type: null, expected struct Settings"},
        {{{"settings", json::array({nullptr, true, 1, false, true, nullptr, 7})}},
         "invalid args `settings` for command `set_settings`: invalid length 7, expected struct "
         "Settings with at most 6 elements"},
    };
    for (const auto& c : cases) {
        const auto answer = s.call("set_settings", c.args);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), c.error);
    }
    // A raw bytes payload from the panel is refused with the same prefix and the framework's bytes
    // reason.
    const auto bytes =
        s.hl->call_from("panel", "set_settings", fw::Payload(std::vector<std::uint8_t>{1, 2}));
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(),
              "invalid args `settings` for command `set_settings`: " + fw::bytes_payload_reason());
    // After every refusal the model still holds the default record and no settings file exists.
    EXPECT_EQ(s.model().current(), ct::Settings{});
    EXPECT_FALSE(std::filesystem::exists(s.settings_file()));
}

} // namespace
