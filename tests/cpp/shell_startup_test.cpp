/*
 * Exercises the shell's start-up on the headless backend. Each test builds a Shell harness and may
 * write a settings file first. It may also pass start a hook that injects backend failures or
 * missing features. It then reads back the backend's windows, tray, notifications and exit code,
 * and the files in the config folder. Together the tests cover the first run against a start with
 * a saved locale, failed window creation, starting without a tray and its one-time notice, second
 * launches forwarded to the running instance with their options, the first launch's own option,
 * and exit requests.
 */
#include "lib/tavrin_window.hpp"
#include "shell_harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using shelltest::Shell;

// With no settings file the start is a first run. Only the panel is built and shown, with these
// fixed sizes and flags. The model holds default settings and reports the "en" locale.
TEST(ShellStartup, FirstRunShowsThePanelAndNoTavrinWindow) {
    Shell s;
    s.start_ok();
    const auto panel = s.hl->window("panel");
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->visible);
    EXPECT_EQ(panel->url, "tavrin-app://panel.invalid/index.html");
    EXPECT_EQ(panel->title, "Corvel Tavrin Settings");
    EXPECT_EQ(panel->inner_size, (fw::Size{440, 680}));
    EXPECT_EQ(panel->min_inner_size, (fw::Size{360, 420}));
    EXPECT_TRUE(panel->resizable);
    EXPECT_TRUE(panel->decorations);
    EXPECT_FALSE(panel->transparent);
    EXPECT_FALSE(panel->always_on_top);
    // The panel gets the light page that is renewed while hidden; the Tavrin window in the next
    // test gets the opposite of both.
    EXPECT_TRUE(panel->light_page);
    EXPECT_TRUE(panel->renew_page_when_hidden);
    EXPECT_FALSE(s.hl->window("tavrin"));
    EXPECT_EQ(s.model().current(), ct::Settings{});
    EXPECT_EQ(s.model().locale(), "en");
    // The configuration folder need not exist: nothing was written at start.
    EXPECT_FALSE(std::filesystem::exists(s.config_dir()));
}

// A settings file with a locale makes the start build, show and focus the Tavrin window while the
// panel exists hidden. The unknown "x" key does not stop the file from loading, and the panel's
// title follows the saved "ja" locale.
TEST(ShellStartup, ASavedLocaleOpensTheTavrinWindowAndKeepsThePanelHidden) {
    Shell s;
    s.write_settings(
        R"({"locale":"ja","alwaysOnTop":false,"opacity":0.8,"clickThrough":true,"x":1})");
    s.start_ok();
    const auto panel = s.hl->window("panel");
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->visible);
    EXPECT_EQ(panel->title, "Corvel Tavrin 設定");
    const auto tavrin = s.hl->window("tavrin");
    ASSERT_TRUE(tavrin);
    EXPECT_EQ(tavrin->url, ct::tavrin_url("ja").href());
    EXPECT_EQ(tavrin->title, "Corvel Tavrin");
    EXPECT_EQ(tavrin->inner_size, (fw::Size{380, 680}));
    EXPECT_EQ(tavrin->min_inner_size, (fw::Size{300, 400}));
    EXPECT_TRUE(tavrin->transparent);
    // The Tavrin page shows videos and keeps its page while hidden.
    EXPECT_FALSE(tavrin->light_page);
    EXPECT_FALSE(tavrin->renew_page_when_hidden);
    EXPECT_TRUE(tavrin->decorations);
    EXPECT_TRUE(tavrin->resizable);
    // False here because the file saved alwaysOnTop as false.
    EXPECT_FALSE(tavrin->always_on_top);
    EXPECT_TRUE(tavrin->visible);
    EXPECT_TRUE(tavrin->focused);
    // Click-through is never restored at start.
    EXPECT_FALSE(tavrin->ignore_cursor_events);
    EXPECT_FALSE(s.model().current().clickThrough);
    EXPECT_FALSE(s.model().click_through());
}

// The hook configures the backend before the shell builds anything, so fail_next makes the first
// window creation fail. start returns the setup hook's message inside the framework's prefix, and
// no panel is left.
TEST(ShellStartup, AWindowThatCannotBeBuiltFailsTheSetUp) {
    Shell s;
    const fw::Status started =
        s.start([](fw::headless::HeadlessBackend& hl) { hl.fail_next("create_window", "no GL"); });
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "Failed to setup app: error encountered during setup hook: no GL");
    EXPECT_FALSE(s.hl->window("panel"));
}

// A missing tray does not fail the start. The run continues as a first run with the panel visible.
TEST(ShellStartup, WithoutATrayTheProgramSaysSoOnceAndRuns) {
    Shell s;
    testing::internal::CaptureStderr();
    const fw::Status started =
        s.start([](fw::headless::HeadlessBackend& hl) { hl.set_unavailable("tray", true); });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started.ok()) << started.error();
    // rfind at position 0 checks that stderr starts with the prefix, and find from position 1
    // checks that the prefix never appears again, so it is said once.
    EXPECT_EQ(err.rfind("tray unavailable: ", 0), 0u) << err;
    EXPECT_EQ(err.find("tray unavailable: ", 1), std::string::npos) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_FALSE(s.hl->tray_icon("main"));
    EXPECT_TRUE(s.hl->window("panel")->visible);
}

// The four rows share one Shell and so one config folder. The marker file written by the third
// start is therefore still present at the fourth, which then shows nothing.
TEST(ShellStartup, TheFirstStartWithoutATraySaysOnceWhereThePanelAndQuitAre) {
    Shell s;
    s.write_settings(R"({"locale":"ko"})");
    const fs::path told = s.config_dir() / "no-tray-notice";
    struct Start {
        const char* name;
        bool tray;
        bool notifications;
        std::size_t shown; // notices shown at this start
        bool told;         // remembered after it
    };
    // Told only once the desktop has taken the notice: not while there is a tray, nor while
    // no notification can be shown, nor after it was shown once.
    for (const Start& start :
         {Start{"with a tray", true, true, 0, false},
          Start{"no tray, no notifications", false, false, 0, false},
          Start{"no tray", false, true, 1, true}, Start{"no tray again", false, true, 0, true}}) {
        SCOPED_TRACE(start.name);
        // Every row after the first shuts the previous application down before starting a new one,
        // so the marker file is the only state carried between rows.
        if (s.application) {
            s.application->shutdown();
            s.application.reset();
        }
        testing::internal::CaptureStderr();
        const fw::Status started = s.start([&](fw::headless::HeadlessBackend& hl) {
            hl.set_unavailable("tray", !start.tray);
            hl.set_unavailable("notifications", !start.notifications);
        });
        // The tray warning on stderr is captured only to keep it out of the test output.
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(started.ok()) << started.error();
        ASSERT_EQ(s.hl->notifications().size(), start.shown);
        if (start.shown == 1) {
            EXPECT_EQ(s.hl->notifications()[0],
                      (fw::headless::ShownNotification{
                          "Corvel Tavrin 실행 중",
                          "이 데스크톱에는 트레이 아이콘이 없습니다. 설정과 종료는 응용 프로그램 "
                          "목록에서 이 프로그램을 마우스 오른쪽 버튼으로 클릭해 고를 수 있습니다. "
                          "다시 실행하면 창이 돌아옵니다."}));
            // Masking with perms::all drops everything but the mode bits; the marker must be
            // readable and writable by its owner only.
            EXPECT_EQ(fs::status(told).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
        EXPECT_EQ(fs::exists(told), start.told);
    }
}

// A close request hides the Tavrin window rather than destroying it. A second launch then reveals
// and focuses it whatever its arguments and working directory.
TEST(ShellStartup, ASecondLaunchAndTheDockRevealTheTavrinWindow) {
    Shell s;
    s.write_settings(R"({"locale":"en"})");
    s.start_ok();
    EXPECT_FALSE(s.hl->fire_close_requested("tavrin"));
    ASSERT_FALSE(s.hl->window("tavrin")->visible);
    s.hl->fire_second_launch({"--ignored"}, "/elsewhere");
    // Heard on a runtime worker; the window operations are done on the main thread.
    ASSERT_TRUE(s.hl->run_until([&] { return s.hl->window("tavrin")->focused; }));
    EXPECT_TRUE(s.hl->window("tavrin")->visible);
    EXPECT_FALSE(s.hl->window("panel")->visible);

    // A reopen while the window is minimized restores it and focuses it.
    s.hl->set_minimized("tavrin", true);
    s.hl->fire_reopen(true); // whether a window is visible is not looked at
    s.hl->run_until_idle();
    EXPECT_FALSE(s.hl->window("tavrin")->minimized);
    EXPECT_TRUE(s.hl->window("tavrin")->focused);
}

// On a first run there is no Tavrin window, so a second launch reveals the panel instead.
TEST(ShellStartup, ASecondLaunchOnTheFirstRunShowsThePanel) {
    Shell s;
    s.start_ok();
    EXPECT_FALSE(s.hl->fire_close_requested("panel"));
    ASSERT_FALSE(s.hl->window("panel")->visible);
    s.hl->fire_second_launch({}, "/");
    ASSERT_TRUE(s.hl->run_until([&] { return s.hl->window("panel")->visible; }));
    EXPECT_FALSE(s.hl->window("tavrin"));
}

TEST(ShellStartup, ASecondLaunchBeforeTheSetUpRevealsNothing) {
    Shell s;
    s.write_settings(R"({"locale":"ja"})");
    // Heard before or while the set-up step runs: the reveal waits for it, and finds the Tavrin
    // window rather than the panel built just before it.
    const fw::Status started =
        s.start([](fw::headless::HeadlessBackend& hl) { hl.fire_second_launch({"--early"}, "/"); });
    ASSERT_TRUE(started.ok()) << started.error();
    // The reveal queued during start runs here, after setup has built the Tavrin window.
    s.hl->run_until_idle();
    EXPECT_FALSE(s.hl->window("panel")->visible);
    EXPECT_TRUE(s.hl->window("tavrin")->visible);
}

// A second launch's options map to tray actions. --settings reveals and focuses the panel, and
// each --toggle flips the Tavrin window's visibility.
TEST(ShellStartup, ASecondLaunchCarriesTheTrayActions) {
    Shell s;
    s.write_settings(R"({"locale":"en"})");
    s.start_ok();
    ASSERT_TRUE(s.hl->tray_icon("main"));
    ASSERT_FALSE(s.hl->window("panel")->visible);

    s.hl->fire_second_launch({"corvel-tavrin", "--settings"}, "/");
    ASSERT_TRUE(s.hl->run_until([&] { return s.hl->window("panel")->visible; }));
    EXPECT_TRUE(s.hl->window("panel")->focused);

    ASSERT_TRUE(s.hl->window("tavrin")->visible);
    s.hl->fire_second_launch({"corvel-tavrin", "--toggle"}, "/");
    ASSERT_TRUE(s.hl->run_until([&] { return !s.hl->window("tavrin")->visible; }));
    s.hl->fire_second_launch({"corvel-tavrin", "--toggle"}, "/");
    ASSERT_TRUE(s.hl->run_until([&] { return s.hl->window("tavrin")->visible; }));

    // What the launch itself answers or refuses changes nothing here.
    s.hl->fire_close_requested("panel");
    // Neither --help, --version, an unknown option nor --settings joined with --quit reveals the
    // panel or ends the program.
    for (const char* option : {"--help", "--version", "--bogus"})
        s.hl->fire_second_launch({"corvel-tavrin", option}, "/");
    s.hl->fire_second_launch({"corvel-tavrin", "--settings", "--quit"}, "/");
    s.hl->run_until_idle();
    EXPECT_FALSE(s.hl->window("panel")->visible);
    // An empty exit code means no exit was requested.
    EXPECT_FALSE(s.hl->exit_code());

    // --quit ends the program as the tray's quit does: the windows' places saved, status 0.
    s.hl->fire_second_launch({"corvel-tavrin", "--quit"}, "/");
    ASSERT_TRUE(s.hl->run_until([&] { return s.hl->exit_code().has_value(); }));
    EXPECT_EQ(s.hl->exit_code(), 0);
    EXPECT_TRUE(std::filesystem::exists(s.config_dir() / "window-state.json"));
}

// With or without a tray, a plain second launch reveals the hidden Tavrin window. Only without a
// tray does it reveal the panel as well.
TEST(ShellStartup, WithoutATrayAPlainSecondLaunchRevealsThePanelToo) {
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "with a tray" : "without a tray");
        Shell s;
        s.write_settings(R"({"locale":"en"})");
        testing::internal::CaptureStderr();
        const fw::Status started =
            s.start([&](fw::headless::HeadlessBackend& hl) { hl.set_unavailable("tray", !tray); });
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(started.ok()) << started.error();
        s.hl->fire_close_requested("tavrin");
        ASSERT_FALSE(s.hl->window("tavrin")->visible);
        ASSERT_FALSE(s.hl->window("panel")->visible);
        s.hl->fire_second_launch({"corvel-tavrin"}, "/");
        ASSERT_TRUE(s.hl->run_until([&] { return s.hl->window("tavrin")->visible; }));
        // The panel reveal may follow the Tavrin one, so the queue is drained before the panel is
        // checked.
        s.hl->run_until_idle();
        EXPECT_EQ(s.hl->window("panel")->visible, !tray);
    }
}

// The first launch's option acts on top of the normal start. --settings also reveals the panel,
// while --toggle does not hide the freshly shown Tavrin window.
TEST(ShellStartup, TheFirstLaunchsOption) {
    {
        SCOPED_TRACE("--settings: the panel is revealed even with a saved locale");
        Shell s;
        s.write_settings(R"({"locale":"en"})");
        s.launch = ct::LaunchRequest::Settings;
        s.start_ok();
        EXPECT_TRUE(s.hl->window("panel")->visible);
        EXPECT_TRUE(s.hl->window("tavrin")->visible);
    }
    {
        SCOPED_TRACE("--toggle: a start like any other");
        Shell s;
        s.write_settings(R"({"locale":"en"})");
        s.launch = ct::LaunchRequest::Toggle;
        s.start_ok();
        EXPECT_FALSE(s.hl->window("panel")->visible);
        EXPECT_TRUE(s.hl->window("tavrin")->visible);
    }
}

// Even with the Tavrin window hidden, an exit request with code 0 goes through and the backend
// records exit code 0.
TEST(ShellStartup, AnExitRequestIsNotPrevented) {
    Shell s;
    s.write_settings(R"({"locale":"ko"})");
    s.start_ok();
    s.hl->fire_close_requested("tavrin");
    s.hl->fire_exit_request(0);
    s.hl->run_until_idle();
    EXPECT_EQ(s.hl->exit_code(), 0);
}

} // namespace
