// A window's web view: its navigation, new-window and page-load hooks (WebKit's policy decisions
// and load events) and the page bridge, all reported to the backend under the window's label.
#pragma once

#include "framework/window.hpp"

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace fw::gtk {

class GtkBackend;

// What the web view's signal handlers need; owned by the window, at a stable address, and
// disconnected from every signal before it goes away.
struct WebViewHost {
    GtkBackend& backend;
    std::string label;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;

    // The person's last click or key press in the web view, which the page's requests are told
    // of (PersonInput), and the last navigation that the navigation hook admitted, which a
    // download of the same address goes back to.
    PersonInput input;
    std::optional<NavigationRequest> admitted;

    // A page that could not be loaded and is shown by a stand-in document until it loads again.
    struct Retry {
        std::string url;          // the page to load again; empty when none
        guint timer = 0;          // the next attempt, when one is scheduled
        unsigned delay = 0;       // seconds before the next attempt; 0 before the first failure
        bool stand_in = false;    // the stand-in document is loading
        bool load_failed = false; // the load under way has failed
    } retry;

    // The calls of the current page that await their answer (main thread only). Each page has
    // its own count: an answer to a page that has been replaced counts for that page alone.
    struct PageCalls {
        unsigned awaiting = 0;
        std::function<void()> on_all_answered; // once `awaiting` is back at 0; may be empty
    };
    std::shared_ptr<PageCalls> calls = std::make_shared<PageCalls>();
};

// What a web view is built with.
struct WebViewLook {
    bool transparent = false; // draws no background of its own
    bool light = false;       // none of the engine's heavier features (WindowOptions::light_page)
};

// Builds the web view (floating reference) with the bridge and the hooks wired to the host.
WebKitWebView* make_web_view(WebViewHost& host, WebViewLook look);
// Disconnects every handler that make_web_view connected and ends the retries of a failed page.
void disconnect_web_view(WebViewHost& host);
// The window navigates elsewhere: a page that is being loaded again is given up.
void stop_retrying(WebViewHost& host);

// Every download of the context's web views is cancelled before anything is written, and
// reported to the window whose page started it.
void refuse_downloads(WebKitWebContext* context);

// The page bridge: a user content manager (full reference) that injects the page script at
// document start and takes the page's calls as script messages with replies.
WebKitUserContentManager* make_bridge(WebViewHost& host);

} // namespace fw::gtk
