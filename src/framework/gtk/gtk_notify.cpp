#include "framework/gtk/gtk_notify.hpp"

#include "framework/gtk/gtk_glib.hpp"

#include <libnotify/notify.h>

namespace fw::gtk {

Status show_notification(std::string_view app_name, const std::string& title,
                         const std::string& body) {
    if (!notify_is_initted() && !notify_init(std::string(app_name).c_str())) {
        return err("cannot initialise libnotify");
    }
    GObjectPtr<NotifyNotification> n{notify_notification_new(title.c_str(), body.c_str(), nullptr)};
    if (!n) {
        return err("cannot create a notification");
    }
    GError* error = nullptr;
    if (!notify_notification_show(n.get(), &error)) {
        return err(take_error(error, "the notification server refused the notification"));
    }
    return {};
}

} // namespace fw::gtk
