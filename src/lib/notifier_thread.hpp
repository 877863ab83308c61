// The notifier thread: the pure loop of src/notifier run with the application, for the life of
// the process.
#pragma once

#include "framework/app.hpp"

#include <string_view>

namespace ct::notifier {

// The thread's name as the system shows it: Linux keeps the first 15 bytes of
// "corvel-tavrin-notifier".
inline constexpr std::string_view thread_name = "corvel-tavrin-notifier";

// The thread's body: once a second the due reminder notes (shown while `notify` is on), the
// "tavrin://recompute" event every 900 s and the background update check 20 s after start and
// every six hours after. Never returns.
[[noreturn]] void notifier_loop(fw::App app);

// Starts the notifier thread with its own copy of the handle; it runs for the life of the
// process and is never joined. A thread that cannot be started is a fatal error: "spawn notifier
// thread: " and the system's error.
void spawn(fw::App app);

} // namespace ct::notifier
