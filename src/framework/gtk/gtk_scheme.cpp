#include "framework/gtk/gtk_scheme.hpp"

#include "base/files.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/gtk_glib.hpp"
#include "framework/gtk/gtk_webview.hpp"

#include <libsoup/soup.h>

#include <string>

namespace fw::gtk {

namespace {

// Answers one request of the local page origin. The files are small and stored compressed in
// memory, so they are decompressed right here: the main thread waits well under a millisecond.
void answer_local_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& backend = *static_cast<GtkBackend*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto served = backend.application().serve_local(uri != nullptr ? uri : "");
    if (!served) {
        GError* error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const AssetResponse& asset = *served;
    GBytes* bytes = g_bytes_new(asset.body.data(), asset.body.size());
    GObjectPtr<GInputStream> stream{g_memory_input_stream_new_from_bytes(bytes)};
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response{
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset.body.size()))};
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), asset.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset.content_type.c_str());
    if (asset.csp) {
        soup_message_headers_append(headers, "Content-Security-Policy", asset.csp->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The engine's folder inside the application's own folder under `base`. The application's folder
// is made private (0700) first: the engine writes its files and folders with the modes the umask
// gives them (0666 and 0777 under umask 000), and inside that folder no one else reaches them.
std::string folder(const char* base, const std::string& identifier) {
    GCharPtr own{g_build_filename(base, identifier.c_str(), nullptr)};
    if (auto made = make_private_folder(own.get()); !made)
        g_log(identifier.c_str(), G_LOG_LEVEL_WARNING, "%s", made.error().c_str());
    GCharPtr path{g_build_filename(own.get(), "webkit", nullptr)};
    return path.get();
}

} // namespace

WebKitWebContext* make_web_context(GtkBackend& backend) {
    // Local storage of the panel page survives restarts, in the application's own folders.
    const Context& app = backend.application().context();
    const std::string& identifier = app.identifier;
    GObjectPtr<WebKitWebsiteDataManager> data{webkit_website_data_manager_new(
        "base-data-directory", folder(g_get_user_data_dir(), identifier).c_str(),
        "base-cache-directory", folder(g_get_user_cache_dir(), identifier).c_str(), nullptr)};
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data.get());
    // Threat: a page (the remote page and its advertising frames) that exploits a flaw of the web
    // engine. Its web process runs in WebKit's sandbox: bubblewrap gives it namespaces of its own
    // and a file system of little more than what it needs, and xdg-dbus-proxy filters its way to
    // the session bus. This must be set before the first web process starts.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    refuse_downloads(context);

    const std::string& scheme = app.local_origin.scheme;
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_local_request, &backend,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure: the page is a secure context, so it may fetch the https website without mixed
    // content rules getting in the way. CORS-enabled: module scripts and fetches of its own files.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return context;
}

} // namespace fw::gtk
