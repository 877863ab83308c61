// The desktop services of the GTK backend behind the framework's service interfaces:
// notifications (libnotify), the opener (GIO), global shortcuts (keybinder) and the tray icon
// (StatusNotifierItem). All run on the main thread.
#pragma once

#include "framework/backend/backend.hpp"
#include "framework/gtk/gtk_shortcut.hpp"
#include "framework/gtk/gtk_tray.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace fw::gtk {

class GtkBackend;

class GtkNotifications final : public NativeNotifications {
public:
    explicit GtkNotifications(GtkBackend& backend) : backend_(backend) {}
    Status show_impl(const std::string& title, const std::string& body) override;

private:
    GtkBackend& backend_;
};

class GtkOpener final : public NativeOpener {
public:
    Status open_url_impl(const std::string& url) override;
};

class GtkShortcuts final : public NativeShortcuts {
public:
    Status register_impl(const Accelerator& accelerator,
                         std::function<void(ShortcutState)> handler) override;
    Status unregister_impl(const Accelerator& accelerator) override;

private:
    KeyGrabs grabs_;
};

class GtkTray final : public NativeTray {
public:
    Status create_item_impl(std::uint64_t key, const MenuItemSpec& spec) override;
    Status set_item_text_impl(std::uint64_t key, const std::string& label) override;
    Status set_item_checked_impl(std::uint64_t key, bool checked) override;
    Status create_icon_impl(const std::string& id, const std::string& tooltip,
                            const std::optional<RgbaImage>& icon,
                            const std::vector<std::uint64_t>& menu_keys, bool menu_on_left_click,
                            TrayIconEvents events) override;

private:
    struct Item {
        MenuItemSpec spec;
        std::string icon; // the icon whose menu holds the item, empty while in none
    };
    std::map<std::uint64_t, Item> items_;
    std::map<std::string, std::unique_ptr<SniTray>> icons_;
};

class GtkServices {
public:
    explicit GtkServices(GtkBackend& backend) : notifications_(backend) {}

    GtkNotifications& notifications() { return notifications_; }
    GtkOpener& opener() { return opener_; }
    GtkShortcuts& shortcuts() { return shortcuts_; }
    GtkTray& tray() { return tray_; }

private:
    GtkNotifications notifications_;
    GtkOpener opener_;
    GtkShortcuts shortcuts_;
    GtkTray tray_;
};

} // namespace fw::gtk
