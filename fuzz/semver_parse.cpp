// Versions: fw::SemVer::parse on any bytes, read as up to three versions, one a line.
//
// - A version that parses prints back to the very text it came from, and a leading 'v' is all
//   that parse_lenient adds.
// - The order is a total order consistent with equality, precedence ignores build metadata
//   only, and a pre-release ranks below its release.
#include "base/semver.hpp"
#include "check.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

using fw::SemVer;

std::optional<SemVer> check_one(std::string_view text) {
    const auto v = SemVer::parse(text);
    if (!text.starts_with('v')) {
        const auto lenient = SemVer::parse_lenient("v" + std::string(text));
        CT_FUZZ_CHECK(lenient.ok() == v.ok());
        if (v)
            CT_FUZZ_CHECK(*lenient == *v);
    }
    if (!v) {
        CT_FUZZ_CHECK(!v.error().empty());
        return std::nullopt;
    }
    CT_FUZZ_CHECK(v->to_string() == text);
    return *v;
}

void check_pair(const SemVer& a, const SemVer& b) {
    const auto order = a <=> b;
    CT_FUZZ_CHECK((order == 0) == (a == b));
    CT_FUZZ_CHECK((b <=> a) == (0 <=> order));

    const auto prec = fw::precedence(a, b);
    CT_FUZZ_CHECK(fw::precedence(b, a) == (0 <=> prec));
    const bool same_but_build =
        a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre;
    CT_FUZZ_CHECK((prec == 0) == same_but_build);
    if (prec != 0)
        CT_FUZZ_CHECK(order == prec);

    const auto core = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
    if (core != 0)
        CT_FUZZ_CHECK(prec == core);
    else if (a.pre.empty() != b.pre.empty())
        CT_FUZZ_CHECK((prec > 0) == a.pre.empty());
}

void check_chain(const SemVer& a, const SemVer& b, const SemVer& c) {
    if (a <= b && b <= c)
        CT_FUZZ_CHECK(a <= c);
    if (fw::precedence(a, b) <= 0 && fw::precedence(b, c) <= 0)
        CT_FUZZ_CHECK(fw::precedence(a, c) <= 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<SemVer> versions;
    for (int line = 0; line < 3; ++line) {
        const auto end = rest.find('\n');
        if (auto v = check_one(rest.substr(0, end)))
            versions.push_back(std::move(*v));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    for (const auto& a : versions)
        for (const auto& b : versions) {
            check_pair(a, b);
            for (const auto& c : versions)
                check_chain(a, b, c);
        }
    return 0;
}
