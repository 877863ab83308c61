// The shell's one shared state record, kept in the application's managed state.
//
// Lock rules, binding on every line that touches it:
// 1. Each field but `settings_path` (which never changes) has a mutex of its own; the
//    notifier's lives inside the Notifier. A lock is held only to copy a value out or put one
//    in, and is released before any window, web-view, tray, menu, notification, plugin, event
//    or file operation and before another lock is taken.
// 2. Two nestings exist, always in this order: `locale()` holds the settings lock while it takes
//    the locale-hint lock; `persist` holds its save lock while it takes the settings lock.
// 3. Tray item handles are copied under the tray lock; their texts and check marks are changed
//    after it is released (a change from a worker waits for the main thread, whose tray and
//    shortcut handlers take the tray lock themselves).
// A fatal error ends the process, so no lock is ever left behind by a failed holder.
#pragma once

#include "framework/app.hpp"
#include "framework/plugins/updater/updater.hpp"
#include "lib/settings.hpp"
#include "lib/tray.hpp"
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

struct AppState {
    AppState(Settings loaded, std::filesystem::path path)
        : settings(std::move(loaded)), settings_path(std::move(path)) {}

    Guarded<Settings> settings;
    const std::filesystem::path settings_path;
    Guarded<std::optional<std::string>> locale_hint;
    Guarded<bool> click_through{false}; // whether the Tavrin window lets clicks pass now
    Notifier notifier;
    Guarded<std::vector<std::string>> shortcut_errors; // "{id}: {error}" per failed shortcut
    Guarded<std::optional<fw::UpdateRecord>> pending_update;
    Guarded<std::optional<Tray>> tray;

    // The locale the shell speaks: the stored one, else the panel's hint, else "en".
    std::string locale() const;
};

// Saves the current settings to the settings file; two saves never overlap and the file ends
// with the newest copy. Errors are dropped.
void persist(const fw::App& app);

} // namespace ct
