/*
 * Gives the program its desktop identity: name_program sets the program and application names
 * before GTK opens the display, and dress_program later sets the X11 window class and the default
 * window icon. The icon theme's image for the identifier is preferred, and program_icon turns the
 * built-in RGBA image into a pixbuf otherwise. Empty fields in the Context are skipped.
 */
#include "framework/gtk/gtk_identity.hpp"

#include <gtk/gtk.h>

namespace fw::gtk {

void name_program(const Context& context) {
    if (!context.identifier.empty())
        g_set_prgname(context.identifier.c_str());
    if (!context.product_name.empty())
        g_set_application_name(context.product_name.c_str());
}

void dress_program(const Context& context) {
    if (!context.identifier.empty())
        gdk_set_program_class(context.identifier.c_str());
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    // With an empty identifier or no theme icon of that name, the built-in image is used instead;
    // when there is none, no default icon is set.
    if (!context.identifier.empty() && theme != nullptr &&
        gtk_icon_theme_has_icon(theme, context.identifier.c_str())) {
        gtk_window_set_default_icon_name(context.identifier.c_str());
        return;
    }
    if (auto icon = program_icon(context))
        gtk_window_set_default_icon(icon.get());
}

GObjectPtr<GdkPixbuf> program_icon(const Context& context) {
    if (!context.default_window_icon || !context.default_window_icon->valid())
        return GObjectPtr<GdkPixbuf>{};
    const RgbaImage& image = *context.default_window_icon;
    // g_bytes_new copies the pixels, so the pixbuf does not depend on the image staying alive.
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    // Non-premultiplied RGBA, 8 bits per channel, 4 bytes per pixel with no row padding: a
    // 32-pixel-wide image has a stride of 128.
    GObjectPtr<GdkPixbuf> pixbuf{gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4))};
    // The pixbuf keeps its own reference to the bytes; this drops only the local one.
    g_bytes_unref(bytes);
    return pixbuf;
}

} // namespace fw::gtk
