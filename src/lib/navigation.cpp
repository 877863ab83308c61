#include "lib/navigation.hpp"

#include "config/app_config.hpp"
#include "lib/locales.hpp"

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

bool may_open_elsewhere(const fw::NavigationRequest& request) {
    return request.user_gesture && request.main_frame.value_or(true);
}

fw::NavigationDecision tavrin_navigation(const fw::App& app, const fw::Url& url,
                                         const fw::NavigationRequest& request) {
    switch (tavrin_navigation_verdict(NavigationHosts::builtin(), url)) {
    case NavigationVerdict::Load:
        return fw::NavigationDecision::Load;
    case NavigationVerdict::OpenElsewhere:
        if (may_open_elsewhere(request)) {
            open_in_browser(app, url.href());
        } else {
            const bool frame = request.main_frame == false;
            app.log_debug(std::string("navigation cancelled, not handed to the browser (") +
                          (frame ? "a frame" : "no click or key press") + "): " + url.href());
        }
        return fw::NavigationDecision::Cancel;
    case NavigationVerdict::Drop:
        app.log_debug("navigation cancelled: " + url.href());
        break;
    }
    return fw::NavigationDecision::Cancel;
}

fw::NewWindowDecision tavrin_new_window(const fw::App& app, const fw::Url& url,
                                        const fw::NewWindowRequest& request) {
    if (!tavrin_new_window_opens_elsewhere(url))
        return fw::NewWindowDecision::Deny;
    if (request.user_gesture)
        open_in_browser(app, url.href());
    else
        app.log_debug("new window refused, not handed to the browser (no click or key press): " +
                      url.href());
    return fw::NewWindowDecision::Deny;
}

void open_in_browser(const fw::App& app, const std::string& url) {
    (void)app.opener().open_url(url);
}

} // namespace ct
