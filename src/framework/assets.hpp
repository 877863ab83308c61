// The asset service: the embedded front-end files, each stored as one Brotli stream, and the
// rules by which a request of the local page origin is answered from them.
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct AssetEntry {
    std::string_view key;               // "/" + path inside the front-end folder
    std::span<const std::uint8_t> data; // one complete Brotli stream
};

struct PageHashes {
    std::string_view key;
    std::span<const std::string_view> hashes;
};

// Immutable and built at compile time; entries and pages are sorted by key.
struct AssetTable {
    std::span<const AssetEntry> entries;
    std::span<const std::string_view> script_hashes; // "'sha256-...'" of the scripts
    std::span<const PageHashes> page_hashes;

    // The stored stream of a key, or nothing.
    std::optional<std::span<const std::uint8_t>> stored(std::string_view key) const;
    // The decompressed bytes of a key, or nothing when absent or not decodable.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
    // The script hash list followed by the page's own hashes (nothing more for other keys).
    std::vector<std::string> hashes_of(std::string_view page_key) const;
};

struct AssetResponse {
    std::string key;          // the key that was served
    std::string content_type; // "text/html", "text/javascript", "text/css", "image/png"
    std::vector<std::uint8_t> body;
    std::optional<std::string> csp; // Content-Security-Policy header, pages only
};

// Decodes one Brotli stream through two 4,096-byte buffers; nothing when it does not decode.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

// The policy with the page's hashes appended to its "script-src" directive.
std::string csp_with_hashes(std::string_view policy, const std::vector<std::string>& hashes);

// Answers one request path of the local page origin (undecoded, as it appears in the URL,
// without query or fragment). Fails with the framework's not-found error.
Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path,
                                  std::string_view policy);

} // namespace fw
