// The two global shortcuts on the headless backend: registration with refusals recorded for the
// panel, and the handler acting on presses of the two exact combinations only.
#include "lib/shortcuts.hpp"
#include "shell_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using shelltest::Shell;

// Shift+Meta+KeyM is what the settings view reports as "Super+Shift+M" for toggle. KeyL below is
// "Super+Shift+L" for clickThrough.
const fw::Accelerator toggle{fw::ModShift | fw::ModMeta, "KeyM"};
const fw::Accelerator click{fw::ModShift | fw::ModMeta, "KeyL"};

// True when the backend holds this exact accelerator among its current registrations.
bool registered(const Shell& s, const fw::Accelerator& a) {
    const auto all = s.hl->registered_shortcuts();
    return std::find(all.begin(), all.end(), a) != all.end();
}

TEST(ShellShortcuts, BothRegisteredAndReportedWorking) {
    Shell s;
    s.start_ok();
    EXPECT_TRUE(registered(s, toggle));
    EXPECT_TRUE(registered(s, click));
    EXPECT_TRUE(s.shortcut_errors().empty());
    EXPECT_EQ(s.call_ok("get_settings")["shortcuts"],
              json::parse(R"([{"id":"toggle","keys":"Super+Shift+M","ok":true},
                              {"id":"clickThrough","keys":"Super+Shift+L","ok":true}])"));
}

// fail_next refuses only the next registration, and toggle is the one recorded as failing, so
// toggle is registered first. set_failing refuses both.
TEST(ShellShortcuts, ARefusedShortcutIsRecordedAndTheOtherStillWorks) {
    struct Case {
        bool both; // the first registration is refused, or both
        std::vector<std::string> errors;
        bool toggle_ok, click_ok;
    };
    const Case cases[] = {
        {false, {"toggle: the shortcut is taken"}, false, true},
        {true,
         {"toggle: the shortcut is taken", "clickThrough: the shortcut is taken"},
         false,
         false},
    };
    for (const auto& c : cases) {
        Shell s;
        s.write_settings(R"({"locale":"en"})");
        const fw::Status started = s.start([&](fw::headless::HeadlessBackend& hl) {
            if (c.both)
                hl.set_failing("register_shortcut", true, "the shortcut is taken");
            else
                hl.fail_next("register_shortcut", "the shortcut is taken");
        });
        ASSERT_TRUE(started.ok()) << started.error();
        EXPECT_EQ(s.shortcut_errors(), c.errors) << c.both;
        const json shortcuts = s.call_ok("get_settings")["shortcuts"];
        EXPECT_EQ(shortcuts[0]["ok"], c.toggle_ok) << c.both;
        EXPECT_EQ(shortcuts[1]["ok"], c.click_ok) << c.both;
        // A refused shortcut is absent from the backend's registrations, and the other one is
        // registered all the same.
        EXPECT_EQ(registered(s, toggle), c.toggle_ok) << c.both;
        EXPECT_EQ(registered(s, click), c.click_ok) << c.both;
    }
}

TEST(ShellShortcuts, PressesActReleasesDoNot) {
    Shell s;
    s.write_settings(R"({"locale":"en"})");
    s.start_ok();
    s.listen("tavrin://settings");
    // Click-through: on at the first press, off at the second; the releases change nothing.
    for (const bool on : {true, false}) {
        // Only Pressed changes the state. Released is fired after each press to show it leaves the
        // state and the window's cursor passthrough as they were.
        s.hl->fire_shortcut(click, fw::ShortcutState::Pressed);
        EXPECT_EQ(s.model().click_through(), on);
        s.hl->fire_shortcut(click, fw::ShortcutState::Released);
        EXPECT_EQ(s.model().click_through(), on);
        EXPECT_EQ(s.hl->window("tavrin")->ignore_cursor_events, on);
    }
    // Just one notification across the on and off presses: it came with turning click-through on
    // and tells how to undo it.
    ASSERT_EQ(s.hl->notifications().size(), 1u);
    EXPECT_EQ(s.hl->notifications()[0].body, "Press Super+Shift+L to click the window again.");
    // The panel received one settings event per press.
    EXPECT_EQ(s.delivered("tavrin://settings").size(), 2u);

    // Show or hide: a visible window hides, a hidden one shows.
    ASSERT_TRUE(s.hl->window("tavrin")->visible);
    // Toggle hides the visible tavrin window, the release does nothing, and the next press shows
    // it again.
    s.hl->fire_shortcut(toggle, fw::ShortcutState::Pressed);
    EXPECT_FALSE(s.hl->window("tavrin")->visible);
    s.hl->fire_shortcut(toggle, fw::ShortcutState::Released);
    EXPECT_FALSE(s.hl->window("tavrin")->visible);
    s.hl->fire_shortcut(toggle, fw::ShortcutState::Pressed);
    EXPECT_TRUE(s.hl->window("tavrin")->visible);

    // Any other combination reaching the handler is ignored.
    for (const fw::Accelerator& other :
         {fw::Accelerator{fw::ModShift | fw::ModMeta | fw::ModAlt, "KeyM"},
          fw::Accelerator{fw::ModShift | fw::ModMeta | fw::ModControl, "KeyL"},
          fw::Accelerator{fw::ModMeta, "KeyM"},
          fw::Accelerator{fw::ModShift | fw::ModMeta, "KeyK"}})
        ct::on_shortcut(s.app(), other, fw::ShortcutState::Pressed);
    EXPECT_TRUE(s.hl->window("tavrin")->visible);
    EXPECT_FALSE(s.model().click_through());
}

TEST(ShellShortcuts, ToggleWithoutATavrinWindowShowsThePanel) {
    Shell s;
    s.start_ok();
    // The close request on the panel is not allowed to close it (false) and hides it instead. With
    // no settings file there is no tavrin window.
    EXPECT_FALSE(s.hl->fire_close_requested("panel"));
    ASSERT_FALSE(s.hl->window("panel")->visible);
    // With no tavrin window, toggle brings back the panel and does not build a tavrin window.
    s.hl->fire_shortcut(toggle, fw::ShortcutState::Pressed);
    EXPECT_TRUE(s.hl->window("panel")->visible);
    EXPECT_FALSE(s.hl->window("tavrin"));
}

} // namespace
