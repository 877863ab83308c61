// Time as the program sees it. Instants are wall-clock Unix epoch milliseconds; periods are timed
// on a monotonic clock that stands still while the computer sleeps, so a period that spans a
// suspend is neither cut short nor skipped on resume.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace fw {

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
};

// The machine's clocks: CLOCK_REALTIME and CLOCK_MONOTONIC (which does not advance during
// suspend on Linux).
class SystemClock final : public Clock {
public:
    std::int64_t now_ms() const override;
    Duration monotonic() const override;
    void sleep_for(Duration period) override;
};

// A clock for tests that moves only when told to. sleep_for blocks until the test has advanced
// the monotonic time past the sleeper's deadline. Thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t wall_ms = 1'700'000'000'000, Duration monotonic_start = {});

    std::int64_t now_ms() const override;
    Duration monotonic() const override;
    void sleep_for(Duration period) override;

    // Moves both clocks forward and wakes the sleepers whose deadline has come.
    void advance(Duration period);
    // The computer slept for a period: the wall clock moves, the monotonic clock does not.
    void suspend(Duration period);
    // Sets the wall clock (a user who changes the time); the monotonic clock stays.
    void set_now_ms(std::int64_t wall_ms);

    // Threads blocked in sleep_for right now.
    std::size_t sleepers() const;
    // Waits in real time until at least `count` threads sleep on this clock; false on timeout.
    bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Duration wall_;
    Duration monotonic_;
    std::size_t sleepers_ = 0;
};

} // namespace fw
