#include "framework/local_origin.hpp"

#include "config/app_config.hpp"

namespace fw {

namespace {

std::string origin_prefix() {
    std::string prefix(config::app_page_scheme);
    prefix += "://";
    prefix += config::app_page_host;
    return prefix;
}

// The part of a local-origin URL after its host ("/x?y#z"), or nothing for other URLs.
std::optional<std::string_view> after_origin(std::string_view url) {
    static const std::string prefix = origin_prefix();
    if (!url.starts_with(prefix))
        return std::nullopt;
    std::string_view rest = url.substr(prefix.size());
    // The host must end here: "panel.invalid.other", a port or user information do not count.
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
        return std::nullopt;
    return rest;
}

} // namespace

bool is_local_page_url(std::string_view url) {
    return after_origin(url).has_value();
}

std::string local_page_url(std::string_view path) {
    while (path.starts_with('/'))
        path.remove_prefix(1);
    return origin_prefix() + "/" + std::string(path);
}

Result<AssetResponse> serve_local_request(const AssetTable& table, std::string_view url,
                                          std::string_view content_security_policy) {
    auto rest = after_origin(url);
    if (!rest)
        return err("asset not found: " + std::string(url));
    std::string_view path = *rest;
    if (auto end = path.find_first_of("?#"); end != std::string_view::npos)
        path = path.substr(0, end);
    return serve_asset(table, path, content_security_policy);
}

} // namespace fw
