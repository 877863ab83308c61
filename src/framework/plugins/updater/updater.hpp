// The updater plugin: asks the update endpoints whether a newer signed release exists, and
// downloads, verifies and installs the package of a release that a check found, by the route
// this user may take (directly, or through the bundle's install step run with administrator
// rights: elevated_install.hpp).
//
// An `Updater` is immutable once built but for its cancellation; `check` and the installs may
// run on several worker threads at the same time. Nothing is cached between calls.
#pragma once

#include "base/result.hpp"
#include "base/semver.hpp"
#include "framework/plugin.hpp"
#include "framework/plugins/updater/bundle_install.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

namespace http {
class Cancellation;
struct Request;
} // namespace http

// What this build is, as update manifests name it.
struct UpdateTarget {
    std::string target;      // operating system: "linux"
    std::string arch;        // "x86_64", "aarch64", "i686", "armv7"
    std::string bundle_type; // how the program is installed: "folder"

    // The values of the running build (see "Update targets" in the README).
    static UpdateTarget current();
    // Keys looked up in a manifest's "platforms", in order: "{target}-{arch}-{bundle_type}",
    // then "{target}-{arch}".
    std::vector<std::string> platform_keys() const;
};

// What a server may cost the updater at most: time, and memory. The program keeps these
// values; tests lower them.
struct UpdaterLimits {
    // A connection (TCP and TLS) that does not open within this time fails; so does an exchange
    // that receives less than a byte a second for `idle_timeout`, whether it waits for the answer
    // or is inside its body.
    std::chrono::seconds connect_timeout{30};
    std::chrono::seconds idle_timeout{30};
    // Every exchange ends within its time, however steadily the server sends: the manifest's
    // within a minute, the package's within half an hour (a package of today's size, about
    // 17 MB, needs no more than 10 kB/s for that).
    std::chrono::seconds manifest_time_limit{60};
    std::chrono::seconds package_time_limit = std::chrono::minutes(30);
    // A manifest is a few kilobytes; a larger answer, or one nested deeper, is refused.
    std::uint64_t max_manifest_bytes = 1024 * 1024;
    std::size_t max_manifest_nesting = 64;
    // The package is held whole in memory until its signature holds.
    std::uint64_t max_package_bytes = 256ull * 1024 * 1024;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints; // tried in order; each must be https
    std::string pubkey;                 // base64 of the minisign public-key file
    std::string current_version;        // the running version
    std::string user_agent;             // sent with every request
    BundleLayout bundle_layout;         // what the installed bundle and every package hold
    UpdaterLimits limits;

    // For a bundle that this user may not replace (elevated_install.hpp): the file name of the
    // bundle's install step, and the command that asks the system to run it as root (polkit's
    // pkexec, which shows the desktop's authentication dialog; tests put a stand-in here).
    std::string install_step;
    std::vector<std::string> elevate = {"/usr/bin/pkexec"};

    // Tests only; the program leaves it unset. Certificates trusted in place of the system
    // store (verification itself stays on).
    std::filesystem::path ca_file;
};

// The updater settings of an application: the context's `updater` settings (endpoints, key,
// user agent, install step, certificates), the running version, and the bundle layout of its
// identifier and package name (the executable's name; without one, the running file's name).
// The limits and the elevate command keep their values.
UpdaterConfig updater_config(const App& app);

// A release that a check found, ready for `download_and_install`.
struct UpdateRecord {
    std::string version;         // canonical SemVer text, without any leading "v"
    std::string current_version; // the running version
    std::optional<std::string> notes;
    std::optional<std::string> pub_date; // RFC 3339 text as the manifest gives it
    std::string download_url;
    std::string signature; // base64 of the minisign signature file
    // The "platforms" key whose entry was chosen; empty when the manifest gives a flat
    // "url" and "signature".
    std::string target;
};

// Reads one endpoint's answer as `check` does: a value when the manifest names a release strictly
// newer than `current` (its package chosen for `target`), none when the release is not newer,
// an error text when the answer is no valid manifest or has no package for `target`.
Result<std::optional<UpdateRecord>> parse_manifest(std::string_view text, const SemVer& current,
                                                   const UpdateTarget& target);

// Called once per received chunk of the package: its length, and the Content-Length of the
// response (none when the header is absent).
using ChunkHandler =
    std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;

class Updater {
public:
    // Refuses an endpoint that is no https URL and a current version that is no SemVer.
    static Result<Updater> build(UpdaterConfig config);

    // Asks the endpoints in order. A value when a strictly newer release exists; none when the
    // endpoint answers 204 or its release is not newer; an error text otherwise.
    Result<std::optional<UpdateRecord>> check() const;

    // GET of the package over https only (redirects too), kept whole in memory, refused above
    // the package bound.
    Result<std::vector<std::uint8_t>> download(const UpdateRecord& update,
                                               const ChunkHandler& on_chunk) const;

    // Download, then verify the signature against the configured key and the announced
    // version: the package's bytes once they may be installed.
    Result<std::vector<std::uint8_t>> download_verified(const UpdateRecord& update,
                                                        const ChunkHandler& on_chunk) const;

    // Download, then verify the signature against the configured key, then install over
    // `bundle` (the running program's: App::process().bundle), which must be a bundle of the
    // configured layout, as the package must (bundle_install.hpp). Nothing is written before the
    // signature holds.
    Status download_and_install(const UpdateRecord& update, const ChunkHandler& on_chunk,
                                const std::filesystem::path& bundle) const;

    // Ends every transfer of this updater and of its copies at once, each with the error "the
    // transfer was cancelled: {url}", and makes every later one fail so before it connects;
    // nothing is installed from a cancelled download. Any thread; for the application's end.
    void cancel() const;

    const UpdaterConfig& config() const { return config_; }

private:
    Updater() = default;
    http::Request request(std::string url, std::string accept, std::uint64_t max_body,
                          std::chrono::seconds time_limit) const;

    UpdaterConfig config_;
    SemVer current_;
    UpdateTarget target_;
    std::shared_ptr<http::Cancellation> cancellation_;
};

// Counts a download's bytes and says when a progress event is due: each time at least
// `step` more bytes have arrived since the last event. No event at the start or the end.
class DownloadProgress {
public:
    static constexpr std::uint64_t step = 524'288;

    // Adds one chunk; returns the received count to report when an event is due.
    std::optional<std::uint64_t> add(std::uint64_t chunk_length);
    std::uint64_t received() const { return received_; }

private:
    std::uint64_t received_ = 0;
    std::uint64_t reported_ = 0;
};

// The application's one updater, built from updater_config when the application is built (an
// endpoint that is no https URL fails the build). At start it removes, on a runtime worker, what
// an install killed halfway left beside the bundle. After an install, App::restart() starts the
// new bundle's program. `check` and `install` may be called from any thread, also at once. When
// the application shuts down, its transfers are cancelled (Updater::cancel) before the runtime's
// workers are joined, so that the end of the program never waits for a server.
class UpdaterPlugin : public Plugin {
public:
    std::string_view name() const override { return "updater"; }
    Status init(const App& app) override;
    void shutdown(const App& app) override;

    // Asks the endpoints (Updater::check).
    Result<std::optional<UpdateRecord>> check() const;

    // Downloads, verifies and installs `update` over `bundle` (the running program's:
    // App::process().bundle) by the route this user may take (install_route): directly
    // (Updater::download_and_install), or through the bundle's install step run with
    // administrator rights (install_elevated).
    Status install(const UpdateRecord& update, const ChunkHandler& on_chunk,
                   const std::filesystem::path& bundle) const;

private:
    std::optional<Updater> updater_; // built by init; the application does not exist without it
};

} // namespace fw
