// Semantic versions (SemVer 2.0.0): parse, print and order.
#pragma once

#include "base/result.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;   // pre-release identifiers, empty when none
    std::vector<std::string> build; // build metadata identifiers, empty when none

    // Strict SemVer 2.0.0 text: "1.2.3", "1.2.3-rc.1+exp.sha.5114f85".
    static Result<SemVer> parse(std::string_view text);
    // Same, after dropping any number of leading 'v' characters ("vv1.0.0" reads as 1.0.0).
    static Result<SemVer> parse_lenient(std::string_view text);

    std::string to_string() const;

    // Total order: precedence first (build metadata ignored), then build metadata
    // (none before some, identifiers compared like pre-release identifiers). For sorting only:
    // whether a release is newer is decided by precedence() alone.
    std::strong_ordering operator<=>(const SemVer& other) const;
    bool operator==(const SemVer& other) const = default;
};

// SemVer precedence alone: build metadata does not take part. This decides whether a release is
// newer than another: 0.1.0+build.7 is not newer than 0.1.0.
std::strong_ordering precedence(const SemVer& a, const SemVer& b);

} // namespace fw
