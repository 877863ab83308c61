/*
 * Turns a URL of the local page origin into an asset path and serves it from the asset table.
 */
#include "framework/detail/local_origin.hpp"

#include <string>

namespace fw {

Result<AssetResponse> serve_local_request(const AssetTable& table, const LocalOrigin& origin,
                                          std::string_view url,
                                          std::string_view content_security_policy) {
    if (!origin.contains(url))
        return err("asset not found: " + std::string(url));
    // "/x?y#z" after the host, without query and fragment.
    std::string_view path = url.substr(origin.scheme.size() + 3 + origin.host.size());
    if (auto end = path.find_first_of("?#"); end != std::string_view::npos)
        path = path.substr(0, end);
    return serve_asset(table, path, content_security_policy);
}

} // namespace fw
