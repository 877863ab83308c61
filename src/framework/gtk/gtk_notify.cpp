#include "framework/gtk/gtk_notify.hpp"

#include "framework/gtk/gtk_glib.hpp"

#include <libnotify/notify.h>

namespace fw::gtk {

namespace {

// Whether the notification server reads a body as markup: it lists "body-markup" among its
// capabilities. Asked at each notification, since another server may have taken the bus name.
bool server_reads_body_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* cap = caps; cap != nullptr; cap = cap->next)
        markup = markup || g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0;
    g_list_free_full(caps, g_free);
    return markup;
}

} // namespace

Status show_notification(std::string_view app_name, const std::string& title,
                         const std::string& body) {
    if (!notify_is_initted() && !notify_init(std::string(app_name).c_str())) {
        return err("cannot initialise libnotify");
    }
    // Threat: texts from outside (a reminder's title and body come from the website's schedule
    // document) read as markup: a body with <a href>, <span size="xx-large"> or <b> would be
    // shown with that markup, and an ordinary "&" or "<" would break it. A server that reads the
    // body as markup gets it escaped, so that it shows exactly its text; the summary is plain
    // text to every server (those that lay it out with markup escape it themselves) and goes as
    // it is.
    GCharPtr escaped;
    if (server_reads_body_markup())
        escaped.reset(g_markup_escape_text(body.c_str(), -1));
    GObjectPtr<NotifyNotification> n{
        notify_notification_new(title.c_str(), escaped ? escaped.get() : body.c_str(), nullptr)};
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
