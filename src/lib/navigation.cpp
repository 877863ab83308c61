#include "lib/navigation.hpp"

#include "config/app_config.hpp"
#include "lib/locales.hpp"

#include <string>

namespace ct {

NavigationHosts NavigationHosts::builtin() {
    return {config::site_host, config::navigation::embed_host, config::navigation::allowed_hosts};
}

bool is_tavrin_page_path(std::string_view path) {
    for (const Locale& locale : locales) {
        const std::string_view with_slash = locale.tavrin_path;
        if (path == with_slash || path == with_slash.substr(0, with_slash.size() - 1))
            return true;
    }
    return false;
}

namespace {

bool is_host_or_beneath(std::string_view host, std::string_view entry) {
    if (host == entry)
        return true;
    return host.size() > entry.size() && host.ends_with(entry) &&
           host[host.size() - entry.size() - 1] == '.';
}

} // namespace

NavigationVerdict tavrin_navigation_verdict(const NavigationHosts& hosts, const fw::Url& url) {
    const std::string_view scheme = url.scheme();
    // No host at all compares equal to nothing below; the parser never gives an http(s) address
    // without one, and such an address would end in the hand-over.
    const std::string_view host = url.host().value_or(std::string_view{});
    const bool has_host = url.host().has_value();
    const std::string_view path = url.path();

    if (scheme == "https" && has_host && host == hosts.site_host && is_tavrin_page_path(path))
        return NavigationVerdict::Load;
    if (scheme == "data" || scheme == "blob" || scheme == "about")
        return NavigationVerdict::Load;
    if (scheme == "mailto")
        return NavigationVerdict::OpenElsewhere;
    if (scheme != "http" && scheme != "https")
        return NavigationVerdict::Drop;
    if (!has_host)
        return NavigationVerdict::OpenElsewhere;
    // The site's own service paths (its bot protection and the like), over http or https.
    if (host == hosts.site_host && path.starts_with("/cdn-cgi/"))
        return NavigationVerdict::Load;
    if (host == hosts.embed_host && path.starts_with("/embed/"))
        return NavigationVerdict::Load;
    for (std::string_view entry : hosts.allowed_hosts)
        if (is_host_or_beneath(host, entry))
            return NavigationVerdict::Load;
    return NavigationVerdict::OpenElsewhere;
}

bool tavrin_new_window_opens_elsewhere(const fw::Url& url) {
    const std::string_view scheme = url.scheme();
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

HandOver hand_over_verdict(const fw::NavigationRequest& request, std::uint64_t last_used,
                           HandOverNeeds needs) {
    using Kind = fw::PersonInput::Kind;
    if (request.main_frame == false)
        return HandOver::Frame;
    // The engine's gesture says that the page acts on an input of the person's; the window's
    // input says which one, since the engine lends one input to whatever the page does for a
    // while after it.
    if (!request.user_gesture || request.input.kind == Kind::None)
        return HandOver::NoGesture;
    // A key, as browsers have it, activates only the focused link, and only with Enter.
    if (request.input.kind == Kind::OtherKey ||
        (request.input.kind == Kind::EnterKey && !request.link))
        return HandOver::KeyOffLink;
    if (needs == HandOverNeeds::LinkGesture && !request.link)
        return HandOver::NotALink;
    if (request.input.number <= last_used)
        return HandOver::GestureUsed;
    return HandOver::Allowed;
}

HandOver HandOvers::claim(const fw::NavigationRequest& request, HandOverNeeds needs) {
    const HandOver verdict = hand_over_verdict(request, last_used_, needs);
    if (verdict == HandOver::Allowed)
        last_used_ = request.input.number;
    return verdict;
}

namespace {

const char* why_withheld(HandOver verdict) {
    switch (verdict) {
    case HandOver::Allowed:
        break;
    case HandOver::Frame:
        return "a frame";
    case HandOver::NoGesture:
        return "no click or key press";
    case HandOver::KeyOffLink:
        return "a key press other than Enter on a link";
    case HandOver::NotALink:
        return "no click on a link";
    case HandOver::GestureUsed:
        return "its click or key press has opened an address already";
    }
    return "";
}

// Hands the address over when the request may; otherwise says in the debug log why not, as
// "{what}, not handed to the browser ({why}): {address}".
void hand_over_or_log(const fw::App& app, HandOvers& hand_overs, const fw::Url& url,
                      const fw::NavigationRequest& request, std::string_view what,
                      HandOverNeeds needs = HandOverNeeds::Gesture) {
    const HandOver verdict = hand_overs.claim(request, needs);
    if (verdict == HandOver::Allowed) {
        open_in_browser(app, url.href());
        return;
    }
    app.log_debug(std::string(what) + ", not handed to the browser (" + why_withheld(verdict) +
                  "): " + url.href());
}

} // namespace

fw::NavigationDecision tavrin_navigation(const fw::App& app, HandOvers& hand_overs,
                                         const fw::Url& url, const fw::NavigationRequest& request) {
    switch (tavrin_navigation_verdict(NavigationHosts::builtin(), url)) {
    case NavigationVerdict::Load:
        return fw::NavigationDecision::Load;
    case NavigationVerdict::OpenElsewhere:
        hand_over_or_log(app, hand_overs, url, request, "navigation cancelled");
        break;
    case NavigationVerdict::Drop:
        app.log_debug("navigation cancelled: " + url.href());
        break;
    }
    return fw::NavigationDecision::Cancel;
}

fw::NewWindowDecision tavrin_new_window(const fw::App& app, HandOvers& hand_overs,
                                        const fw::Url& url, const fw::NewWindowRequest& request) {
    if (tavrin_new_window_opens_elsewhere(url)) {
        // A new window has no frame of its own to speak of: it is judged by the gesture.
        fw::NavigationRequest asked{request.url, std::nullopt, request.user_gesture, request.input,
                                    request.link};
        hand_over_or_log(app, hand_overs, url, asked, "new window refused");
    }
    return fw::NewWindowDecision::Deny;
}

void tavrin_download(const fw::App& app, HandOvers& hand_overs,
                     const fw::NavigationRequest& request) {
    auto url = fw::Url::parse(request.url);
    if (url && (url->scheme() == "http" || url->scheme() == "https")) {
        hand_over_or_log(app, hand_overs, *url, request, "download cancelled",
                         HandOverNeeds::LinkGesture);
        return;
    }
    app.log_debug("download cancelled: " + request.url);
}

void open_in_browser(const fw::App& app, const std::string& url) {
    (void)app.opener().open_url(url);
}

} // namespace ct
