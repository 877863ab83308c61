#include "framework/gtk/gtk_webview.hpp"

#include "framework/backend/page_messages.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/gtk_compat.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <optional>

namespace fw::gtk {

namespace {

// The key under which a web view carries its host, for the signals of the web context.
constexpr const char* host_key = "ct-web-view-host";

std::string request_uri(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri != nullptr ? uri : "";
}

bool follows_link(WebKitNavigationAction* action) {
    return webkit_navigation_action_get_navigation_type(action) ==
           WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
}

// The person's input, seen before the engine hands it to the page. Only presses count: a click's
// release and a key's release belong to the same input.
void note_input(WebViewHost& host, PersonInput::Kind kind) {
    host.input = PersonInput{kind, host.input.number + 1};
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    // A double click comes as two presses, each seen here, and one more event that is not.
    if (event->type == GDK_BUTTON_PRESS) {
        note_input(*static_cast<WebViewHost*>(data), PersonInput::Kind::Click);
    }
    return FALSE; // on to the engine
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                       event->keyval == GDK_KEY_ISO_Enter;
    note_input(*static_cast<WebViewHost*>(data),
               enter ? PersonInput::Kind::EnterKey : PersonInput::Kind::OtherKey);
    return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& host = *static_cast<WebViewHost*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        // WebKit asks here for the page and for every frame inside it.
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        NavigationRequest request;
        request.url = request_uri(action);
        // WebKit's user gesture: a click or key press that the page received, which a script,
        // a refresh or a frame's own load does not carry. The policy hook does not say which
        // frame the navigation is for (its frame name is the target's name of a new window
        // only), so main_frame stays empty.
        request.user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
        request.input = host.input;
        request.link = follows_link(action);
        if (host.backend.application().navigation_requested(host.label, request) ==
            NavigationDecision::Load) {
            host.admitted = std::move(request);
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        NewWindowRequest request;
        request.url = request_uri(action);
        request.user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
        request.input = host.input;
        request.link = follows_link(action);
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

// A page that could not be loaded is tried again 2 s later, then after twice as long each time,
// up to a minute.
constexpr unsigned first_retry_delay = 2;
constexpr unsigned longest_retry_delay = 60;

void cancel_retry_timer(WebViewHost::Retry& retry) {
    if (retry.timer != 0) {
        g_source_remove(retry.timer);
        retry.timer = 0;
    }
}

gboolean retry_now(gpointer data) {
    auto& host = *static_cast<WebViewHost*>(data);
    host.retry.timer = 0;
    if (!host.retry.url.empty() && host.view != nullptr) {
        webkit_web_view_load_uri(host.view, host.retry.url.c_str());
    }
    return G_SOURCE_REMOVE;
}

// The system's network came back: a page waiting for its next attempt is tried at once.
void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
    auto& host = *static_cast<WebViewHost*>(data);
    if (available && host.retry.timer != 0) {
        cancel_retry_timer(host.retry);
        retry_now(&host);
    }
}

// Whether a failed load is one that the person should be told of: the page could not be
// fetched. Not so for a load that was stopped or replaced, one that a navigation hook turned
// away, a download, or content that a plugin takes.
bool unreachable(const GError* error) {
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        return error->code != WEBKIT_NETWORK_ERROR_CANCELLED;
    }
    return error->domain != WEBKIT_POLICY_ERROR && error->domain != WEBKIT_PLUGIN_ERROR &&
           error->domain != WEBKIT_DOWNLOAD_ERROR;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char* uri, GError* error,
                        gpointer data) {
    auto& host = *static_cast<WebViewHost*>(data);
    if (uri == nullptr || !unreachable(error) || host.retry.stand_in) {
        return FALSE;
    }
    host.retry.load_failed = true;
    std::optional<std::string> stand_in = host.backend.application().load_failed(
        host.label, PageLoadFailure{uri, error->message != nullptr ? error->message : ""});
    if (!stand_in) {
        return FALSE; // WebKit's own error page
    }
    // The stand-in takes the failed page's address, so that the page's hooks, a reload and the
    // next attempt all see the page that failed. It is a document of ours, not the site's: it
    // carries no script and no reference to anything outside it.
    host.retry.stand_in = true;
    webkit_web_view_load_alternate_html(view, stand_in->c_str(), uri, "about:blank");
    cancel_retry_timer(host.retry);
    host.retry.url = uri;
    host.retry.delay = host.retry.delay == 0 ? first_retry_delay
                                             : std::min(host.retry.delay * 2, longest_retry_delay);
    host.retry.timer = g_timeout_add_seconds(host.retry.delay, retry_now, &host);
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& host = *static_cast<WebViewHost*>(data);
    if (event == WEBKIT_LOAD_STARTED && !host.retry.stand_in) {
        host.retry.load_failed = false;
    }
    if (event == WEBKIT_LOAD_FINISHED) {
        if (host.retry.stand_in && !host.retry.load_failed) {
            host.retry.stand_in = false; // the stand-in is shown; the next attempt is scheduled
        } else if (!host.retry.stand_in && !host.retry.load_failed) {
            stop_retrying(host); // a page loaded
        }
        host.retry.load_failed = false;
    }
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

// The list of a select element of our own pages. Near the bottom of the screen WebKit's own list
// can open below the element with a little too little room and run over the screen's edge, its
// last row cut. This list opens below the element, or above it when it does not fit there; when
// it fits on neither side it slides over the element, and shrinks to scroll only when taller
// than the screen. It is at least as wide as the element.
//
// A remote page (the Tavrin page, a frame in it) gets WebKit's own list.
//
// Threat: a remote page that freezes the program with one select of a hundred thousand options.
// Either list is built on the main thread, ours an item per option, and WebKit's takes time
// that grows faster than the number of options (a few tenths of a second for 3,000; for 100,000
// it held the main thread for minutes). So no list is drawn for a select of more options than
// this: it stays closed.
constexpr guint longest_list = 300;

struct OptionList {
    WebKitOptionMenu* options = nullptr; // held while the list is up
    GtkWidget* menu = nullptr;
    guint close_idle = 0;
};

void close_options(OptionList& list) {
    if (list.options != nullptr) {
        WebKitOptionMenu* options = list.options;
        list.options = nullptr;
        g_signal_handlers_disconnect_by_data(options, &list);
        webkit_option_menu_close(options);
        g_object_unref(options);
    }
}

// The list went away (an entry was chosen, or the person dismissed it). An entry's own
// activation comes after the menu's "deactivate", so WebKit is told of the close afterwards.
gboolean close_options_later(gpointer data) {
    auto& list = *static_cast<OptionList*>(data);
    list.close_idle = 0;
    close_options(list);
    if (list.menu != nullptr) {
        gtk_widget_destroy(list.menu);
    }
    return G_SOURCE_REMOVE;
}

void on_list_deactivate(GtkMenuShell*, gpointer data) {
    auto& list = *static_cast<OptionList*>(data);
    if (list.close_idle == 0) {
        list.close_idle = g_idle_add(close_options_later, &list);
    }
}

// WebKit closes the list itself: the element went away, or the page changed.
void on_options_closed(WebKitOptionMenu*, gpointer data) {
    auto& list = *static_cast<OptionList*>(data);
    if (list.options != nullptr) {
        g_signal_handlers_disconnect_by_data(list.options, &list);
        g_object_unref(list.options);
        list.options = nullptr;
    }
    if (list.menu != nullptr) {
        gtk_widget_destroy(list.menu);
    }
}

void on_list_destroyed(GtkWidget*, gpointer data) {
    auto* list = static_cast<OptionList*>(data);
    list->menu = nullptr;
    if (list->close_idle != 0) {
        g_source_remove(list->close_idle);
        list->close_idle = 0;
    }
    close_options(*list);
    delete list;
}

void on_entry_activate(GtkMenuItem* item, gpointer data) {
    auto& list = *static_cast<OptionList*>(data);
    if (list.options != nullptr) {
        webkit_option_menu_activate_item(
            list.options, GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "ct-option-index")));
    }
}

gboolean on_show_option_menu(WebKitWebView* view, WebKitOptionMenu* options, GdkEvent*,
                             GdkRectangle* rect, gpointer data) {
    auto& host = *static_cast<WebViewHost*>(data);
    if (webkit_option_menu_get_n_items(options) > longest_list) {
        webkit_option_menu_close(options);
        return TRUE;
    }
    const char* page = webkit_web_view_get_uri(view);
    if (page == nullptr || !host.backend.application().context().local_origin.contains(page)) {
        return FALSE; // WebKit's own list
    }
    auto* list = new OptionList;
    list->options = WEBKIT_OPTION_MENU(g_object_ref(options));
    list->menu = gtk_menu_new();
    GtkMenu* menu = GTK_MENU(list->menu);
    GtkWidget* chosen = nullptr;
    const guint count = webkit_option_menu_get_n_items(options);
    for (guint i = 0; i < count; ++i) {
        WebKitOptionMenuItem* option = webkit_option_menu_get_item(options, i);
        const char* text = webkit_option_menu_item_get_label(option);
        GtkWidget* item = gtk_menu_item_new_with_label(text != nullptr ? text : "");
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
        if (webkit_option_menu_item_is_group_label(option)) {
            gtk_widget_set_sensitive(item, FALSE);
        } else {
            if (webkit_option_menu_item_is_group_child(option)) {
                gtk_widget_set_margin_start(label, 12);
            }
            gtk_widget_set_sensitive(item, webkit_option_menu_item_is_enabled(option));
            g_object_set_data(G_OBJECT(item), "ct-option-index", GUINT_TO_POINTER(i));
            g_signal_connect(item, "activate", G_CALLBACK(on_entry_activate), list);
            if (webkit_option_menu_item_is_selected(option)) {
                chosen = item;
            }
        }
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    g_signal_connect(options, "close", G_CALLBACK(on_options_closed), list);
    g_signal_connect(menu, "deactivate", G_CALLBACK(on_list_deactivate), list);
    g_signal_connect(menu, "destroy", G_CALLBACK(on_list_destroyed), list);
    gtk_menu_attach_to_widget(menu, GTK_WIDGET(view), nullptr);

    // The element's area is given in the view's coordinates.
    GdkRectangle at = *rect;
    if (!gtk_widget_get_has_window(GTK_WIDGET(view))) {
        GtkAllocation box;
        gtk_widget_get_allocation(GTK_WIDGET(view), &box);
        at.x += box.x;
        at.y += box.y;
    }
    gtk_widget_set_size_request(list->menu, at.width, -1);
    g_object_set(
        menu, "anchor-hints",
        static_cast<GdkAnchorHints>(GDK_ANCHOR_FLIP_Y | GDK_ANCHOR_SLIDE | GDK_ANCHOR_RESIZE_Y),
        nullptr);
    gtk_menu_popup_at_rect(menu, gtk_widget_get_window(GTK_WIDGET(view)), &at,
                           GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           webkit_option_menu_get_event(options));
    if (chosen != nullptr) {
        gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), chosen);
    }
    return TRUE;
}

// The destination of a download that was cancelled as it started: none, so that the engine
// never chooses one of its own (the person's download folder, or home).
gboolean refuse_destination(WebKitDownload* download, const char*, gpointer) {
    webkit_download_cancel(download);
    return TRUE;
}

// Threat: a page that writes files into the person's home with no click (a scripted click on a
// download link, a frame answered as an attachment), as many and named as it likes. No download
// is saved: each is cancelled as it starts, and the window of the page that started it hears
// of it with what is known of the navigation that asked for it.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
    webkit_download_cancel(download);

    NavigationRequest request;
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    request.url = uri != nullptr ? uri : "";
    WebKitWebView* view = webkit_download_get_web_view(download);
    auto* host = view != nullptr
                     ? static_cast<WebViewHost*>(g_object_get_data(G_OBJECT(view), host_key))
                     : nullptr;
    if (host == nullptr) {
        return;
    }
    // The navigation that the download follows, when the hook admitted one to this address
    // just before; it is used once.
    if (host->admitted && host->admitted->url == request.url) {
        request = std::move(*host->admitted);
    }
    host->admitted.reset();
    host->backend.application().download_requested(host->label, request);
}

} // namespace

void refuse_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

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
    g_object_set_data(G_OBJECT(view), host_key, &host);
    if (look.transparent) {
        const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
        webkit_web_view_set_background_color(view, &clear);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &host);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &host);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &host);
    g_signal_connect(view, "show-option-menu", G_CALLBACK(on_show_option_menu), &host);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &host);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), &host);
    g_signal_connect(g_network_monitor_get_default(), "network-changed",
                     G_CALLBACK(on_network_changed), &host);
    return view;
}

void stop_retrying(WebViewHost& host) {
    cancel_retry_timer(host.retry);
    host.retry.url.clear();
    host.retry.delay = 0;
}

void disconnect_web_view(WebViewHost& host) {
    stop_retrying(host);
    g_signal_handlers_disconnect_by_data(g_network_monitor_get_default(), &host);
    if (host.view != nullptr) {
        g_signal_handlers_disconnect_by_data(host.view, &host);
        g_object_set_data(G_OBJECT(host.view), host_key, nullptr);
    }
    host.admitted.reset();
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
