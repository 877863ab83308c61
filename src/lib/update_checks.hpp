// Who asks for an update check and what each asker gets back: the record of the check that runs
// and of the askers waiting for it, which the shared state keeps. The checks themselves are
// lib/update.hpp.
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ct {

// Who started a check; decides what the user is shown.
enum class UpdateTrigger : std::uint8_t {
    Auto = 0,     // the notifier thread's periodic check
    TrayMenu = 1, // the tray's "update" item
    Panel = 2,    // the panel's check_update command
};

// The outcome of a check as its triggers get it: the found version, nothing when nothing newer
// exists, or the failure text.
using CheckOutcome = fw::Result<std::optional<std::string>>;
using CheckAnswer = std::function<void(const CheckOutcome&)>;

// The check that runs, if any, and the triggers waiting for its outcome; AppState keeps one.
struct UpdateChecks {
    bool running = false;
    std::vector<std::pair<UpdateTrigger, CheckAnswer>> waiting;
};

} // namespace ct
