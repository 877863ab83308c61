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
// Checks run one at a time, on one runtime worker: a trigger that comes while a check runs joins
// it and is shown what it should for that check's outcome, so that however often the triggers
// come (a slow server, a tray clicked again and again, the panel asking), they never take more
// than one worker from the commands, the second launches and the installs. Nobody waits for a
// check: the panel's command is answered when the check it joined ends. No lock is held while the
// network is used.
#pragma once

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/bridge.hpp"
#include "lib/update_checks.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ct {

// The one check flow that the three triggers share (auto_update_task, tray_update_task and
// check_update). Starts a check for `trigger` on a runtime worker, or joins the one that runs.
// When it ends, what it found is stored and announced once, each trigger that joined it is shown
// what it should (the tray's and the periodic check's messages once however often they joined),
// and each `answer` (may be empty) is called with the outcome, on that worker. Triggers that come
// while the outcome is being shown get a check of their own after it, on the same worker. Any
// thread; never waits.
void run_update_check(const fw::App& app, UpdateTrigger trigger, CheckAnswer answer = {});

// The background checks that the notifier thread and the tray start (run_update_check);
// nobody waits for them and their outcome is dropped.
void auto_update_task(const fw::App& app);
void tray_update_task(const fw::App& app);

// The panel's commands, after `guard`. check_update answers through `responder` with the found
// version or null, once the check it joined has ended; it never waits. install_update fails
// with the text the page gets; a successful install restarts the program, and the call is never
// answered.
void check_update(const fw::App& app, fw::Responder responder);
fw::Status install_update(const fw::App& app);

namespace detail {
// install_update over a given bundle folder (for the tests, which must not replace their own
// folder); the updater plugin chooses the route for it.
fw::Status install_update_into(const fw::App& app, const std::filesystem::path& bundle);
} // namespace detail

} // namespace ct
