// The contract between the framework and a backend (headless, gtk). Only backends and the
// framework's core include this header; the program uses framework/app.hpp. Beside it in this
// folder: the main-thread queue that a backend's event loop runs (main_thread.hpp) and the page
// bridge's wire format that a backend carries between its web views and the host
// (page_messages.hpp).
//
// A backend is built by its factory when the application is built (BackendFactory), on the main
// thread, and is handed the application's side of the contract, a BackendHost, which it keeps
// for its whole life. The framework calls every method of the backend and of its windows and
// services on the main thread only, after it has handed the call over from whatever thread made
// it. The backend reports what the person or the system did through the host, on the main thread
// (unless a method says otherwise). The application destroys the backend on the main thread,
// after every native window.
#pragma once

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/assets.hpp"
#include "framework/backend/main_thread.hpp"
#include "framework/clock.hpp"
#include "framework/services.hpp"
#include "framework/window.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// The attributes a backend builds a window from (the hooks stay with the framework).
struct WindowSpec {
    std::string label;
    std::string url; // absolute; local pages are already under the local page origin
    std::string title;
    Size inner_size;
    std::optional<Size> min_inner_size;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool visible = true;
    bool light_page = false;
    bool renew_page_when_hidden = false;
};

// Where a call from a page comes from; url is the calling page's real URL as the engine knows it
// (never a value the page supplies).
struct CallSource {
    std::string window;
    std::string webview;
    std::string url;
};

// What one native window reports, each under the window's label.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    // A navigation of the page or of a frame.
    virtual NavigationDecision navigation_requested(const std::string& label,
                                                    const NavigationRequest& request) = 0;
    virtual NewWindowDecision new_window_requested(const std::string& label,
                                                   const NewWindowRequest& request) = 0;
    // The page or a frame started a download, which the backend cancels before anything is
    // written, whatever this says.
    virtual void download_requested(const std::string& label, const NavigationRequest& request) = 0;
    virtual void page_load(const std::string& label, const PageLoadEvent& event) = 0;
    // The page could not be loaded; the answer is the document to show in its place (none: the
    // engine's own). The backend then loads the page again as WindowOptions::on_load_failed says.
    virtual std::optional<std::string> load_failed(const std::string& label,
                                                   const PageLoadFailure& failure) = 0;
    // The person asked to close the window; Close: the backend goes on and closes it.
    virtual CloseDecision close_requested(const std::string& label) = 0;
    // The native window is gone. The framework drops its NativeWindow on a later turn of the loop.
    virtual void window_destroyed(const std::string& label) = 0;
    // A call from a page as the page script's message text (framework/backend/page_messages.hpp);
    // the reply, called on the main thread, takes the page's reply text.
    virtual void page_message(const CallSource& source, std::string_view text,
                              std::function<void(const std::string&)> reply) = 0;
};

// The application as a backend sees it.
class BackendHost : public WindowEvents {
public:
    // The queue of work handed to the main thread, which the backend's event loop runs.
    virtual std::shared_ptr<MainThread> main_thread() = 0;
    virtual const Context& context() const = 0;
    // Answers a request of the local page origin. Thread-safe (the asset table is immutable).
    virtual Result<AssetResponse> serve_local(std::string_view url) const = 0;
    // The application was activated again while running.
    virtual void reopen(bool has_visible_windows) = 0;
    // A later launch handed over its arguments (any thread).
    virtual void second_launch(const std::vector<std::string>& args, const std::string& cwd) = 0;
    // The system asks the application to end.
    virtual void exit_requested(int code) = 0;
};

// One native window with its web view.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;

    virtual Status show_impl() = 0;
    virtual Status hide_impl() = 0;
    virtual Status focus_impl() = 0;
    virtual Status unminimize_impl() = 0;
    virtual Status navigate_impl(const std::string& url) = 0;
    virtual Status set_title_impl(const std::string& title) = 0;
    virtual Status set_always_on_top_impl(bool on) = 0;
    virtual Status set_ignore_cursor_events_impl(bool ignore) = 0;
    virtual Result<bool> is_visible_impl() = 0;
    virtual Result<bool> is_minimized_impl() = 0;
    // Evaluates the script in the main frame's page; does not wait for it.
    virtual Status eval_impl(const std::string& script) = 0;
    virtual Result<Size> inner_size_impl() = 0;
    virtual Result<Position> outer_position_impl() = 0;
    virtual Status set_inner_size_impl(Size size) = 0;
    virtual Status set_outer_position_impl(Position position) = 0;
};

class NativeNotifications {
public:
    virtual ~NativeNotifications() = default;
    virtual Status show_impl(const std::string& title, const std::string& body) = 0;
};

class NativeOpener {
public:
    virtual ~NativeOpener() = default;
    virtual Status open_url_impl(const std::string& url) = 0;
};

class NativeShortcuts {
public:
    virtual ~NativeShortcuts() = default;
    // Grabs the combination; its presses and releases go to `handler` on the main thread until
    // it is released. Fails with the service's refusal text.
    virtual Status register_impl(const Accelerator& accelerator,
                                 std::function<void(ShortcutState)> handler) = 0;
    virtual Status unregister_impl(const Accelerator& accelerator) = 0;
};

// What a tray icon reports: a menu item's id, or a click on the icon.
struct TrayIconEvents {
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(const TrayClick&)> on_click;
};

class NativeTray {
public:
    virtual ~NativeTray() = default;
    virtual Status create_item_impl(std::uint64_t key, const MenuItemSpec& spec) = 0;
    virtual Status set_item_text_impl(std::uint64_t key, const std::string& label) = 0;
    virtual Status set_item_checked_impl(std::uint64_t key, bool checked) = 0;
    // menu_keys: the keys of the menu's items, top to bottom.
    virtual Status create_icon_impl(const std::string& id, const std::string& tooltip,
                                    const std::optional<RgbaImage>& icon,
                                    const std::vector<std::uint64_t>& menu_keys,
                                    bool menu_on_left_click, TrayIconEvents events) = 0;
};

class Backend {
public:
    explicit Backend(BackendHost& host) : host_(host) {}
    virtual ~Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Enters the event loop and returns the exit code when quit_impl ends it.
    virtual int run_loop_impl() = 0;
    virtual void quit_impl(int code) = 0;
    // Replaces the process with the executable (on success it does not return).
    virtual Status restart_impl(const std::filesystem::path& executable) = 0;
    virtual Result<std::unique_ptr<NativeWindow>> create_window_impl(const WindowSpec& spec) = 0;
    // A service that the desktop does not offer may be null; its operations then fail.
    virtual NativeNotifications* notifications_impl() = 0;
    virtual NativeOpener* opener_impl() = 0;
    virtual NativeShortcuts* shortcuts_impl() = 0;
    virtual NativeTray* tray_impl() = 0;
    // What this desktop allows; asked once, when the application is built.
    virtual DesktopAbilities desktop_impl() const = 0;
    // The clock of this desktop; the application keeps it after the backend is gone.
    virtual std::shared_ptr<Clock> clock_impl() = 0;
    // Writes one line of the debug log.
    virtual void log_debug_impl(std::string_view text) = 0;

protected:
    BackendHost& host() const { return host_; }

private:
    BackendHost& host_;
};

} // namespace fw
