/*
 * Keeps the application's windows by label, each with its native window and its page hooks. create
 * checks the label, builds the native window through the backend, stores the entry under the mutex
 * and then tells each plugin. The backend's reports (navigation, downloads, page loads, close
 * requests) look the entry up and return a default decision when the label is unknown or no hook
 * is set. destroyed takes the entry out, runs its destroyed hooks and frees the native window on a
 * later main-thread turn, while clear drops every entry at once.
 */
#include "framework/detail/windows.hpp"

#include "framework/detail/core.hpp"

namespace fw::detail {

Window WindowRegistry::handle(const std::string& label) {
    // Builds a handle from the label alone; it does not check that the window exists.
    return Window(core_.shared_from_this(), label);
}

WindowRegistry::Entry* WindowRegistry::find(std::string_view label) {
    auto it = windows_.find(label);
    // The pointer is into a std::map node, so it stays valid until that entry is erased, even when
    // other windows are added.
    return it == windows_.end() ? nullptr : &it->second;
}

NativeWindow* WindowRegistry::native(std::string_view label) {
    Entry* entry = find(label);
    return entry ? entry->native.get() : nullptr;
}

Result<Window> WindowRegistry::create(WindowOptions options) {
    return core_.with_backend([&](Backend& backend) -> Result<Window> {
        // An empty or reused label is refused here; for a reused label, emplace below would
        // otherwise keep the old entry and drop the new native window.
        if (options.label.empty())
            return err("a window needs a label");
        if (find(options.label))
            return err("a window labelled " + options.label + " already exists");
        const LocalOrigin& local = core_.context().local_origin;
        // Local URLs are resolved through the application's local origin; any other URL is passed
        // on as given.
        WindowSpec spec{options.label,
                        options.url.is_local() ? local.url(options.url.value())
                                               : options.url.value(),
                        options.title,
                        options.inner_size,
                        options.min_inner_size,
                        options.resizable,
                        options.decorations,
                        options.transparent,
                        options.always_on_top,
                        options.visible,
                        options.light_page,
                        options.renew_page_when_hidden};
        auto native = backend.create_window_impl(spec);
        if (!native)
            return err(native.error());
        {
            std::lock_guard lock(mutex_);
            // The close and destroyed hook lists start empty; add_close_handler and
            // add_destroyed_handler fill them later.
            windows_.emplace(options.label, Entry{std::move(*native),
                                                  std::move(options.on_navigation),
                                                  std::move(options.on_new_window),
                                                  std::move(options.on_download),
                                                  std::move(options.on_page_load),
                                                  std::move(options.on_load_failed),
                                                  {},
                                                  {}});
        }
        // The entry is stored before the plugins run, so a plugin's window_created already finds
        // this window through get.
        Window window = handle(spec.label);
        App app = core_.app();
        for (Plugin* plugin : core_.plugins())
            plugin->window_created(app, window);
        return window;
    });
}

std::optional<Window> WindowRegistry::get(std::string_view label) {
    // Locks because get may be called off the main thread while the map changes.
    std::lock_guard lock(mutex_);
    if (!windows_.contains(label))
        return std::nullopt;
    return handle(std::string(label));
}

Status WindowRegistry::add_close_handler(const std::string& label, CloseRequestHandler handler) {
    return with_entry<void>(label, [&](Entry& entry) -> Status {
        entry.on_close_requested.push_back(std::move(handler));
        return {};
    });
}

Status WindowRegistry::add_destroyed_handler(const std::string& label, DestroyedHandler handler) {
    return with_entry<void>(label, [&](Entry& entry) -> Status {
        entry.on_destroyed.push_back(std::move(handler));
        return {};
    });
}

// The hooks are copied before they run: a hook may change the registry (create a window, add
// a hook), which would move or drop what it is running from.

NavigationDecision WindowRegistry::navigation_requested(const std::string& label,
                                                        const NavigationRequest& request) {
    Entry* entry = find(label);
    // A report for an unknown label cancels the navigation; a known window without a hook loads
    // it.
    if (!entry)
        return NavigationDecision::Cancel;
    NavigationHandler hook = entry->on_navigation;
    return hook ? hook(request) : NavigationDecision::Load;
}

NewWindowDecision WindowRegistry::new_window_requested(const std::string& label,
                                                       const NewWindowRequest& request) {
    Entry* entry = find(label);
    if (!entry)
        return NewWindowDecision::Deny;
    NewWindowHandler hook = entry->on_new_window;
    // New windows are denied both for an unknown label and when no hook is set.
    return hook ? hook(request) : NewWindowDecision::Deny;
}

void WindowRegistry::download_requested(const std::string& label,
                                        const NavigationRequest& request) {
    Entry* entry = find(label);
    // With no hook, nothing else handles the request; only a debug line records it.
    DownloadHandler hook = entry ? entry->on_download : nullptr;
    if (hook) {
        hook(request);
    } else {
        (void)core_.with_backend([&](Backend& backend) -> Status {
            backend.log_debug_impl("download cancelled: " + request.url);
            return {};
        });
    }
}

void WindowRegistry::page_load(const std::string& label, const PageLoadEvent& event) {
    Entry* entry = find(label);
    if (!entry)
        return;
    PageLoadHandler hook = entry->on_page_load;
    // A new document replaces the old one with its handlers; its own listeners register anew
    // (and may reuse handler ids).
    if (event.kind == PageLoadKind::Started)
        core_.events().drop_page(label);
    // On Started the old page's event listeners are already dropped when the hook sees the event.
    if (hook)
        hook(handle(label), event);
}

std::optional<std::string> WindowRegistry::load_failed(const std::string& label,
                                                       const PageLoadFailure& failure) {
    Entry* entry = find(label);
    if (!entry)
        return std::nullopt;
    LoadFailedHandler hook = entry->on_load_failed;
    // nullopt when the window is unknown or has no hook; otherwise the hook's answer goes back to
    // the backend unchanged.
    return hook ? hook(handle(label), failure) : std::nullopt;
}

CloseDecision WindowRegistry::close_requested(const std::string& label) {
    Entry* entry = find(label);
    if (!entry)
        return CloseDecision::Close;
    const std::vector<CloseRequestHandler> hooks = entry->on_close_requested;
    const Window window = handle(label);
    // Every hook runs even after one prevents, and a single Prevent keeps the window open: hooks
    // returning Close, Prevent, Close give Prevent; no hooks at all give Close.
    CloseDecision decision = CloseDecision::Close;
    for (const auto& hook : hooks)
        if (hook(window) == CloseDecision::Prevent)
            decision = CloseDecision::Prevent;
    return decision;
}

void WindowRegistry::destroyed(const std::string& label) {
    std::optional<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end())
            return;
        // The entry is moved out and erased under the lock, so the hooks below run without the
        // mutex held; a hook calling get would otherwise block on this non-recursive mutex, and
        // get no longer finds the label.
        entry.emplace(std::move(it->second));
        windows_.erase(it);
    }
    // Listeners of the destroyed page are dropped before the destroyed hooks run.
    core_.events().drop_page(label);
    const Window window = handle(label);
    for (const auto& hook : entry->on_destroyed)
        hook(window);
    // The backend may still be inside a callback of this window: let it go on a later turn.
    auto native = std::make_shared<std::unique_ptr<NativeWindow>>(std::move(entry->native));
    // The shared_ptr keeps the native window alive inside the posted task until reset runs there.
    main_.post([native] { native->reset(); });
}

void WindowRegistry::clear() {
    std::map<std::string, Entry, std::less<>> windows;
    {
        std::lock_guard lock(mutex_);
        // The swap empties the registry at once; the old entries, native windows included, are
        // destroyed when the local map leaves scope, after the lock is released.
        windows.swap(windows_);
    }
}

} // namespace fw::detail
