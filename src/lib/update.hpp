// The update check and install flows.
//
// Three callers start a check, each with its trigger: the notifier thread 20 s after start and
// then every six hours (Auto), the tray's "update" item while no update is pending (TrayMenu) and
// the panel's check_update command (Panel). Whoever asked, a found update becomes the pending
// update, the tray is relabelled and "tavrin://update" is emitted; the trigger decides only what
// the user is shown. install_update has the updater plugin download the pending update, verify it
// and put it in place of the running bundle (by the route this user may take), and restarts the
// program into it.
//
// All of it runs on the asynchronous runtime's workers; no lock is held while the network is used.
#pragma once

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/bridge.hpp"
#include "framework/plugins/updater/updater.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ct {

// Who started a check; decides what the user is shown.
enum class UpdateTrigger : std::uint8_t {
    Auto = 0,     // the notifier thread's periodic check
    TrayMenu = 1, // the tray's "update" item
    Panel = 2,    // the panel's check_update command
};

// Keeps a found update as the pending one, replacing any before it; true when its version is not
// the pending one's (two checks that find the same version at once count it as new once).
bool remember_update(const fw::App& app, fw::UpdateRecord record);

// The pending update: the one the last check that found one found; none until then.
std::optional<fw::UpdateRecord> pending_update(const fw::App& app);

// One check: stores a found update as pending, relabels the tray and emits "tavrin://update".
// Success holds the found version, or nothing when nothing newer exists.
fw::Result<std::optional<std::string>> run_update_check(const fw::App& app, UpdateTrigger trigger);

// The bodies of the background checks that the notifier thread and the tray start; nobody
// waits for them and their outcome is dropped.
void auto_update_task(const fw::App& app);
void tray_update_task(const fw::App& app);

// The panel's commands, after `guard`. check_update answers the found version or null.
// install_update fails with the text the page gets; a successful install restarts the
// program, and the call is never answered.
fw::Result<nlohmann::json> check_update(const fw::App& app);
fw::Status install_update(const fw::App& app);

namespace detail {
// install_update over a given bundle folder (for the tests, which must not replace their own
// folder); the updater plugin chooses the route for it.
fw::Status install_update_into(const fw::App& app, const std::filesystem::path& bundle);
} // namespace detail

} // namespace ct
