/*
 * Keeps the framework's record of global shortcuts and tray items and icons, and forwards each
 * change to the backend's native service. Each method runs its body through `Core::with_backend`,
 * so the records are touched only on the main thread, and the `[&]` captures stay valid because
 * the call waits for the result. The record is updated only after the native call succeeds, so it
 * lists only what the backend accepted.
 */
#include "framework/detail/services.hpp"

#include "framework/detail/core.hpp"

#include <algorithm>

namespace fw::detail {

// --- global shortcuts ---

Status ShortcutRegistry::add(const Accelerator& accelerator, ShortcutHandler handler) {
    // Fails when the backend has no shortcut service or the accelerator is already in
    // `registered_`; both checks come before anything is grabbed natively.
    return core_.with_backend([&](Backend& backend) -> Status {
        NativeShortcuts* service = backend.shortcuts_impl();
        if (!service)
            return err("global shortcuts are not available");
        if (std::find(registered_.begin(), registered_.end(), accelerator) != registered_.end())
            return err("shortcut " + accelerator.to_string() + " is already registered");
        Status grabbed = service->register_impl(
            accelerator, [accelerator, handler = std::move(handler)](ShortcutState state) {
                if (handler)
                    handler(accelerator, state);
            });
        if (!grabbed)
            return grabbed;
        registered_.push_back(accelerator);
        return {};
    });
}

Status ShortcutRegistry::remove(const Accelerator& accelerator) {
    return core_.with_backend([&](Backend& backend) -> Status {
        NativeShortcuts* service = backend.shortcuts_impl();
        if (!service)
            return err("global shortcuts are not available");
        auto it = std::find(registered_.begin(), registered_.end(), accelerator);
        if (it == registered_.end())
            return err("shortcut " + accelerator.to_string() + " is not registered");
        // The native release comes first; if it fails, the accelerator stays recorded.
        if (Status released = service->unregister_impl(accelerator); !released)
            return released;
        registered_.erase(it);
        return {};
    });
}

bool ShortcutRegistry::contains(const Accelerator& accelerator) {
    auto found = core_.with_backend([&](Backend&) {
        return std::find(registered_.begin(), registered_.end(), accelerator) != registered_.end();
    });
    // A failed call, as after shutdown, counts as not registered.
    return found.ok() && *found;
}

// --- the tray ---

Result<MenuItem> TrayRegistry::create_item(MenuItemSpec spec) {
    return core_.with_backend([&](Backend& backend) -> Result<MenuItem> {
        NativeTray* tray = backend.tray_impl();
        if (!tray)
            return err("the tray is not available");
        // The key is taken before the native call, so a failed creation still uses up its key and
        // keys are never reused.
        const std::uint64_t key = next_item_++;
        if (Status status = tray->create_item_impl(key, spec); !status)
            return err(status.error());
        // The kind is kept so `set_checked` can refuse items without a check mark.
        items_.emplace(key, spec.kind);
        return MenuItem(core_.shared_from_this(), key, spec.id, spec.kind);
    });
}

Status TrayRegistry::set_text(std::uint64_t key, const std::string& label) {
    return core_.with_backend([&](Backend& backend) -> Status {
        NativeTray* tray = backend.tray_impl();
        // A missing tray and an unknown key give the same not-found error.
        if (!tray || !items_.contains(key))
            return err("menu item not found");
        return tray->set_item_text_impl(key, label);
    });
}

Status TrayRegistry::set_checked(std::uint64_t key, bool checked) {
    return core_.with_backend([&](Backend& backend) -> Status {
        NativeTray* tray = backend.tray_impl();
        auto it = items_.find(key);
        if (!tray || it == items_.end())
            return err("menu item not found");
        if (it->second != MenuItemKind::Check)
            return err("the menu item has no check mark");
        return tray->set_item_checked_impl(key, checked);
    });
}

Result<TrayIcon> TrayRegistry::create_icon(TrayIconOptions options) {
    return core_.with_backend([&](Backend& backend) -> Result<TrayIcon> {
        NativeTray* tray = backend.tray_impl();
        if (!tray)
            return err("the tray is not available");
        // Icon ids must be unique; every menu item must come from `create_item`, and the image is
        // checked before anything is created natively.
        if (icons_.contains(options.id))
            return err("a tray icon with the id " + options.id + " already exists");
        std::vector<std::uint64_t> keys;
        for (const auto& item : options.menu) {
            if (!items_.contains(item.key()))
                return err("menu item not found");
            keys.push_back(item.key());
        }
        if (options.icon && !options.icon->valid())
            return err("the tray icon's image is malformed");
        TrayIconEvents events;
        // Menu clicks reach the program as a `MenuEvent` carrying the item's id string; an empty
        // handler is ignored.
        events.on_menu = [on_menu = std::move(options.on_menu)](const std::string& item) {
            if (on_menu)
                on_menu(MenuEvent{item});
        };
        events.on_click = std::move(options.on_click);
        if (Status status = tray->create_icon_impl(options.id, options.tooltip, options.icon, keys,
                                                   options.menu_on_left_click, std::move(events));
            !status)
            return err(status.error());
        // The id is recorded only once the backend has made the icon, so a failed attempt can be
        // retried with the same id.
        icons_.insert(options.id);
        return TrayIcon(options.id);
    });
}

} // namespace fw::detail
