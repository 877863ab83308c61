#include "framework/gtk/gtk_notify.hpp"

#include "framework/gtk/gtk_glib.hpp"
#include "framework/gtk/gtk_identity.hpp"

#include <libnotify/notify.h>

namespace fw::gtk {

Status show_notification(const Context& context, const std::string& title,
                         const std::string& body) {
    if (!notify_is_initted() && !notify_init(context.product_name.c_str())) {
        return err("cannot initialise libnotify");
    }
    const char* icon_name = context.identifier.empty() ? nullptr : context.identifier.c_str();
    GObjectPtr<NotifyNotification> n{
        notify_notification_new(title.c_str(), body.c_str(), icon_name)};
    if (!n) {
        return err("cannot create a notification");
    }
    if (auto icon = program_icon(context)) {
        notify_notification_set_image_from_pixbuf(n.get(), icon.get());
    }
    if (icon_name != nullptr) {
        notify_notification_set_hint_string(n.get(), "desktop-entry", icon_name);
    }
    GError* error = nullptr;
    if (!notify_notification_show(n.get(), &error)) {
        return err(take_error(error, "the notification server refused the notification"));
    }
    return {};
}

} // namespace fw::gtk
