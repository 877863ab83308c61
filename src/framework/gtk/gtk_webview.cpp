#include "framework/gtk/gtk_webview.hpp"

#include "framework/backend/page_messages.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/gtk_compat.hpp"

namespace fw::gtk {

namespace {

std::string request_uri(WebKitNavigationPolicyDecision* decision) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri != nullptr ? uri : "";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& host = *static_cast<WebViewHost*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        // WebKit asks here for the page and for every frame inside it.
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        NavigationRequest request;
        request.url = request_uri(nav);
        if (host.backend.application().navigation_requested(host.label, request) ==
            NavigationDecision::Load) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        NewWindowRequest request;
        request.url = request_uri(nav);
        // This backend opens no second web view for a page: a denied request is dropped, and an
        // allowed one goes on to WebKit, which creates nothing without a "create" handler.
        if (host.backend.application().new_window_requested(host.label, request) ==
            NewWindowDecision::Deny) {
            webkit_policy_decision_ignore(decision);
        } else {
            webkit_policy_decision_use(decision);
        }
        return TRUE;
    }
    default:
        return FALSE; // responses: WebKit's own handling
    }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& host = *static_cast<WebViewHost*>(data);
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    // The web view's URI: the new page's once it has finished; when it starts, the requested one
    // for a load that we asked for, but still the previous page's for a link the page followed
    // (WebKit moves the URI on when the new page commits).
    const char* uri = webkit_web_view_get_uri(view);
    host.backend.application().page_load(
        host.label,
        PageLoadEvent{event == WEBKIT_LOAD_STARTED ? PageLoadKind::Started : PageLoadKind::Finished,
                      uri != nullptr ? uri : ""});
}

} // namespace

WebKitWebView* make_web_view(WebViewHost& host, WebViewLook look) {
    host.content = make_bridge(host);
    // The settings go in with the view, so its web process starts with them.
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (look.light) {
        // Each of these costs the web process memory or threads whether the page uses it or not
        // (compositing buffers, a GL context, audio and media threads, kept pages).
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_settings_set_enable_webgl(settings, FALSE);
        webkit_settings_set_enable_webaudio(settings, FALSE);
        webkit_settings_set_enable_media(settings, FALSE);
        webkit_settings_set_enable_page_cache(settings, FALSE);
        webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                              host.backend.web_context(), "user-content-manager",
                                              host.content, "settings", settings, nullptr));
    g_object_unref(settings);
    host.view = view;
    if (look.transparent) {
        const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
        webkit_web_view_set_background_color(view, &clear);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &host);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &host);
    return view;
}

void disconnect_web_view(WebViewHost& host) {
    if (host.view != nullptr) {
        g_signal_handlers_disconnect_by_data(host.view, &host);
    }
    if (host.content != nullptr) {
        g_signal_handlers_disconnect_by_data(host.content, &host);
        webkit_user_content_manager_unregister_script_message_handler_in_world(
            host.content, std::string(bridge_channel).c_str(), std::string(bridge_world).c_str());
        g_object_unref(host.content);
        host.content = nullptr;
    }
    host.view = nullptr;
}

} // namespace fw::gtk
