#include "framework/clock.hpp"

#include "base/files.hpp"

#include <sys/eventfd.h>
#include <sys/timerfd.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <string>

namespace fw {

namespace {

Clock::Duration read_clock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

timespec to_timespec(Clock::Duration since_epoch) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    return {static_cast<time_t>(seconds.count()),
            static_cast<long>((since_epoch - seconds).count())};
}

// An instant of a clock as a timer's absolute expiry. A timer whose expiry is zero is disarmed,
// so an instant at or before the clock's origin (long past) becomes its first nanosecond.
timespec expiry(timespec at) {
    if (at.tv_sec < 0 || (at.tv_sec == 0 && at.tv_nsec == 0))
        return {0, 1};
    return at;
}

// Epoch milliseconds as a timespec, for any 64-bit value (a reminder's time comes from the page).
timespec from_epoch_ms(std::int64_t ms) {
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    if (rest < 0) {
        --seconds;
        rest += 1000;
    }
    return {static_cast<time_t>(seconds), static_cast<long>(rest * 1'000'000)};
}

class SystemSleeper final : public Sleeper {
public:
    SystemSleeper(int wall, int monotonic, int wake)
        : wall_(wall), monotonic_(monotonic), wake_(wake) {}
    SystemSleeper(const SystemSleeper&) = delete;
    SystemSleeper& operator=(const SystemSleeper&) = delete;
    ~SystemSleeper() override {
        ::close(wall_);
        ::close(monotonic_);
        ::close(wake_);
    }

    bool sleep_until(const Until& until) override {
        if (stopped_.load())
            return false;
        // The wall-clock timer is cancelled when the clock is set after it was armed (by a
        // person, by time synchronisation, or by a resume from suspend), which ends the sleep so
        // that the caller looks at the clock anew. It is armed only while an instant is awaited:
        // otherwise a setting of the clock changes nothing.
        bool armed =
            arm(wall_, until.wall_ms ? std::optional(from_epoch_ms(*until.wall_ms)) : std::nullopt,
                TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET);
        armed = arm(monotonic_,
                    until.monotonic ? std::optional(to_timespec(*until.monotonic)) : std::nullopt,
                    TFD_TIMER_ABSTIME) &&
                armed;
        pollfd fds[] = {{wall_, POLLIN, 0}, {monotonic_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // A timer the kernel refused (it should not) must not mean sleeping for ever: the caller
        // then looks again after a second.
        const int timeout_ms = armed ? -1 : 1000;
        while (::poll(fds, 3, timeout_ms) < 0 && errno == EINTR) {
        }
        // Each is non-blocking: read what is there (expirations, a cancellation's ECANCELED, the
        // wake count) so that the next poll waits anew.
        for (const pollfd& fd : fds) {
            std::uint64_t count = 0;
            if (fd.revents != 0)
                (void)!::read(fd.fd, &count, sizeof count);
        }
        return !stopped_.load();
    }

    void wake() override {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    void stop() override {
        stopped_.store(true);
        wake();
    }

private:
    static bool arm(int fd, std::optional<timespec> at, int flags) {
        itimerspec spec{};
        if (at)
            spec.it_value = expiry(*at);
        return ::timerfd_settime(fd, at ? flags : 0, &spec, nullptr) == 0;
    }

    int wall_;
    int monotonic_;
    int wake_;
    std::atomic<bool> stopped_{false};
};

Error system_error(const char* what) {
    return err(std::string(what) + ": " + errno_text(errno));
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
    const timespec ts = to_timespec(monotonic() + period);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

Result<std::unique_ptr<Sleeper>> SystemClock::sleeper() {
    const int wall = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (wall < 0)
        return system_error("timerfd_create");
    const int monotonic = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (monotonic < 0) {
        Error e = system_error("timerfd_create");
        ::close(wall);
        return e;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        Error e = system_error("eventfd");
        ::close(wall);
        ::close(monotonic);
        return e;
    }
    return std::unique_ptr<Sleeper>(std::make_unique<SystemSleeper>(wall, monotonic, wake));
}

// --- the manual clock ---

class ManualClock::ManualSleeper final : public Sleeper {
public:
    explicit ManualSleeper(ManualClock& clock) : clock_(clock) {}

    bool sleep_until(const Until& until) override {
        std::unique_lock lock(clock_.mutex_);
        if (wait_.stopped)
            return false;
        wait_.until = until;
        wait_.sets = clock_.sets_;
        clock_.sleep(lock, wait_);
        wait_.woken = false;
        return !wait_.stopped;
    }

    void wake() override {
        {
            std::lock_guard lock(clock_.mutex_);
            wait_.woken = true;
        }
        clock_.changed_.notify_all();
    }

    void stop() override {
        {
            std::lock_guard lock(clock_.mutex_);
            wait_.stopped = true;
        }
        clock_.changed_.notify_all();
    }

private:
    ManualClock& clock_;
    Wait wait_; // under the clock's mutex
};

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

bool ManualClock::ends(const Wait& wait) const {
    if (wait.stopped || wait.woken)
        return true;
    if (wait.until.wall_ms &&
        (sets_ != wait.sets ||
         std::chrono::floor<std::chrono::milliseconds>(wall_).count() >= *wait.until.wall_ms))
        return true;
    return wait.until.monotonic && monotonic_ >= *wait.until.monotonic;
}

void ManualClock::sleep(std::unique_lock<std::mutex>& lock, Wait& wait) {
    if (!ends(wait)) {
        waiting_.push_back(&wait);
        changed_.notify_all();
        changed_.wait(lock, [&] { return ends(wait); });
        std::erase(waiting_, &wait);
    }
    wake_times_.push_back(monotonic_);
    changed_.notify_all();
}

void ManualClock::sleep_for(Duration period) {
    std::unique_lock lock(mutex_);
    Wait wait;
    wait.until.monotonic = monotonic_ + period;
    sleep(lock, wait);
}

Result<std::unique_ptr<Sleeper>> ManualClock::sleeper() {
    return std::unique_ptr<Sleeper>(std::make_unique<ManualSleeper>(*this));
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
        ++sets_;
    }
    changed_.notify_all();
}

void ManualClock::set_now_ms(std::int64_t wall_ms) {
    {
        std::lock_guard lock(mutex_);
        wall_ = std::chrono::milliseconds(wall_ms);
        ++sets_;
    }
    changed_.notify_all();
}

std::size_t ManualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(waiting_.begin(), waiting_.end(), [&](const Wait* w) { return !ends(*w); }));
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(waiting_.begin(), waiting_.end(),
                                                      [&](const Wait* w) { return !ends(*w); })) >=
               count;
    });
}

std::vector<Clock::Duration> ManualClock::wake_times() const {
    std::lock_guard lock(mutex_);
    return wake_times_;
}

} // namespace fw
