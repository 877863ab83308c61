// Requests of the local page origin, answered from the asset table.
#pragma once

#include "base/result.hpp"
#include "framework/assets.hpp"
#include "framework/context.hpp"

#include <string_view>

namespace fw {

// Answers a request of the local page origin from the asset table, with the policy for pages.
// Fails with the asset service's not-found error, also for a URL of another origin.
Result<AssetResponse> serve_local_request(const AssetTable& table, const LocalOrigin& origin,
                                          std::string_view url,
                                          std::string_view content_security_policy);

} // namespace fw
