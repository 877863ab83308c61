// One HTTP(S) GET on libcurl, with the body handed over chunk by chunk. The updater uses it
// for its manifest and its package. Every call has its own easy handle, so calls may run on
// several threads at once; libcurl's process-wide set-up happens once, in this module.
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
    std::string url;
    std::string accept;     // value of the Accept header
    std::string user_agent; // value of the User-Agent header
    // Schemes that the request and its redirects may use, in libcurl's list form ("https",
    // "http,https").
    std::string protocols = "https";
    // Certificates trusted in place of the system store, when set (tests with their own
    // certificate authority). Certificate and host name verification stay on either way.
    std::filesystem::path ca_file;
    // Limit on the whole exchange; zero means none.
    std::chrono::milliseconds timeout{0};
};

// Called for each body chunk of the final response, in order, once its status and headers
// are known: the status, the Content-Length (none when absent), the chunk. Returning false
// stops the transfer quietly (the caller has seen enough, for example a status it will not
// read a body for).
using BodyHandler = std::function<bool(long status, std::optional<std::uint64_t> total,
                                       std::span<const std::uint8_t> chunk)>;

struct Response {
    long status = 0; // status of the last response received; 0 when none arrived
    // Text of a failed exchange (connection, TLS, an error while receiving), none on success.
    // A transfer that the body handler stopped is no failure.
    std::optional<std::string> error;
};

Response get(const Request& request, const BodyHandler& handler);

} // namespace fw::http
