#include "framework/context.hpp"

#include <string>

namespace fw {

bool LocalOrigin::contains(std::string_view url) const {
    if (scheme.empty() || host.empty())
        return false;
    const std::string prefix = scheme + "://" + host;
    if (!url.starts_with(prefix))
        return false;
    const std::string_view rest = url.substr(prefix.size());
    // The host must end here: "panel.invalid.other", a port or user information do not count.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string LocalOrigin::url(std::string_view path) const {
    while (path.starts_with('/'))
        path.remove_prefix(1);
    return scheme + "://" + host + "/" + std::string(path);
}

} // namespace fw
