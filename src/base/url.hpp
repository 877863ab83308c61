// Absolute URLs, parsed and serialized the way the WHATWG URL Standard's basic URL parser does
// it for input without a base URL. Navigation hooks, the opener and the built-in addresses all
// read addresses through this type, so what they compare (scheme, host, path) is exactly what a
// browser engine would load.
//
// Host names go through UTS #46 (libidn2) to their ASCII form; see url.cpp for where libidn2's
// rules and the standard's part ways.
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

class Url {
public:
    enum class HostKind {
        none,   // no host at all ("mailto:a@b", "foo:/x")
        empty,  // the empty host ("file:///x", "foo:///x")
        domain, // an ASCII domain, IDNA applied ("xn--bcher-kva.example")
        ipv4,   // "127.0.0.1"
        ipv6,   // "[::1]"
        opaque, // the host of a non-special URL ("web+x://Host/" keeps "Host")
    };

    // A tuple origin. Only http, https, ws, wss and ftp URLs (and blob URLs wrapping an http or
    // https URL) have one; every other URL has an opaque origin.
    struct Origin {
        std::string scheme;
        std::string host;                  // serialized, as Url::host() gives it
        std::optional<std::uint16_t> port; // none when it is the scheme's default port
        // "https://example.com" or "http://127.0.0.1:8080"
        std::string str() const;
        bool operator==(const Origin&) const = default;
    };

    // Parses an absolute URL. Failures carry a readable text: "relative URL without a base"
    // (no scheme), "empty host", "invalid port number", "invalid IPv4 address",
    // "invalid IPv6 address", "invalid domain character", "invalid host character",
    // "invalid international domain name".
    static Result<Url> parse(std::string_view input);

    // The serialization: "https://xn--bcher-kva.example/a%20b?q#f".
    const std::string& href() const noexcept { return href_; }
    const std::string& str() const noexcept { return href_; }

    // Lower case, without the ':'.
    const std::string& scheme() const noexcept { return scheme_; }
    bool is_special() const noexcept;
    // Percent-encoded; empty when absent.
    const std::string& username() const noexcept { return username_; }
    const std::string& password() const noexcept { return password_; }
    // The serialized host (IPv6 in brackets); nothing when the URL has no host.
    std::optional<std::string_view> host() const noexcept;
    HostKind host_kind() const noexcept { return host_kind_; }
    // Nothing when absent or equal to the scheme's default port ("https://a:443/" has none).
    std::optional<std::uint16_t> port() const noexcept { return port_; }
    // The serialized path, percent-encoded, with "." and ".." segments resolved: "/a/b", or the
    // opaque path of URLs like "mailto:a@b" ("a@b").
    const std::string& path() const noexcept { return path_; }
    bool has_opaque_path() const noexcept { return opaque_path_; }
    // Without the leading '?' / '#'; nothing when the URL has none ("a?" has an empty query).
    std::optional<std::string_view> query() const noexcept;
    std::optional<std::string_view> fragment() const noexcept;
    // The tuple origin, or nothing for an opaque origin.
    std::optional<Origin> origin() const;

private:
    class Parser;

    Url() = default;
    void serialize();

    std::string href_;
    std::string scheme_;
    std::string username_;
    std::string password_;
    HostKind host_kind_ = HostKind::none;
    std::string host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    bool opaque_path_ = false;
    bool has_dot_prefix_ = false; // a hostless path starting with "//" is written "/.//"
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

} // namespace fw
