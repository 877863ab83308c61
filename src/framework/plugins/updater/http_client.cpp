#include "framework/plugins/updater/http_client.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <deque>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

namespace fw::http {

// ---- Cancellation -------------------------------------------------------------------------

void Cancellation::cancel() {
    std::lock_guard lock(mutex_);
    if (cancelled_)
        return;
    cancelled_ = true;
    for (const auto& [key, on_cancel] : subscribers_)
        on_cancel();
}

bool Cancellation::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::uint64_t Cancellation::subscribe(std::function<void()> on_cancel) {
    std::lock_guard lock(mutex_);
    if (cancelled_)
        on_cancel();
    const std::uint64_t key = next_key_++;
    subscribers_.emplace(key, std::move(on_cancel));
    return key;
}

void Cancellation::unsubscribe(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    subscribers_.erase(key);
}

// ---- The exchange -------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

constexpr int max_redirects = 10;
constexpr std::size_t read_size = 64 * 1024;
// How often the time bounds are looked at while a transfer runs.
constexpr guint tick_ms = 200;

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using Owned = std::unique_ptr<T, Unref>;

std::string duration_text(std::chrono::seconds s) {
    const auto n = s.count();
    if (n >= 120 && n % 60 == 0)
        return std::to_string(n / 60) + " minutes";
    return std::to_string(n) + (n == 1 ? " second" : " seconds");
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

std::string certificate_problems(GTlsCertificateFlags flags, std::string_view host) {
    std::string out;
    const auto add = [&](std::string_view text) {
        out += out.empty() ? "" : "; ";
        out += text;
    };
    if (flags & G_TLS_CERTIFICATE_UNKNOWN_CA)
        add("not issued by a trusted authority");
    if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY)
        add("not issued for " + std::string(host));
    if (flags & G_TLS_CERTIFICATE_NOT_ACTIVATED)
        add("not valid yet");
    if (flags & G_TLS_CERTIFICATE_EXPIRED)
        add("expired");
    if (flags & G_TLS_CERTIFICATE_REVOKED)
        add("revoked");
    if (flags & G_TLS_CERTIFICATE_INSECURE)
        add("made with an insecure algorithm");
    if (out.empty())
        add("not valid");
    return out;
}

// Before the request has gone out the connection (name look-up, TCP, TLS) is being opened;
// after it, the answer is awaited or received.
enum class Phase { Connecting, Receiving };

// One GET with its redirects, driven by the callbacks below on the calling thread's own main
// context. Exactly one operation (send, read or close) is outstanding until `done`; the time
// bounds and a cancellation cancel that operation, and its completion ends the exchange.
struct Exchange {
    Exchange(const Request& r, const BodyHandler& h, SoupSession* s, GCancellable* c)
        : request(r), handler(h), session(s), cancellable(c), url(r.url) {}

    const Request& request;
    const BodyHandler& handler;
    SoupSession* session;
    GCancellable* cancellable;

    std::string url; // of the current request
    Owned<SoupMessage> message;
    Owned<GInputStream> body;
    int redirects = 0;
    bool done = false;
    Response response;
    std::optional<std::string> failure; // why a bound ended the exchange; the first one counts
    std::exception_ptr thrown;          // by the body handler
    GTlsCertificateFlags certificate_errors = GTlsCertificateFlags(0);

    Clock::time_point started = Clock::now();
    Phase phase = Phase::Connecting;
    Clock::time_point phase_started = started;
    // Body bytes of every response so far, and samples of it over the last idle_timeout.
    std::uint64_t received = 0;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples;

    // The final response: its Content-Length, whether the size cap applies, its body bytes.
    std::optional<std::uint64_t> total;
    bool capped = false;
    std::uint64_t body_received = 0;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(read_size);
};

void begin(Exchange& x);

std::string too_large(const Exchange& x) {
    return "the response is larger than " + std::to_string(x.request.max_body) +
           " bytes: " + x.request.url;
}

// Ends the exchange for a bound: the outstanding operation is cancelled, and its completion
// ends the exchange with this text.
void fail(Exchange& x, std::string text) {
    if (!x.failure)
        x.failure = std::move(text);
    g_cancellable_cancel(x.cancellable);
}

// The text of an operation that failed, or that completed after the exchange was cancelled.
std::string error_text(const Exchange& x, const GError* error) {
    if (x.failure)
        return *x.failure;
    if (g_cancellable_is_cancelled(x.cancellable))
        return "the transfer was cancelled: " + x.request.url;
    if (x.certificate_errors != 0 ||
        (error && g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE))) {
        const char* host = x.message ? g_uri_get_host(soup_message_get_uri(x.message.get())) : "";
        return "the server's certificate was refused (" +
               certificate_problems(x.certificate_errors, host ? host : "") + "): " + x.url;
    }
    const std::string what = error ? error->message : "unknown error";
    if (x.phase == Phase::Connecting)
        return "no connection to the server: " + what + ": " + x.url;
    return "the exchange with the server failed: " + what + ": " + x.url;
}

// True, with the exchange ended, when it was cancelled meanwhile.
bool ended_by_cancel(Exchange& x) {
    if (!g_cancellable_is_cancelled(x.cancellable))
        return false;
    x.response.error = error_text(x, nullptr);
    x.done = true;
    return true;
}

void start_receiving(Exchange& x) {
    if (x.phase == Phase::Receiving)
        return;
    x.phase = Phase::Receiving;
    x.phase_started = Clock::now();
    x.samples = {{x.phase_started, x.received}};
}

gboolean on_tick(gpointer data) {
    auto& x = *static_cast<Exchange*>(data);
    if (x.done || x.failure)
        return G_SOURCE_CONTINUE;
    const auto now = Clock::now();
    const Request& r = x.request;
    if (now - x.started >= r.time_limit) {
        fail(x, "the server did not finish its answer within " + duration_text(r.time_limit) +
                    ": " + r.url);
    } else if (x.phase == Phase::Connecting) {
        if (now - x.phase_started >= r.connect_timeout)
            fail(x, "no connection to the server within " + duration_text(r.connect_timeout) +
                        ": " + r.url);
    } else {
        // Less than one byte a second over the last idle_timeout.
        x.samples.emplace_back(now, x.received);
        const auto window_start = now - r.idle_timeout;
        while (x.samples.size() > 1 && x.samples[1].first <= window_start)
            x.samples.pop_front();
        const std::uint64_t in_window = x.received - x.samples.front().second;
        if (now - x.phase_started >= r.idle_timeout &&
            in_window < static_cast<std::uint64_t>(r.idle_timeout.count()))
            fail(x, "the server sent nothing for " + duration_text(r.idle_timeout) + ": " + r.url);
    }
    return G_SOURCE_CONTINUE;
}

gboolean on_accept_certificate(SoupMessage*, GTlsCertificate*, GTlsCertificateFlags errors,
                               gpointer data) {
    // Only a certificate that failed verification is offered here: it is refused, and why is
    // kept for the error text.
    static_cast<Exchange*>(data)->certificate_errors = errors;
    return FALSE;
}

void on_wrote_headers(SoupMessage*, gpointer data) {
    // The request went out, so the connection is open.
    start_receiving(*static_cast<Exchange*>(data));
}

void read_next(Exchange& x);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto& x = *static_cast<Exchange*>(data);
    GError* error = nullptr;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (n < 0) {
        x.response.error = error_text(x, error);
        g_clear_error(&error);
        x.done = true;
        return;
    }
    if (ended_by_cancel(x))
        return;
    if (n == 0) {
        x.done = true;
        return;
    }
    const auto length = static_cast<std::size_t>(n);
    x.received += length;
    x.body_received += length;
    if (x.capped && x.body_received > x.request.max_body) {
        x.response.error = too_large(x);
        x.done = true;
        return;
    }
    try {
        if (!x.handler(x.response.status, x.total, std::span(x.buffer.data(), length))) {
            x.done = true; // the caller has seen enough
            return;
        }
    } catch (...) {
        // An exception must not unwind through GLib's C frames.
        x.thrown = std::current_exception();
        x.done = true;
        return;
    }
    read_next(x);
}

void read_next(Exchange& x) {
    g_input_stream_read_async(x.body.get(), x.buffer.data(), x.buffer.size(), G_PRIORITY_DEFAULT,
                              x.cancellable, &on_read, &x);
}

void on_redirect_closed(GObject* source, GAsyncResult* result, gpointer data) {
    auto& x = *static_cast<Exchange*>(data);
    g_input_stream_close_finish(G_INPUT_STREAM(source), result, nullptr);
    x.body.reset();
    if (ended_by_cancel(x))
        return;
    begin(x);
}

// A redirect: the next address, resolved against the current one, must be https.
void follow(Exchange& x, const char* location) {
    if (++x.redirects > max_redirects) {
        x.response.error = "more than " + std::to_string(max_redirects) +
                           " redirects were refused: " + x.request.url;
        x.done = true;
        return;
    }
    GUri* next = g_uri_parse_relative(soup_message_get_uri(x.message.get()), location,
                                      static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    if (!next) {
        x.response.error =
            "a redirect to an address that cannot be read was refused: " + std::string(location);
        x.done = true;
        return;
    }
    char* text = g_uri_to_string(next);
    const std::string target = text;
    g_free(text);
    const char* scheme = g_uri_get_scheme(next);
    const bool https = scheme && g_ascii_strcasecmp(scheme, "https") == 0;
    g_uri_unref(next);
    if (!https) {
        x.response.error = "a redirect to an address that is not https was refused: " + target;
        x.done = true;
        return;
    }
    x.url = target;
    // The redirect's own body is not read: closing its stream drops it.
    g_input_stream_close_async(x.body.get(), G_PRIORITY_DEFAULT, x.cancellable, &on_redirect_closed,
                               &x);
}

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    auto& x = *static_cast<Exchange*>(data);
    GError* error = nullptr;
    GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    if (!stream) {
        x.response.error = error_text(x, error);
        g_clear_error(&error);
        x.done = true;
        return;
    }
    x.body.reset(stream);
    if (ended_by_cancel(x))
        return;
    start_receiving(x);
    SoupMessage* message = x.message.get();
    const long status = soup_message_get_status(message);
    x.response.status = status;
    SoupMessageHeaders* headers = soup_message_get_response_headers(message);
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        if (const char* location = soup_message_headers_get_one(headers, "Location")) {
            follow(x, location);
            return;
        }
    }
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
        x.total = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
    // The cap holds for the bodies that callers read, those of successful responses.
    x.capped = x.request.max_body > 0 && status >= 200 && status <= 299;
    if (x.capped && x.total && *x.total > x.request.max_body) {
        x.response.error = too_large(x);
        x.done = true;
        return;
    }
    read_next(x);
}

void begin(Exchange& x) {
    if (x.message)
        g_signal_handlers_disconnect_by_data(x.message.get(), &x);
    x.message.reset(soup_message_new("GET", x.url.c_str()));
    if (!x.message) {
        x.response.error = "the address cannot be fetched: " + x.url;
        x.done = true;
        return;
    }
    SoupMessage* message = x.message.get();
    // Redirects are followed here, so that each one is checked.
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    soup_message_headers_replace(soup_message_get_request_headers(message), "Accept",
                                 x.request.accept.c_str());
    g_signal_connect(message, "accept-certificate", G_CALLBACK(&on_accept_certificate), &x);
    g_signal_connect(message, "wrote-headers", G_CALLBACK(&on_wrote_headers), &x);
    x.phase = Phase::Connecting;
    x.phase_started = Clock::now();
    soup_session_send_async(x.session, message, G_PRIORITY_DEFAULT, x.cancellable, &on_sent, &x);
}

// The calling thread's own main context while a transfer runs: libsoup and GIO dispatch the
// transfer's callbacks to it, and nothing else runs there.
class ThreadContext {
public:
    ThreadContext() : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
    }
    ~ThreadContext() {
        // Sources that libsoup left queued run or go before the context does.
        for (int i = 0; i < 100 && g_main_context_iteration(context_, FALSE); ++i) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;
    GMainContext* get() const { return context_; }

private:
    GMainContext* context_;
};

// The time bounds, looked at every tick_ms while the exchange runs.
class Ticker {
public:
    Ticker(GMainContext* context, Exchange& x) : source_(g_timeout_source_new(tick_ms)) {
        g_source_set_callback(source_, &on_tick, &x, nullptr);
        g_source_attach(source_, context);
    }
    ~Ticker() {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

private:
    GSource* source_;
};

class Subscription {
public:
    Subscription(const std::shared_ptr<Cancellation>& cancellation, GCancellable* cancellable)
        : cancellation_(cancellation) {
        if (cancellation_)
            key_ = cancellation_->subscribe([cancellable] { g_cancellable_cancel(cancellable); });
    }
    ~Subscription() {
        if (cancellation_)
            cancellation_->unsubscribe(key_);
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

private:
    std::shared_ptr<Cancellation> cancellation_;
    std::uint64_t key_ = 0;
};

// The system's bundle of trusted certificates, where the distributions keep it; empty when none
// is there.
std::filesystem::path system_trust_file() {
    static constexpr std::array<const char*, 5> bundles = {
        "/etc/ssl/certs/ca-certificates.crt",                // Debian, Ubuntu, Arch, Gentoo
        "/etc/pki/tls/certs/ca-bundle.crt",                  // Fedora, RHEL
        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", // Fedora, RHEL
        "/etc/ssl/ca-bundle.pem",                            // openSUSE
        "/etc/ssl/cert.pem",                                 // Alpine
    };
    for (const char* bundle : bundles) {
        struct stat info {};
        if (::stat(bundle, &info) == 0 && S_ISREG(info.st_mode))
            return bundle;
    }
    return {};
}

// While at least one transfer runs, the process's default certificate store is the one these
// transfers read; after the last, it is dropped and its memory freed. Without this, the
// TLS backend loads the system store on the first connection and keeps its parsed certificates
// (about 8 MiB) for the rest of the process, for a check that runs a few times a day; nothing
// else in this process opens TLS connections. Every TLS connection asks for the default store
// as it is built, even where a session names a store of its own.
class TrustScope {
public:
    // Takes the transfer's store (none: the backend's own default, as before).
    explicit TrustScope(Owned<GTlsDatabase> database) : database_(std::move(database)) {
        if (!database_)
            return;
        std::lock_guard lock(mutex_);
        if (users_++ == 0) {
            current_ = G_TLS_DATABASE(g_object_ref(database_.get()));
            g_tls_backend_set_default_database(g_tls_backend_get_default(), current_);
        }
    }
    // After everything of the transfer that held the store is gone.
    ~TrustScope() {
        if (!database_)
            return;
        database_.reset();
        std::lock_guard lock(mutex_);
        if (--users_ == 0) {
            g_tls_backend_set_default_database(g_tls_backend_get_default(), nullptr);
            g_clear_object(&current_);
        }
    }
    TrustScope(const TrustScope&) = delete;
    TrustScope& operator=(const TrustScope&) = delete;
    GTlsDatabase* database() const { return database_.get(); }

private:
    static inline std::mutex mutex_;
    static inline int users_ = 0;
    static inline GTlsDatabase* current_ = nullptr;
    Owned<GTlsDatabase> database_;
};

} // namespace

Response get(const Request& request, const BodyHandler& handler) {
    Response response;
    if (!is_https(request.url)) {
        response.error = "only https addresses are fetched: " + request.url;
        return response;
    }
    if (request.cancellation && request.cancellation->cancelled()) {
        response.error = "the transfer was cancelled: " + request.url;
        return response;
    }

    Owned<GTlsDatabase> database;
    const std::filesystem::path trusted =
        request.ca_file.empty() ? system_trust_file() : request.ca_file;
    if (!trusted.empty()) {
        GError* error = nullptr;
        database.reset(g_tls_file_database_new(trusted.c_str(), &error));
        if (!database) {
            response.error = "the certificates in " + trusted.string() +
                             " cannot be read: " + error->message;
            g_clear_error(&error);
            return response;
        }
    }
    // Declared before the thread's context, so it ends after the sources that libsoup left.
    const TrustScope trust(std::move(database));
    const ThreadContext context;
    // No I/O time-out of libsoup's own: the bounds are this module's. No content decoding: the
    // body is handed over as the server sent it (a package's signature covers those bytes).
    Owned<SoupSession> session(soup_session_new_with_options(
        "user-agent", request.user_agent.c_str(), "timeout", 0u, "idle-timeout", 0u, nullptr));
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
    if (trust.database() != nullptr)
        soup_session_set_tls_database(session.get(), trust.database());
    Owned<GCancellable> cancellable(g_cancellable_new());

    Exchange x(request, handler, session.get(), cancellable.get());
    {
        const Subscription subscription(request.cancellation, cancellable.get());
        const Ticker ticker(context.get(), x);
        begin(x);
        while (!x.done)
            g_main_context_iteration(context.get(), TRUE);
    }
    if (x.message)
        g_signal_handlers_disconnect_by_data(x.message.get(), &x);
    x.body.reset();
    x.message.reset();
    soup_session_abort(session.get());
    session.reset();
    if (x.thrown)
        std::rethrow_exception(x.thrown);
    return std::move(x.response);
}

} // namespace fw::http
