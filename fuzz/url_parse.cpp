// Addresses: fw::Url::parse on any bytes. The rules below hold for every input without
// restating how the parser gets there:
//
// - A failure says one of the texts that url.hpp documents.
// - The serialization is printable ASCII (the blank only inside an opaque path), begins with a
//   scheme that follows the scheme grammar, and parses again to a URL with the same href and the
//   same parts. Its first '?' and '#' begin the query and the fragment, its authority reads back
//   as the user info, host and port, and the text before the query or fragment is a URL of its
//   own with the same earlier parts.
// - Rewriting the input in ways the URL Standard declares meaningless gives the same result:
//   C0 controls and spaces around it, tabs and newlines inside it, the case of the scheme and,
//   for special schemes, '\' for '/' before the query and fragment.
// - A port written into the authority is kept unless it is the scheme's default, and refused
//   past 65535.
// - IP addresses are in the canonical form that the C library's own address parser and printer
//   agree on; domains are lower-case ASCII; a hierarchical path has no "." or ".." segment left.
#include "base/url.hpp"
#include "check.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using fw::Result;
using fw::Url;

// The URL Standard's special schemes and their default ports.
struct Special {
    std::string_view scheme;
    std::optional<std::uint16_t> port;
};
constexpr std::array<Special, 6> special_schemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

const Special* special(std::string_view scheme) {
    for (const Special& s : special_schemes)
        if (s.scheme == scheme)
            return &s;
    return nullptr;
}

// The failure texts that url.hpp promises.
constexpr std::array<std::string_view, 8> error_texts{
    "relative URL without a base", "empty host",
    "invalid port number",         "invalid IPv4 address",
    "invalid IPv6 address",        "invalid domain character",
    "invalid host character",      "invalid international domain name",
};

bool is_lower_alpha(char ch) {
    return ch >= 'a' && ch <= 'z';
}
bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return out;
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

// Two parses of inputs that must mean the same: the same URL, or the same failure.
void check_same_result(const Result<Url>& a, std::string_view other_input) {
    const auto b = Url::parse(other_input);
    CT_FUZZ_CHECK(a.ok() == b.ok());
    if (a)
        check_same(*a, *b);
    else
        CT_FUZZ_CHECK(a.error() == b.error());
}

// Where the href splits into its parts, found from the href alone.
struct Layout {
    std::size_t authority = std::string::npos; // after "scheme://"
    std::size_t host = std::string::npos;      // where the host begins
    std::size_t host_end = std::string::npos;  // where the host ends (a ':' and the port follow)
    std::size_t path = 0;                      // where the path begins (the authority's end)
};

Layout check_serialization(const Url& url) {
    const std::string& href = url.href();
    for (char ch : href)
        CT_FUZZ_CHECK(ch >= 0x20 && ch <= 0x7E);
    CT_FUZZ_CHECK(href.find(' ') == std::string::npos || url.has_opaque_path());
    CT_FUZZ_CHECK(href.back() != ' ');

    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), lower case.
    const std::string& scheme = url.scheme();
    CT_FUZZ_CHECK(!scheme.empty() && is_lower_alpha(scheme.front()));
    CT_FUZZ_CHECK(std::all_of(scheme.begin(), scheme.end(), [](char ch) {
        return is_lower_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.';
    }));
    CT_FUZZ_CHECK(href.starts_with(scheme + ":"));
    CT_FUZZ_CHECK(url.is_special() == (special(scheme) != nullptr));

    // Nothing before the fragment holds a '#', nothing before the query a '?'.
    const std::size_t hash = href.find('#');
    CT_FUZZ_CHECK(url.fragment().has_value() == (hash != std::string::npos));
    if (url.fragment())
        CT_FUZZ_CHECK(*url.fragment() == std::string_view(href).substr(hash + 1));
    const std::string_view before_fragment = std::string_view(href).substr(0, hash);
    const std::size_t question = before_fragment.find('?');
    CT_FUZZ_CHECK(url.query().has_value() == (question != std::string::npos));
    if (url.query())
        CT_FUZZ_CHECK(*url.query() == before_fragment.substr(question + 1));
    const std::string_view before_query = before_fragment.substr(0, question);

    // "scheme://" begins an authority exactly when there is a host; a hostless path that
    // begins with "//" is written after "/." so that it does not read as one.
    Layout at;
    const bool slashes = before_query.substr(scheme.size() + 1).starts_with("//");
    CT_FUZZ_CHECK(slashes == url.host().has_value());
    if (!url.host()) {
        CT_FUZZ_CHECK(url.username().empty() && url.password().empty() && !url.port());
        at.path = scheme.size() + 1;
        if (!url.has_opaque_path() && url.path().starts_with("//")) {
            CT_FUZZ_CHECK(before_query.substr(at.path).starts_with("/."));
            at.path += 2;
        }
        CT_FUZZ_CHECK(before_query.substr(at.path) == url.path());
        return at;
    }

    // The authority ends at the first '/', as the user info, host and port hold none.
    at.authority = scheme.size() + 3;
    at.path = std::min(before_query.find('/', at.authority), before_query.size());
    const std::string_view authority = before_query.substr(at.authority, at.path - at.authority);
    CT_FUZZ_CHECK(before_query.substr(at.path) == url.path());
    const std::size_t at_sign = authority.find('@');
    std::string userinfo = url.username();
    if (!url.password().empty())
        userinfo += ":" + url.password();
    if (userinfo.empty()) {
        CT_FUZZ_CHECK(at_sign == std::string_view::npos);
        at.host = at.authority;
    } else {
        CT_FUZZ_CHECK(at_sign != std::string_view::npos &&
                      authority.substr(0, at_sign) == userinfo);
        CT_FUZZ_CHECK(url.username().find_first_of(":@") == std::string::npos);
        CT_FUZZ_CHECK(url.password().find_first_of(":@") == std::string::npos);
        at.host = at.authority + at_sign + 1;
    }
    const std::string_view host_and_port = before_query.substr(at.host, at.path - at.host);
    CT_FUZZ_CHECK(host_and_port.starts_with(*url.host()));
    at.host_end = at.host + url.host()->size();
    const std::string_view port_text = host_and_port.substr(url.host()->size());
    if (url.port())
        CT_FUZZ_CHECK(port_text == ":" + std::to_string(*url.port()));
    else
        CT_FUZZ_CHECK(port_text.empty());
    return at;
}

void check_host(const Url& url) {
    if (!url.host())
        return;
    const std::string host(*url.host());
    switch (url.host_kind()) {
    case Url::HostKind::none:
        return;
    case Url::HostKind::empty:
        CT_FUZZ_CHECK(host.empty());
        break;
    case Url::HostKind::domain: {
        CT_FUZZ_CHECK(!host.empty() && ascii_lower(host) == host);
        CT_FUZZ_CHECK(host.find_first_of(" #%/:<>?@[\\]^|") == std::string::npos);
        // A name whose last label is a decimal number is an IPv4 address or no host at all.
        std::string_view last(host);
        if (last.ends_with('.'))
            last.remove_suffix(1);
        last = last.substr(last.rfind('.') == std::string_view::npos ? 0 : last.rfind('.') + 1);
        CT_FUZZ_CHECK(last.empty() || !std::all_of(last.begin(), last.end(), is_digit));
        break;
    }
    case Url::HostKind::ipv4: {
        in_addr address{};
        char text[INET_ADDRSTRLEN];
        CT_FUZZ_CHECK(inet_pton(AF_INET, host.c_str(), &address) == 1);
        CT_FUZZ_CHECK(inet_ntop(AF_INET, &address, text, sizeof text) == host);
        break;
    }
    case Url::HostKind::ipv6: {
        CT_FUZZ_CHECK(host.size() > 2 && host.front() == '[' && host.back() == ']');
        const std::string inner = host.substr(1, host.size() - 2);
        in6_addr address{};
        char text[INET6_ADDRSTRLEN];
        CT_FUZZ_CHECK(inet_pton(AF_INET6, inner.c_str(), &address) == 1);
        CT_FUZZ_CHECK(inet_ntop(AF_INET6, &address, text, sizeof text) != nullptr);
        // The C library prints addresses with an IPv4 tail ("::ffff:1.2.3.4") the dotted way,
        // which URLs never use; every other address both print the same way.
        if (std::string_view(text).find('.') == std::string_view::npos)
            CT_FUZZ_CHECK(inner == text);
        break;
    }
    case Url::HostKind::opaque:
        CT_FUZZ_CHECK(!host.empty() && !url.is_special());
        break;
    }
}

void check_path(const Url& url) {
    const std::string& path = url.path();
    if (url.has_opaque_path()) {
        CT_FUZZ_CHECK(!url.is_special() && !url.host());
        return;
    }
    CT_FUZZ_CHECK(path.empty() ? !url.is_special() : path.front() == '/');
    // Dot segments, in any of their spellings, are resolved away.
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string segment = ascii_lower(std::string_view(path).substr(start, end - start));
        for (std::string_view dot : {".", "%2e", "..", ".%2e", "%2e.", "%2e%2e"})
            CT_FUZZ_CHECK(segment != dot);
        start = end + 1;
    }
}

void check_origin(const Url& url) {
    const auto origin = url.origin();
    const Special* s = special(url.scheme());
    if (s && url.scheme() != "file") {
        CT_FUZZ_CHECK(origin.has_value());
        CT_FUZZ_CHECK(origin->scheme == url.scheme() && origin->host == *url.host() &&
                      origin->port == url.port());
        CT_FUZZ_CHECK(!url.port() || url.port() != s->port);
    } else if (url.scheme() != "blob") {
        CT_FUZZ_CHECK(!origin);
    }
    if (origin) {
        const auto again = Url::parse(origin->str());
        CT_FUZZ_CHECK(again.ok());
        CT_FUZZ_CHECK(again->origin() == origin);
    }
}

// The text before the fragment, and before the query, parses to the same earlier parts.
void check_prefixes(const Url& url) {
    const std::string& href = url.href();
    const std::size_t hash = href.find('#');
    const std::size_t question = href.substr(0, hash).find('?');
    for (const std::size_t cut : {hash, question}) {
        if (cut == std::string::npos)
            continue;
        const auto head = Url::parse(std::string_view(href).substr(0, cut));
        CT_FUZZ_CHECK(head.ok());
        CT_FUZZ_CHECK(head->scheme() == url.scheme() && head->username() == url.username() &&
                      head->password() == url.password() && head->host_kind() == url.host_kind() &&
                      head->host() == url.host() && head->port() == url.port() &&
                      head->path() == url.path() &&
                      head->has_opaque_path() == url.has_opaque_path() && !head->fragment());
        CT_FUZZ_CHECK(cut == question ? !head->query() : head->query() == url.query());
    }
}

// A port written into the authority: kept unless it is the scheme's default, refused past 65535.
// File URLs and URLs with an empty host take no port at all.
void check_port(const Url& url, const Layout& at, std::uint32_t seed) {
    if (at.host_end == std::string::npos || url.scheme() == "file" ||
        url.host_kind() == Url::HostKind::empty)
        return;
    const Special* s = special(url.scheme());
    std::uint32_t port = 0;
    switch (seed % 4) {
    case 0:
        port = s && s->port ? *s->port : 80;
        break;
    case 1:
        port = 65535 + (seed >> 2) % 3; // the largest port and just past it
        break;
    default:
        port = (seed >> 2) % 65536;
        break;
    }
    std::string text = std::to_string(port);
    if (seed & 0x10000)
        text.insert(0, "00"); // leading zeros change no port
    std::string href = url.href();
    href.replace(at.host_end, at.path - at.host_end, ":" + text);
    const auto with_port = Url::parse(href);
    if (port > 65535) {
        CT_FUZZ_CHECK(!with_port && with_port.error() == "invalid port number");
        return;
    }
    CT_FUZZ_CHECK(with_port.ok());
    const bool is_default = s && s->port == port;
    CT_FUZZ_CHECK(with_port->port() ==
                  (is_default ? std::nullopt : std::optional<std::uint16_t>(port)));
    CT_FUZZ_CHECK(with_port->host() == url.host() && with_port->path() == url.path() &&
                  with_port->username() == url.username() && with_port->query() == url.query());
}

// Rewrites of the input that change nothing.
void check_rewrites(std::string_view input, const Result<Url>& url, std::uint32_t seed) {
    // C0 controls and spaces around the input are dropped.
    check_same_result(url, "\x01 " + std::string(input) + "\x1f ");

    // Tabs and newlines anywhere are dropped; never inside a UTF-8 sequence, where a byte
    // between would make the sequence ill-formed.
    std::size_t at = input.empty() ? 0 : seed % (input.size() + 1);
    while (at < input.size() && (static_cast<unsigned char>(input[at]) & 0xC0) == 0x80)
        ++at;
    std::string spaced(input);
    spaced.insert(at, seed & 1 ? "\t" : "\r\n");
    check_same_result(url, spaced);

    // The scheme's case does not count.
    const std::size_t colon = input.find(':');
    std::string upper(input);
    for (std::size_t i = 0; i < std::min(colon, upper.size()); ++i)
        if (upper[i] >= 'a' && upper[i] <= 'z')
            upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
    check_same_result(url, upper);

    // In a special URL, '\' is '/' up to the query or fragment.
    if (url && url->is_special()) {
        std::string backslashed(input);
        const std::size_t end = std::min(backslashed.find_first_of("?#"), backslashed.size());
        std::replace(backslashed.begin(), backslashed.begin() + static_cast<std::ptrdiff_t>(end),
                     '/', '\\');
        check_same_result(url, backslashed);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Where the rewrites insert and which port they try, drawn from the input itself.
    std::uint32_t seed = 2166136261u;
    for (std::size_t i = 0; i < size; ++i)
        seed = (seed ^ data[i]) * 16777619u;

    const auto url = Url::parse(input);
    check_rewrites(input, url, seed);
    if (!url) {
        CT_FUZZ_CHECK(std::find(error_texts.begin(), error_texts.end(), url.error()) !=
                      error_texts.end());
        return 0;
    }
    const Layout at = check_serialization(*url);
    check_host(*url);
    check_path(*url);
    check_origin(*url);
    check_prefixes(*url);
    check_port(*url, at, seed);

    const auto again = Url::parse(url->href());
    CT_FUZZ_CHECK(again.ok());
    check_same(*url, *again);
    return 0;
}
