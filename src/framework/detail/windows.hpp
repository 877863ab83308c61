// The windows of an application: each window's native side and its hooks, by label.
#pragma once

#include "base/result.hpp"
#include "framework/backend/backend.hpp"
#include "framework/window.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::detail {

class Core;

class WindowRegistry {
public:
    WindowRegistry(Core& core, MainThread& main) : core_(core), main_(main) {}

    // Builds the window on the main thread, then runs the plugins' window_created hooks.
    Result<Window> create(WindowOptions options);
    std::optional<Window> get(std::string_view label);

    // Runs fn with the window's native side on the main thread and waits for its result.
    template <class T>
    Result<T> with_native(const std::string& label,
                          const std::function<Result<T>(NativeWindow&)>& fn) {
        return with_entry<T>(label, [&](Entry& entry) { return fn(*entry.native); });
    }
    Status add_close_handler(const std::string& label, CloseRequestHandler handler);
    Status add_destroyed_handler(const std::string& label, DestroyedHandler handler);

    // The native side of a window, on the main thread; null when there is none.
    NativeWindow* native(std::string_view label);

    // --- what the backend reports (main thread) ---
    NavigationDecision navigation_requested(const std::string& label,
                                            const NavigationRequest& request);
    NewWindowDecision new_window_requested(const std::string& label,
                                           const NewWindowRequest& request);
    void download_requested(const std::string& label, const NavigationRequest& request);
    void page_load(const std::string& label, const PageLoadEvent& event);
    std::optional<std::string> load_failed(const std::string& label,
                                           const PageLoadFailure& failure);
    CloseDecision close_requested(const std::string& label);
    void destroyed(const std::string& label);

    // Drops every window with its hooks (at shutdown, main thread, before the backend goes).
    void clear();

private:
    struct Entry {
        std::unique_ptr<NativeWindow> native;
        NavigationHandler on_navigation;
        NewWindowHandler on_new_window;
        DownloadHandler on_download;
        PageLoadHandler on_page_load;
        LoadFailedHandler on_load_failed;
        std::vector<CloseRequestHandler> on_close_requested;
        std::vector<DestroyedHandler> on_destroyed;
    };

    // Runs fn with the window's entry on the main thread; fails when the window is gone.
    template <class T>
    Result<T> with_entry(const std::string& label, const std::function<Result<T>(Entry&)>& fn) {
        return call_with_result([this](const std::function<void()>& f) { return main_.call(f); },
                                [&]() -> Result<T> {
                                    auto it = windows_.find(label);
                                    if (it == windows_.end())
                                        return err(std::string(window_not_found_error));
                                    return fn(it->second);
                                });
    }
    // The entry of a window, on the main thread; null when there is none.
    Entry* find(std::string_view label);
    Window handle(const std::string& label);

    Core& core_;
    MainThread& main_;
    // Changed on the main thread only, under the mutex, which lets other threads look labels up.
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> windows_;
};

} // namespace fw::detail
