// The shell's shared state from several threads at once, as the program uses it: settings
// changes on runtime workers, click-through switches and commands on the main thread, locale
// look-ups and hints from other threads, and the notifier thread woken from all of them. Also
// built with ThreadSanitizer in the test command.
#include "lib/commands.hpp"
#include "lib/notifier_thread.hpp"
#include "lib/settings_change.hpp"
#include "lib/tavrin_window.hpp"
#include "lib/texts.hpp"
#include "shell_harness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using shelltest::Shell;

TEST(ShellThreads, ConcurrentChangesEndConsistentAndSaved) {
    Shell s;
    s.start_ok();
    const fw::App app = s.app();
    constexpr int workers = 4;
    constexpr int rounds = 25;
    const char* locales[] = {"zh-TW", "ja", "ko", "en"};
    std::atomic<int> done{0};

    // Settings changes on runtime workers, as the page's set_settings arrive.
    for (int w = 0; w < workers; ++w)
        app.spawn([&, w] {
            for (int i = 0; i < rounds; ++i) {
                ct::Settings next;
                next.locale = locales[(w + i) % 4];
                next.opacity = 0.4 + 0.1 * ((w + i) % 7);
                next.alwaysOnTop = (i % 2) == 0;
                next.clickThrough = (i % 3) == 0;
                next.notify = (i % 5) != 0;
                auto answer = ct::set_settings(app, "panel", next);
                EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error());
            }
            ++done;
        });
    // Locale look-ups and hints from a plain thread.
    std::thread reader([&] {
        for (int i = 0; i < rounds * 4; ++i) {
            const std::string locale = s.model().locale();
            EXPECT_TRUE(locale == "zh-TW" || locale == "ja" || locale == "ko" || locale == "en");
            s.model().change(ct::SettingsPatch::hint(locales[i % 4]));
            const ct::SettingsView v = ct::view(app);
            EXPECT_EQ(v.shortcuts.size(), 2u);
        }
        ++done;
    });
    // The main thread runs the loop, and between its turns the tray's and the shortcut's work.
    int turns = 0;
    const bool finished = s.hl->run_until(
        [&] {
            if (++turns % 3 == 0)
                ct::set_click_through(app, !s.model().click_through());
            if (turns % 5 == 0)
                ct::toggle_tavrin(app);
            return done.load() == workers + 1;
        },
        std::chrono::seconds(60));
    reader.join();
    ASSERT_TRUE(finished);
    s.hl->run_until_idle();

    // The file holds the newest settings (the last save copies them after the last store).
    const ct::Settings stored = s.model().current();
    const bool live = s.model().click_through();
    const auto saved = ct::Settings::from_text(ct_test::read_text(s.settings_file()));
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved->locale, stored.locale);
    EXPECT_EQ(saved->opacity, stored.opacity);
    EXPECT_EQ(saved->alwaysOnTop, stored.alwaysOnTop);
    EXPECT_EQ(saved->notify, stored.notify);
    // The Tavrin window was built once, whichever change came first (a second build would have
    // failed its change: the label is taken), and whatever order the changes' steps ran in, the
    // window and the tray agree with the settings in force: the page of the stored language, its
    // opacity, always-on-top and the live click-through state.
    const auto tavrin = s.hl->window("tavrin");
    ASSERT_TRUE(tavrin);
    ASSERT_TRUE(stored.locale);
    EXPECT_EQ(tavrin->url, ct::tavrin_url(*stored.locale).href());
    EXPECT_EQ(tavrin->always_on_top, stored.alwaysOnTop);
    EXPECT_EQ(tavrin->ignore_cursor_events, live);
    ASSERT_FALSE(tavrin->scripts.empty());
    EXPECT_EQ(tavrin->scripts.back(), ct::opacity_script(stored.opacity));
    EXPECT_EQ(s.hl->tray_item("top")->checked, stored.alwaysOnTop);
    EXPECT_EQ(s.hl->tray_item("click")->checked, live);
    EXPECT_EQ(s.hl->tray_item("quit")->label, ct::tr(*stored.locale, "quit"));
    EXPECT_TRUE(s.hl->window("panel"));
}

TEST(ShellThreads, LocaleLookUpsHintsAndChangesOfTheModelFromSeveralThreads) {
    Shell s;
    s.start_ok();
    constexpr int rounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                if (t == 0) {
                    const std::string locale = s.model().locale();
                    EXPECT_TRUE(locale == "ja" || locale == "ko" || locale == "en") << locale;
                } else if (t == 1) {
                    s.model().change(ct::SettingsPatch::hint(i % 2 ? "ko" : "en"));
                } else {
                    ct::Settings next = s.model().current();
                    next.locale = i % 3 ? std::optional<std::string>("ja") : std::nullopt;
                    s.model().change(ct::SettingsPatch::whole(next));
                }
            }
        });
    for (auto& t : threads)
        t.join();
    // The last change (i = rounds - 1, not a multiple of 3) stored "ja"; the last hint was "ko".
    EXPECT_EQ(s.model().locale(), "ja");
    ct::Settings none = s.model().current();
    none.locale.reset();
    s.model().change(ct::SettingsPatch::whole(none));
    EXPECT_EQ(s.model().locale(), "ko");
}

TEST(ShellThreads, TheNotifierIsWokenFromEveryThreadThatChangesItsNotes) {
    using namespace std::chrono_literals;
    Shell s;
    s.write_settings(R"({"locale":"en"})");
    s.start_ok();
    const fw::App app = s.app();
    fw::ManualClock& clock = s.hl->manual_clock();
    ASSERT_TRUE(clock.wait_for_sleepers(1, 10s));
    std::atomic<int> done{0};

    // Notifications switched off and on by settings changes on runtime workers (off clears the
    // notes), time passing on a plain thread, and fresh lists from the page on the main thread,
    // all while the notifier thread sleeps and wakes.
    for (int w = 0; w < 2; ++w)
        app.spawn([&] {
            for (int i = 0; i < 20; ++i) {
                ct::Settings next = s.model().current();
                next.notify = (i % 2) == 1;
                auto answer = ct::set_settings(app, "panel", next);
                EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error());
            }
            ++done;
        });
    std::thread time_passes([&] {
        for (int i = 0; i < 100; ++i) {
            clock.advance(100ms);
            std::this_thread::sleep_for(1ms);
        }
        ++done;
    });
    int sent = 0;
    const bool finished = s.hl->run_until(
        [&] {
            const std::int64_t now = clock.now_ms();
            s.call_ok("schedule_notes",
                      {{"notes", {{now + 100, "Ward", "Now", "ward:" + std::to_string(sent++)}}}});
            return done.load() == 3;
        },
        60s);
    time_passes.join();
    ASSERT_TRUE(finished);
    s.hl->run_until_idle();

    // Whatever came of that, a note sent now is shown at its time.
    ct::Settings on = s.model().current();
    on.notify = true;
    s.model().change(ct::SettingsPatch::whole(on));
    const auto shown_before = s.hl->notifications().size();
    s.call_ok("schedule_notes", {{"notes", {{clock.now_ms() + 1000, "Last", "one", "last"}}}});
    ASSERT_TRUE(s.hl->run_until([&] { return clock.sleepers() == 1; }, 10s));
    clock.advance(1s);
    ASSERT_TRUE(s.hl->run_until([&] { return s.hl->notifications().size() > shown_before; }, 10s));
    EXPECT_EQ(s.hl->notifications().back().title, "Last");
    ct::notifier::stop(app);
}

} // namespace
