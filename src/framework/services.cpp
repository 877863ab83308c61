#include "framework/services.hpp"

#include "base/url.hpp"

#include "framework/detail/core.hpp"

namespace fw {

Status Notifications::show(std::string title, std::string body) const {
    return core_->with_backend([&](Backend& backend) -> Status {
        NativeNotifications* service = backend.notifications_impl();
        if (!service)
            return err("desktop notifications are not available");
        return service->show_impl(title, body);
    });
}

Status Opener::open_url(std::string url) const {
    // Threat: an address that a page chose (a link in the remote page) handed to the desktop,
    // whose handlers for other schemes run programs, open local files or reach file shares.
    // Only web and mail addresses leave, in the form that our URL parser understood, so the
    // handler cannot read the text differently from the check.
    auto parsed = Url::parse(url);
    if (!parsed ||
        (parsed->scheme() != "http" && parsed->scheme() != "https" && parsed->scheme() != "mailto"))
        return err("only http, https and mailto addresses are opened: " + url);
    return core_->with_backend([&](Backend& backend) -> Status {
        NativeOpener* service = backend.opener_impl();
        if (!service)
            return err("no handler for URLs is available");
        return service->open_url_impl(parsed->href());
    });
}

std::string Accelerator::to_string() const {
    std::string out;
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
    return core_->shortcuts().add(accelerator, std::move(handler));
}

Status GlobalShortcuts::unregister_shortcut(const Accelerator& accelerator) const {
    return core_->shortcuts().remove(accelerator);
}

bool GlobalShortcuts::is_registered(const Accelerator& accelerator) const {
    return core_->shortcuts().contains(accelerator);
}

Status MenuItem::set_text(std::string label) const {
    return core_->tray().set_text(key_, label);
}

Status MenuItem::set_checked(bool checked) const {
    return core_->tray().set_checked(key_, checked);
}

Result<MenuItem> TrayIcons::create_item(MenuItemSpec spec) const {
    return core_->tray().create_item(std::move(spec));
}

Result<TrayIcon> TrayIcons::create_icon(TrayIconOptions options) const {
    return core_->tray().create_icon(std::move(options));
}

} // namespace fw
