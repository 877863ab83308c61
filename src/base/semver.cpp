/*
 * Parses, prints and orders semantic versions. parse() cuts off build metadata after the first
 * '+', then pre-release identifiers after the first '-' in what is left, and requires the rest to
 * be three dot-separated numbers, each part checked by the helpers here. to_string() joins the
 * fields with the same separators, and since the numbers cannot have leading zeros it gives back
 * exactly the text that parse() accepted. precedence() and operator<=> both rank identifier lists
 * through compare_identifiers().
 */
#include "base/semver.hpp"

#include <algorithm>
#include <charconv>

namespace fw {

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// `what` names the part in the error text. "0" is accepted but "01" is not, and from_chars fails
// past 2^64 - 1, giving the "too large" error.
Result<std::uint64_t> numeric(std::string_view s, std::string_view what) {
    if (!is_digits(s))
        return err("invalid " + std::string(what) + " number: \"" + std::string(s) + "\"");
    if (s.size() > 1 && s.front() == '0')
        return err("leading zero in " + std::string(what) + " number: \"" + std::string(s) + "\"");
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || ptr != s.data() + s.size())
        return err(std::string(what) + " number too large: \"" + std::string(s) + "\"");
    return value;
}

// Always returns at least one part; an empty input or two separators in a row give empty parts
// ("a..b" gives "a", "", "b"), which the callers then refuse as identifiers or numbers.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto pos = s.find(sep, start);
        parts.push_back(s.substr(start, pos - start));
        if (pos == std::string_view::npos)
            return parts;
        start = pos + 1;
    }
}

// Numeric identifiers rank below alphanumeric ones, digit strings compare by length and then byte
// by byte, other identifiers by byte order; when all shared places are equal the longer list ranks
// higher, so "alpha" < "alpha.1". For "rc.2" against "rc.10", "2" is shorter and so lower.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const bool an = is_digits(a[i]);
        const bool bn = is_digits(b[i]);
        if (an && bn) {
            // Without leading zeros a longer number is the larger one.
            if (a[i].size() != b[i].size())
                return a[i].size() <=> b[i].size();
            if (auto c = a[i].compare(b[i]) <=> 0; c != 0)
                return c;
        } else if (an != bn) {
            return an ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = a[i].compare(b[i]) <=> 0; c != 0) {
            return c;
        }
    }
    return a.size() <=> b.size();
}

} // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
    const std::string quoted = "\"" + std::string(text) + "\"";
    if (text.empty())
        return err("empty version text");
    SemVer v;
    std::string_view core = text;
    // Build metadata is removed first because it may hold '-' itself: in "1.0.0+a-b" the '-'
    // belongs to the build part.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        for (auto id : split(core.substr(plus + 1), '.')) {
            if (!is_identifier(id))
                return err("invalid build metadata in " + quoted);
            v.build.emplace_back(id);
        }
        core = core.substr(0, plus);
    }
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        for (auto id : split(core.substr(dash + 1), '.')) {
            if (!is_identifier(id))
                return err("invalid pre-release identifier in " + quoted);
            // Numeric pre-release identifiers may not have leading zeros; build identifiers are
            // not checked for this.
            if (is_digits(id) && id.size() > 1 && id.front() == '0')
                return err("leading zero in pre-release identifier in " + quoted);
            v.pre.emplace_back(id);
        }
        core = core.substr(0, dash);
    }
    const auto parts = split(core, '.');
    if (parts.size() != 3)
        return err("expected major.minor.patch in " + quoted);
    auto major = numeric(parts[0], "major");
    if (!major)
        return err(major.error());
    auto minor = numeric(parts[1], "minor");
    if (!minor)
        return err(minor.error());
    auto patch = numeric(parts[2], "patch");
    if (!patch)
        return err(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

Result<SemVer> SemVer::parse_lenient(std::string_view text) {
    // Only lower-case 'v' is dropped, any number of them; "V1.0.0" still fails.
    while (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);
    return parse(text);
}

std::string SemVer::to_string() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre.size(); ++i)
        out += (i == 0 ? "-" : ".") + pre[i];
    for (std::size_t i = 0; i < build.size(); ++i)
        out += (i == 0 ? "+" : ".") + build[i];
    return out;
}

std::strong_ordering precedence(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // A version with a pre-release part ranks below the same version without one.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // Reached with both lists empty or both non-empty; two empty lists compare equal.
    return compare_identifiers(a.pre, b.pre);
}

// Equal only when every field matches, which agrees with the defaulted operator==.
std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
    if (auto c = precedence(*this, other); c != 0)
        return c;
    return compare_identifiers(build, other.build);
}

} // namespace fw
