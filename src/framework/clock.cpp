#include "framework/clock.hpp"

#include <cerrno>
#include <ctime>

namespace fw {

namespace {

Clock::Duration read_clock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

} // namespace

std::int64_t SystemClock::now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(read_clock(CLOCK_REALTIME))
        .count();
}

Clock::Duration SystemClock::monotonic() const {
    return read_clock(CLOCK_MONOTONIC);
}

void SystemClock::sleep_for(Duration period) {
    if (period <= Duration::zero())
        return;
    // An absolute deadline on CLOCK_MONOTONIC: interruptions resume toward the same deadline, and
    // time spent suspended does not count.
    const Duration deadline = monotonic() + period;
    timespec ts{};
    ts.tv_sec =
        static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(deadline).count());
    ts.tv_nsec = static_cast<long>((deadline - std::chrono::seconds(ts.tv_sec)).count());
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

ManualClock::ManualClock(std::int64_t wall_ms, Duration monotonic_start)
    : wall_(std::chrono::milliseconds(wall_ms)), monotonic_(monotonic_start) {}

std::int64_t ManualClock::now_ms() const {
    std::lock_guard lock(mutex_);
    return std::chrono::floor<std::chrono::milliseconds>(wall_).count();
}

Clock::Duration ManualClock::monotonic() const {
    std::lock_guard lock(mutex_);
    return monotonic_;
}

void ManualClock::sleep_for(Duration period) {
    std::unique_lock lock(mutex_);
    const Duration deadline = monotonic_ + period;
    ++sleepers_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return monotonic_ >= deadline; });
    --sleepers_;
    changed_.notify_all();
}

void ManualClock::advance(Duration period) {
    {
        std::lock_guard lock(mutex_);
        wall_ += period;
        monotonic_ += period;
    }
    changed_.notify_all();
}

void ManualClock::suspend(Duration period) {
    {
        std::lock_guard lock(mutex_);
        wall_ += period;
    }
    changed_.notify_all();
}

void ManualClock::set_now_ms(std::int64_t wall_ms) {
    {
        std::lock_guard lock(mutex_);
        wall_ = std::chrono::milliseconds(wall_ms);
    }
    changed_.notify_all();
}

std::size_t ManualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return sleepers_ >= count; });
}

} // namespace fw
