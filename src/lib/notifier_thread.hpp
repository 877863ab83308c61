// The notifier thread: the pure loop of src/notifier run with the application, for the life of
// the program.
#pragma once

#include "framework/app.hpp"
#include "framework/clock.hpp"

#include <string_view>

namespace ct::notifier {

// The thread's name as the system shows it: Linux keeps the first 15 bytes of
// "corvel-tavrin-notifier".
inline constexpr std::string_view thread_name = "corvel-tavrin-notifier";

// The thread's body: it sleeps on `sleeper` until its next work (the next due reminder note,
// shown while `notify` is on; the "tavrin://recompute" event every 900 s; the background update
// check 20 s after start and every six hours after) and does it. Returns once the sleeper is
// stopped.
void notifier_loop(fw::App app, fw::Sleeper& sleeper);

// Starts the notifier thread with its own copy of the handle and a sleeper of the application's
// clock, which the notes' store wakes when its notes change. The thread is never joined. A thread
// or a sleeper that cannot be made is a fatal error: "spawn notifier thread: " and the system's
// error.
void spawn(fw::App app);

// The program ends: the notifier thread wakes at once and ends, whatever it was waiting for.
// Nothing when the thread was never started.
void stop(const fw::App& app);

} // namespace ct::notifier
