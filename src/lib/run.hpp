// The program's start: the plugins in their order, the commands, the set-up step that brings up
// the windows, the tray, the shortcuts and the notifier thread, and the callbacks of the
// application's reopen and of a second launch.
//
// Threads: the main thread runs the event loop, the set-up step, every window, tray, shortcut and
// run-event callback, the six synchronous commands and check_update's start; the asynchronous
// runtime's workers run set_settings, install_update, the update checks (on one worker at a time,
// whatever their triggers) and the single-instance listener with on_second_instance; the
// notifier thread sleeps until its next work, from the set-up step until the program ends; the
// configuration thread runs once at start. AppState's lock rules (lib/state.hpp) bind all of
// them.
#pragma once

#include "framework/app.hpp"
#include "lib/command_line.hpp"

#include <functional>
#include <string>
#include <vector>

namespace ct {

namespace run {
// Adjusts the built-in context before the application is built; the program passes none.
using ContextAdjuster = std::function<void(fw::Context&)>;

// The start up to the event loop: the builder with its plugins, commands and set-up step, the
// context built on its 8 MiB thread (lib/context.hpp), and the application built on `backend`.
// Fatal: "unable to create thread with 8MiB stack: ...". A build that fails is the caller's to
// report. `request` is this launch's option (see run).
fw::Result<fw::Application> build(fw::BackendFactory backend, const ContextAdjuster& adjust = {},
                                  LaunchRequest request = LaunchRequest::Plain);

// The program: builds the application on `backend`, runs its event loop and ends the process
// with the loop's exit code; never returns. Fatal: "error while building Corvel Tavrin: ...".
// `request` is this launch's option: when the program runs already, the launch hands it over
// while the application is built and ends there; otherwise --settings reveals the panel once
// the set-up step is done, --quit ends at once with status 0 (nothing runs to be quit), and
// --toggle starts as a plain launch does.
[[noreturn]] void run(fw::BackendFactory backend, LaunchRequest request = LaunchRequest::Plain);
} // namespace run

// The application builder with the plugins in their order (single instance, updater, window
// state without the panel), the nine commands and the set-up step, followed by what the first
// launch's option asks for.
fw::AppBuilder app_builder(LaunchRequest request = LaunchRequest::Plain);

// The set-up step, once on the main thread when the application is ready: loads the settings,
// stores AppState, builds the panel (shown on the first run only) and the Tavrin window (when a
// locale is saved), the tray, the shortcuts and the notifier thread. Fails when the
// configuration folder cannot be resolved or a window cannot be built.
fw::Status setup_app(fw::App& app);

// A reopen of the running application reveals the Tavrin window (or the panel); every other
// event is left alone and no exit request is prevented.
void on_run_event(const fw::App& app, const fw::RunEvent& event);

// A later launch of the program, acted on the main thread by its option (its folder is ignored):
// none reveals the Tavrin window (or the panel), and the panel as well while there is no tray
// to reach it from; --settings reveals the panel; --toggle shows or hides the Tavrin window;
// --quit ends the program as the tray's "quit" does. Anything else does nothing: the launch
// itself answers --help and --version and refuses what it does not know.
void on_second_instance(const fw::App& app, const std::vector<std::string>& args,
                        const std::string& cwd);

} // namespace ct
