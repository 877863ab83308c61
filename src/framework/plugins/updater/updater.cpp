/*
 * Finds, fetches, checks and installs signed updates. Updater::build turns each endpoint into its
 * serialized https form and parses the running version. check fills the placeholders of each
 * endpoint in turn, GETs it, decodes the JSON under a nesting bound, reads it into a Manifest and
 * lets select_release pick a newer release and its package. download_verified downloads that
 * package and checks its minisign signature against the announced version; download_and_install
 * then passes it to install_bundle. Every request carries the same shared Cancellation, which
 * UpdaterPlugin::shutdown triggers. UpdaterPlugin::install chooses between the direct route and
 * the elevated one.
 */
#include "framework/plugins/updater/updater.hpp"

#include "base/json_bounds.hpp"
#include "base/rfc3339.hpp"
#include "base/url.hpp"
#include "framework/app.hpp"
#include "framework/plugins/updater/bundle_install.hpp"
#include "framework/plugins/updater/elevated_install.hpp"
#include "framework/plugins/updater/http_client.hpp"
#include "framework/plugins/updater/minisign.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <map>

namespace fw {

namespace {

using nlohmann::json;

// check reports this when no endpoint yielded a manifest and no error text was remembered, for
// example when every endpoint answered a non-2xx status without a transport error, or when the
// endpoint list is empty.
constexpr std::string_view no_valid_release =
    "Could not fetch a valid release JSON from the remote";

// ---- Manifest -----------------------------------------------------------------------------

struct Package {
    // The serialized href from absolute_url, not the text as the manifest spells it.
    std::string url;
    // Base64 text as the manifest gives it; it is only checked later, by verify_update_signature
    // in download_verified.
    std::string signature;
};

// Exactly one of `platforms` and `flat` carries the package: when `platforms` is set, `flat` stays
// empty.
struct Manifest {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, Package>> platforms;
    Package flat; // used when there are no platforms
};

// The value of an optional key; a null value counts as absent.
const json* field(const json& object, const char* key) {
    // Treating null as absent means `"notes": null` reads the same as a manifest without notes.
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// There are three outcomes: an empty optional when the key is absent or null, an error when the
// value is not a string, and the text otherwise.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
    const json* value = field(object, key);
    if (!value)
        return std::optional<std::string>{};
    if (!value->is_string())
        return err("the `" + std::string(key) + "` field of the updater response is not a string");
    return std::optional<std::string>(value->get<std::string>());
}

// The package address in its serialized form.
Result<std::string> absolute_url(const std::string& text) {
    // A parse failure carries the parser's own text after the "invalid value for `url`" prefix.
    auto url = Url::parse(text);
    if (!url)
        return err("invalid value for `url`: " + url.error());
    return url->href();
}

Result<Package> platform_entry(const std::string& key, const json& entry) {
    // A shared suffix for this entry's errors; for the key "linux-x86_64" it reads " for
    // `linux-x86_64` on the updater response".
    const std::string where = " for `" + key + "` on the updater response";
    if (!entry.is_object())
        return err("the platform entry" + where + " is not a JSON object");
    Package p;
    // Both required fields go through the same checks by writing through pointers into `p`; the
    // first field that is missing or not a string ends the read with its own error.
    for (const auto& [name, out] : {std::pair{"url", &p.url}, {"signature", &p.signature}}) {
        const json* value = field(entry, name);
        if (!value)
            return err("the `" + std::string(name) + "` field was not set" + where);
        if (!value->is_string())
            return err("the `" + std::string(name) + "` field" + where + " is not a string");
        *out = value->get<std::string>();
    }
    // The URL is normalized only once both fields are known to be strings.
    auto url = absolute_url(p.url);
    if (!url)
        return err(url.error());
    p.url = std::move(*url);
    return p;
}

Result<Manifest> read_manifest(const json& body) {
    if (!body.is_object())
        return err("the updater response is not a JSON object");
    Manifest m;

    // `contains` also sees keys whose value is null, so `"name": null` next to `version` is
    // refused as well.
    if (body.contains("version") && body.contains("name"))
        return err("the updater response holds both `version` and `name`");
    // `name` takes precedence when present; if it is present but null, field returns nullptr and
    // the error names `version`.
    const json* version = field(body, body.contains("name") ? "name" : "version");
    if (!version)
        return err("the `version` field was not set on the updater response");
    if (!version->is_string())
        return err("the `version` field of the updater response is not a string");
    // The parsed value is kept, so the record's version later comes from SemVer::to_string and not
    // from the manifest's text.
    auto parsed = SemVer::parse_lenient(version->get<std::string>());
    if (!parsed)
        return err("invalid value for `version`: " + parsed.error());
    m.version = std::move(*parsed);

    auto notes = optional_text(body, "notes");
    if (!notes)
        return err(notes.error());
    m.notes = std::move(*notes);

    auto pub_date = optional_text(body, "pub_date");
    if (!pub_date)
        return err(pub_date.error());
    // The date is only validated, never rewritten: the record keeps the manifest's own spelling.
    if (*pub_date) {
        if (auto ok = check_rfc3339_date_time(**pub_date); !ok)
            return err("invalid value for `pub_date`: " + ok.error());
    }
    m.pub_date = std::move(*pub_date);

    // With `platforms` present the manifest returns early, so top-level `url` and `signature` are
    // never read or validated.
    if (const json* platforms = field(body, "platforms")) {
        if (!platforms->is_object())
            return err("the `platforms` field of the updater response is not a JSON object");
        // Every entry must be complete, also those for other machines.
        std::map<std::string, Package> entries;
        // One bad entry fails the whole manifest, even an entry for another machine.
        for (const auto& [key, entry] : platforms->items()) {
            auto package = platform_entry(key, entry);
            if (!package)
                return err(package.error());
            entries.emplace(key, std::move(*package));
        }
        m.platforms = std::move(entries);
        return m;
    }

    // The flat form requires both `url` and `signature`; `url` is normalized like a platform
    // entry's.
    auto url = optional_text(body, "url");
    if (!url)
        return err(url.error());
    if (!*url)
        return err("the `url` field was not set on the updater response");
    auto href = absolute_url(**url);
    if (!href)
        return err(href.error());
    auto signature = optional_text(body, "signature");
    if (!signature)
        return err(signature.error());
    if (!*signature)
        return err("the `signature` field was not set on the updater response");
    m.flat = Package{std::move(*href), std::move(**signature)};
    return m;
}

// The JSON document of an endpoint's answer. A manifest is three levels deep; one nested far
// deeper is refused before the library builds it.
Result<json> decode_body(std::string_view body, std::size_t max_nesting) {
    // The depth is measured on the raw text before json::parse runs, so an over-deep document is
    // never built.
    if (json_nesting(body, max_nesting) > max_nesting)
        return err("error decoding the updater response: it nests deeper than " +
                   std::to_string(max_nesting) + " levels");
    // The JSON library takes a NUL byte for the end of its input; JSON text holds none.
    if (const auto nul = body.find('\0'); nul != std::string_view::npos)
        return err("error decoding the updater response: a NUL byte at offset " +
                   std::to_string(nul));
    // A parse failure becomes an error text instead of an exception that leaves check.
    try {
        return json::parse(body);
    } catch (const json::exception& e) {
        // Syntax errors, and numbers beyond the range of a double (out_of_range).
        return err(std::string("error decoding the updater response: ") + e.what());
    }
}

// What a check reports for a manifest that was read: the release it names when that is newer
// than `current`, with the package for `target`.
Result<std::optional<UpdateRecord>> select_release(const Manifest& manifest, const SemVer& current,
                                                   const UpdateTarget& target) {
    // An engaged Result holding an empty optional means "no update", which is distinct from an
    // error.
    const std::optional<UpdateRecord> nothing_newer;

    // Strictly newer by SemVer precedence. Build metadata takes no part: a release that differs
    // from the running one only there (0.1.0+build.7 over 0.1.0) is the same release.
    if (precedence(manifest.version, current) <= 0)
        return nothing_newer;

    UpdateRecord record;
    if (manifest.platforms) {
        // Keys are tried most specific first. For linux/x86_64/folder they are
        // "linux-x86_64-folder" and then "linux-x86_64", and the first key present wins.
        const auto keys = target.platform_keys();
        for (const auto& key : keys) {
            if (const auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
                record.download_url = it->second.url;
                record.signature = it->second.signature;
                record.target = key;
                break;
            }
        }
        // A matched key always contains '-' and so is never empty; an empty target therefore means
        // no key matched.
        if (record.target.empty()) {
            // The message lists every key tried, for example "`linux-x86_64-folder`,
            // `linux-x86_64`".
            std::string tried;
            for (const auto& key : keys)
                tried += (tried.empty() ? "`" : ", `") + key + "`";
            return err("the updater response has no platform entry for this machine (tried " +
                       tried + ")");
        }
    } else {
        // In the flat form record.target stays empty.
        record.download_url = manifest.flat.url;
        record.signature = manifest.flat.signature;
    }
    // download_verified later compares this canonical text with the "version:" field of the signed
    // trusted comment.
    record.version = manifest.version.to_string();
    record.current_version = current.to_string();
    record.notes = manifest.notes;
    record.pub_date = manifest.pub_date;
    return std::optional<UpdateRecord>(std::move(record));
}

// ---- Endpoint placeholders ----------------------------------------------------------------

std::string percent_encode(std::string_view text) {
    // Unreserved ASCII (letters, digits, "-._~") passes through, and every other byte becomes %XY
    // in uppercase hex. For example, "1.0.0+b" becomes "1.0.0%2Bb" because '+' is byte 0x2B, and
    // byte 0xC3 becomes "%C3".
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '.' || b == '_' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
    }
    return out;
}

// The search resumes after the inserted text, so a replacement that contains `from` is never
// scanned again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

std::string fill_placeholders(std::string endpoint, const UpdateTarget& target,
                              std::string_view current_version) {
    // Only the version is encoded; the other three values are fixed identifiers from
    // UpdateTarget::current.
    const std::string version = percent_encode(current_version);
    const std::array<std::pair<std::string_view, std::string_view>, 4> values = {{
        {"current_version", version},
        {"target", target.target},
        {"arch", target.arch},
        {"bundle_type", target.bundle_type},
    }};
    for (const auto& [name, value] : values) {
        // An endpoint that went through a URL parser carries the braces percent-encoded.
        replace_all(endpoint, "%7B%7B" + std::string(name) + "%7D%7D", value);
        replace_all(endpoint, "{{" + std::string(name) + "}}", value);
    }
    return endpoint;
}

// Inclusive 2xx range. check additionally treats 204 as "no update".
bool is_success(long status) {
    return status >= 200 && status <= 299;
}

} // namespace

// ---- UpdateTarget -------------------------------------------------------------------------

UpdateTarget UpdateTarget::current() {
    // The target is chosen at compile time; any other system or processor stops the build with
    // #error.
    UpdateTarget t;
#if defined(__APPLE__)
    t.target = "darwin";
    t.bundle_type = "app";
#elif defined(__linux__)
    t.target = "linux";
    t.bundle_type = "folder";
#else
#error "no update target for this operating system"
#endif
#if defined(__x86_64__)
    t.arch = "x86_64";
#elif defined(__aarch64__)
    t.arch = "aarch64";
#elif defined(__i386__)
    t.arch = "i686";
#elif defined(__arm__)
    t.arch = "armv7";
#else
#error "no update architecture for this processor"
#endif
    return t;
}

// For linux, x86_64 and folder this yields {"linux-x86_64-folder", "linux-x86_64"}.
std::vector<std::string> UpdateTarget::platform_keys() const {
    return {target + "-" + arch + "-" + bundle_type, target + "-" + arch};
}

// ---- Updater ------------------------------------------------------------------------------

Result<Updater> Updater::build(UpdaterConfig config) {
    // Endpoints are kept in their serialized form, where braces in the path are
    // percent-encoded; the placeholders are replaced in both spellings.
    for (auto& endpoint : config.endpoints) {
        // Each endpoint is rewritten in place to its href, which is why fill_placeholders also
        // matches the percent-encoded braces.
        auto url = Url::parse(endpoint);
        if (!url)
            return err("invalid updater endpoint: " + url.error() + ": " + endpoint);
        if (url->scheme() != "https")
            return err("updater endpoints must use https: " + endpoint);
        endpoint = url->href();
    }
    // The running version uses the strict SemVer::parse, whereas manifests go through
    // parse_lenient.
    auto current = SemVer::parse(config.current_version);
    if (!current)
        return err("invalid current version: " + current.error());
    Updater u;
    u.current_ = std::move(*current);
    u.config_ = std::move(config);
    u.target_ = UpdateTarget::current();
    // Copies of this Updater share this pointer, so a single cancel reaches all of their
    // transfers.
    u.cancellation_ = std::make_shared<http::Cancellation>();
    return u;
}

Result<std::optional<UpdateRecord>> Updater::check() const {
    const std::optional<UpdateRecord> nothing_newer;
    // Holds the most recent failure from a failed exchange or an unreadable manifest; a later
    // failure overwrites an earlier one. It is reported only when no endpoint yields a manifest.
    std::optional<std::string> remembered;
    std::optional<Manifest> manifest;

    for (const auto& endpoint : config_.endpoints) {
        // Placeholders are filled on every call; a URL that fails to parse after substitution ends
        // the whole check instead of moving to the next endpoint.
        auto url = Url::parse(fill_placeholders(endpoint, target_, config_.current_version));
        if (!url)
            return err(url.error());

        std::string body;
        const auto response = http::get(
            request(url->href(), "application/json", config_.limits.max_manifest_bytes,
                    config_.limits.manifest_time_limit),
            [&](long status, std::optional<std::uint64_t>, std::span<const std::uint8_t> chunk) {
                // Only a 2xx other than 204 has a body worth reading.
                if (!is_success(status) || status == 204)
                    return false;
                body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                return true;
            });
        // A clean 204 answers for all endpoints, so later endpoints are not asked.
        if (response.status == 204 && !response.error)
            return nothing_newer;
        // An error under a 2xx status means the body broke off, for instance at the byte bound or
        // the time limit, and the check ends. Any other error is remembered, and the loop moves
        // on.
        if (response.error) {
            // A body that breaks off ends the check; a failed exchange moves on.
            if (is_success(response.status))
                return err(*response.error);
            remembered = *response.error;
            continue;
        }
        // A non-2xx answer without an error moves on without remembering anything.
        if (!is_success(response.status))
            continue;

        // A body that is not JSON ends the check, while a JSON body that is not a valid manifest
        // only moves on to the next endpoint.
        auto document = decode_body(body, config_.limits.max_manifest_nesting);
        if (!document)
            return err(document.error());
        auto read = read_manifest(*document);
        if (!read) {
            remembered = read.error();
            continue;
        }
        // The first valid manifest settles the check. If it lacks this machine's platform,
        // select_release fails without asking further endpoints.
        manifest = std::move(*read);
        break;
    }
    if (!manifest)
        return err(remembered.value_or(std::string(no_valid_release)));
    return select_release(*manifest, current_, target_);
}

Result<std::vector<std::uint8_t>> Updater::download(const UpdateRecord& update,
                                                    const ChunkHandler& on_chunk) const {
    // The body collects here up to max_package_bytes, the bound passed in the request.
    std::vector<std::uint8_t> package;
    // Over https only, as the check: the package's signature holds it, but a signature that
    // names no version would let a network attacker hand over any older signed package.
    const auto response = http::get(
        request(update.download_url, "application/octet-stream", config_.limits.max_package_bytes,
                config_.limits.package_time_limit),
        [&](long status, std::optional<std::uint64_t> total, std::span<const std::uint8_t> chunk) {
            // Reading stops at a non-2xx status, so an error page never enters `package` or
            // reaches on_chunk.
            if (!is_success(status))
                return false;
            package.insert(package.end(), chunk.begin(), chunk.end());
            if (on_chunk)
                on_chunk(chunk.size(), total);
            return true;
        });
    // A transport error is checked before the status, so a cut-off body never returns as a
    // package.
    if (response.error)
        return err(*response.error);
    if (!is_success(response.status))
        return err("Download request failed with status: " + std::to_string(response.status));
    return package;
}

// Every request shares the config's agent, certificates and timeouts, plus this updater's
// cancellation; only the URL, Accept type, body bound and total time differ.
http::Request Updater::request(std::string url, std::string accept, std::uint64_t max_body,
                               std::chrono::seconds time_limit) const {
    http::Request r;
    r.url = std::move(url);
    r.accept = std::move(accept);
    r.user_agent = config_.user_agent;
    r.ca_file = config_.ca_file;
    r.connect_timeout = config_.limits.connect_timeout;
    r.idle_timeout = config_.limits.idle_timeout;
    r.time_limit = time_limit;
    r.max_body = max_body;
    r.cancellation = cancellation_;
    return r;
}

// This is const because it changes only the shared Cancellation, not the Updater's members.
void Updater::cancel() const {
    cancellation_->cancel();
}

// Verifying against update.version binds the signature's trusted "version:" field to the release
// that check announced.
Result<std::vector<std::uint8_t>> Updater::download_verified(const UpdateRecord& update,
                                                             const ChunkHandler& on_chunk) const {
    auto package = download(update, on_chunk);
    if (!package)
        return err(package.error());
    if (auto verified =
            verify_update_signature(*package, update.signature, config_.pubkey, update.version);
        !verified)
        return err(verified.error());
    return package;
}

// install_bundle sees only bytes that passed download_verified.
Status Updater::download_and_install(const UpdateRecord& update, const ChunkHandler& on_chunk,
                                     const std::filesystem::path& bundle) const {
    // Nothing of the package reaches the disk before its signature holds.
    auto package = download_verified(update, on_chunk);
    if (!package)
        return err(package.error());
    return install_bundle(*package, bundle, config_.bundle_layout);
}

// ---- Manifest reading ---------------------------------------------------------------------

Result<std::optional<UpdateRecord>> parse_manifest(std::string_view text, const SemVer& current,
                                                   const UpdateTarget& target) {
    // Without an Updater there is no config, so the default nesting bound (64) applies.
    auto document = decode_body(text, UpdaterLimits{}.max_manifest_nesting);
    if (!document)
        return err(document.error());
    auto manifest = read_manifest(*document);
    if (!manifest)
        return err(manifest.error());
    return select_release(*manifest, current, target);
}

// ---- DownloadProgress ---------------------------------------------------------------------

std::optional<std::uint64_t> DownloadProgress::add(std::uint64_t chunk_length) {
    // With step 524288 and chunks of 300000 bytes: 300000 gives none; 600000 reports 600000 and
    // sets reported_; 900000 gives none because only 300000 have arrived since. Bytes after the
    // last event are never reported.
    received_ += chunk_length;
    if (received_ - reported_ < step)
        return std::nullopt;
    reported_ = received_;
    return received_;
}

// ---- UpdaterPlugin ------------------------------------------------------------------------

UpdaterConfig updater_config(const App& app) {
    // The bundle layout pairs the identifier with the package name, or with the running file's
    // name when the package name is empty. The limits and the elevate command keep their defaults.
    const Context& context = app.context();
    UpdaterConfig config;
    config.endpoints = context.updater.endpoints;
    config.pubkey = context.updater.pubkey;
    config.current_version = context.version;
    config.user_agent = context.updater.user_agent;
    config.install_step = context.updater.install_step;
    config.ca_file = context.updater.ca_file;
    // The bundle's executable is the program as the build names it (its package name), which a
    // restart after the install starts from the bundle.
    config.bundle_layout = {context.identifier, !context.package.package_name.empty()
                                                    ? context.package.package_name
                                                    : app.process().executable.filename().string()};
    return config;
}

// A failed build fails init, and the updater stays unset.
Status UpdaterPlugin::init(const App& app) {
    auto built = Updater::build(updater_config(app));
    if (!built)
        return err(built.error());
    updater_.emplace(std::move(*built));
    // The lambda captures copies of the bundle path and identifier, so the cleanup on the worker
    // does not read from `app`.
    app.spawn([bundle = app.process().bundle, identifier = app.context().identifier] {
        remove_install_leftovers(bundle, identifier);
    });
    return {};
}

void UpdaterPlugin::shutdown(const App&) {
    // Called after the event loop has ended and before the runtime's workers are joined: a check
    // or a download that a slow server holds ends now, and the workers are free to go.
    if (updater_)
        updater_->cancel();
}

// Valid only after init has built the updater.
Result<std::optional<UpdateRecord>> UpdaterPlugin::check() const {
    return updater_->check();
}

Status UpdaterPlugin::install(const UpdateRecord& update, const ChunkHandler& on_chunk,
                              const std::filesystem::path& bundle) const {
    // install_route decides the route from `bundle`; the elevated route receives the Updater
    // itself to download and verify the package.
    if (install_route(bundle) == InstallRoute::Direct)
        return updater_->download_and_install(update, on_chunk, bundle);
    return install_elevated(*updater_, update, on_chunk, bundle);
}

} // namespace fw
