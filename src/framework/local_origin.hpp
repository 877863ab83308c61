// The local page origin: the scheme and host under which the framework serves the embedded
// front-end files ("tavrin-app://panel.invalid/...").
#pragma once

#include "framework/assets.hpp"
#include "framework/result.hpp"

#include <string>
#include <string_view>

namespace fw {

// True when the URL's scheme and host are exactly those of the local page origin (no user
// information, no port).
bool is_local_page_url(std::string_view url);

// "tavrin-app://panel.invalid/" followed by the path (without its leading "/").
std::string local_page_url(std::string_view path = "index.html");

// Answers a request of the local page origin from the asset table, with the policy for pages.
// Fails with the asset service's not-found error, also for a URL of another origin.
Result<AssetResponse> serve_local_request(const AssetTable& table, std::string_view url,
                                          std::string_view content_security_policy);

} // namespace fw
