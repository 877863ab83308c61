// The update check and install flows.
#pragma once

#include "framework/app.hpp"
#include "framework/bridge.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ct {

// Who started a check; decides what the user is shown.
enum class UpdateTrigger : std::uint8_t {
    Auto = 0,     // the notifier thread's periodic check
    TrayMenu = 1, // the tray's "update" item
    Panel = 2,    // the panel's check_update command
};

// One check: stores a found update as pending, relabels the tray and emits "tavrin://update".
// Success holds the found version, or nothing when nothing newer exists.
fw::Result<std::optional<std::string>> run_update_check(const fw::App& app, UpdateTrigger trigger);

// The panel's commands, after `guard`. check_update answers the found version or null.
// install_update fails with the text the page gets; a successful install restarts the
// program, and the call is never answered.
fw::Result<nlohmann::json> check_update(const fw::App& app);
fw::Status install_update(const fw::App& app);

} // namespace ct
