// The notifier thread and the desktop notifications that every part of the shell shows.
#pragma once

#include "framework/app.hpp"

#include <cstdint>
#include <string>

namespace ct::notifier {

// Wall-clock time as Unix epoch milliseconds, from the application's clock; 0 before 1970.
std::int64_t now_ms(const fw::App& app);

// Shows one desktop notification; a failure is ignored.
void show(const fw::App& app, std::string title, std::string body);

// Starts the notifier thread "corvel-tavrin-notifier" with its own copy of the handle; it runs
// for the life of the process. A thread that cannot be started is a fatal error.
void spawn(fw::App app);

} // namespace ct::notifier
