// The floor of the app benchmark: the least a GTK program needs to show the program's two pages
// with WebKitGTK, and nothing else. A hidden window holds the settings page, served from the
// built front-end folder under the program's own local scheme; a shown window holds the Tavrin
// page at the given address. One web context with a data folder of its own, as the program has.
// With --fair it also pays for what the program must have: its web processes run in WebKit's
// sandbox, and the Tavrin window is transparent (an RGBA visual, no background of its own), so
// the comparison with the program is fair.
//
//   ct_bare_webview [--fair] <front-end folder> <Tavrin page address>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

const char* panel_folder = nullptr;
bool fair = false;

void serve_panel_file(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    gchar* file = g_build_filename(panel_folder, path != nullptr ? path : "/", nullptr);
    GFile* source = g_file_new_for_path(file);
    GError* error = nullptr;
    GFileInputStream* stream = g_file_read(source, nullptr, &error);
    if (stream == nullptr) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    } else {
        gchar* type = g_content_type_guess(file, nullptr, 0, nullptr);
        gchar* mime = g_content_type_get_mime_type(type);
        webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), -1, mime);
        g_free(mime);
        g_free(type);
        g_object_unref(stream);
    }
    g_object_unref(source);
    g_free(file);
}

GtkWidget* window_with(WebKitWebContext* context, int width, int height, const char* uri,
                       bool transparent) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare web view");
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    if (transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
            gtk_widget_set_visual(window, visual);
        }
        gtk_widget_set_app_paintable(window, TRUE);
        const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_main_quit), nullptr);
    return window;
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    int first = 1;
    if (argc > 1 && std::string(argv[1]) == "--fair") {
        fair = true;
        first = 2;
    }
    if (argc - first != 2) {
        g_printerr("usage: %s [--fair] <front-end folder> <Tavrin page address>\n", argv[0]);
        return 64;
    }
    panel_folder = argv[first];
    const char* tavrin_page = argv[first + 1];
    const std::string data = std::string(g_get_user_data_dir()) + "/ct-bare-webview";
    const std::string cache = std::string(g_get_user_cache_dir()) + "/ct-bare-webview";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    if (fair) {
        webkit_web_context_set_sandbox_enabled(context, TRUE);
    }
    webkit_web_context_register_uri_scheme(context, "tavrin-app", serve_panel_file, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "tavrin-app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tavrin-app");

    window_with(context, 440, 680, "tavrin-app://panel.invalid/index.html", false); // hidden
    gtk_widget_show(window_with(context, 380, 680, tavrin_page, fair));
    gtk_main();
    return 0;
}
