// One HTTPS GET on libcurl, with the body handed over chunk by chunk. The updater uses it for
// its manifest and its package. Every call has its own easy handle, so calls may run on several
// threads at once; libcurl's process-wide set-up happens once, in this module.
//
// Threats: a network attacker, and a server that is slow, stalled or endless on purpose. Only
// https is spoken, for the request and for every redirect, with the certificate and the host name
// verified. A connection must open (TCP and TLS) within a bounded time, a transfer that receives
// less than a byte a second for a bounded time fails, and a body may be capped: no server can
// hold a caller for ever or fill its memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace fw::http {

struct Request {
    std::string url;        // must be https
    std::string accept;     // value of the Accept header
    std::string user_agent; // value of the User-Agent header
    // Certificates trusted in place of the system store, when set (tests with their own
    // certificate authority). Certificate and host name verification stay on either way.
    std::filesystem::path ca_file;
    // A connection (TCP and TLS) that is not open within this time fails; so does a transfer
    // that receives less than a byte a second for `idle_timeout`. As a browser bounds them.
    std::chrono::seconds connect_timeout{30};
    std::chrono::seconds idle_timeout{30};
    // The largest body taken (0: no cap). A Content-Length above it fails before the body is
    // read; a body that grows beyond it fails once it does.
    std::uint64_t max_body = 0;
};

// Called for each body chunk of the final response, in order, once its status and headers
// are known: the status, the Content-Length (none when absent), the chunk. Returning false
// stops the transfer quietly (the caller has seen enough, for example a status it will not
// read a body for).
using BodyHandler = std::function<bool(long status, std::optional<std::uint64_t> total,
                                       std::span<const std::uint8_t> chunk)>;

struct Response {
    long status = 0; // status of the last response received; 0 when none arrived
    // Text of a failed exchange (connection, TLS, a time or size bound, an error while
    // receiving), none on success. A transfer that the body handler stopped is no failure.
    std::optional<std::string> error;
};

Response get(const Request& request, const BodyHandler& handler);

} // namespace fw::http
