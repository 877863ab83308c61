// The headless backend: an in-process, deterministic backend for tests. The test's thread, which
// builds the application, is the main thread; the test drives the loop (run_pending, step,
// run_until_idle, run_until), reads the state of every window, the tray, shortcuts,
// notifications and opened URLs, makes any operation fail on demand, and fires what a person or
// the system would do. Its clock is a ManualClock.
//
// Everything here is for the main thread.
// Nothing happens on its own: navigate() records the URL but fires no hooks and no page load;
// exit and restart are recorded and the loop keeps running, so tests can look at the state.
#pragma once

#include "framework/backend/backend.hpp"
#include "framework/backend/page_messages.hpp"
#include "framework/clock.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fw::headless {

class HeadlessWindow;
class HeadlessServices;

struct WindowState {
    std::string label;
    std::string url;
    std::string title;
    Size inner_size;
    std::optional<Size> min_inner_size;
    Position outer_position;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool visible = false;
    bool light_page = false;
    bool renew_page_when_hidden = false;
    bool minimized = false;
    bool focused = false;
    bool ignore_cursor_events = false;
    std::vector<std::string> scripts; // evaluated scripts, oldest first
};

struct TrayItemState {
    std::uint64_t key = 0;
    MenuItemKind kind = MenuItemKind::Plain;
    std::string id;
    std::string label;
    bool checked = false;
    bool enabled = true;
};

struct TrayIconState {
    std::string id;
    std::string tooltip;
    std::optional<RgbaImage> icon;
    std::vector<std::uint64_t> menu; // item keys, top to bottom
    bool menu_on_left_click = true;
};

struct ShownNotification {
    std::string title;
    std::string body;
    bool operator==(const ShownNotification&) const = default;
};

// A call fired through the bridge; filled in when the framework answers.
struct CallRecord {
    std::optional<Result<nlohmann::json>> reply;
    bool answered() const { return reply.has_value(); }
};

class HeadlessBackend final : public Backend {
public:
    explicit HeadlessBackend(BackendHost& host);
    ~HeadlessBackend() override;

    // Builds a headless backend for an application and tells where it is (when `built` is given).
    // `desktop`: what the desktop it stands for allows (all of it by default).
    static BackendFactory factory(HeadlessBackend** built = nullptr, DesktopAbilities desktop = {});

    MainThread& main_thread() { return *host().main_thread(); }
    ManualClock& manual_clock() { return *clock_; }

    // --- the loop ---
    std::size_t run_pending();
    bool step();
    std::size_t run_until_idle();
    // Runs queued work, waiting for more, until done() holds; false on timeout.
    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // --- failure injection ---
    // Operation names: create_window, show, hide, focus, unminimize, navigate, set_title,
    // set_always_on_top, set_ignore_cursor_events, is_visible, is_minimized, eval, inner_size,
    // outer_position, set_inner_size, set_outer_position, notify, open_url, register_shortcut,
    // unregister_shortcut, create_menu_item, set_item_text, set_item_checked, create_tray_icon,
    // restart. An unknown name aborts the test program.
    void fail_next(const std::string& op, std::string message = {});
    void set_failing(const std::string& op, bool failing, std::string message = {});
    // Services the desktop does not offer (notifications, opener, shortcuts, tray).
    void set_unavailable(const std::string& service, bool unavailable);

    // --- state ---
    std::optional<WindowState> window(const std::string& label) const;
    std::vector<EventDelivery> deliveries(const std::string& label) const;
    const std::vector<ShownNotification>& notifications() const { return notifications_; }
    const std::vector<std::string>& opened_urls() const { return opened_urls_; }
    const std::vector<std::string>& debug_log() const { return debug_log_; }
    std::vector<Accelerator> registered_shortcuts() const;
    std::optional<TrayIconState> tray_icon(const std::string& id) const;
    std::optional<TrayItemState> tray_item(const std::string& id) const;
    std::optional<int> exit_code() const { return exit_code_; }
    std::optional<std::filesystem::path> restarted_with() const { return restarted_with_; }

    // --- what a person or the system does ---
    // True when the window closed (no hook prevented it).
    bool fire_close_requested(const std::string& label);
    // A navigation or a request for a new window as the engine reports it: the address, which
    // frame it is for and whether the person's click or key press started it.
    NavigationDecision fire_navigation(const std::string& label, NavigationRequest request);
    NewWindowDecision fire_new_window(const std::string& label, NewWindowRequest request);
    // The page started a download: the address, with the navigation that asked for it. Like the
    // real backends, this one saves nothing.
    void fire_download(const std::string& label, NavigationRequest request);
    // Sets the window's URL when one is given, then calls the page-load hook.
    void fire_page_load(const std::string& label, PageLoadKind kind, const std::string& url = {});
    // The window's page could not be loaded; returns the document its hook answered.
    std::optional<std::string> fire_load_failed(const std::string& label, const std::string& error);
    // The person minimizes the window or restores it.
    void set_minimized(const std::string& label, bool minimized);
    void fire_tray_menu(const std::string& icon_id, const std::string& item_id);
    void fire_tray_click(const std::string& icon_id, TrayClick click);
    void fire_shortcut(const Accelerator& accelerator, ShortcutState state);
    void fire_reopen(bool has_visible_windows);
    // A later launch handed over by the system; the program hears of it on a runtime worker.
    void fire_second_launch(const std::vector<std::string>& args, const std::string& cwd);
    void fire_exit_request(int code);

    // A web view's request of the local page origin.
    Result<AssetResponse> serve_local(std::string_view url) const {
        return host().serve_local(url);
    }
    // A page's message text through the bridge; the reply text comes on the main thread.
    void page_message(const CallSource& source, std::string_view text,
                      std::function<void(const std::string&)> reply);
    // A page's call through the bridge, sent as the page script sends it. fire_call returns at
    // once (the answer may come later); call also runs the loop until the answer is there (an
    // error when none comes in time).
    std::shared_ptr<CallRecord> fire_call(const CallSource& source, std::string command,
                                          Payload payload = {});
    Result<nlohmann::json> call(const CallSource& source, std::string command, Payload payload = {},
                                std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // A call from the page currently loaded in a window (window and web view = label, URL = the
    // window's URL).
    Result<nlohmann::json> call_from(const std::string& label, std::string command,
                                     Payload payload = {});

    // Used by the headless windows and services.
    Status take_failure(const std::string& op);
    void focus_only(const std::string& label);

    // --- the backend contract ---
    int run_loop_impl() override;
    void quit_impl(int code) override;
    Status restart_impl(const std::filesystem::path& executable) override;
    Result<std::unique_ptr<NativeWindow>> create_window_impl(const WindowSpec& spec) override;
    NativeNotifications* notifications_impl() override;
    NativeOpener* opener_impl() override;
    NativeShortcuts* shortcuts_impl() override;
    NativeTray* tray_impl() override;
    DesktopAbilities desktop_impl() const override { return desktop_; }
    std::shared_ptr<Clock> clock_impl() override { return clock_; }
    void log_debug_impl(std::string_view text) override { debug_log_.emplace_back(text); }

private:
    friend class HeadlessWindow;
    friend class HeadlessServices;

    struct Failure {
        bool always = false;
        std::size_t next = 0;
        std::string message;
    };

    std::shared_ptr<ManualClock> clock_;
    DesktopAbilities desktop_;
    std::map<std::string, Failure> failures_;
    std::set<std::string> unavailable_;
    std::map<std::string, WindowState> windows_;
    std::vector<ShownNotification> notifications_;
    std::vector<std::string> opened_urls_;
    std::vector<std::string> debug_log_;
    std::vector<std::pair<Accelerator, std::function<void(ShortcutState)>>> shortcuts_;
    std::map<std::uint64_t, TrayItemState> tray_items_;
    std::map<std::string, TrayIconState> tray_icons_;
    std::map<std::string, TrayIconEvents> tray_events_;
    std::optional<int> exit_code_;
    std::optional<std::filesystem::path> restarted_with_;
    std::unique_ptr<HeadlessServices> services_;
};

} // namespace fw::headless
