/*
 * Holds default Plugin hook bodies and the public service handles. Each handle forwards its call,
 * with its arguments, to the object behind core_ and returns that result unchanged. Only
 * Accelerator::to_string does work of its own here.
 */
#include "framework/plugins.hpp"

#include "framework/core.hpp"

namespace fw {

Status Plugin::init(const App&) {
    return {};
}
void Plugin::window_created(const App&, const Window&) {}
void Plugin::second_instance(const App&, const std::vector<std::string>&, const std::string&) {}
void Plugin::exit(const App&) {}

Status Notifications::show(std::string title, std::string body) const {
    // The strings arrive by value and are passed on as they are.
    return core_->notify(title, body);
}

Status Opener::open_url(std::string url) const {
    return core_->open_url(url);
}

std::string Accelerator::to_string() const {
    std::string out;
    // Modifiers always appear in this fixed order, whatever order they were combined in. For
    // example, ModControl|ModShift with code "KeyK" gives "Shift+Control+KeyK", and with no
    // modifiers the result is just the code.
    if (modifiers & ModShift)
        out += "Shift+";
    if (modifiers & ModControl)
        out += "Control+";
    if (modifiers & ModAlt)
        out += "Alt+";
    if (modifiers & ModMeta)
        out += "Meta+";
    return out + code;
}

Status GlobalShortcuts::register_shortcut(const Accelerator& accelerator,
                                          ShortcutHandler handler) const {
    return core_->register_shortcut(accelerator, std::move(handler));
}

Status GlobalShortcuts::unregister_shortcut(const Accelerator& accelerator) const {
    return core_->unregister_shortcut(accelerator);
}

bool GlobalShortcuts::is_registered(const Accelerator& accelerator) const {
    return core_->is_shortcut_registered(accelerator);
}

Status MenuItem::set_text(std::string label) const {
    // The item is named to the core only by its key.
    return core_->set_menu_item_text(key_, label);
}

Status MenuItem::set_checked(bool checked) const {
    return core_->set_menu_item_checked(key_, checked);
}

Result<MenuItem> TrayIcons::create_item(MenuItemSpec spec) const {
    return core_->create_menu_item(std::move(spec));
}

Result<TrayIcon> TrayIcons::create_icon(TrayIconOptions options) const {
    return core_->create_tray_icon(std::move(options));
}

} // namespace fw
