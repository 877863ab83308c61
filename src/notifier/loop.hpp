// The notifier thread's work: it takes the due reminder notes and shows them, and it keeps two
// periodic jobs, the request to the pages to recompute their notes (every 900 s) and the
// background update check (20 s after start, then every six hours).
//
// Between its work the thread sleeps until the next of it: the earliest pending note's time on
// the wall clock, or the next periodic job on the monotonic clock. A new or cleared list of notes
// wakes it at once (the store tells its sleeper), and so does a change of the wall clock under a
// sleep that awaits a note (a setting of the clock, a resume from suspend): it then takes what is
// due and sleeps anew. Quitting stops the sleeper, and the loop ends.
//
// Note times are wall-clock epoch milliseconds; the periods run on the monotonic clock, which
// stands still while the computer sleeps. After a long sleep the due notes are taken at once
// (those more than five minutes late without being shown), while the periodic jobs wait until
// the awake time since they last ran has reached their period.
#pragma once

#include "framework/clock.hpp"
#include "notifier/store.hpp"

#include <chrono>
#include <cstdint>
#include <functional>

namespace ct::notifier {

using namespace std::chrono_literals;

inline constexpr fw::Clock::Duration RECOMPUTE_EVERY = 900s;
inline constexpr fw::Clock::Duration FIRST_UPDATE_CHECK_AFTER = 20s;
inline constexpr fw::Clock::Duration UPDATE_CHECK_EVERY = 21'600s;

// The wall clock as epoch milliseconds; 0 when the clock stands before 1970.
std::int64_t now_ms(const fw::Clock& clock);

// What the loop does outside the store. Each is called with no lock held.
struct LoopHooks {
    std::function<bool()> notify;             // whether due notes are shown
    std::function<void(const Note&)> show;    // one desktop notification
    std::function<void()> recompute;          // asks the pages for fresh notes
    std::function<void()> start_update_check; // starts a check and does not wait for it
};

class Loop {
public:
    // Takes the start instants from the clock: the periods count from here.
    Loop(fw::Clock& clock, Notifier& store, LoopHooks hooks);

    // Takes the due notes and shows them, and runs each periodic job whose period has passed.
    void run_due();

    // When the next work is due: the earliest pending note's time, and the next periodic job.
    fw::Sleeper::Until next_work() const;

    // Sleeps until the next work and does what is due, again and again, until the sleeper is
    // stopped. The sleeper is one of this loop's clock; the store's changes must wake it.
    void run(fw::Sleeper& sleeper);

private:
    fw::Clock& clock_;
    Notifier& store_;
    LoopHooks hooks_;
    fw::Clock::Duration start_;
    fw::Clock::Duration last_recompute_;
    bool checked_ = false;
    fw::Clock::Duration last_check_{};
};

} // namespace ct::notifier
