#include "framework/gtk/gtk_notify.hpp"

#include "framework/gtk/gtk_glib.hpp"
#include "framework/gtk/gtk_identity.hpp"

#include <libnotify/notify.h>

#include <string>
#include <string_view>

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

// `text` as markup that shows exactly that text: the characters that markup gives a meaning in
// text ("&", "<", ">") as the entities every server reads, everything else as it is. Unlike
// g_markup_escape_text, quotes and control characters stay as they are: GNOME Shell re-escapes
// character references such as "&#x1;" and would show them as written, and a text without these
// three characters reaches the server unchanged.
std::string markup_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

Status show_notification(const Context& context, const std::string& title,
                         const std::string& body) {
    if (!notify_is_initted() && !notify_init(context.product_name.c_str())) {
        return err("cannot initialise libnotify");
    }
    // Threat: texts from outside (a reminder's title and body come from the website's schedule
    // document) read as markup: a body with <a href>, <span size="xx-large"> or <b> would be
    // shown with that markup, and an ordinary "&" or "<" would break it. A server that reads the
    // body as markup gets it escaped, so that it shows exactly its text; the summary is plain
    // text to every server (those that lay it out with markup escape it themselves) and goes as
    // it is.
    const std::string shown = server_reads_body_markup() ? markup_text(body) : body;
    const char* icon_name = context.identifier.empty() ? nullptr : context.identifier.c_str();
    GObjectPtr<NotifyNotification> n{
        notify_notification_new(title.c_str(), shown.c_str(), icon_name)};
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
