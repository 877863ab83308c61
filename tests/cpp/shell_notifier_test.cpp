// The notifier thread as the shell starts it, on the headless backend's manual clock: a note
// handed over by schedule_notes is shown at its time, a due note is consumed without being shown
// while notifications are off, the background update check starts, the pages are asked to
// recompute, and the thread ends when the program does. The exact periods and edges are the
// notifier's own tests (notifier_loop_test.cpp).
#include "https_test_server.hpp"
#include "lib/notifier_thread.hpp"
#include "shell_harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using fw::headless::ShownNotification;
using nlohmann::json;
using shelltest::Shell;

TEST(ShellNotifier, TheThreadShowsNotesChecksForUpdatesAndAsksForRecompute) {
    ct_test::TempDir dir("shell-notifier");
    ct_test::make_certificate(dir.path(), "server", "IP:127.0.0.1");
    ct_test::CannedHttpsServer server(dir / "www", dir / "server.crt", dir / "server.key");
    server.set_routes({{"/latest.json", {{"status", 204}}}});

    Shell s;
    s.write_settings(R"({"locale":"en"})");
    s.adjust_context = [&](fw::Context& c) {
        c.updater.endpoints = {server.url("/latest.json")};
        c.updater.ca_file = dir / "server.crt";
    };
    ASSERT_TRUE(s.start().ok());
    s.listen("tavrin://recompute");
    fw::ManualClock& clock = s.hl->manual_clock();
    ASSERT_TRUE(clock.wait_for_sleepers(1, 10s)); // the thread sleeps until its next work

    const std::int64_t now = clock.now_ms();
    EXPECT_EQ(s.call_ok("schedule_notes", {{"notes",
                                            {{{"fireAt", now + 2000},
                                              {"title", "Boss · Hall"},
                                              {"body", "In 10 minutes\nHall of Echoes"},
                                              {"key", "boss:1"}},
                                             {now + 60'000, "Ward", "Now", "ward:1"}}}}),
              2);
    // One second at a time, each second's work done before the next: when its time has come,
    // the thread leaves its sleep, does its work (the main thread's part of it pumped here) and
    // sleeps again.
    const auto advance_until = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 100 && !done(); ++i) {
            clock.advance(1s);
            s.hl->run_until([&] { return clock.sleepers() == 1; }, 5s);
        }
        return s.hl->run_until(done, 10s);
    };

    ASSERT_TRUE(advance_until([&] { return !s.hl->notifications().empty(); }));
    EXPECT_EQ(s.hl->notifications()[0],
              (ShownNotification{"Boss · Hall", "In 10 minutes\nHall of Echoes"}));

    // Notifications off: the next due note is consumed and never shown.
    // Stored without the settings change's own steps, so the pending notes stay and fall due.
    ct::Settings quiet = s.model().current();
    quiet.notify = false;
    s.model().change(ct::SettingsPatch::whole(quiet));
    ASSERT_TRUE(advance_until([&] { return s.notes().fired.contains("ward:1"); }));
    EXPECT_TRUE(s.notes().pending.empty());

    // The first update check, 20 s after the thread started; nothing newer, nothing shown.
    ASSERT_TRUE(advance_until([&] { return !server.requests().empty(); }));
    EXPECT_GE(clock.monotonic(), 20s);
    EXPECT_EQ(server.request_paths(), std::vector<std::string>{"/latest.json"});

    // The request to recompute, at the first tick after 900 s.
    EXPECT_TRUE(s.delivered("tavrin://recompute").empty());
    clock.advance(880s - clock.monotonic() + 20s);
    ASSERT_TRUE(advance_until([&] { return !s.delivered("tavrin://recompute").empty(); }));
    EXPECT_GE(clock.monotonic(), 900s);
    EXPECT_EQ(s.delivered("tavrin://recompute"), std::vector<json>{nullptr});
    EXPECT_EQ(s.hl->notifications().size(), 1u);

    // The program ends: the thread leaves its sleep and ends, and a note due later is not shown.
    ct::notifier::stop(s.app());
    EXPECT_EQ(s.call_ok("schedule_notes",
                        {{"notes", {{clock.now_ms() + 1000, "After", "the end", "after:1"}}}}),
              1);
    clock.advance(2s);
    EXPECT_FALSE(s.hl->run_until([&] { return s.hl->notifications().size() > 1; }, 300ms));
    EXPECT_EQ(clock.sleepers(), 0u);
    EXPECT_EQ(s.notes().pending.size(), 1u);
}

} // namespace
