#include "framework/clock.hpp"
#include "framework/detail/runtime.hpp"
#include "framework_harness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(MainThreadCalls, RunAtOnceOnTheMainThread) {
    auto h = fwtest::start();
    const fw::App app = h.app();
    ASSERT_TRUE(app.on_main_thread());
    bool ran = false;
    EXPECT_TRUE(app.run_on_main_thread([&] { ran = true; }));
    EXPECT_TRUE(ran);
    auto value = app.call_on_main_thread([] { return 42; });
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, 42);
    auto passed_through =
        app.call_on_main_thread([]() -> fw::Result<int> { return fw::err("no"); });
    EXPECT_EQ(passed_through.error(), "no");
    EXPECT_EQ(h.hl->main_thread().pending(), 0u);
}

TEST(MainThreadCalls, WaitingWorkersAndMainThreadWorkThatPostsToWorkers) {
    fw::AppBuilder builder;
    builder.runtime_threads(4);
    auto h = fwtest::start(std::move(builder));
    const fw::App app = h.app();
    ASSERT_TRUE(
        app.create_window(fwtest::window_options("w", fw::PageUrl::local("index.html"))).ok());

    // Workers wait on the main thread; the main-thread work they wait for hands more work to
    // workers, which again wait on the main thread. The main thread never waits for a worker.
    constexpr int workers = 8;
    std::atomic<int> outer_done{0}, inner_done{0};
    for (int i = 0; i < workers; ++i) {
        app.spawn([&, app] {
            auto r = app.call_on_main_thread([&, app] {
                app.spawn([&, app] {
                    auto inner = app.call_on_main_thread([] { return 2; });
                    auto window = app.get_window("w");
                    if (inner.ok() && *inner == 2 && window && window->show().ok())
                        ++inner_done;
                });
                return 1;
            });
            if (r.ok() && *r == 1)
                ++outer_done;
        });
    }
    ASSERT_TRUE(h.hl->run_until([&] { return outer_done == workers && inner_done == workers; }));
}

TEST(MainThreadCalls, StoppingTheLoopReleasesWaiters) {
    auto h = fwtest::start();
    const fw::App app = h.app();
    auto window = app.create_window(fwtest::window_options("w", fw::PageUrl::local("index.html")));
    ASSERT_TRUE(window.ok());
    std::atomic<bool> returned{false};
    std::string error;
    app.spawn([&, app] {
        auto r = app.call_on_main_thread([] { return 1; });
        error = r.ok() ? "ran" : r.error();
        returned = true;
    });
    // Wait until the worker's call sits in the queue, then shut down instead of serving it.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (h.hl->main_thread().pending() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    h.application->shutdown(); // joins the runtime: only possible once the worker was released
    EXPECT_TRUE(returned);
    EXPECT_EQ(error, fw::loop_stopped_error);
    EXPECT_FALSE(app.run_on_main_thread([] {}));
    EXPECT_EQ(window->show().error(), fw::loop_stopped_error);
}

// Tasks that wait until the test lets them go, and count how many have started.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool open = false;

    std::function<void()> task() {
        return [this] {
            std::unique_lock lock(mutex);
            ++started;
            changed.notify_all();
            changed.wait(lock, [this] { return open; });
        };
    }
    // True once `n` tasks have started; false if they have not after a long while.
    bool wait_started(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return started >= n; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// Waits until the runtime has no worker left; false if it keeps one for a long while.
bool drains(const fw::Runtime& runtime) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (runtime.live_threads() != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(Runtime, WorkersStartForWorkRunSideBySideAndEndWhenIdle) {
    fw::Runtime runtime(4, 20ms);
    EXPECT_EQ(runtime.live_threads(), 0u); // none before there is work
    Gate gate;
    for (int i = 0; i < 3; ++i)
        runtime.spawn(gate.task());
    // Three waiting tasks all started: each got a worker of its own.
    ASSERT_TRUE(gate.wait_started(3));
    EXPECT_EQ(runtime.live_threads(), 3u);
    gate.release();
    EXPECT_TRUE(drains(runtime));

    // Work that comes later gets workers again.
    std::atomic<int> ran{0};
    std::mutex mutex;
    std::condition_variable done;
    for (int i = 0; i < 10; ++i)
        runtime.spawn([&] {
            std::lock_guard lock(mutex);
            ++ran;
            done.notify_all();
        });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, 30s, [&] { return ran == 10; }));
    lock.unlock();
    EXPECT_TRUE(drains(runtime));
}

TEST(Runtime, NeverRunsMoreWorkersThanItsLimitAndQueuesTheRest) {
    fw::Runtime runtime(2, 20ms);
    Gate gate;
    for (int i = 0; i < 5; ++i)
        runtime.spawn(gate.task());
    ASSERT_TRUE(gate.wait_started(2));
    EXPECT_EQ(runtime.live_threads(), 2u);
    {
        std::lock_guard lock(gate.mutex);
        EXPECT_EQ(gate.started, 2);
    }
    gate.release();
    EXPECT_TRUE(gate.wait_started(5)); // the queued three ran on the same two workers
    EXPECT_LE(runtime.live_threads(), 2u);
    EXPECT_TRUE(drains(runtime));
}

TEST(Runtime, ShutdownWaitsForRunningTasksAndDropsQueuedAndLaterOnes) {
    fw::Runtime runtime(1, 1h);
    Gate gate;
    std::atomic<int> others{0};
    std::atomic<bool> finished{false};
    runtime.spawn([&, task = gate.task()] {
        task();
        finished = true;
    });
    ASSERT_TRUE(gate.wait_started(1));
    // Queued behind the running task; what it holds goes when shutdown abandons it.
    std::promise<void> abandoned;
    std::future<void> abandoning = abandoned.get_future();
    runtime.spawn([&others, held = std::shared_ptr<void>(nullptr, [&abandoned](void*) {
                                abandoned.set_value();
                            })] { ++others; });
    std::thread releaser([&] {
        // Shutdown has begun (it abandons the queue before it waits): only now does the running
        // task end.
        EXPECT_EQ(abandoning.wait_for(30s), std::future_status::ready);
        gate.release();
    });
    runtime.shutdown(); // returns once the running task has ended
    const bool finished_at_return = finished;
    releaser.join();
    EXPECT_TRUE(finished_at_return);
    runtime.spawn([&] { ++others; });
    EXPECT_EQ(runtime.live_threads(), 0u);
    EXPECT_EQ(others, 0);
}

TEST(AppClock, IsTheBackendsAndOutlivesTheApplication) {
    auto h = fwtest::start();
    const fw::App app = h.app();
    fw::Clock& clock = app.clock();
    const auto start = clock.monotonic();
    h.hl->manual_clock().advance(900s);
    EXPECT_EQ(clock.monotonic() - start, std::chrono::nanoseconds(900s));
    // A thread that keeps a handle, as the program's notifier does, keeps a working clock.
    h.application->shutdown();
    h.hl = nullptr; // the backend is gone
    EXPECT_EQ(app.clock().monotonic() - start, std::chrono::nanoseconds(900s));
    app.clock().sleep_for(0s);
}

TEST(ManualClock, SleepersWakeOnlyWhenTimeIsAdvancedPastTheirDeadline) {
    fw::ManualClock clock(1'000'000);
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        clock.sleep_for(900s);
        woke = true;
    });
    ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
    clock.advance(899s);
    clock.suspend(3600s); // the computer sleeps: the monotonic clock stands still
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(woke);
    EXPECT_EQ(clock.sleepers(), 1u);
    clock.advance(1s);
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(clock.monotonic(), std::chrono::nanoseconds(900s));
    EXPECT_EQ(clock.now_ms(), 1'000'000 + 900'000 + 3'600'000);
    clock.set_now_ms(5);
    EXPECT_EQ(clock.now_ms(), 5);
    EXPECT_EQ(clock.monotonic(), std::chrono::nanoseconds(900s));
    clock.sleep_for(0s); // a period that has come already returns at once
}

TEST(SystemClock, ReadsTheMachinesClocks) {
    fw::SystemClock clock;
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    EXPECT_NEAR(static_cast<double>(clock.now_ms()), static_cast<double>(wall), 1000.0);
    const auto before = clock.monotonic();
    clock.sleep_for(20ms);
    EXPECT_GE(clock.monotonic() - before, std::chrono::nanoseconds(20ms));
}

// The machine's sleeper, on the real clocks. (The kernel's cancellation of the wall-clock timer
// when the clock is set cannot be shown here: setting the clock needs a privilege, and moves the
// clock of everything else on the machine. The loop's tests show what it must do on the manual
// clock.)
TEST(SystemSleeper, SleepsUntilTheEarlierInstantOfEitherClock) {
    fw::SystemClock clock;
    auto made = clock.sleeper();
    ASSERT_TRUE(made.ok()) << made.error();
    fw::Sleeper& sleeper = **made;

    // A monotonic instant alone.
    auto before = clock.monotonic();
    EXPECT_TRUE(sleeper.sleep_until({std::nullopt, before + 50ms}));
    EXPECT_GE(clock.monotonic() - before, fw::Clock::Duration(50ms));
    EXPECT_LT(clock.monotonic() - before, fw::Clock::Duration(2s));

    // A wall-clock instant, before a far monotonic one.
    const std::int64_t wall = clock.now_ms() + 60;
    before = clock.monotonic();
    EXPECT_TRUE(sleeper.sleep_until({wall, before + 1h}));
    EXPECT_GE(clock.now_ms(), wall);
    EXPECT_LT(clock.monotonic() - before, fw::Clock::Duration(2s));

    // Instants that have passed end the sleep at once, however long ago (a reminder's time comes
    // from a page, so it may be any 64-bit value) ...
    for (const std::int64_t past :
         {clock.now_ms() - 1, std::int64_t{0}, std::int64_t{-1}, INT64_MIN}) {
        before = clock.monotonic();
        EXPECT_TRUE(sleeper.sleep_until({past, before + 1h})) << past;
        EXPECT_LT(clock.monotonic() - before, fw::Clock::Duration(1s)) << past;
    }
    before = clock.monotonic();
    EXPECT_TRUE(sleeper.sleep_until({std::nullopt, fw::Clock::Duration(0)}));
    EXPECT_LT(clock.monotonic() - before, fw::Clock::Duration(1s));
    // ... and one far ahead does not end it early.
    before = clock.monotonic();
    EXPECT_TRUE(sleeper.sleep_until({INT64_MAX, before + 50ms}));
    EXPECT_GE(clock.monotonic() - before, fw::Clock::Duration(50ms));
}

TEST(SystemSleeper, AWakeOrStopFromAnotherThreadEndsTheSleepAtOnce) {
    fw::SystemClock clock;
    auto made = clock.sleeper();
    ASSERT_TRUE(made.ok()) << made.error();
    std::shared_ptr<fw::Sleeper> sleeper = std::move(*made);

    // A wake given before the sleep is not lost.
    sleeper->wake();
    auto before = clock.monotonic();
    EXPECT_TRUE(sleeper->sleep_until({std::nullopt, before + 1h}));
    EXPECT_LT(clock.monotonic() - before, fw::Clock::Duration(1s));

    // Woken while asleep with nothing to wait for, then stopped.
    std::atomic<int> woke{0};
    std::atomic<bool> stopped{false};
    std::thread sleeping([&] {
        while (sleeper->sleep_until({}))
            ++woke;
        stopped = true;
    });
    for (int round = 1; round <= 3; ++round) {
        std::this_thread::sleep_for(20ms); // asleep by then, most likely; a wake counts anyway
        const auto asked = std::chrono::steady_clock::now();
        sleeper->wake();
        while (woke < round && std::chrono::steady_clock::now() - asked < 5s)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(woke, round);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    }
    const auto asked = std::chrono::steady_clock::now();
    sleeper->stop();
    sleeping.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(woke, 3);
    // Stopped for good: a later sleep returns false at once.
    before = clock.monotonic();
    EXPECT_FALSE(sleeper->sleep_until({std::nullopt, before + 1h}));
    EXPECT_LT(clock.monotonic() - before, fw::Clock::Duration(1s));
}

} // namespace
