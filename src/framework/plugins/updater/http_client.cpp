#include "framework/plugins/updater/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <memory>
#include <string_view>

namespace fw::http {

namespace {

// libcurl's global set-up is not safe to race with other libcurl calls, so it runs once, here,
// before the first handle is made. It is never undone: worker threads may still be inside a
// transfer while the process exits.
bool global_init() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
    CURL* handle = nullptr;
    std::string location; // of the last response that carried one
    const BodyHandler* handler = nullptr;
    std::uint64_t max_body = 0;
    std::uint64_t received = 0; // body bytes of a successful response so far
    bool stopped = false;
    bool too_large = false;
    std::exception_ptr failure; // thrown by the body handler; rethrown once libcurl has returned
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t content_length = -1;
    curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &content_length);
    std::optional<std::uint64_t> total;
    if (content_length >= 0)
        total = static_cast<std::uint64_t>(content_length);
    // The cap holds for the bodies that callers read, those of successful responses.
    if (t.max_body > 0 && status >= 200 && status <= 299) {
        t.received += length;
        if ((total && *total > t.max_body) || t.received > t.max_body) {
            t.too_large = true;
            return 0;
        }
    }
    try {
        const std::span chunk(reinterpret_cast<const std::uint8_t*>(data), length);
        if ((*t.handler)(status, total, chunk))
            return length;
        t.stopped = true;
    } catch (...) {
        // An exception must not unwind through libcurl's C frames.
        t.failure = std::current_exception();
    }
    return 0; // anything but `length` ends the transfer
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    constexpr std::string_view name = "location:";
    if (line.size() > name.size() &&
        std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        })) {
        line.remove_prefix(name.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' ||
                                 line.back() == '\t'))
            line.remove_suffix(1);
        t.location = line;
    }
    return length;
}

std::string seconds_text(std::chrono::seconds s) {
    return std::to_string(s.count()) + (s.count() == 1 ? " second" : " seconds");
}

bool is_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
            return false;
    return true;
}

template <class T> void set(CURL* h, CURLoption option, T value) {
    curl_easy_setopt(h, option, value);
}

} // namespace

Response get(const Request& request, const BodyHandler& handler) {
    Response response;
    if (!is_https(request.url)) {
        response.error = "only https addresses are fetched: " + request.url;
        return response;
    }
    if (!global_init()) {
        response.error = "the HTTP client could not be initialized";
        return response;
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        response.error = "the HTTP client could not be initialized";
        return response;
    }
    CURL* h = easy.get();
    char error_text[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, ListDeleter> headers;
    const std::string accept = "Accept: " + request.accept;
    headers.reset(curl_slist_append(nullptr, accept.c_str()));

    Transfer transfer;
    transfer.handle = h;
    transfer.handler = &handler;
    transfer.max_body = request.max_body;
    set(h, CURLOPT_URL, request.url.c_str());
    set(h, CURLOPT_HTTPGET, 1L);
    set(h, CURLOPT_HTTPHEADER, headers.get());
    set(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    // https for the request and for every redirect: a redirect to plain http is refused.
    set(h, CURLOPT_PROTOCOLS_STR, "https");
    set(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(h, CURLOPT_FOLLOWLOCATION, 1L);
    set(h, CURLOPT_MAXREDIRS, 10L);
    set(h, CURLOPT_SSL_VERIFYPEER, 1L);
    set(h, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string ca_file = request.ca_file.string();
    if (!ca_file.empty())
        set(h, CURLOPT_CAINFO, ca_file.c_str());
    // The TCP connection and the TLS handshake, for each connection a redirect opens.
    set(h, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(request.connect_timeout)
                .count()));
    // Less than one byte a second for this long, waiting for the answer or inside its body.
    set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.idle_timeout.count()));
    set(h, CURLOPT_NOSIGNAL, 1L); // no SIGALRM from worker threads
    set(h, CURLOPT_ERRORBUFFER, error_text);
    set(h, CURLOPT_WRITEFUNCTION, &on_body);
    set(h, CURLOPT_WRITEDATA, &transfer);
    set(h, CURLOPT_HEADERFUNCTION, &on_header);
    set(h, CURLOPT_HEADERDATA, &transfer);

    const CURLcode rc = curl_easy_perform(h);
    if (transfer.failure)
        std::rethrow_exception(transfer.failure);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && transfer.stopped && !transfer.too_large))
        return response;
    if (transfer.too_large) {
        response.error = "the response is larger than " + std::to_string(request.max_body) +
                         " bytes: " + request.url;
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t tls_done = 0; // microseconds until the handshake had finished; 0: it had not
        curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &tls_done);
        response.error = tls_done == 0
                             ? "no connection to the server within " +
                                   seconds_text(request.connect_timeout) + ": " + request.url
                             : "the server sent nothing for " + seconds_text(request.idle_timeout) +
                                   ": " + request.url;
    } else if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
        response.error =
            "a redirect to an address that is not https was refused: " + transfer.location;
    } else {
        response.error = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
    }
    return response;
}

} // namespace fw::http
