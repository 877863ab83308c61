// The menu of the tray icon as a com.canonical.dbusmenu object on the session bus: the host
// reads its layout and properties, and reports clicks as events. Labels and check marks can be
// changed later; the host learns of each change from ItemsPropertiesUpdated. Main thread only.
#pragma once

#include "base/result.hpp"
#include "framework/gtk/gtk_tray.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fw::gtk {

class DbusMenu {
public:
    using ClickHandler = std::function<void(const std::string& id)>;

    // Exports the menu at the object path; fails with GDBus's text.
    static Result<std::unique_ptr<DbusMenu>> publish(GDBusConnection* bus, const char* path,
                                                     std::vector<SniMenuEntry> entries,
                                                     ClickHandler on_click);
    ~DbusMenu();
    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

    // The entry is named by its key; both fail for a key that is not in the menu.
    Status set_label(std::uint64_t key, std::string label);
    Status set_checked(std::uint64_t key, bool checked);

    struct State;

private:
    explicit DbusMenu(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace fw::gtk
