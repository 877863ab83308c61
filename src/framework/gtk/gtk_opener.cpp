/*
 * Hands the address to GIO, which launches the default application for its scheme; a refused
 * launch becomes an error text.
 */
#include "framework/gtk/gtk_opener.hpp"

#include "framework/gtk/gtk_glib.hpp"

#include <gio/gio.h>

namespace fw::gtk {

Status open_uri(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        return err(take_error(error, "no application opens this address"));
    }
    return {};
}

} // namespace fw::gtk
