// Addresses: fw::Url::parse on any bytes.
//
// - The serialization is printable ASCII (the blank only inside an opaque path) and parses
//   again to a URL with the same href and the same parts.
// - The parts agree with each other: a host exactly when the kind says so, no default port,
//   a path that starts with '/' unless it is opaque, and an origin that reads back as itself.
#include "base/url.hpp"
#include "check.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using fw::Url;

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool is_lower_ascii(std::string_view s) {
    for (char ch : s)
        if (ch >= 'A' && ch <= 'Z')
            return false;
    return true;
}

void check_same(const Url& a, const Url& b) {
    CT_FUZZ_CHECK(a.href() == b.href());
    CT_FUZZ_CHECK(a.scheme() == b.scheme());
    CT_FUZZ_CHECK(a.username() == b.username());
    CT_FUZZ_CHECK(a.password() == b.password());
    CT_FUZZ_CHECK(a.host_kind() == b.host_kind());
    CT_FUZZ_CHECK(a.host() == b.host());
    CT_FUZZ_CHECK(a.port() == b.port());
    CT_FUZZ_CHECK(a.path() == b.path());
    CT_FUZZ_CHECK(a.has_opaque_path() == b.has_opaque_path());
    CT_FUZZ_CHECK(a.query() == b.query());
    CT_FUZZ_CHECK(a.fragment() == b.fragment());
    CT_FUZZ_CHECK(a.origin() == b.origin());
}

void check_parts(const Url& url) {
    const std::string& href = url.href();
    for (char ch : href)
        CT_FUZZ_CHECK(ch >= 0x20 && ch <= 0x7E);
    CT_FUZZ_CHECK(href.find(' ') == std::string::npos || url.has_opaque_path());
    CT_FUZZ_CHECK(href.back() != ' ');

    const std::string& scheme = url.scheme();
    CT_FUZZ_CHECK(!scheme.empty() && scheme.front() >= 'a' && scheme.front() <= 'z');
    CT_FUZZ_CHECK(is_lower_ascii(scheme));
    CT_FUZZ_CHECK(href.starts_with(scheme + ":"));

    const auto host = url.host();
    CT_FUZZ_CHECK(host.has_value() == (url.host_kind() != Url::HostKind::none));
    switch (url.host_kind()) {
    case Url::HostKind::none:
        CT_FUZZ_CHECK(url.username().empty() && url.password().empty() && !url.port());
        break;
    case Url::HostKind::empty:
        CT_FUZZ_CHECK(host->empty());
        break;
    case Url::HostKind::domain:
    case Url::HostKind::ipv4:
        CT_FUZZ_CHECK(!host->empty() && is_lower_ascii(*host));
        break;
    case Url::HostKind::ipv6:
        CT_FUZZ_CHECK(host->starts_with('[') && host->ends_with(']'));
        break;
    case Url::HostKind::opaque:
        CT_FUZZ_CHECK(!host->empty() && !url.is_special());
        break;
    }
    if (url.port())
        CT_FUZZ_CHECK(url.port() != default_port(scheme));

    if (url.has_opaque_path())
        CT_FUZZ_CHECK(!url.is_special() && url.host_kind() == Url::HostKind::none);
    else
        CT_FUZZ_CHECK(url.path().empty() ? !url.is_special() : url.path().front() == '/');

    if (const auto origin = url.origin()) {
        const auto again = Url::parse(origin->str());
        CT_FUZZ_CHECK(again.ok());
        CT_FUZZ_CHECK(again->origin() == origin);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto url = Url::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!url) {
        CT_FUZZ_CHECK(!url.error().empty());
        return 0;
    }
    check_parts(*url);
    const auto again = Url::parse(url->href());
    CT_FUZZ_CHECK(again.ok());
    check_same(*url, *again);
    return 0;
}
