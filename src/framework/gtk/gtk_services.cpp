/*
 * Adapts the framework's service interfaces to the GTK pieces: libnotify with the application's
 * context, the GIO opener, X11 key grabs and StatusNotifierItem icons. The tray stores each menu
 * item's spec by key. When an icon is created, it receives copies of the specs of the items it
 * lists, so those items must exist first. Later label or check changes update the stored spec and
 * are forwarded to the icon linked to the item.
 */
#include "framework/gtk/gtk_services.hpp"

#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/gtk_notify.hpp"
#include "framework/gtk/gtk_opener.hpp"

namespace fw::gtk {

namespace {

// Maps the modifier bit mask to combination flags, with Meta becoming Super: Meta+Shift on KeyM
// sets shift and super with code KeyM.
KeyCombo combo_of(const Accelerator& accelerator) {
    KeyCombo combo;
    combo.shift = (accelerator.modifiers & ModShift) != 0;
    combo.control = (accelerator.modifiers & ModControl) != 0;
    combo.alt = (accelerator.modifiers & ModAlt) != 0;
    combo.super = (accelerator.modifiers & ModMeta) != 0;
    combo.code = accelerator.code;
    return combo;
}

SniMenuEntry::Kind entry_kind(MenuItemKind kind) {
    switch (kind) {
    case MenuItemKind::Check:
        return SniMenuEntry::Kind::Check;
    case MenuItemKind::Separator:
        return SniMenuEntry::Kind::Separator;
    case MenuItemKind::Plain:
        break;
    }
    return SniMenuEntry::Kind::Item;
}

} // namespace

Status GtkNotifications::show_impl(const std::string& title, const std::string& body) {
    return show_notification(backend_.application().context(), title, body);
}

Status GtkOpener::open_url_impl(const std::string& url) {
    return open_uri(url);
}

Status GtkShortcuts::register_impl(const Accelerator& accelerator,
                                   std::function<void(ShortcutState)> handler) {
    // The handler moves into the lambda, which turns the grab's pressed flag into the framework's
    // Pressed or Released state.
    return grabs_.bind(combo_of(accelerator), [handler = std::move(handler)](bool pressed) {
        handler(pressed ? ShortcutState::Pressed : ShortcutState::Released);
    });
}

Status GtkShortcuts::unregister_impl(const Accelerator& accelerator) {
    return grabs_.unbind(combo_of(accelerator));
}

Status GtkTray::create_item_impl(std::uint64_t key, const MenuItemSpec& spec) {
    // A key that already exists is replaced, and its link to an icon is cleared until a new icon
    // lists it.
    items_[key] = Item{spec, {}};
    return {};
}

Status GtkTray::set_item_text_impl(std::uint64_t key, const std::string& label) {
    auto it = items_.find(key);
    if (it == items_.end()) {
        return err("no such menu item");
    }
    it->second.spec.label = label;
    // The stored label changes even when no icon holds the item, so an icon created later shows
    // it.
    if (auto icon = icons_.find(it->second.icon); icon != icons_.end()) {
        return icon->second->set_label(key, label);
    }
    return {};
}

Status GtkTray::set_item_checked_impl(std::uint64_t key, bool checked) {
    auto it = items_.find(key);
    // Only items created as Check accept a checked state; a plain item or a separator fails like a
    // missing key.
    if (it == items_.end() || it->second.spec.kind != MenuItemKind::Check) {
        return err("no such check menu item");
    }
    it->second.spec.checked = checked;
    if (auto icon = icons_.find(it->second.icon); icon != icons_.end()) {
        return icon->second->set_checked(key, checked);
    }
    return {};
}

Status GtkTray::create_icon_impl(const std::string& id, const std::string& tooltip,
                                 const std::optional<RgbaImage>& icon,
                                 const std::vector<std::uint64_t>& menu_keys,
                                 bool menu_on_left_click, TrayIconEvents events) {
    if (icons_.contains(id)) {
        return err("a tray icon with the id " + id + " exists already");
    }
    SniTraySpec spec;
    spec.id = id;
    spec.tooltip = tooltip;
    // A missing or invalid image leaves the item without a picture.
    if (icon && icon->valid()) {
        spec.icon = SniImage{icon->width, icon->height, icon->rgba};
    }
    for (std::uint64_t key : menu_keys) {
        auto it = items_.find(key);
        if (it == items_.end()) {
            return err("no such menu item");
        }
        const MenuItemSpec& item = it->second.spec;
        spec.menu.push_back(SniMenuEntry{entry_kind(item.kind), key, item.id, item.label,
                                         item.checked, item.enabled});
    }
    spec.item_is_menu = menu_on_left_click;
    // Both activations share one reporter that owns the click handler: the host's activation
    // becomes a Left press and release, and its secondary activation a Middle pair.
    const auto click = [on_click = std::move(events.on_click)](MouseButton button) {
        // The host reports a finished click; the program sees its press and its release.
        if (on_click) {
            on_click(TrayClick{button, ButtonState::Down});
            on_click(TrayClick{button, ButtonState::Up});
        }
    };
    spec.on_activate = [click] { click(MouseButton::Left); };
    spec.on_secondary_activate = [click] { click(MouseButton::Middle); };
    spec.on_menu = std::move(events.on_menu);

    auto tray = SniTray::create(std::move(spec));
    if (!tray) {
        return err(tray.error());
    }
    // Items are linked only once the icon exists; an item listed by two icons stays linked to the
    // one created last.
    for (std::uint64_t key : menu_keys) {
        items_[key].icon = id;
    }
    icons_.emplace(id, std::move(*tray));
    return {};
}

} // namespace fw::gtk
