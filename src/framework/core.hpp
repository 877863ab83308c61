// The framework's core behind App, Window and the service handles. Internal: included by the
// framework's own sources and backends' base class, never by the program.
#pragma once

#include "framework/app.hpp"
#include "framework/backend.hpp"
#include "framework/main_thread.hpp"
#include "framework/runtime.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace fw::detail {

// Must be owned by a std::shared_ptr: app(), emit, exit and the window handles all call
// shared_from_this, which throws std::bad_weak_ptr otherwise.
class Core : public std::enable_shared_from_this<Core> {
public:
    Core(Context context, std::unique_ptr<Backend> backend,
         std::vector<std::unique_ptr<Plugin>> plugins, InvokeHandler invoke_handler, SetupFn setup,
         std::size_t runtime_threads);
    ~Core();

    // Each handle shares ownership of the core, so the core lives while any App, Window or queued
    // task holds it.
    App app() { return App(shared_from_this()); }
    const Context& context() const { return context_; }
    MainThread& main() { return *main_; }
    Runtime& runtime() { return runtime_; }
    // Forwarded to the backend on every call; nothing is cached here.
    Clock& clock() { return backend_->clock_impl(); }
    std::vector<Plugin*> plugins() const;

    // --- life cycle ---
    Status init_plugins();
    Status start(RunEventHandler on_run_event);
    int run(RunEventHandler on_run_event);
    void shutdown();
    void exit(int code);
    Status restart(std::optional<std::filesystem::path> executable);

    // --- managed state ---
    bool manage(std::type_index type, std::shared_ptr<void> value);
    void* state(std::type_index type, bool required);

    // --- windows ---
    Result<Window> create_window(WindowOptions options);
    std::optional<Window> get_window(std::string_view label);
    // Runs fn with the window's native side on the main thread.
    Status window_op(const std::string& label, const std::function<Status(NativeWindow&)>& fn);
    // Like window_op, but returns a value computed on the main thread.
    template <class T>
    Result<T> window_query(const std::string& label,
                           const std::function<Result<T>(NativeWindow&)>& fn) {
        // Written in the header because it is a template over the result type.
        return marshal<Result<T>>([&]() -> Result<T> {
            NativeWindow* native = find_native(label);
            if (!native)
                return err(window_not_found_error);
            return fn(*native);
        });
    }
    Status add_window_event_hook(const std::string& label, WindowEventHook hook);

    // --- events and the bridge ---
    void emit(std::optional<std::string> target, std::string event, nlohmann::json payload);
    void invoke(const CallSource& source, std::string command, Payload payload, ReplyFn reply);

    // --- services ---
    Status notify(const std::string& title, const std::string& body);
    Status open_url(const std::string& url);
    Status register_shortcut(const Accelerator& accelerator, ShortcutHandler handler);
    Status unregister_shortcut(const Accelerator& accelerator);
    bool is_shortcut_registered(const Accelerator& accelerator);
    Result<MenuItem> create_menu_item(MenuItemSpec spec);
    Status set_menu_item_text(std::uint64_t key, const std::string& label);
    Status set_menu_item_checked(std::uint64_t key, bool checked);
    Result<TrayIcon> create_tray_icon(TrayIconOptions options);

    // --- native events (main thread unless noted) ---
    bool navigation_requested(const std::string& label, const NavigationRequest& request);
    NewWindowResponse new_window_requested(const std::string& label,
                                           const NewWindowRequest& request);
    void page_load(const std::string& label, const PageLoadEvent& event);
    bool close_requested(const std::string& label);
    void window_destroyed(const std::string& label);
    void shortcut_event(const Accelerator& accelerator, ShortcutState state);
    void tray_menu_event(const std::string& icon_id, const std::string& item_id);
    void tray_icon_event(const std::string& icon_id, const TrayIconEvent& event);
    void reopen(bool has_visible_windows);
    void second_launch(const std::vector<std::string>& args, const std::string& cwd); // any thread
    void exit_requested(int code);

private:
    struct WindowEntry {
        std::unique_ptr<NativeWindow> native;
        NavigationHook on_navigation;
        NewWindowHook on_new_window;
        PageLoadHook on_page_load;
        std::vector<WindowEventHook> event_hooks;
    };
    // A registration made by a page: the webview it lives in, the event name and the page's own
    // handler id, which goes back with each delivery.
    struct Listener {
        std::string webview;
        std::string event;
        std::uint32_t handler;
    };
    // Both handlers are optional; a missing one makes the matching tray event a no-op.
    struct TrayHandlers {
        std::function<void(const MenuEvent&)> on_menu;
        std::function<void(const TrayIconEvent&)> on_icon_event;
    };

    // The one place where a call is handed to the main thread (at once when already there).
    template <class R, class F> R marshal(F&& f) {
        // After shutdown the main thread is never touched, and the caller gets loop_stopped_error.
        if (shut_down_)
            return R(err(loop_stopped_error));
        // An optional because R need not be default-constructible. The lambda captures out by
        // reference, so this relies on main_->call having run it whenever it returns success.
        std::optional<R> out;
        Status status = main_->call([&] { out.emplace(f()); });
        if (!status)
            return R(err(status.error()));
        return std::move(*out);
    }

    NativeWindow* find_native(std::string_view label);
    void deliver(const std::optional<std::string>& target, const std::string& event,
                 const nlohmann::json& payload);
    void drop_listeners(const std::string& webview);
    void run_event(const RunEvent& event);
    Status exit_sequence(int code, const std::optional<std::filesystem::path>& restart_with);
    void core_command(Invoke& invoke);

    // The declaration order matters: the constructor reads backend_ to initialise main_, so
    // backend_ must stay above main_.
    Context context_;
    // Resolved at start: once an update has replaced the file, /proc/self/exe names it
    // "... (deleted)" and can no longer be executed.
    std::optional<std::filesystem::path> executable_;
    std::unique_ptr<Backend> backend_;
    std::shared_ptr<MainThread> main_;
    Runtime runtime_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    InvokeHandler invoke_handler_;
    SetupFn setup_;
    RunEventHandler run_handler_;
    // Atomic because emit, exit and marshal read it from any thread while shutdown sets it.
    std::atomic<bool> shut_down_{false};
    // A plain bool: only exit_sequence reads and writes it, on the main thread.
    bool exiting_ = false;

    // Guards state_ only; manage and state may be called from any thread.
    mutable std::mutex state_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state_;

    // Guards windows_, which the native event handlers read while calls from other threads insert
    // into it.
    mutable std::mutex windows_mutex_;
    std::map<std::string, WindowEntry, std::less<>> windows_;

    // Main thread only.
    std::map<std::uint32_t, Listener> listeners_;
    std::uint32_t next_listener_ = 1;
    std::vector<std::pair<Accelerator, ShortcutHandler>> shortcuts_;
    std::map<std::uint64_t, MenuItemKind> menu_items_;
    // Starts at 1 and only grows, so a key identifies one menu item for the core's whole life.
    std::uint64_t next_menu_item_ = 1;
    // Keyed by the program's icon id; a transparent comparator lets lookups use string views.
    std::map<std::string, TrayHandlers, std::less<>> tray_icons_;
};

} // namespace fw::detail
