// The shell's one shared state record, kept in the application's managed state, and the one
// place that reaches it (app_state, try_app_state).
//
// Lock rules, binding on every line that touches it:
// 1. Each field has a lock of its own (the settings model's and the notifier's live inside them).
//    A lock is held only to copy a value out or put one in, and is released before any window,
//    web-view, tray, menu, notification, plugin, event or file operation and before another lock
//    is taken.
// 2. The settings model's save lock is held while it takes the model's own lock
// (lib/settings_model.hpp).
// 3. Tray item handles are copied under the tray lock; their texts and check marks are changed
//    after it is released (a change from a worker waits for the main thread, whose tray and
//    shortcut handlers take the tray lock themselves).
// A fatal error ends the process, so no lock is ever left behind by a failed holder.
#pragma once

#include "framework/app.hpp"
#include "framework/plugins/updater/updater.hpp"
#include "framework/services.hpp"
#include "lib/settings_model.hpp"
#include "lib/update_checks.hpp"
#include "notifier/store.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ct {

// A value behind a mutex of its own. Readers take a copy; writers put a whole value in.
template <class T> class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Runs f on the value under the lock: for a read of one part, or a change made in place.
    // f must not take another lock of AppState (but the documented nestings) nor call out.
    template <class F> decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }
    template <class F> decltype(auto) with(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

// The tray icon and the handles of its labelled items, kept once the tray is built (the
// separators are not kept).
struct Tray {
    fw::TrayIcon icon; // id "main"
    fw::MenuItem show;
    fw::MenuItem top;   // check item: always on top
    fw::MenuItem click; // check item: click-through
    fw::MenuItem settings;
    fw::MenuItem site;
    fw::MenuItem update;
    fw::MenuItem quit;
};

struct AppState {
    AppState(Settings loaded, std::filesystem::path settings_file)
        : settings(std::move(loaded), std::move(settings_file)) {}

    SettingsModel settings; // the record, the live click-through state, the language hint
    Notifier notifier;      // the pending reminder notes
    Guarded<std::vector<std::string>> shortcut_errors; // "{id}: {error}" per failed shortcut
    Guarded<std::optional<fw::UpdateRecord>> pending_update;
    Guarded<UpdateChecks> update_checks; // the check that runs and who waits for it
    Guarded<std::optional<Tray>> tray;
};

// The record of a running shell; it exists from the set-up step's first steps on.
AppState& app_state(const fw::App& app);

// The record, or null before the set-up step has stored it (a second launch heard while the
// application is still being built).
const AppState* try_app_state(const fw::App& app);

// Keeps a found update as the pending one, replacing any before it; true when its version is not
// the pending one's (two checks that find the same version at once count it as new once).
bool remember_update(const fw::App& app, fw::UpdateRecord record);

// The pending update: the one the last check that found one found; none until then.
std::optional<fw::UpdateRecord> pending_update(const fw::App& app);

// The pending update's version, none while no update is pending.
std::optional<std::string> pending_version(const fw::App& app);

} // namespace ct
