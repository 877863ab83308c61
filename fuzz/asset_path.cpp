// Request paths of the local page origin: fw::serve_asset over the embedded asset table.
//
// - Every path is answered (the page is the fallback) with a key of the table and that entry's
//   decoded bytes; a path that is itself a key gets that key.
// - Pages, and only pages, carry the policy with their hashes; the content type is one of the
//   four the service knows.
#include "check.hpp"
#include "config/app_config.hpp"
#include "config/embedded.hpp"
#include "framework/assets.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fw::AssetTable& table = config::embedded_assets();
    const std::string_view policy = config::content_security_policy;
    const std::string_view path(reinterpret_cast<const char*>(data), size);

    const auto response = fw::serve_asset(table, path, policy);
    if (!response) {
        CT_FUZZ_CHECK(!table.get("/index.html"));
        return 0;
    }
    const std::string& key = response->key;
    CT_FUZZ_CHECK(table.stored(key).has_value());
    CT_FUZZ_CHECK(table.get(key) == response->body);
    if (table.stored(path))
        CT_FUZZ_CHECK(key == path);

    if (key.ends_with(".html"))
        CT_FUZZ_CHECK(response->csp == fw::csp_with_hashes(policy, table.hashes_of(key)));
    else
        CT_FUZZ_CHECK(!response->csp);

    const std::string& type = response->content_type;
    CT_FUZZ_CHECK(type == "text/html" || type == "text/javascript" || type == "text/css" ||
                  type == "image/png");
    return 0;
}
