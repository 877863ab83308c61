// The tray icon as a freedesktop StatusNotifierItem with a com.canonical.dbusmenu menu, spoken
// directly over GDBus. The icon registers with the org.kde.StatusNotifierWatcher of the session
// bus; the panel that hosts it calls Activate on a left click and reads and drives the menu.
// Every call belongs to the main thread (the one that runs the GLib main context).
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fw::gtk {

struct SniMenuEntry {
    enum class Kind { Item, Check, Separator };
    Kind kind = Kind::Item;
    std::uint64_t key = 0; // the caller's handle of the entry
    std::string id;        // reported by menu events; empty for separators
    std::string label;
    bool checked = false;
    bool enabled = true;
};

struct SniImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba; // width * height * 4 bytes, rows from the top
};

struct SniTraySpec {
    std::string id;      // the item's Id property
    std::string tooltip; // tooltip and title
    std::optional<SniImage> icon;
    std::vector<SniMenuEntry> menu;
    bool item_is_menu = false; // the host opens the menu on a left click instead of activating
    std::function<void()> on_activate;                  // primary (left) click
    std::function<void()> on_secondary_activate;        // middle click
    std::function<void(const std::string& id)> on_menu; // a menu item was clicked
};

class SniTray {
public:
    // Fails with an error text when there is no session bus, no StatusNotifierWatcher on it,
    // or the watcher refuses the item.
    static Result<std::unique_ptr<SniTray>> create(SniTraySpec spec);
    ~SniTray();
    SniTray(const SniTray&) = delete;
    SniTray& operator=(const SniTray&) = delete;

    // The entry is named by its key; both fail for a key that is not in the menu.
    Status set_label(std::uint64_t key, std::string label);
    Status set_checked(std::uint64_t key, bool checked);

    struct State;

private:
    explicit SniTray(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// ARGB32 in network byte order, as StatusNotifierItem pixmaps carry it.
std::vector<std::uint8_t> rgba_to_argb32_network(const std::vector<std::uint8_t>& rgba);

} // namespace fw::gtk
