/*
 * Each operation first asks the backend to take a failure injected under the operation's name. If
 * one is present, that failed Status is returned and nothing is recorded. Otherwise the request is
 * stored in the backend's containers, where the backend can read it, and an empty Status means
 * success. Notifications, URLs and shortcuts are kept in call order. Tray items and icons are
 * keyed, so a later create with the same key or id replaces the earlier entry.
 */
#include "framework/headless/headless_services.hpp"

#include <algorithm>

namespace fw::headless {

Status HeadlessServices::show_impl(const std::string& title, const std::string& body) {
    if (Status failed = backend_.take_failure("notify"); !failed)
        return failed;
    backend_.notifications_.push_back(ShownNotification{title, body});
    return {};
}

Status HeadlessServices::open_url_impl(const std::string& url) {
    if (Status failed = backend_.take_failure("open_url"); !failed)
        return failed;
    backend_.opened_urls_.push_back(url);
    return {};
}

Status HeadlessServices::register_impl(const Accelerator& accelerator,
                                       std::function<void(ShortcutState)> handler) {
    if (Status failed = backend_.take_failure("register_shortcut"); !failed)
        return failed;
    // Duplicates are not checked: registering one accelerator twice keeps two entries, each with
    // its own handler.
    backend_.shortcuts_.emplace_back(accelerator, std::move(handler));
    return {};
}

Status HeadlessServices::unregister_impl(const Accelerator& accelerator) {
    if (Status failed = backend_.take_failure("unregister_shortcut"); !failed)
        return failed;
    // Removes every entry with an equal accelerator. Unregistering one that was never registered
    // still succeeds.
    std::erase_if(backend_.shortcuts_,
                  [&](const auto& entry) { return entry.first == accelerator; });
    return {};
}

Status HeadlessServices::create_item_impl(std::uint64_t key, const MenuItemSpec& spec) {
    if (Status failed = backend_.take_failure("create_menu_item"); !failed)
        return failed;
    // Only the spec fields listed here are stored. operator[] inserts the key or overwrites an
    // existing item.
    backend_.tray_items_[key] =
        TrayItemState{key, spec.kind, spec.id, spec.label, spec.checked, spec.enabled};
    return {};
}

Status HeadlessServices::set_item_text_impl(std::uint64_t key, const std::string& label) {
    if (Status failed = backend_.take_failure("set_item_text"); !failed)
        return failed;
    // at() throws std::out_of_range for a key that create_item_impl never stored. The injected
    // failure is checked before that.
    backend_.tray_items_.at(key).label = label;
    return {};
}

Status HeadlessServices::set_item_checked_impl(std::uint64_t key, bool checked) {
    if (Status failed = backend_.take_failure("set_item_checked"); !failed)
        return failed;
    backend_.tray_items_.at(key).checked = checked;
    return {};
}

Status HeadlessServices::create_icon_impl(const std::string& id, const std::string& tooltip,
                                          const std::optional<RgbaImage>& icon,
                                          const std::vector<std::uint64_t>& menu_keys,
                                          bool menu_on_left_click, TrayIconEvents events) {
    if (Status failed = backend_.take_failure("create_tray_icon"); !failed)
        return failed;
    // The icon state and its event handlers live in two maps under the same id, and both are
    // replaced together.
    backend_.tray_icons_[id] = TrayIconState{id, tooltip, icon, menu_keys, menu_on_left_click};
    backend_.tray_events_[id] = std::move(events);
    return {};
}

} // namespace fw::headless
