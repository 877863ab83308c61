// The headless backend's desktop services: they record what they were asked to do.
#pragma once

#include "framework/headless/headless.hpp"

namespace fw::headless {

// One object serves the notification, opener, shortcut and tray interfaces, and all of them write
// into the same backend.
class HeadlessServices final : public NativeNotifications,
                               public NativeOpener,
                               public NativeShortcuts,
                               public NativeTray {
public:
    // Only a reference is kept, so the backend must outlive this object.
    explicit HeadlessServices(HeadlessBackend& backend) : backend_(backend) {}

    Status show_impl(const std::string& title, const std::string& body) override;
    Status open_url_impl(const std::string& url) override;
    Status register_impl(const Accelerator& accelerator,
                         std::function<void(ShortcutState)> handler) override;
    Status unregister_impl(const Accelerator& accelerator) override;
    Status create_item_impl(std::uint64_t key, const MenuItemSpec& spec) override;
    Status set_item_text_impl(std::uint64_t key, const std::string& label) override;
    Status set_item_checked_impl(std::uint64_t key, bool checked) override;
    Status create_icon_impl(const std::string& id, const std::string& tooltip,
                            const std::optional<RgbaImage>& icon,
                            const std::vector<std::uint64_t>& menu_keys, bool menu_on_left_click,
                            TrayIconEvents events) override;

private:
    // Not owned; shared with the backend's other headless objects.
    HeadlessBackend& backend_;
};

} // namespace fw::headless
