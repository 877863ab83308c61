/*
 * Implements the core behind App and the service handles: it owns the backend, the main-thread
 * dispatcher, the worker runtime, the plugins and the tables of windows, listeners, shortcuts,
 * menu items and tray icons. Calls from any thread that touch native objects go through marshal,
 * which runs them on the main thread. Native events reported by the backend copy the matching hook
 * out under windows_mutex_ and run it unlocked, so a hook may call back into the core. The life
 * cycle runs construction, init_plugins, start or run, then exit_sequence and shutdown; after
 * shutdown, marshal and emit refuse all work.
 */
#include "framework/core.hpp"

#include "framework/events.hpp"
#include "framework/local_origin.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace fw::detail {

// The initializer list reads backend_ to get main_, which only works because backend_ is declared
// before main_ in the class, so it has already been moved in by then.
Core::Core(Context context, std::unique_ptr<Backend> backend,
           std::vector<std::unique_ptr<Plugin>> plugins, InvokeHandler invoke_handler,
           SetupFn setup, std::size_t runtime_threads)
    : context_(std::move(context)), backend_(std::move(backend)),
      main_(backend_->main_thread_ptr()), runtime_(runtime_threads), plugins_(std::move(plugins)),
      invoke_handler_(std::move(invoke_handler)), setup_(std::move(setup)) {
    // Gives the backend a raw back-pointer through which it reports native events; the destructor
    // clears it again.
    backend_->core_ = this;
}

// shutdown is a no-op when it has already run, so destroying an already shut-down core only clears
// the back-pointer.
Core::~Core() {
    shutdown();
    // Cleared so the backend cannot reach a core that is being destroyed.
    backend_->core_ = nullptr;
}

// Non-owning pointers, valid only while the core keeps plugins_.
std::vector<Plugin*> Core::plugins() const {
    std::vector<Plugin*> out;
    for (const auto& p : plugins_)
        out.push_back(p.get());
    return out;
}

// --- life cycle ---

Status Core::init_plugins() {
    App handle = app();
    // Stops at the first failure, so later plugins are never initialised; the error reads "plugin
    // <name>: <reason>".
    for (const auto& plugin : plugins_) {
        Status status = plugin->init(handle);
        if (!status)
            return err("plugin " + std::string(plugin->name()) + ": " + status.error());
    }
    return {};
}

Status Core::start(RunEventHandler on_run_event) {
    // Refused off the main thread because setup and the Ready handler run synchronously here, on
    // the caller's thread.
    if (!main_->is_current())
        return err("the application must be started on the main thread");
    if (shut_down_)
        return err(loop_stopped_error);
    // Stored before setup runs so that the Ready event below reaches it; a failing setup returns
    // before Ready is sent.
    run_handler_ = std::move(on_run_event);
    if (setup_) {
        App handle = app();
        Status status = setup_(handle);
        if (!status)
            return err("Failed to setup app: error encountered during setup hook: " +
                       status.error());
    }
    run_event(RunEvent{RunEventKind::Ready});
    return {};
}

int Core::run(RunEventHandler on_run_event) {
    // A failed start is not returned to the caller: the message goes to stderr and the process
    // aborts. On success the result is the backend loop's exit code.
    Status status = start(std::move(on_run_event));
    if (!status) {
        std::fprintf(stderr, "%s\n", status.error().c_str());
        std::fflush(stderr);
        std::abort();
    }
    return backend_->run_loop_impl();
}

void Core::shutdown() {
    // exchange lets exactly one caller, the first, go on; every later or concurrent call returns
    // at once.
    if (shut_down_.exchange(true))
        return;
    // Release every thread that waits on the main thread, then let the workers finish.
    main_->stop();
    runtime_.shutdown();
    // Hooks and handlers often hold App handles; dropping them breaks those cycles. Managed
    // state and plugins stay until the last handle goes, since detached threads may still use
    // them.
    std::map<std::string, WindowEntry, std::less<>> windows;
    {
        // The map is swapped out under the lock and destroyed after it is released, so destructors
        // of hooks that reach back into window lookups do not wait on windows_mutex_ held by this
        // thread.
        std::lock_guard lock(windows_mutex_);
        windows.swap(windows_);
    }
    windows.clear();
    listeners_.clear();
    shortcuts_.clear();
    tray_icons_.clear();
    invoke_handler_ = nullptr;
    setup_ = nullptr;
    run_handler_ = nullptr;
}

void Core::run_event(const RunEvent& event) {
    // Events before start or after shutdown have no handler and are dropped.
    if (run_handler_)
        run_handler_(app(), event);
}

Status Core::exit_sequence(int code, const std::optional<std::filesystem::path>& restart_with) {
    // Guards against re-entry, for example an ExitRequested or Exit handler that asks to exit
    // again.
    if (exiting_)
        return err("the application is already exiting");
    exiting_ = true;
    App handle = app();
    // The order is fixed: ExitRequested, each plugin's exit hook in registration order, Exit, then
    // either a restart or a quit.
    run_event(RunEvent{RunEventKind::ExitRequested, false, code});
    for (const auto& plugin : plugins_)
        plugin->exit(handle);
    run_event(RunEvent{RunEventKind::Exit, false, code});
    if (restart_with) {
        Status status = backend_->restart_impl(*restart_with);
        // A failed restart clears the flag so a later exit or restart can run the whole sequence
        // again.
        if (!status)
            exiting_ = false;
        return status;
    }
    backend_->quit_impl(code);
    return {};
}

// Queued onto the main thread and returns before the sequence runs; its status is discarded. The
// captured shared pointer keeps the core alive until the task runs.
void Core::exit(int code) {
    if (shut_down_)
        return;
    main_->run(
        [self = shared_from_this(), code] { (void)self->exit_sequence(code, std::nullopt); });
}

// Reported by the backend on the main thread, so the sequence runs directly rather than being
// queued.
void Core::exit_requested(int code) {
    (void)exit_sequence(code, std::nullopt);
}

// Without an explicit path, the running executable is read from /proc/self/exe.
Status Core::restart(std::optional<std::filesystem::path> executable) {
    if (!executable) {
        std::array<char, 4096> buffer{};
        // readlink does not write a terminating zero; the string is built from the returned length
        // n, and one byte of the buffer is kept in reserve.
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        if (n <= 0)
            return err("cannot find the running executable");
        executable = std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(n)));
    }
    // The exit sequence runs on the main thread; the result is restart_impl's status, or an error
    // when the sequence is already running or the loop has stopped.
    return marshal<Status>([&] { return exit_sequence(0, executable); });
}

// --- managed state ---

bool Core::manage(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(state_mutex_);
    // emplace never overwrites: a second value for a type already managed is dropped and false is
    // returned, leaving the first in place.
    return state_.emplace(type, std::move(value)).second;
}

// Returns a raw pointer into the shared value, which stays alive as long as state_ holds it;
// shutdown does not clear state_.
void* Core::state(std::type_index type, bool required) {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(type);
    if (it != state_.end())
        return it->second.get();
    // A required state that is missing is fatal: the type's name goes to stderr and the process
    // aborts.
    if (required) {
        std::fprintf(stderr, "state() called for a type that is not managed: %s\n", type.name());
        std::fflush(stderr);
        std::abort();
    }
    return nullptr;
}

// --- windows ---

NativeWindow* Core::find_native(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    // The pointer outlives the lock; callers here use it on the main thread, where
    // window_destroyed removes entries and defers the native object's destruction to a later turn.
    return it == windows_.end() ? nullptr : it->second.native.get();
}

Result<Window> Core::create_window(WindowOptions options) {
    // The whole body runs on the main thread, so the native window is created there and the
    // plugins' window_created hooks run there too.
    return marshal<Result<Window>>([&]() -> Result<Window> {
        if (options.label.empty())
            return err("a window needs a label");
        {
            std::lock_guard lock(windows_mutex_);
            // The lock is released before native creation and taken again to insert.
            if (windows_.contains(options.label))
                return err("a window labelled " + options.label + " already exists");
        }
        WindowSpec spec{options.label,
                        options.url.is_local() ? local_page_url(options.url.value())
                                               : options.url.value(),
                        options.title,
                        options.inner_size,
                        options.min_inner_size,
                        options.resizable,
                        options.decorations,
                        options.transparent,
                        options.always_on_top,
                        options.visible};
        auto native = backend_->create_window_impl(spec);
        if (!native)
            return err(native.error());
        {
            std::lock_guard lock(windows_mutex_);
            // The hooks are stored with the entry so the native event handlers below can find them
            // by label.
            windows_.emplace(options.label, WindowEntry{std::move(*native),
                                                        std::move(options.on_navigation),
                                                        std::move(options.on_new_window),
                                                        std::move(options.on_page_load),
                                                        {}});
        }
        Window window(shared_from_this(), spec.label);
        App handle = app();
        // Plugins are told only after the entry is in the map, so get_window from a hook finds the
        // new window.
        for (const auto& plugin : plugins_)
            plugin->window_created(handle, window);
        return window;
    });
}

// Builds a handle by label without touching the native side; the handle can outlive the window,
// and later operations then fail with window_not_found_error.
std::optional<Window> Core::get_window(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    if (!windows_.contains(label))
        return std::nullopt;
    return Window(shared_from_this(), std::string(label));
}

Status Core::window_op(const std::string& label, const std::function<Status(NativeWindow&)>& fn) {
    // The label is looked up again at run time on the main thread, so a window destroyed in the
    // meantime yields window_not_found_error instead of a dangling object.
    return marshal<Status>([&]() -> Status {
        NativeWindow* native = find_native(label);
        if (!native)
            return err(window_not_found_error);
        return fn(*native);
    });
}

Status Core::add_window_event_hook(const std::string& label, WindowEventHook hook) {
    return marshal<Status>([&]() -> Status {
        std::lock_guard lock(windows_mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end())
            return err(window_not_found_error);
        // Hooks accumulate; all of them run in registration order on CloseRequested and on
        // Destroyed.
        it->second.event_hooks.push_back(std::move(hook));
        return {};
    });
}

bool Core::navigation_requested(const std::string& label, const NavigationRequest& request) {
    NavigationHook hook;
    {
        std::lock_guard lock(windows_mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end())
            return false;
        // The hook is copied so it runs after the lock is released and can itself use the window
        // API.
        hook = it->second.on_navigation;
    }
    // An unknown window denies the navigation (false); a known window without a hook allows it.
    return hook ? hook(request) : true;
}

NewWindowResponse Core::new_window_requested(const std::string& label,
                                             const NewWindowRequest& request) {
    NewWindowHook hook;
    {
        std::lock_guard lock(windows_mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end())
            return NewWindowResponse::Deny;
        hook = it->second.on_new_window;
    }
    // Both an unknown window and a window without a hook deny new windows.
    return hook ? hook(request) : NewWindowResponse::Deny;
}

void Core::page_load(const std::string& label, const PageLoadEvent& event) {
    PageLoadHook hook;
    {
        std::lock_guard lock(windows_mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end())
            return;
        hook = it->second.on_page_load;
    }
    // A new document replaces the old one with its handlers; its own listeners register anew
    // (and may reuse handler ids).
    if (event.kind == PageLoadKind::Started)
        drop_listeners(label);
    if (hook)
        hook(Window(shared_from_this(), label), event);
}

bool Core::close_requested(const std::string& label) {
    std::vector<WindowEventHook> hooks;
    {
        std::lock_guard lock(windows_mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end())
            return false;
        // Copied so hooks run unlocked; each hook sees the same event object, and the result is
        // true when any of them prevented the close. An unknown label never prevents a close.
        hooks = it->second.event_hooks;
    }
    WindowEvent event(WindowEventKind::CloseRequested);
    for (const auto& hook : hooks)
        hook(event);
    return event.close_prevented();
}

void Core::window_destroyed(const std::string& label) {
    std::optional<WindowEntry> entry;
    {
        std::lock_guard lock(windows_mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end())
            return;
        // The entry leaves the map under the lock, so lookups from the Destroyed hooks already
        // fail for this label.
        entry.emplace(std::move(it->second));
        windows_.erase(it);
    }
    drop_listeners(label);
    WindowEvent event(WindowEventKind::Destroyed);
    for (const auto& hook : entry->event_hooks)
        hook(event);
    // The backend may still be inside a callback of this window: let it go on a later turn.
    auto native = std::make_shared<std::unique_ptr<NativeWindow>>(std::move(entry->native));
    main_->post([native] { native->reset(); });
}

// --- events ---

void Core::emit(std::optional<std::string> target, std::string event, nlohmann::json payload) {
    // After shutdown, events are dropped. Delivery always happens on the main thread; a target of
    // nullopt reaches listeners in every webview.
    if (shut_down_)
        return;
    main_->run([self = shared_from_this(), target = std::move(target), event = std::move(event),
                payload = std::move(payload)] { self->deliver(target, event, payload); });
}

void Core::deliver(const std::optional<std::string>& target, const std::string& event,
                   const nlohmann::json& payload) {
    // All deliveries are collected before any script runs, so the loop over listeners_ finishes
    // before any window is touched.
    std::vector<std::pair<std::string, EventDelivery>> deliveries;
    for (const auto& [id, listener] : listeners_) {
        // A listener matches on the exact event name and, when a target is given, on its webview
        // label.
        if (listener.event != event)
            continue;
        if (target && listener.webview != *target)
            continue;
        deliveries.emplace_back(listener.webview,
                                EventDelivery{listener.handler, event, id, payload});
    }
    for (const auto& [webview, delivery] : deliveries)
        if (NativeWindow* native = find_native(webview))
            (void)native->eval_impl(event_delivery_script(delivery)); // failures are ignored
}

void Core::drop_listeners(const std::string& webview) {
    // Removes every listener of that webview, whatever its event.
    std::erase_if(listeners_, [&](const auto& item) { return item.second.webview == webview; });
}

// --- the bridge ---

void Core::invoke(const CallSource& source, std::string command, Payload payload, ReplyFn reply) {
    Responder responder(main_, command, std::move(reply));
    // Whether the caller is a local page is decided from its URL, and the permission table is
    // checked before any handler can see the call.
    CallerInfo caller{source.window, source.webview, source.url, is_local_page_url(source.url)};
    if (Status allowed = check_command(context_.permissions, command, caller); !allowed) {
        responder.reject(allowed.error());
        return;
    }
    Invoke call(shared_from_this(), std::move(caller), std::move(command), std::move(payload),
                responder);
    // Commands with the framework prefix never reach the program's handler.
    if (call.command().starts_with(plugin_prefix)) {
        core_command(call);
        return;
    }
    // The program's handler returns false for a command it does not know; after shutdown it is
    // null, so every non-framework command is then rejected as not found.
    if (!invoke_handler_ || !invoke_handler_(call))
        responder.reject(command_not_found(call.command()));
}

// --- services ---

Status Core::notify(const std::string& title, const std::string& body) {
    return marshal<Status>([&]() -> Status {
        // A backend without a notification service reports an error instead of failing silently.
        NativeNotifications* service = backend_->notifications_impl();
        if (!service)
            return err("desktop notifications are not available");
        return service->show_impl(title, body);
    });
}

Status Core::open_url(const std::string& url) {
    return marshal<Status>([&]() -> Status {
        NativeOpener* service = backend_->opener_impl();
        if (!service)
            return err("no handler for URLs is available");
        return service->open_url_impl(url);
    });
}

Status Core::register_shortcut(const Accelerator& accelerator, ShortcutHandler handler) {
    return marshal<Status>([&]() -> Status {
        NativeShortcuts* service = backend_->shortcuts_impl();
        if (!service)
            return err("global shortcuts are not available");
        // The duplicate check comes before the native registration, and the entry is stored only
        // once the native side succeeds, so shortcuts_ mirrors what is registered natively.
        for (const auto& entry : shortcuts_)
            if (entry.first == accelerator)
                return err("shortcut " + accelerator.to_string() + " is already registered");
        if (Status status = service->register_impl(accelerator); !status)
            return status;
        shortcuts_.emplace_back(accelerator, std::move(handler));
        return {};
    });
}

Status Core::unregister_shortcut(const Accelerator& accelerator) {
    return marshal<Status>([&]() -> Status {
        NativeShortcuts* service = backend_->shortcuts_impl();
        if (!service)
            return err("global shortcuts are not available");
        auto it = std::find_if(shortcuts_.begin(), shortcuts_.end(),
                               [&](const auto& entry) { return entry.first == accelerator; });
        if (it == shortcuts_.end())
            return err("shortcut " + accelerator.to_string() + " is not registered");
        // The local entry is erased only when the native unregister succeeds; on failure both
        // sides keep the shortcut.
        if (Status status = service->unregister_impl(accelerator); !status)
            return status;
        shortcuts_.erase(it);
        return {};
    });
}

bool Core::is_shortcut_registered(const Accelerator& accelerator) {
    auto found = marshal<Result<bool>>([&]() -> Result<bool> {
        for (const auto& entry : shortcuts_)
            if (entry.first == accelerator)
                return true;
        return false;
    });
    // Any failure to reach the main thread, such as after shutdown, reads as not registered.
    return found.ok() && *found;
}

void Core::shortcut_event(const Accelerator& accelerator, ShortcutState state) {
    ShortcutHandler handler;
    // No lock is taken: shortcuts_ is main-thread only. The handler is copied before the call, so
    // it may unregister its own shortcut while running.
    for (const auto& entry : shortcuts_)
        if (entry.first == accelerator)
            handler = entry.second;
    if (handler)
        handler(accelerator, state);
}

Result<MenuItem> Core::create_menu_item(MenuItemSpec spec) {
    return marshal<Result<MenuItem>>([&]() -> Result<MenuItem> {
        NativeTray* tray = backend_->tray_impl();
        if (!tray)
            return err("the tray is not available");
        // The key is consumed even when native creation fails, so keys are never reused; starting
        // from 1, key 0 is never issued.
        const std::uint64_t key = next_menu_item_++;
        if (Status status = tray->create_item_impl(key, spec); !status)
            return err(status.error());
        // The kind is recorded so set_menu_item_checked can refuse items without a check mark.
        menu_items_.emplace(key, spec.kind);
        return MenuItem(shared_from_this(), key, spec.id, spec.kind);
    });
}

Status Core::set_menu_item_text(std::uint64_t key, const std::string& label) {
    return marshal<Status>([&]() -> Status {
        NativeTray* tray = backend_->tray_impl();
        // A missing tray and an unknown key give the same error.
        if (!tray || !menu_items_.contains(key))
            return err("menu item not found");
        return tray->set_item_text_impl(key, label);
    });
}

Status Core::set_menu_item_checked(std::uint64_t key, bool checked) {
    return marshal<Status>([&]() -> Status {
        NativeTray* tray = backend_->tray_impl();
        auto it = menu_items_.find(key);
        if (!tray || it == menu_items_.end())
            return err("menu item not found");
        // Only items created with the Check kind accept a check state.
        if (it->second != MenuItemKind::Check)
            return err("the menu item has no check mark");
        return tray->set_item_checked_impl(key, checked);
    });
}

Result<TrayIcon> Core::create_tray_icon(TrayIconOptions options) {
    return marshal<Result<TrayIcon>>([&]() -> Result<TrayIcon> {
        NativeTray* tray = backend_->tray_impl();
        if (!tray)
            return err("the tray is not available");
        // Every check runs before anything native is created: a unique id, every menu item known
        // to this core, and a valid image when one is given.
        if (tray_icons_.contains(options.id))
            return err("a tray icon with the id " + options.id + " already exists");
        std::vector<std::uint64_t> keys;
        for (const auto& item : options.menu) {
            if (!menu_items_.contains(item.key()))
                return err("menu item not found");
            // The keys are passed to the tray in the order of options.menu.
            keys.push_back(item.key());
        }
        if (options.icon && !options.icon->valid())
            return err("the tray icon's image is malformed");
        if (Status status = tray->create_icon_impl(options.id, options.tooltip, options.icon, keys,
                                                   options.menu_on_left_click);
            !status)
            return err(status.error());
        // Handlers are stored only after the native icon exists, so a failed creation leaves no
        // entry behind.
        tray_icons_[options.id] =
            TrayHandlers{std::move(options.on_menu), std::move(options.on_icon_event)};
        return TrayIcon(options.id);
    });
}

void Core::tray_menu_event(const std::string& icon_id, const std::string& item_id) {
    auto it = tray_icons_.find(icon_id);
    if (it == tray_icons_.end() || !it->second.on_menu)
        return;
    // Copied before the call so the handler may change tray_icons_ while it runs; an unknown icon
    // or a missing handler is ignored.
    auto handler = it->second.on_menu;
    handler(MenuEvent{item_id});
}

void Core::tray_icon_event(const std::string& icon_id, const TrayIconEvent& event) {
    auto it = tray_icons_.find(icon_id);
    if (it == tray_icons_.end() || !it->second.on_icon_event)
        return;
    // Copied for the same reason as the menu handler.
    auto handler = it->second.on_icon_event;
    handler(event);
}

void Core::reopen(bool has_visible_windows) {
    // Only forwarded to the run handler; the core itself does nothing on reopen.
    run_event(RunEvent{RunEventKind::Reopen, has_visible_windows, 0});
}

void Core::second_launch(const std::vector<std::string>& args, const std::string& cwd) {
    // May run on any thread; the plugins' second_instance hooks run on the calling thread.
    if (shut_down_)
        return;
    App handle = app();
    for (const auto& plugin : plugins_)
        plugin->second_instance(handle, args, cwd);
}

} // namespace fw::detail
