// Time as the program sees it. Instants are wall-clock Unix epoch milliseconds; periods are timed
// on a monotonic clock that stands still while the computer sleeps, so a period that spans a
// suspend is neither cut short nor skipped on resume.
#pragma once

#include "base/result.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace fw {

class Sleeper;

class Clock {
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~Clock() = default;

    // Wall clock: milliseconds since the Unix epoch.
    virtual std::int64_t now_ms() const = 0;
    // Monotonic clock: time since an arbitrary start, not counting system sleep.
    virtual Duration monotonic() const = 0;
    // Blocks the calling thread for a period of the monotonic clock.
    virtual void sleep_for(Duration period) = 0;
    // A sleeper on this clock for one thread that sleeps until its next work. Fails when the
    // system gives no timer.
    virtual Result<std::unique_ptr<Sleeper>> sleeper() = 0;
};

// A thread's sleep until its next work: an instant on the wall clock (the next reminder), one on
// the monotonic clock (the next periodic job), whichever comes first, and cut short by other
// threads when the work itself changes. One thread sleeps on it; wake() and stop() may be called
// from any thread.
class Sleeper {
public:
    struct Until {
        std::optional<std::int64_t> wall_ms;      // epoch milliseconds; none: no such instant
        std::optional<Clock::Duration> monotonic; // on the monotonic clock; none: likewise
    };

    virtual ~Sleeper() = default;

    // Blocks until the first of: the wall clock reaches `until.wall_ms`; the monotonic clock
    // reaches `until.monotonic`; wake() or stop(); and, while a wall-clock instant is awaited,
    // any change of the wall clock other than its running (set by a person or by time
    // synchronisation, or moved on by a resume from suspend). An instant that has passed ends
    // the sleep at once. Returns false, at once, once the sleeper is stopped.
    virtual bool sleep_until(const Until& until) = 0;
    // Ends the sleep under way or, when there is none, the next one: a wake is never lost.
    virtual void wake() = 0;
    // Ends the sleep under way and every later one.
    virtual void stop() = 0;
};

// The machine's clocks: CLOCK_REALTIME and CLOCK_MONOTONIC (which does not advance during
// suspend on Linux).
class SystemClock final : public Clock {
public:
    std::int64_t now_ms() const override;
    Duration monotonic() const override;
    void sleep_for(Duration period) override;
    // Two timers and an event counter, waited on together: an absolute CLOCK_REALTIME timer that
    // the kernel cancels when the clock is set (TFD_TIMER_CANCEL_ON_SET, which a resume from
    // suspend sets off too), an absolute CLOCK_MONOTONIC timer, and an eventfd for wake and stop.
    Result<std::unique_ptr<Sleeper>> sleeper() override;
};

// A clock for tests that moves only when told to. Sleepers block until the test has moved the
// clocks past their instants, set the wall clock, or woken them. Thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t wall_ms = 1'700'000'000'000, Duration monotonic_start = {});

    std::int64_t now_ms() const override;
    Duration monotonic() const override;
    void sleep_for(Duration period) override;
    // The sleeper uses this clock, which must outlive it.
    Result<std::unique_ptr<Sleeper>> sleeper() override;

    // Moves both clocks forward and wakes the sleepers whose deadline has come.
    void advance(Duration period);
    // The computer slept for a period: the wall clock moves, the monotonic clock does not. The
    // system's clock counts a resume as a setting of the wall clock, and so does this one.
    void suspend(Duration period);
    // Sets the wall clock (a user who changes the time); the monotonic clock stays.
    void set_now_ms(std::int64_t wall_ms);

    // Threads blocked on this clock (in sleep_for or on a sleeper) with nothing yet to end their
    // sleep: once the clock has been moved past a sleeper's instant, or it has been woken, it no
    // longer counts, and it counts again once it has done its work and sleeps anew.
    std::size_t sleepers() const;
    // Waits in real time until at least `count` threads sleep on this clock; false on timeout.
    bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) const;
    // The monotonic time at which each sleep on this clock ended, oldest first.
    std::vector<Duration> wake_times() const;

private:
    class ManualSleeper;
    struct Wait {
        Sleeper::Until until;
        std::size_t sets = 0; // settings of the wall clock when the sleep began
        bool woken = false;
        bool stopped = false;
    };

    bool ends(const Wait& wait) const;                          // under mutex_
    void sleep(std::unique_lock<std::mutex>& lock, Wait& wait); // with mutex_ locked

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Duration wall_;
    Duration monotonic_;
    std::size_t sets_ = 0;
    std::vector<Duration> wake_times_;
    std::vector<const Wait*> waiting_;
};

} // namespace fw
