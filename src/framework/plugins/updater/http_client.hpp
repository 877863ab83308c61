// One HTTPS GET, with the body handed over chunk by chunk. The updater uses it for its manifest
// and its package. It runs on libsoup, which the web engine already maps into the program's
// process, with TLS from GLib's TLS backend (GnuTLS), the stack the web engine uses too. Every
// call has its own session and its own GLib main context on the calling thread, so calls may run
// on several threads at once.
//
// Threats: a network attacker, and a server that is slow, stalled or endless on purpose. Only
// https is spoken, for the request and for every redirect, with the certificate and the host name
// verified. A connection must open (TCP and TLS) within a bounded time, a transfer that receives
// less than a byte a second for a bounded time fails, the whole exchange must end within a
// bounded time, and a body may be capped: no server can hold a caller for ever or fill its
// memory. The owner of a transfer can end it at once from another thread (Cancellation).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace fw::http {

// Ends transfers from another thread. Once cancel() has been called, every transfer that
// carries it ends at once with an error, and every later one fails before it connects. Any
// thread may call any member; copies of the shared_ptr that holds it share it.
class Cancellation {
public:
    void cancel();
    bool cancelled() const;

    // For the HTTP client: `on_cancel` runs once when cancel() is called (on that thread), or at
    // once when it has been called already, until `unsubscribe` with the returned key; after
    // unsubscribe it is no longer running anywhere.
    std::uint64_t subscribe(std::function<void()> on_cancel);
    void unsubscribe(std::uint64_t key);

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::uint64_t next_key_ = 0;
    std::map<std::uint64_t, std::function<void()>> subscribers_;
};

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
    // The whole exchange (connections, redirects, the answer and its body) ends within this
    // time, however steadily the server sends.
    std::chrono::seconds time_limit{60};
    // The largest body taken (0: no cap). A Content-Length above it fails before the body is
    // read; a body that grows beyond it fails once it does.
    std::uint64_t max_body = 0;
    // When set, cancelling it ends the transfer.
    std::shared_ptr<Cancellation> cancellation;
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
    // receiving, a cancellation), none on success. A transfer that the body handler stopped is
    // no failure.
    std::optional<std::string> error;
};

// Error texts of the bounds and of a cancellation, with the address asked for:
//   "no connection to the server within {d}: {url}"
//   "the server sent nothing for {d}: {url}"
//   "the server did not finish its answer within {d}: {url}"
//   "the response is larger than {n} bytes: {url}"
//   "the transfer was cancelled: {url}"
// where {d} reads "1 second", "30 seconds" or, for whole minutes from two on, "30 minutes".
// An exception thrown by the handler ends the transfer and is rethrown to the caller.
Response get(const Request& request, const BodyHandler& handler);

} // namespace fw::http
