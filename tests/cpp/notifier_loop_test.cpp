// The notifier thread's loop on a manual clock, run on a thread of its own as the program runs
// it: it sleeps until its next work (the earliest note, the recompute request every 900 s, the
// update checks at 20 s and then every 21,600 s of awake time), is woken by a new or cleared
// list of notes and by a change of the wall clock, and ends when its sleeper is stopped. Every
// case records when the loop woke, so a loop that wakes for nothing fails as surely as one that
// oversleeps a note.
#include "notifier/loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ct::Note;

constexpr std::int64_t base_start = 1'700'000'000'000;

long whole_seconds(fw::Clock::Duration d) {
    return static_cast<long>(std::chrono::floor<std::chrono::seconds>(d).count());
}

// The loop on its thread, with what it did: notes shown ("title@s", s the wall clock's seconds
// since the start), recompute requests and update checks (seconds of awake time).
class LoopThread {
public:
    LoopThread() {
        store.on_change([this] { sleeper->wake(); });
        thread = std::thread([this] {
            loop.run(*sleeper);
            ended = true;
        });
        settle();
    }
    ~LoopThread() {
        sleeper->stop();
        thread.join();
    }

    // Until the loop has done the work that the last change called for and sleeps again.
    void settle() {
        ASSERT_TRUE(clock.wait_for_sleepers(1, 5s)) << "the loop did not go back to sleep";
    }
    // Time passes, a second at a time, each second's work done before the next (once the loop
    // has ended, there is none).
    void advance(long seconds) {
        for (long i = 0; i < seconds; ++i) {
            clock.advance(1s);
            if (!ended)
                settle();
        }
    }
    // The loop's wakes so far, in seconds of awake time.
    std::vector<long> wakes() const {
        std::vector<long> out;
        for (auto t : clock.wake_times())
            out.push_back(whole_seconds(t));
        return out;
    }
    long wall_seconds() const { return static_cast<long>((clock.now_ms() - base_start) / 1000); }
    long awake_seconds() const { return whole_seconds(clock.monotonic()); }

    fw::ManualClock clock{base_start};
    ct::Notifier store;
    std::atomic<bool> notify{true};
    std::vector<std::string> shown;
    std::vector<long> recomputes;
    std::vector<long> checks;
    std::unique_ptr<fw::Sleeper> sleeper = std::move(clock.sleeper()).value();
    ct::notifier::Loop loop{
        clock,
        store,
        {[this] { return notify.load(); },
         [this](const Note& n) { shown.push_back(n.title + "@" + std::to_string(wall_seconds())); },
         [this] { recomputes.push_back(awake_seconds()); },
         [this] { checks.push_back(awake_seconds()); }}};
    std::atomic<bool> ended{false};
    std::thread thread;
};

Note note(long seconds_from_start, std::string title) {
    return {base_start + seconds_from_start * 1000, title, "", title};
}

// --- what happens while the loop sleeps: one row each ---

struct Step {
    enum Kind { Advance, Schedule, Clear, NotifyOff, NotifyOn, ShiftWall, Suspend, Quit };
    Kind kind;
    long seconds = 0;        // Advance, ShiftWall (may be negative), Suspend
    std::vector<Note> notes; // Schedule
};

struct Row {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> shown; // "title@s": s the wall clock's seconds since the start
    std::vector<long> wakes;        // seconds of awake time
    std::vector<long> checks;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.name;
}

class LoopWhileAsleep : public ::testing::TestWithParam<Row> {};

TEST_P(LoopWhileAsleep, WakesForItsWorkAndForNothingElse) {
    const Row& row = GetParam();
    LoopThread t;
    for (const Step& step : row.steps) {
        switch (step.kind) {
        case Step::Advance:
            t.advance(step.seconds);
            break;
        case Step::Schedule:
            t.store.schedule(step.notes, t.clock.now_ms());
            t.settle();
            break;
        case Step::Clear:
            t.store.clear();
            t.settle();
            break;
        case Step::NotifyOff: // as the settings change does: off drops the pending notes
            t.notify = false;
            t.store.clear();
            t.settle();
            break;
        case Step::NotifyOn:
            t.notify = true;
            break;
        case Step::ShiftWall:
            t.clock.set_now_ms(t.clock.now_ms() + step.seconds * 1000);
            t.settle();
            break;
        case Step::Suspend:
            t.clock.suspend(std::chrono::seconds(step.seconds));
            t.settle();
            break;
        case Step::Quit:
            t.sleeper->stop();
            for (int i = 0; i < 500 && !t.ended; ++i)
                std::this_thread::sleep_for(10ms);
            ASSERT_TRUE(t.ended) << "the loop did not end";
            break;
        }
    }
    EXPECT_EQ(t.shown, row.shown);
    EXPECT_EQ(t.wakes(), row.wakes);
    EXPECT_EQ(t.checks, row.checks);
}

Step advance(long seconds) {
    return {Step::Advance, seconds, {}};
}
Step schedule(std::vector<Note> notes) {
    return {Step::Schedule, 0, std::move(notes)};
}
Step shift_wall(long seconds) {
    return {Step::ShiftWall, seconds, {}};
}
Step suspend(long seconds) {
    return {Step::Suspend, seconds, {}};
}
const Step clear{Step::Clear, 0, {}};
const Step notify_off{Step::NotifyOff, 0, {}};
const Step notify_on{Step::NotifyOn, 0, {}};
const Step quit{Step::Quit, 0, {}};

INSTANTIATE_TEST_SUITE_P(
    Rows, LoopWhileAsleep,
    ::testing::Values(
        // Idle, the loop wakes only for its periods.
        Row{"Idle", {advance(1800)}, {}, {20, 900, 1800}, {20}},
        // A note at its time, to the second.
        Row{"NoteAtItsTime", {schedule({note(10, "a")}), advance(30)}, {"a@10"}, {0, 10, 20}, {20}},
        // The panel sends a note while the loop sleeps toward its first update check.
        Row{"NoteAddedWhileSleeping",
            {advance(5), schedule({note(8, "a")}), advance(25)},
            {"a@8"},
            {5, 8, 20},
            {20}},
        // The notes are cleared: the loop no longer wakes for them.
        Row{"NotesCleared",
            {schedule({note(10, "a")}), advance(5), clear, advance(25)},
            {},
            {0, 5, 20},
            {20}},
        // Notifications off drops the notes; on again, the panel sends a fresh list.
        Row{"NotificationsOffAndOn",
            {schedule({note(10, "a")}), advance(3), notify_off, advance(3), notify_on,
             schedule({note(12, "b")}), advance(24)},
            {"b@12"},
            {0, 3, 6, 12, 20},
            {20}},
        // The wall clock is set 400 s forward past two notes: the one now 255 s late is shown
        // at once, the one 355 s late is consumed unseen.
        Row{"WallClockForwardPastNotes",
            {schedule({note(50, "late"), note(150, "recent"), note(600, "later")}), advance(5),
             shift_wall(400), advance(200)},
            {"recent@405", "later@600"},
            {0, 5, 20, 200},
            {20}},
        // The wall clock is set a minute back: the note comes a minute later, by the wall clock.
        Row{"WallClockBackBeforeANote",
            {schedule({note(10, "a")}), advance(5), shift_wall(-60), advance(70)},
            {"a@10"},
            {0, 5, 20, 70},
            {20}},
        // The computer sleeps ten minutes: due at resume, the note 585 s late is consumed unseen,
        // the one 215 s late is shown; the periods count only awake time.
        Row{"SuspendLongerThanFiveMinutes",
            {schedule({note(10, "a"), note(30, "missed"), note(400, "recent"), note(700, "d")}),
             advance(15), suspend(600), advance(100)},
            {"a@10", "recent@615", "d@700"},
            {0, 10, 15, 20, 100},
            {20}},
        // Quitting while the loop sleeps toward a note: it ends at once and does nothing more.
        Row{"QuitWhileAsleep",
            {schedule({note(10, "a")}), advance(5), quit, advance(30)},
            {},
            {0, 5},
            {}}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// --- the periods ---

TEST(NotifierLoop, UpdateChecksAt20SecondsThenEverySixHours) {
    LoopThread t;
    t.advance(19);
    EXPECT_TRUE(t.checks.empty());
    t.advance(1);
    EXPECT_EQ(t.checks, (std::vector<long>{20}));
    t.advance(21'600 - 1);
    EXPECT_EQ(t.checks.size(), 1u);
    t.advance(1 + 21'600);
    EXPECT_EQ(t.checks, (std::vector<long>{20, 21'620, 43'220}));
    // Between them, the loop woke for the recompute requests alone.
    EXPECT_EQ(t.recomputes.size(), 48u);
    EXPECT_EQ(t.wakes().size(), 3u + 48u);
}

TEST(NotifierLoop, RecomputeEvery900SecondsCountedFromWhenItLastRan) {
    LoopThread t;
    t.advance(899);
    EXPECT_TRUE(t.recomputes.empty());
    t.advance(2700 - 899);
    EXPECT_EQ(t.recomputes, (std::vector<long>{900, 1800, 2700}));

    // The loop runs late (a busy machine): the next period counts from when the job last ran,
    // not from its schedule.
    t.clock.advance(1000s);
    t.settle();
    EXPECT_EQ(t.recomputes.back(), 3700);
    t.advance(899);
    EXPECT_EQ(t.recomputes.back(), 3700);
    t.advance(1);
    EXPECT_EQ(t.recomputes.back(), 4600);
}

TEST(NotifierLoop, NotifyOffConsumesDueNotesWithoutShowingThem) {
    LoopThread t;
    t.store.schedule({note(2, "one"), note(5, "two")}, base_start);
    t.settle();
    t.notify = false;
    t.advance(3);
    EXPECT_TRUE(t.shown.empty());
    EXPECT_TRUE(t.store.snapshot().fired.contains("one"));
    t.notify = true;
    t.advance(3);
    EXPECT_EQ(t.shown, (std::vector<std::string>{"two@5"}));
    // Sending the list again does not bring the first back.
    t.store.schedule({note(2, "one")}, base_start + 6'000);
    t.settle();
    t.advance(2);
    EXPECT_EQ(t.shown.size(), 1u);
    EXPECT_TRUE(t.store.snapshot().pending.empty());
}

TEST(NotifierLoop, NextWorkIsTheEarliestNoteAndTheEarlierPeriod) {
    fw::ManualClock clock(base_start, 100s);
    ct::Notifier store;
    ct::notifier::Loop loop(clock, store, {[] { return true; }, [](const Note&) {}, [] {}, [] {}});
    auto next = loop.next_work();
    EXPECT_FALSE(next.wall_ms);
    EXPECT_EQ(next.monotonic, fw::Clock::Duration(120s)); // the first check, 20 s after the start
    store.schedule({note(300, "b"), note(200, "a")}, base_start);
    next = loop.next_work();
    EXPECT_EQ(next.wall_ms, base_start + 200'000);
    clock.advance(20s);
    loop.run_due(); // the check ran: next comes the recompute at 900 s
    EXPECT_EQ(loop.next_work().monotonic, fw::Clock::Duration(1000s));
    store.clear();
    EXPECT_FALSE(loop.next_work().wall_ms);
}

TEST(NotifierNowMs, ClampsAClockBefore1970) {
    EXPECT_EQ(ct::notifier::now_ms(fw::ManualClock(-5)), 0);
    EXPECT_EQ(ct::notifier::now_ms(fw::ManualClock(0)), 0);
    EXPECT_EQ(ct::notifier::now_ms(fw::ManualClock(base_start)), base_start);
}

} // namespace
