// What may load inside the Tavrin window. The window shows one page of the website; that page
// links to the rest of the site and to other sites, and carries advertisements, a bot challenge
// and embedded videos in frames. Every navigation of the page and of its frames is decided here:
// the Tavrin page itself, a few further addresses of the site and the content of a fixed list of
// outside hosts load inside; other web and mail addresses go to the user's browser or mail
// program; everything else (javascript:, file:, custom schemes) is dropped.
//
// Threat: a page (or an advertisement in one of its frames) that starts the user's browser by
// itself, over and over: frames of foreign hosts, forms posted from a frame, refreshes, scripted
// clicks and location changes, timers that a single click lets run, key presses meant for the
// game. So the hand-over happens only for a navigation of the page itself that the person's own
// click, or Enter on a link, started, and each click or key press hands over one address at
// most; any other is cancelled and nothing opens. The window saves no download either: one that
// the person's click on a web link started goes to the browser, like a link leaving the page.
//
// The rules compare the scheme, host and path that the URL parser gives (lower-case scheme and
// host, percent-encoded path without query and fragment) byte for byte; the port, the user
// information, the query and the fragment take no part.
#pragma once

#include "base/url.hpp"
#include "framework/app.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ct {

// Whether a path is the Tavrin page in one of the four languages (lib/locales.hpp), with or
// without its trailing slash.
bool is_tavrin_page_path(std::string_view path);

// The hosts the rules admit besides the Tavrin page.
struct NavigationHosts {
    std::string_view site_host;  // the website's host, matched exactly
    std::string_view embed_host; // the video service: its "/embed/" paths load inside
    // Outside hosts, tried in order; each admits itself and every host beneath it.
    std::span<const std::string_view> allowed_hosts;

    // The values the program is built with.
    static NavigationHosts builtin();
};

enum class NavigationVerdict {
    Load,          // load the address in the window
    OpenElsewhere, // cancel it in the window and hand the whole address to the system
    Drop,          // cancel it; nothing is opened
};

// The navigation rules of the Tavrin web view, tried in order; the first that decides wins.
NavigationVerdict tavrin_navigation_verdict(const NavigationHosts& hosts, const fw::Url& url);

// Whether a page's request for a new window hands its address to the system: http, https and
// mailto addresses do, whatever their host. The window itself is never created.
bool tavrin_new_window_opens_elsewhere(const fw::Url& url);

// Whether a request that the rules send out of the window may start another program, and if
// not, why not.
enum class HandOver {
    Allowed,
    Frame,       // a frame's own navigation
    NoGesture,   // no click or key press of the person started it
    KeyOffLink,  // a key press, other than Enter on a link
    NotALink,    // a click that followed no link, where only a link counts
    GestureUsed, // its click or key press has handed an address over already
};

// What a request needs beyond the person's gesture.
enum class HandOverNeeds {
    Gesture,     // any click, or Enter on a link
    LinkGesture, // a click on a link, or Enter on one
};

// The verdict, on the main frame (a navigation whose frame the engine does not name is judged by
// the rest), the engine's gesture, the window's input that it goes back to and whether a link
// was followed. An input whose number is at most `last_used` has handed an address over already.
HandOver hand_over_verdict(const fw::NavigationRequest& request, std::uint64_t last_used,
                           HandOverNeeds needs = HandOverNeeds::Gesture);

// The inputs of the person that a window has used for a hand-over: one click or key press hands
// over one address at most, however many requests a page makes of it. The hooks of one window
// share one; they run on the main thread, and so does everything here.
class HandOvers {
public:
    // Judges the request; when it is allowed, its input is used up.
    HandOver claim(const fw::NavigationRequest& request,
                   HandOverNeeds needs = HandOverNeeds::Gesture);

private:
    std::uint64_t last_used_ = 0;
};

// The Tavrin web view's hooks. An address meant for the browser or the mail program is handed to
// it when the person asked for it (HandOvers::claim); what is cancelled without a hand-over goes
// to the debug log. A new window is never created, and no download is saved: one that a click
// on a web link (or Enter on it) started goes to the browser, any other is only logged.
fw::NavigationDecision tavrin_navigation(const fw::App& app, HandOvers& hand_overs,
                                         const fw::Url& url, const fw::NavigationRequest& request);
fw::NewWindowDecision tavrin_new_window(const fw::App& app, HandOvers& hand_overs,
                                        const fw::Url& url, const fw::NewWindowRequest& request);
void tavrin_download(const fw::App& app, HandOvers& hand_overs,
                     const fw::NavigationRequest& request);

// Hands an address to the system's default handler (browser, mail program); a failure is
// ignored.
void open_in_browser(const fw::App& app, const std::string& url);

} // namespace ct
