// The contract between the framework and a backend (headless, gtk). Only backends include this
// header; the program uses framework/app.hpp.
//
// The framework calls every *_impl method on the main thread only, after it has handed the call
// over from whatever thread made it. Backends report what the person or the system did through
// the Backend's event methods, on the main thread (unless a method says otherwise).
#pragma once

#include "framework/app.hpp"
#include "framework/assets.hpp"
#include "framework/bridge.hpp"
#include "framework/clock.hpp"
#include "framework/main_thread.hpp"
#include "framework/plugins.hpp"
#include "framework/result.hpp"
#include "framework/window.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// The attributes a backend builds a window from (the hooks stay with the framework).
struct WindowSpec {
    std::string label;
    std::string url; // absolute; local pages are already "tavrin-app://panel.invalid/..."
    std::string title;
    Size inner_size;
    std::optional<Size> min_inner_size;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool visible = true;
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
    // Fails with the service's refusal text. Presses go to Backend::shortcut_event.
    virtual Status register_impl(const Accelerator& accelerator) = 0;
    virtual Status unregister_impl(const Accelerator& accelerator) = 0;
};

class NativeTray {
public:
    virtual ~NativeTray() = default;
    virtual Status create_item_impl(std::uint64_t key, const MenuItemSpec& spec) = 0;
    virtual Status set_item_text_impl(std::uint64_t key, const std::string& label) = 0;
    virtual Status set_item_checked_impl(std::uint64_t key, bool checked) = 0;
    // menu_keys: the keys of the menu's items, top to bottom. Menu events go to
    // Backend::tray_menu_event, icon events to Backend::tray_icon_event.
    virtual Status create_icon_impl(const std::string& id, const std::string& tooltip,
                                    const std::optional<RgbaImage>& icon,
                                    const std::vector<std::uint64_t>& menu_keys,
                                    bool menu_on_left_click) = 0;
};

// Where a call from a page comes from; url is the calling page's real URL as the engine knows it
// (never a value the page supplies).
struct CallSource {
    std::string window;
    std::string webview;
    std::string url;
};

class Backend {
public:
    Backend();
    virtual ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    MainThread& main_thread() { return *main_; }
    const std::shared_ptr<MainThread>& main_thread_ptr() const { return main_; }

    // --- events from the backend into the framework (main thread) ---

    // A navigation of the page or of a frame; true: load it.
    bool navigation_requested(const std::string& label, const NavigationRequest& request);
    NewWindowResponse new_window_requested(const std::string& label,
                                           const NewWindowRequest& request);
    void page_load(const std::string& label, const PageLoadEvent& event);
    // The person asked to close the window; true when a hook prevented the close (keep the
    // window), false when the backend goes on and closes it.
    bool close_requested(const std::string& label);
    // The native window is gone. The framework drops its NativeWindow on a later turn of the loop.
    void window_destroyed(const std::string& label);
    // A call from a page, already decoded. The reply function runs on the main thread.
    void invoke(const CallSource& source, std::string command, Payload payload, ReplyFn reply);
    // A call from a page as the page script's message text; the reply is the page's reply text.
    void page_message(const CallSource& source, std::string_view text,
                      std::function<void(const std::string&)> reply);
    // Answers a request of the local page origin. Thread-safe (the asset table is immutable).
    Result<AssetResponse> serve_local(std::string_view url) const;
    void shortcut_event(const Accelerator& accelerator, ShortcutState state);
    void tray_menu_event(const std::string& icon_id, const std::string& item_id);
    void tray_icon_event(const std::string& icon_id, const TrayIconEvent& event);
    void reopen(bool has_visible_windows);
    // A later launch handed over its arguments (any thread).
    void second_launch(const std::vector<std::string>& args, const std::string& cwd);
    // The system asks the application to end.
    void exit_requested(int code);

    // The framework's handle, once the application is built.
    std::optional<App> app() const;

protected:
    friend class detail::Core;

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
    virtual Clock& clock_impl() = 0;

private:
    std::shared_ptr<MainThread> main_;
    detail::Core* core_ = nullptr; // set while the application exists
};

} // namespace fw
