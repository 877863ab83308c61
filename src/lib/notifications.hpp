// The desktop notifications that the shell raises, and the wall clock that reminder times are
// read against.
#pragma once

#include "framework/app.hpp"

#include <cstdint>
#include <string>

namespace ct::notifier {

// Wall-clock time as Unix epoch milliseconds, from the application's clock; 0 before 1970.
std::int64_t now_ms(const fw::App& app);

// Shows one desktop notification with the service's default options; a failure is ignored.
void show(const fw::App& app, std::string title, std::string body);

} // namespace ct::notifier
