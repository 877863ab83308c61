// The owners of the desktop services' state: the registered global shortcuts and the tray's
// menu items and icons. Desktop notifications and the opener keep no state; their handles go
// to the backend directly (Core::with_backend).
#pragma once

#include "base/result.hpp"
#include "framework/services.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fw::detail {

class Core;

class ShortcutRegistry {
public:
    explicit ShortcutRegistry(Core& core) : core_(core) {}

    Status add(const Accelerator& accelerator, ShortcutHandler handler);
    Status remove(const Accelerator& accelerator);
    bool contains(const Accelerator& accelerator);

private:
    Core& core_;
    std::vector<Accelerator> registered_; // main thread only
};

class TrayRegistry {
public:
    explicit TrayRegistry(Core& core) : core_(core) {}

    Result<MenuItem> create_item(MenuItemSpec spec);
    Status set_text(std::uint64_t key, const std::string& label);
    Status set_checked(std::uint64_t key, bool checked);
    Result<TrayIcon> create_icon(TrayIconOptions options);

private:
    Core& core_;
    // Main thread only.
    std::map<std::uint64_t, MenuItemKind> items_;
    std::uint64_t next_item_ = 1;
    std::set<std::string, std::less<>> icons_;
};

} // namespace fw::detail
