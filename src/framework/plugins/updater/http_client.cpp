#include "framework/plugins/updater/http_client.hpp"

#include <curl/curl.h>

#include <exception>
#include <memory>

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
    const BodyHandler* handler = nullptr;
    bool stopped = false;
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

template <class T> void set(CURL* h, CURLoption option, T value) {
    curl_easy_setopt(h, option, value);
}

} // namespace

Response get(const Request& request, const BodyHandler& handler) {
    Response response;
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
    set(h, CURLOPT_URL, request.url.c_str());
    set(h, CURLOPT_HTTPGET, 1L);
    set(h, CURLOPT_HTTPHEADER, headers.get());
    set(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    set(h, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    set(h, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
    set(h, CURLOPT_FOLLOWLOCATION, 1L);
    set(h, CURLOPT_MAXREDIRS, 10L);
    set(h, CURLOPT_SSL_VERIFYPEER, 1L);
    set(h, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string ca_file = request.ca_file.string();
    if (!ca_file.empty())
        set(h, CURLOPT_CAINFO, ca_file.c_str());
    if (request.timeout.count() > 0)
        set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    set(h, CURLOPT_NOSIGNAL, 1L); // no SIGALRM from worker threads
    set(h, CURLOPT_ERRORBUFFER, error_text);
    set(h, CURLOPT_WRITEFUNCTION, &on_body);
    set(h, CURLOPT_WRITEDATA, &transfer);

    const CURLcode rc = curl_easy_perform(h);
    if (transfer.failure)
        std::rethrow_exception(transfer.failure);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.stopped))
        response.error = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
    return response;
}

} // namespace fw::http
