// The notifier thread's ticks on a manual clock: due notes, the recompute request every 900 s
// and the update checks at 20 s and then every 21,600 s, all on the monotonic clock.
#include "notifier/loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ct::Note;

constexpr std::int64_t base_start = 1'700'000'000'000;

struct Recorder {
    bool notify = true;
    std::vector<std::string> shown;
    std::vector<long> recomputes; // seconds since start of the monotonic clock
    std::vector<long> checks;

    ct::notifier::LoopHooks hooks(const fw::Clock& clock) {
        const auto seconds = [&clock] {
            return static_cast<long>(
                std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic()).count());
        };
        return {[this] { return notify; },
                [this](const Note& n) { shown.push_back(n.title + "|" + n.body); },
                [this, seconds] { recomputes.push_back(seconds()); },
                [this, seconds] { checks.push_back(seconds()); }};
    }
};

class NotifierLoop : public ::testing::Test {
protected:
    // Ticks once a second until the monotonic clock reads `until` seconds.
    void run_until(long until) {
        while (clock_.monotonic() < std::chrono::seconds(until)) {
            clock_.advance(1s);
            loop_.tick();
        }
    }

    fw::ManualClock clock_{base_start};
    ct::Notifier store_;
    Recorder rec_;
    ct::notifier::Loop loop_{clock_, store_, rec_.hooks(clock_)};
};

TEST_F(NotifierLoop, UpdateChecksAt20SecondsThenEverySixHours) {
    run_until(19);
    EXPECT_TRUE(rec_.checks.empty());
    run_until(20);
    EXPECT_EQ(rec_.checks, (std::vector<long>{20}));
    run_until(20 + 21'600 - 1);
    EXPECT_EQ(rec_.checks.size(), 1u);
    run_until(20 + 2 * 21'600);
    EXPECT_EQ(rec_.checks, (std::vector<long>{20, 21'620, 43'220}));
}

TEST_F(NotifierLoop, RecomputeAtTheFirstTickAfterEach900Seconds) {
    run_until(899);
    EXPECT_TRUE(rec_.recomputes.empty());
    run_until(2700);
    EXPECT_EQ(rec_.recomputes, (std::vector<long>{900, 1800, 2700}));

    // A late tick: the next period counts from when the job last ran, not from its schedule.
    clock_.advance(1000s);
    loop_.tick();
    EXPECT_EQ(rec_.recomputes.back(), 3700);
    run_until(4599);
    EXPECT_EQ(rec_.recomputes.back(), 3700);
    run_until(4600);
    EXPECT_EQ(rec_.recomputes.back(), 4600);
}

TEST_F(NotifierLoop, SleepDelaysThePeriodsButDueNotesAreTakenAtOnce) {
    store_.schedule({{base_start + 10'000, "soon", "s", "a"},
                     {base_start + 3'000'000, "missed", "m", "b"},
                     {base_start + 3'400'000, "recent", "r", "c"},
                     {base_start + 3'700'000, "later", "l", "d"}},
                    base_start);
    run_until(10);
    EXPECT_EQ(rec_.shown, (std::vector<std::string>{"soon|s"}));

    // The computer sleeps for an hour: the wall clock moves, the monotonic clock does not.
    clock_.suspend(3600s);
    clock_.advance(1s); // wall clock: base_start + 3,611 s
    loop_.tick();
    // "missed" is more than five minutes late: consumed without being shown; "recent" is not.
    EXPECT_EQ(rec_.shown, (std::vector<std::string>{"soon|s", "recent|r"}));
    const auto state = store_.snapshot();
    EXPECT_TRUE(state.fired.contains("b"));
    ASSERT_EQ(state.pending.size(), 1u);
    EXPECT_EQ(state.pending[0].key, "d");
    // No period was shortened by the sleep.
    EXPECT_TRUE(rec_.recomputes.empty());
    EXPECT_TRUE(rec_.checks.empty());
    run_until(20);
    EXPECT_EQ(rec_.checks, (std::vector<long>{20}));
}

TEST_F(NotifierLoop, NotifyOffConsumesDueNotesWithoutShowingThem) {
    store_.schedule({{base_start + 2'000, "one", "1", "a"}, {base_start + 5'000, "two", "2", "b"}},
                    base_start);
    rec_.notify = false;
    run_until(3);
    EXPECT_TRUE(rec_.shown.empty());
    rec_.notify = true;
    run_until(6);
    EXPECT_EQ(rec_.shown, (std::vector<std::string>{"two|2"}));
    // Sending the list again does not bring the first back.
    store_.schedule({{base_start + 2'000, "one", "1", "a"}}, base_start + 6'000);
    run_until(8);
    EXPECT_EQ(rec_.shown.size(), 1u);
}

TEST(NotifierNowMs, ClampsAClockBefore1970) {
    EXPECT_EQ(ct::notifier::now_ms(fw::ManualClock(-5)), 0);
    EXPECT_EQ(ct::notifier::now_ms(fw::ManualClock(0)), 0);
    EXPECT_EQ(ct::notifier::now_ms(fw::ManualClock(base_start)), base_start);
}

TEST(NotifierLoopRun, SleepsOneTickBetweenTicks) {
    // run() never returns: the thread stays blocked on the clock until the process ends, so
    // nothing it uses may be destroyed before.
    auto& clock = *new fw::ManualClock(base_start);
    auto& store = *new ct::Notifier;
    auto& ticks = *new std::atomic<int>(0);
    store.schedule({{base_start + 1'000, "t", "b", "k"}}, base_start);
    auto& loop = *new ct::notifier::Loop(
        clock, store, {[] { return true; }, [&ticks](const Note&) { ++ticks; }, [] {}, [] {}});
    std::thread([&loop] { loop.run(); }).detach();
    ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
    EXPECT_EQ(ticks, 0);
    clock.advance(999ms);
    EXPECT_TRUE(clock.wait_for_sleepers(1, 5s));
    EXPECT_EQ(ticks, 0);
    clock.advance(1ms); // the first tick: the note is due
    for (int i = 0; i < 500 && ticks == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ticks, 1);
}

} // namespace
