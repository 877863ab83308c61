/*
 * Drives the notifier thread: run sleeps until next_work's deadlines, then run_due takes the due
 * notes from the store by the wall clock and fires the recompute and update-check hooks by the
 * monotonic clock. The periodic deadlines live in start_, last_recompute_ and last_check_, which
 * run_due advances and next_work reads.
 */
#include "notifier/loop.hpp"

#include <algorithm>

namespace ct::notifier {

std::int64_t now_ms(const fw::Clock& clock) {
    return std::max<std::int64_t>(0, clock.now_ms());
}

Loop::Loop(fw::Clock& clock, Notifier& store, LoopHooks hooks)
    : clock_(clock), store_(store), hooks_(std::move(hooks)), start_(clock.monotonic()),
      last_recompute_(start_) {}

void Loop::run_due() {
    const bool notify = hooks_.notify();
    // Taken whether or not they are shown: with notifications off, due notes are consumed.
    const auto due = store_.take_due(now_ms(clock_));
    if (notify)
        for (const auto& note : due)
            hooks_.show(note);

    const auto now = clock_.monotonic();
    if (now - last_recompute_ >= RECOMPUTE_EVERY) {
        last_recompute_ = now;
        hooks_.recompute();
    }
    // Before the first check the deadline counts from construction (20 s); afterwards it counts
    // from the last check (six hours).
    if (checked_ ? now - last_check_ >= UPDATE_CHECK_EVERY
                 : now - start_ >= FIRST_UPDATE_CHECK_AFTER) {
        checked_ = true;
        last_check_ = now;
        hooks_.start_update_check();
    }
}

fw::Sleeper::Until Loop::next_work() const {
    const auto next_check =
        checked_ ? last_check_ + UPDATE_CHECK_EVERY : start_ + FIRST_UPDATE_CHECK_AFTER;
    return {store_.next_due(), std::min(last_recompute_ + RECOMPUTE_EVERY, next_check)};
}

void Loop::run(fw::Sleeper& sleeper) {
    while (sleeper.sleep_until(next_work()))
        run_due();
}

} // namespace ct::notifier
