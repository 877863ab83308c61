/*
 * Tests fw::Updater against a local HTTPS server that answers each path from a canned route. The
 * tests cover building from a config, the manifest check across several endpoints, manifest
 * parsing, certificate and host checks, downloads, bounds on time and size, cancellation,
 * https-only fetching, and signed installs into a bundle folder, plus DownloadProgress. The
 * UpdaterHttps fixture makes a certificate, starts the server in its own temporary folder, and
 * builds updaters that trust only that certificate. Relative endpoint paths are resolved against
 * this server. A test sets its routes, runs a check or a download, and then compares the result
 * and the server's recorded requests.
 */
#include "framework/plugins/updater/updater.hpp"

#include "https_test_server.hpp"
#include "package_fixtures.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using fw::DownloadProgress;
using fw::Updater;
using fw::UpdaterConfig;
using fw::UpdateRecord;
using fw::UpdateTarget;
using nlohmann::json;
namespace fs = std::filesystem;

// A port of 127.0.0.1 on which nothing listens.
std::uint16_t closed_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The address has a zero port, so the kernel picks a free loopback port. getsockname then
    // reads back which port it chose.
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    // Closing the socket without listening leaves the port unbound, so a connection to it is
    // refused.
    close(s);
    return ntohs(addr.sin_port);
}

std::string random_bytes(std::size_t n) {
    // A fixed seed gives the same bytes on every run, so a failure can be reproduced.
    std::mt19937 gen(12345);
    std::string out(n, '\0');
    for (auto& c : out)
        c = static_cast<char>(gen() & 0xFF);
    return out;
}

class UpdaterHttps : public ::testing::Test {
protected:
    void SetUp() override {
        // The certificate names both localhost and 127.0.0.1. The server's addresses use the IP,
        // as the host-name error text further down shows.
        ct_test::make_certificate(dir_.path(), "server", "DNS:localhost,IP:127.0.0.1");
        server_ = std::make_unique<ct_test::CannedHttpsServer>(
            dir_.path(), dir_.path() / "server.crt", dir_.path() / "server.key");
    }

    UpdaterConfig config(const std::vector<std::string>& paths) const {
        UpdaterConfig c;
        for (const auto& p : paths)
            c.endpoints.push_back(p.starts_with("https://") ? p : server_->url(p));
        // The check itself never verifies a signature, so any public key text will do here.
        c.pubkey = "unused by the check";
        // Version 0.1.0 is the baseline: only a strictly newer manifest version counts as an
        // update.
        c.current_version = "0.1.0";
        c.user_agent = "tavrin-updater/0.1.0";
        // Trusting only the fixture's certificate is what lets the fixture's server be reached
        // over TLS at all.
        c.ca_file = dir_.path() / "server.crt";
        return c;
    }

    Updater updater(const std::vector<std::string>& paths) const {
        auto u = Updater::build(config(paths));
        // A build failure is thrown with its message, so the test fails with the reason instead of
        // crashing on an empty result.
        if (!u)
            throw std::runtime_error(u.error());
        return std::move(*u);
    }

    std::string package_url(const std::string& path) const { return server_->url(path); }

    // A manifest with a flat package.
    json flat(const std::string& version) const {
        // A complete flat manifest whose package URL points at the fixture server; the signature
        // value is never checked by check().
        return {{"version", version}, {"url", package_url("/pkg")}, {"signature", "c2ln"}};
    }

    // dir_ is declared before server_, so the server is destroyed first and its folder is removed
    // afterwards.
    ct_test::TempDir dir_{"updater"};
    std::unique_ptr<ct_test::CannedHttpsServer> server_;
};

// ---- Building ---------------------------------------------------------------------------

TEST(UpdaterBuild, RefusesEndpointsThatAreNotHttpsAndBadVersions) {
    UpdaterConfig c;
    c.current_version = "0.1.0";
    struct Case {
        std::string endpoint;
        std::string error; // empty: builds
    };
    const std::vector<Case> cases = {
        {"https://example.invalid/latest.json", ""},
        {"HTTPS://example.invalid/latest.json", ""},
        {"https://example.invalid/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", ""},
        {"http://example.invalid/latest.json",
         "updater endpoints must use https: http://example.invalid/latest.json"},
        {"ftp://example.invalid/latest.json",
         "updater endpoints must use https: ftp://example.invalid/latest.json"},
        {"/latest.json", "invalid updater endpoint: "},
        {"not a url", "invalid updater endpoint: "},
    };
    for (const auto& [endpoint, error] : cases) {
        // A valid first endpoint comes before each case, so any error concerns the second entry.
        // The scheme test ignores case ("HTTPS" builds), and {{...}} placeholders are accepted
        // when the updater is built.
        c.endpoints = {"https://example.invalid/first.json", endpoint};
        auto u = Updater::build(c);
        if (error.empty()) {
            EXPECT_TRUE(u.ok()) << endpoint << ": " << u.error();
        } else {
            ASSERT_FALSE(u.ok()) << endpoint;
            EXPECT_TRUE(u.error().starts_with(error)) << endpoint << ": " << u.error();
        }
    }

    c.endpoints = {"https://example.invalid/latest.json"};
    // A leading "v" is refused in the configured current version, although manifest versions may
    // carry one.
    c.current_version = "v0.1.0";
    auto bad_version = Updater::build(c);
    ASSERT_FALSE(bad_version.ok());
    EXPECT_TRUE(bad_version.error().starts_with("invalid current version: "));
}

TEST(UpdateTarget, LinuxBuildValuesAndKeyOrder) {
    // On this platform the target is "linux" and the bundle type is "folder". The architecture is
    // checked only on x86_64 builds.
    const auto t = UpdateTarget::current();
    EXPECT_EQ(t.target, "linux");
    EXPECT_EQ(t.bundle_type, "folder");
#if defined(__x86_64__)
    EXPECT_EQ(t.arch, "x86_64");
#endif
    const UpdateTarget mac{"darwin", "x86_64", "app"};
    // The keys run from most to least specific: target-arch-bundle first, then target-arch.
    EXPECT_EQ(mac.platform_keys(),
              (std::vector<std::string>{"darwin-x86_64-app", "darwin-x86_64"}));
}

// ---- Status rules and endpoint order ------------------------------------------------------

TEST_F(UpdaterHttps, StatusRulesAcrossEndpoints) {
    // Nothing listens on this port, so the connection fails and the path never appears among the
    // server's recorded requests.
    const std::string dead = "https://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";
    const json good = {{"status", 200}, {"body", flat("0.2.0").dump()}};
    const json no_version = {{"status", 200}, {"body", R"({"url":"https://x.invalid/p"})"}};
    server_->set_routes({
        {"/204", {{"status", 204}}},
        {"/404", {{"status", 404}, {"body", "not here"}}},
        {"/500", {{"status", 500}, {"body", "broken"}}},
        {"/good", good},
        {"/no-version", no_version},
        {"/not-json", {{"status", 200}, {"body", "<html>hello</html>"}}},
        // Valid JSON syntax, but a number no double can hold.
        {"/huge-number", {{"status", 200}, {"body", R"({"version":"0.2.0","size":1e999})"}}},
        {"/cut", {{"status", 200}, {"body", flat("0.2.0").dump()}, {"truncate_at", 10}}},
        // The JSON library would stop reading at the NUL byte.
        {"/nul-after", {{"status", 200}, {"body", flat("0.2.0").dump() + '\0' + "junk"}}},
    });
    const std::string missing_version = "the `version` field was not set on the updater response";
    struct Case {
        std::vector<std::string> endpoints;
        std::string outcome; // a version, "none", or the start of the error text
        std::vector<std::string> requested;
    };
    // The rules these cases trace are as follows. A 204 answer means "no update" and ends the
    // check. A 4xx or 5xx status moves on to the next endpoint. An invalid manifest or a failed
    // connection is remembered and the next endpoint is tried, and a good answer later on still
    // wins. If only bad statuses follow, the remembered error is reported; with nothing
    // remembered, the generic fetch error is reported. A body that cannot be decoded ends the
    // check at once.
    const std::vector<Case> cases = {
        {{"/204", "/good"}, "none", {"/204"}},
        {{"/404", "/good"}, "0.2.0", {"/404", "/good"}},
        {{"/500", "/204"}, "none", {"/500", "/204"}},
        {{"/404"}, "Could not fetch a valid release JSON from the remote", {"/404"}},
        {{"/no-version", "/good"}, "0.2.0", {"/no-version", "/good"}},
        // An invalid manifest is remembered; a later bad status does not erase it.
        {{"/no-version", "/404"}, missing_version, {"/no-version", "/404"}},
        // A body that is no JSON ends the check at once.
        {{"/not-json", "/good"}, "error decoding the updater response: ", {"/not-json"}},
        {{"/huge-number", "/good"},
         "error decoding the updater response: [json.exception.out_of_range.406]",
         {"/huge-number"}},
        {{"/nul-after", "/good"},
         "error decoding the updater response: a NUL byte",
         {"/nul-after"}},
        // So does a body that breaks off.
        {{"/cut", "/good"}, "error", {"/cut"}},
        // A failed connection is remembered and the next endpoint tried.
        {{dead, "/good"}, "0.2.0", {"/good"}},
        {{dead, "/404"}, "no connection to the server: ", {"/404"}},
    };
    for (const auto& [endpoints, outcome, requested] : cases) {
        SCOPED_TRACE(endpoints.front() + " ... " + endpoints.back());
        // The recorded requests are cleared so that each case's list holds only its own requests.
        server_->clear_requests();
        auto result = updater(endpoints).check();
        if (outcome == "none") {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_FALSE(result->has_value());
        } else if (std::isdigit(static_cast<unsigned char>(outcome[0]))) {
            ASSERT_TRUE(result.ok()) << result.error();
            ASSERT_TRUE(result->has_value());
            EXPECT_EQ((*result)->version, outcome);
        } else if (outcome == "error") {
            ASSERT_FALSE(result.ok());
            EXPECT_FALSE(result.error().empty());
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_TRUE(result.error().starts_with(outcome)) << result.error();
        }
        // The recorded paths show which endpoints were tried and where the check stopped.
        EXPECT_EQ(server_->request_paths(), requested);
    }
}

TEST_F(UpdaterHttps, ManifestRules) {
    const std::string url = package_url("/pkg");
    // k1 is this machine's most specific key and k2 its less specific one.
    const auto keys = UpdateTarget::current().platform_keys();
    const std::string k1 = keys[0], k2 = keys[1];
    auto entry = [&](const std::string& sig) {
        // Each entry's URL ends in its signature, so the entries can be told apart.
        return json{{"url", url + "/" + sig}, {"signature", sig}};
    };
    struct Case {
        std::string body;
        std::string outcome; // version[@platform key], "none", or the start of the error text
    };
    const std::string pkg = R"("url":")" + url + R"(","signature":"c2ln")";
    // Version rules: either "version" or "name" is read, but not both, and a null "name" still
    // counts as present. Leading "v"s are stripped ("vv1.2.0" gives 1.2.0). "1.0" is refused, and
    // for a repeated key the last one wins. Precedence follows strict newness: "0.1.0-rc.1" is
    // older than the running 0.1.0, "0.1.1-rc.1" is newer, and build metadata is ignored when
    // comparing but kept in the result. Platform entries are chosen by this machine's first
    // matching key and override the flat fields, even a broken flat URL. Every entry is checked
    // for completeness, and validity is checked before the version test, which comes before the
    // package choice.
    const std::vector<Case> cases = {
        // Version and its spellings.
        {R"({"version":"1.0.0",)" + pkg + "}", "1.0.0"},
        {R"({"name":"1.0.0",)" + pkg + "}", "1.0.0"},
        {R"({"version":"vv1.2.0",)" + pkg + "}", "1.2.0"},
        {R"({"version":"1.0.0","name":"1.0.0",)" + pkg + "}",
         "the updater response holds both `version` and `name`"},
        {R"({"version":"1.0.0","name":null,)" + pkg + "}",
         "the updater response holds both `version` and `name`"},
        {"{" + pkg + "}", "the `version` field was not set on the updater response"},
        {R"({"version":null,)" + pkg + "}",
         "the `version` field was not set on the updater response"},
        {R"({"version":1,)" + pkg + "}",
         "the `version` field of the updater response is not a string"},
        {R"({"version":"1.0",)" + pkg + "}", "invalid value for `version`: "},
        // The last of a repeated key counts.
        {R"({"version":"9.0.0","version":"0.3.0",)" + pkg + "}", "0.3.0"},
        // Only a strictly newer version is an update.
        {R"({"version":"0.1.0",)" + pkg + "}", "none"},
        {R"({"version":"v0.1.0",)" + pkg + "}", "none"},
        {R"({"version":"0.0.9",)" + pkg + "}", "none"},
        {R"({"version":"0.1.0-rc.1",)" + pkg + "}", "none"},
        {R"({"version":"0.1.1-rc.1",)" + pkg + "}", "0.1.1-rc.1"},
        // Build metadata takes no part in precedence: the same release as the running 0.1.0.
        {R"({"version":"0.1.0+build.7",)" + pkg + "}", "none"},
        {R"({"version":"0.1.0+0",)" + pkg + "}", "none"},
        {R"({"version":"0.1.1+build.7",)" + pkg + "}", "0.1.1+build.7"},
        // Optional fields: null is absent, a wrong type rejects.
        {R"({"version":"1.0.0","notes":null,"pub_date":null,)" + pkg + "}", "1.0.0"},
        {R"({"version":"1.0.0","notes":7,)" + pkg + "}",
         "the `notes` field of the updater response is not a string"},
        {R"({"version":"1.0.0","pub_date":"2024-13-01T00:00:00Z",)" + pkg + "}",
         "invalid value for `pub_date`: month out of range"},
        // The flat package.
        {R"({"version":"1.0.0","signature":"c2ln"})",
         "the `url` field was not set on the updater response"},
        {R"({"version":"1.0.0"})", "the `url` field was not set on the updater response"},
        {R"({"version":"1.0.0","url":null,"signature":"c2ln"})",
         "the `url` field was not set on the updater response"},
        {R"({"version":"1.0.0","url":")" + url + R"("})",
         "the `signature` field was not set on the updater response"},
        {R"({"version":"1.0.0","url":"/pkg","signature":"c2ln"})", "invalid value for `url`: "},
        {"[1, 2]", "the updater response is not a JSON object"},
        // Platforms: the first key of this machine; flat fields are then ignored.
        {json{{"version", "1.0.0"}, {"platforms", {{k2, entry("b")}}}}.dump(), "1.0.0@" + k2},
        {json{{"version", "1.0.0"}, {"platforms", {{k2, entry("b")}, {k1, entry("a")}}}}.dump(),
         "1.0.0@" + k1},
        {json{{"version", "1.0.0"},
              {"url", "not a url"},
              {"platforms", {{k1, entry("a")}, {"other-os", entry("c")}}}}
             .dump(),
         "1.0.0@" + k1},
        {json{{"version", "1.0.0"}, {"platforms", {{"darwin-x86_64-app", entry("a")}}}}.dump(),
         "the updater response has no platform entry for this machine (tried `" + k1 + "`, `" + k2 +
             "`)"},
        // Every entry must be complete, also another machine's.
        {json{{"version", "1.0.0"},
              {"platforms", {{k1, entry("a")}, {"darwin-x86_64", {{"url", url}}}}}}
             .dump(),
         "the `signature` field was not set for `darwin-x86_64` on the updater response"},
        {json{{"version", "1.0.0"},
              {"platforms", {{k1, entry("a")}, {"darwin-x86_64", {{"signature", "x"}}}}}}
             .dump(),
         "the `url` field was not set for `darwin-x86_64` on the updater response"},
        {json{{"version", "1.0.0"}, {"platforms", {{k1, {{"url", "pkg"}, {"signature", "x"}}}}}}
             .dump(),
         "invalid value for `url`: "},
        {json{{"version", "1.0.0"}, {"platforms", {{k1, "https://x.invalid/p"}}}}.dump(),
         "the platform entry for `" + k1 + "` on the updater response is not a JSON object"},
        // The version test comes before the package choice, validity before both.
        {json{{"version", "0.1.0"}, {"platforms", {{"other-os", entry("c")}}}}.dump(), "none"},
        {json{{"version", "0.1.0"}, {"platforms", {{"other-os", {{"url", url}}}}}}.dump(),
         "the `signature` field was not set for `other-os` on the updater response"},
    };
    // One updater serves every case, and the route is replaced before each check.
    const Updater u = updater({"/latest.json"});
    for (const auto& [body, outcome] : cases) {
        SCOPED_TRACE(body);
        server_->set_routes({{"/latest.json", {{"status", 200}, {"body", body}}}});
        auto result = u.check();
        if (outcome == "none") {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_FALSE(result->has_value());
        } else if (std::isdigit(static_cast<unsigned char>(outcome[0]))) {
            ASSERT_TRUE(result.ok()) << result.error();
            ASSERT_TRUE(result->has_value());
            // An outcome of the form "version@key" also names the expected target. A flat package
            // leaves the target empty.
            const auto at = outcome.find('@');
            EXPECT_EQ((*result)->version, outcome.substr(0, at));
            EXPECT_EQ((*result)->target, at == std::string::npos ? "" : outcome.substr(at + 1));
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_TRUE(result.error().starts_with(outcome)) << result.error();
        }
    }
}

TEST_F(UpdaterHttps, PublicationDateMustBeRfc3339) {
    struct Case {
        std::string date;
        std::string error; // empty: accepted
    };
    // Accepted forms include a lowercase t and z, fractional seconds, numeric offsets, and a leap
    // second at 23:59:60 UTC, including 15:59:60 at -08:00, which is the same instant. A leap
    // second at 12:59 is refused. Error positions count from 1: in "2024-01-01T12:00:00.Z" the 'Z'
    // is the 21st character.
    const std::vector<Case> cases = {
        {"2024-02-29T12:00:00Z", ""},
        {"2024-02-29t12:00:00.123456789z", ""},
        {"1996-12-19T16:39:57-08:00", ""},
        {"1990-12-31T23:59:60Z", ""},
        {"1990-12-31T15:59:60-08:00", ""},
        {"2023-02-29T12:00:00Z", "day out of range"},
        {"2024-04-31T12:00:00Z", "day out of range"},
        {"2024-01-01T24:00:00Z", "hour out of range"},
        {"2024-01-01T12:60:00Z", "minute out of range"},
        {"1990-12-31T12:59:60Z", "second out of range"},
        {"2024-01-01T12:00:00+24:00", "offset out of range"},
        {"2024-01-01", "premature end of input"},
        {"2024-01-01T12:00:00", "premature end of input"},
        {"2024-01-01T12:00:00.Z", "unexpected character 'Z' at position 21"},
        {"2024-01-01 12:00:00Z", "unexpected character ' ' at position 11"},
        {"2024-1-01T12:00:00Z", "unexpected character '-' at position 7"},
        {"2024-01-01T12:00:00Z ", "trailing input"},
        {"", "premature end of input"},
    };
    const Updater u = updater({"/latest.json"});
    for (const auto& [date, error] : cases) {
        SCOPED_TRACE(date);
        json manifest = flat("1.0.0");
        // Only pub_date varies; the rest of the manifest is valid.
        manifest["pub_date"] = date;
        server_->set_routes({{"/latest.json", {{"status", 200}, {"body", manifest.dump()}}}});
        auto result = u.check();
        if (error.empty()) {
            ASSERT_TRUE(result.ok()) << result.error();
            ASSERT_TRUE(result->has_value());
            // An accepted date is passed through exactly as written, not normalized.
            EXPECT_EQ((*result)->pub_date, date);
        } else {
            ASSERT_FALSE(result.ok());
            // The whole error text is compared, not just its start.
            EXPECT_EQ(result.error(), "invalid value for `pub_date`: " + error);
        }
    }
}

TEST_F(UpdaterHttps, RecordCarriesTheManifestFields) {
    // The "extra" field is unknown and must be ignored.
    json manifest = {{"version", "v1.4.0-beta.2"},
                     {"notes", "Faster reminders"},
                     {"pub_date", "2025-03-01T08:30:00+09:00"},
                     {"url", package_url("/pkg.tar.gz")},
                     {"signature", "dW50cnVzdGVk"},
                     {"extra", {1, 2, 3}}};
    server_->set_routes({{"/latest.json", {{"status", 200}, {"body", manifest.dump()}}}});
    auto result = updater({"/latest.json"}).check();
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(result->has_value());
    const UpdateRecord& r = **result;
    // The leading "v" is stripped from the version, while the pre-release part is kept.
    EXPECT_EQ(r.version, "1.4.0-beta.2");
    // current_version comes from the updater's config, not from the manifest.
    EXPECT_EQ(r.current_version, "0.1.0");
    EXPECT_EQ(r.notes, "Faster reminders");
    EXPECT_EQ(r.pub_date, "2025-03-01T08:30:00+09:00");
    EXPECT_EQ(r.download_url, package_url("/pkg.tar.gz"));
    EXPECT_EQ(r.signature, "dW50cnVzdGVk");
    // A flat manifest leaves the target empty.
    EXPECT_EQ(r.target, "");

    // With notes and pub_date removed, the record keeps them unset rather than empty.
    manifest.erase("notes");
    manifest.erase("pub_date");
    server_->set_routes({{"/latest.json", {{"status", 200}, {"body", manifest.dump()}}}});
    auto bare = updater({"/latest.json"}).check();
    ASSERT_TRUE(bare.ok() && bare->has_value());
    EXPECT_EQ((*bare)->notes, std::nullopt);
    EXPECT_EQ((*bare)->pub_date, std::nullopt);
}

TEST_F(UpdaterHttps, EndpointPlaceholdersAndRequestHeaders) {
    const auto t = UpdateTarget::current();
    // Every {{...}} placeholder is replaced, whether written plainly or percent-encoded as
    // %7B%7B...%7D%7D. The '+' in the version is sent as %2B, in the path and in the query alike.
    const std::string expected = "/u/" + t.target + "/" + t.arch + "/" + t.bundle_type +
                                 "/0.1.0-rc.1%2Bb.7?v=0.1.0-rc.1%2Bb.7&t=" + t.target;
    // This is the only route, so any other path would get a 404.
    server_->set_routes({{expected, {{"status", 204}}}});
    auto c = config({"/u/%7B%7Btarget%7D%7D/{{arch}}/%7B%7Bbundle_type%7D%7D/{{current_version}}"
                     "?v=%7B%7Bcurrent_version%7D%7D&t={{target}}"});
    c.current_version = "0.1.0-rc.1+b.7";
    auto u = Updater::build(c);
    ASSERT_TRUE(u.ok()) << u.error();
    auto result = u->check();
    ASSERT_TRUE(result.ok()) << result.error(); // a wrong path would have met a 404
    EXPECT_FALSE(result->has_value());

    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], expected);
    // A manifest request asks for JSON and sends the configured user agent.
    EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
    EXPECT_EQ(requests[0]["headers"]["user-agent"], u->config().user_agent);
    EXPECT_TRUE(u->config().user_agent.starts_with("tavrin-updater/"));
}

TEST_F(UpdaterHttps, CertificateAndHostNameAreVerified) {
    server_->set_routes({{"/latest.json", {{"status", 200}, {"body", flat("0.2.0").dump()}}}});
    // The server without the test authority: the system store does not know it. Asked before
    // the trusted exchange below, since GLib's TLS backend resumes the session of a server it
    // verified once (with whatever authority it trusted then) without a certificate; the program
    // trusts one store only, so there that is the same check.
    auto c = config({"/latest.json"});
    // With no CA file the updater falls back to the system store, which does not know the
    // fixture's certificate.
    c.ca_file.clear();
    auto untrusted = Updater::build(c)->check();
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error(),
              "the server's certificate was refused (not issued by a trusted authority): " +
                  server_->url("/latest.json"));
    // The same server is accepted once its certificate is trusted again.
    auto trusted = updater({"/latest.json"}).check();
    ASSERT_TRUE(trusted.ok()) << trusted.error();

    // A trusted certificate for another host name.
    ct_test::make_certificate(dir_.path(), "other", "DNS:other.invalid");
    ct_test::TempDir other_root{"updater-other"};
    ct_test::CannedHttpsServer other(other_root.path(), dir_.path() / "other.crt",
                                     dir_.path() / "other.key");
    other.set_routes({{"/latest.json", {{"status", 200}, {"body", flat("0.2.0").dump()}}}});
    auto oc = config({other.url("/latest.json")});
    oc.ca_file = dir_.path() / "other.crt";
    auto mismatch = Updater::build(oc)->check();
    ASSERT_FALSE(mismatch.ok());
    EXPECT_EQ(mismatch.error(),
              "the server's certificate was refused (not issued for 127.0.0.1): " +
                  other.url("/latest.json"));
    // The TLS handshake is refused, so no HTTP request ever reaches the other server.
    EXPECT_TRUE(other.requests().empty());

    // The store a transfer trusted is the process's default only while transfers run.
    GTlsDatabase* after = g_tls_backend_get_default_database(g_tls_backend_get_default());
    ASSERT_NE(after, nullptr);
    if (G_IS_TLS_FILE_DATABASE(after)) {
        gchar* anchors = nullptr;
        // The anchors property is a newly allocated string or null, and it is freed with g_free
        // below.
        g_object_get(after, "anchors", &anchors, nullptr);
        EXPECT_NE(std::string(anchors != nullptr ? anchors : ""), oc.ca_file.string());
        EXPECT_NE(std::string(anchors != nullptr ? anchors : ""),
                  (dir_.path() / "server.crt").string());
        g_free(anchors);
    }
    g_object_unref(after);
}

// ---- Download -----------------------------------------------------------------------------

TEST_F(UpdaterHttps, DownloadsInChunksWithAndWithoutContentLength) {
    // Sending 1,000,000 bytes in 65,536-byte pieces makes at least 16 reads, so the callback must
    // be called more than once.
    const std::string package = random_bytes(1'000'000);
    ct_test::write_text(dir_.path() / "pkg.bin", package);
    server_->set_routes({
        {"/sized", {{"body_file", "pkg.bin"}, {"chunk_size", 65536}}},
        {"/chunked", {{"body_file", "pkg.bin"}, {"chunk_size", 65536}, {"chunked", true}}},
        {"/moved", {{"status", 302}, {"headers", {{"Location", "/sized"}}}}},
    });
    const Updater u = updater({"/latest.json"});
    struct Case {
        std::string path;
        std::optional<std::uint64_t> total;
    };
    for (const auto& c : std::vector<Case>{
             {"/sized", 1'000'000}, {"/chunked", std::nullopt}, {"/moved", 1'000'000}}) {
        const std::string& path = c.path;
        SCOPED_TRACE(path);
        server_->clear_requests();
        UpdateRecord r;
        r.download_url = package_url(path);
        std::uint64_t received = 0;
        std::size_t calls = 0;
        auto bytes = u.download(r, [&](std::size_t length, std::optional<std::uint64_t> t) {
            received += length;
            ++calls;
            EXPECT_EQ(t, c.total);
        });
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package);
        EXPECT_EQ(received, package.size());
        EXPECT_GT(calls, 1u);
        const auto requests = server_->requests();
        ASSERT_FALSE(requests.empty());
        // The last request is the one after any redirect. Package downloads ask for an octet
        // stream.
        EXPECT_EQ(requests.back()["headers"]["accept"], "application/octet-stream");
        EXPECT_EQ(requests.back()["headers"]["user-agent"], u.config().user_agent);
    }
}

TEST_F(UpdaterHttps, DownloadFailures) {
    server_->set_routes({
        {"/gone", {{"status", 404}, {"body", "no such package"}}},
        {"/error", {{"status", 503}}},
        {"/cut", {{"body", std::string(200'000, 'x')}, {"truncate_at", 100'000}}},
    });
    const Updater u = updater({"/latest.json"});
    struct Case {
        std::string url;
        std::string error; // exact text, or empty for any transport error
    };
    // An HTTP error status gives an exact message. A transport failure gives some other, non-empty
    // message: a body cut short, a refused port, or an ftp address.
    const std::vector<Case> cases = {
        {package_url("/gone"), "Download request failed with status: 404"},
        {package_url("/error"), "Download request failed with status: 503"},
        {package_url("/cut"), ""},
        {"https://127.0.0.1:" + std::to_string(closed_port()) + "/pkg", ""},
        {"ftp://127.0.0.1/pkg", ""},
    };
    for (const auto& [url, error] : cases) {
        SCOPED_TRACE(url);
        UpdateRecord r;
        r.download_url = url;
        std::size_t calls = 0;
        auto bytes = u.download(r, [&](std::size_t, std::optional<std::uint64_t>) { ++calls; });
        ASSERT_FALSE(bytes.ok());
        if (error.empty()) {
            EXPECT_FALSE(bytes.error().empty());
            EXPECT_FALSE(bytes.error().starts_with("Download request failed"));
        } else {
            EXPECT_EQ(bytes.error(), error);
            // The callback never sees the bytes of an error page.
            EXPECT_EQ(calls, 0u); // an error page is no package
        }
    }
}

TEST_F(UpdaterHttps, OneUpdaterServesSeveralThreadsAtOnce) {
    const std::string package = random_bytes(300'000);
    ct_test::write_text(dir_.path() / "pkg.bin", package);
    server_->set_routes({
        {"/latest.json", {{"status", 200}, {"body", flat("0.2.0").dump()}}},
        {"/pkg", {{"body_file", "pkg.bin"}, {"chunk_size", 8192}}},
    });
    const Updater u = updater({"/latest.json"});
    // Each thread writes only its own slot. The threads are joined when the block ends, before the
    // slots are read.
    std::vector<std::string> outcomes(6);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            threads.emplace_back([&, i] {
                auto found = u.check();
                if (!found || !found->has_value()) {
                    outcomes[i] = found ? "nothing" : found.error();
                    return;
                }
                // An empty progress callback is allowed.
                auto bytes = u.download(**found, {});
                outcomes[i] = !bytes ? bytes.error()
                              : std::string(bytes->begin(), bytes->end()) == package
                                  ? "ok"
                                  : "wrong bytes";
            });
        }
    }
    for (const auto& outcome : outcomes)
        EXPECT_EQ(outcome, "ok");
}

// The layout the install tests use. The first field is the name a bundle.id marker must hold, as
// the error texts below show. The second is the program's file name inside the bundle.
const fw::BundleLayout layout{"com.drevisk.corveltavrin", "corvel-tavrin"};

// ---- What a hostile server may cost -------------------------------------------------------

using Clock = std::chrono::steady_clock;

TEST_F(UpdaterHttps, StalledServersFailWithinTheirBounds) {
    ct_test::SilentListener silent;
    const json manifest = flat("0.2.0");
    // The stalled routes wait 20 s before the server hangs up, well past the 1 s bounds set below.
    // A test that passes quickly therefore shows that the updater's own bound fired.
    server_->set_routes({
        // The answer never comes, or its body stops halfway: 20 s, then the server hangs up.
        {"/no-answer", {{"stall", "headers"}, {"stall_seconds", 20}}},
        {"/stalled-body",
         {{"body", std::string(1000, 'x')}, {"stall", "body"}, {"stall_seconds", 20}}},
        // Slow but alive: a piece every 0.6 s, below the bound, but 2.4 s in all.
        {"/slow",
         {{"body", manifest.dump()},
          {"chunk_size", manifest.dump().size() / 5 + 1},
          {"chunk_delay", 0.6}}},
    });
    auto c = config({"/slow"});
    // Both bounds are lowered to 1 s so the stalled cases fail fast. The slow route's gaps of 0.6
    // s stay under the idle bound.
    c.limits.connect_timeout = std::chrono::seconds(1);
    c.limits.idle_timeout = std::chrono::seconds(1);
    struct Case {
        std::string url;
        std::string error; // empty: succeeds
    };
    const std::vector<Case> cases = {
        {silent.url("/latest.json"),
         "no connection to the server within 1 second: " + silent.url("/latest.json")},
        {server_->url("/no-answer"),
         "the server sent nothing for 1 second: " + server_->url("/no-answer")},
        {server_->url("/stalled-body"),
         "the server sent nothing for 1 second: " + server_->url("/stalled-body")},
        {server_->url("/slow"), ""},
    };
    for (const auto& [url, error] : cases) {
        SCOPED_TRACE(url);
        c.endpoints = {url};
        const auto u = Updater::build(c);
        ASSERT_TRUE(u.ok()) << u.error();
        UpdateRecord r;
        r.download_url = url;
        // Every case runs through both check() and download(), since the same bounds apply to
        // both.
        for (const bool download : {false, true}) {
            const auto start = Clock::now();
            // A default Status is success, and it stays that way unless the transfer fails.
            fw::Status got;
            if (download) {
                if (auto bytes = u->download(r, {}); !bytes)
                    got = fw::err(bytes.error());
            } else if (auto found = u->check(); !found) {
                got = fw::err(found.error());
            }
            const auto took = Clock::now() - start;
            if (error.empty()) {
                EXPECT_TRUE(got.ok()) << got.error();
                // The slow route must still succeed although it takes longer than the 1 s idle
                // bound in all. The idle bound measures gaps between data, not the whole transfer.
                EXPECT_GT(took, std::chrono::seconds(2)); // twice the bound, in all
            } else {
                ASSERT_FALSE(got.ok());
                EXPECT_EQ(got.error(), error);
                // Each failure ends near its 1 s bound, well before the server's 20 s stall.
                EXPECT_LT(took, std::chrono::seconds(5));
            }
        }
    }
}

TEST_F(UpdaterHttps, ASlowDripEndsAtTheExchangesDeadline) {
    // The program's deadlines: a manifest within a minute, a package within half an hour.
    EXPECT_EQ(fw::UpdaterLimits{}.manifest_time_limit, std::chrono::seconds(60));
    EXPECT_EQ(fw::UpdaterLimits{}.package_time_limit, std::chrono::minutes(30));

    // One byte every 0.9 s: more than a byte a second, so the stall rule (kept at its 30 s)
    // never trips, and the body would take four and a half minutes to arrive.
    const std::string manifest = flat("0.2.0").dump();
    // The manifest is padded with spaces, which JSON allows, to 300 bytes. At one byte every 0.9 s
    // that is 270 s, far beyond the lowered 2 s and 3 s limits.
    const json drip = {{"body", manifest + std::string(300 - manifest.size(), ' ')},
                       {"chunk_size", 1},
                       {"chunk_delay", 0.9}};
    server_->set_routes({{"/latest.json", drip}, {"/pkg", drip}});
    auto c = config({"/latest.json"});
    c.limits.manifest_time_limit = std::chrono::seconds(2);
    c.limits.package_time_limit = std::chrono::seconds(3);
    const auto u = Updater::build(c);
    ASSERT_TRUE(u.ok()) << u.error();

    auto start = Clock::now();
    auto found = u->check();
    auto took = Clock::now() - start;
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), "the server did not finish its answer within 2 seconds: " +
                                 server_->url("/latest.json"));
    // The check takes at least its time limit and not much longer.
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(4));

    UpdateRecord r;
    r.download_url = server_->url("/pkg");
    std::uint64_t received = 0;
    start = Clock::now();
    auto bytes =
        u->download(r, [&](std::size_t n, std::optional<std::uint64_t>) { received += n; });
    took = Clock::now() - start;
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(),
              "the server did not finish its answer within 3 seconds: " + server_->url("/pkg"));
    EXPECT_GE(took, std::chrono::seconds(3));
    EXPECT_LT(took, std::chrono::seconds(5));
    // Some bytes arrived before the deadline, so the deadline fired on a live but slow transfer,
    // not on a stalled one.
    EXPECT_GT(received, 0u); // it was dripping, not stalled
}

TEST_F(UpdaterHttps, CancellingEndsRunningTransfersAtOnceAndRefusesLaterOnes) {
    // 1000 bytes at 0.2 s each would take about 200 s, so only cancellation can end these
    // transfers quickly.
    const json drip = {{"body", std::string(1000, 'x')}, {"chunk_size", 1}, {"chunk_delay", 0.2}};
    server_->set_routes({{"/latest.json", drip}, {"/pkg", drip}});
    const Updater u = updater({"/latest.json"});
    UpdateRecord r;
    r.download_url = server_->url("/pkg");

    // Both results start as errors, so a thread that never ran still shows up in the result.
    fw::Result<std::optional<UpdateRecord>> found = fw::err(std::string("not run"));
    fw::Result<std::vector<std::uint8_t>> bytes = fw::err(std::string("not run"));
    Clock::time_point cancelled;
    Clock::duration check_took{}, download_took{};
    {
        std::jthread check([&] {
            found = u.check();
            check_took = Clock::now() - cancelled;
        });
        std::jthread download([&] {
            bytes = u.download(r, {});
            download_took = Clock::now() - cancelled;
        });
        // Both are receiving their drips.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        // Waits, up to 30 s, until the server has recorded both requests. The extra half second
        // below lets both transfers get well into their bodies.
        while (server_->requests().size() < 2 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(server_->requests().size(), 2u);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cancelled = Clock::now();
        // A copy shares the cancellation, as the plugin's updater and the elevated route's do.
        const Updater copy = u;
        // Cancelling through a copy must stop the transfers of the original as well. The threads
        // are joined when the block ends.
        copy.cancel();
    }
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), "the transfer was cancelled: " + server_->url("/latest.json"));
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), "the transfer was cancelled: " + server_->url("/pkg"));
    // Both transfers end within a second of the cancel, nowhere near their 200 s drip.
    EXPECT_LT(check_took, std::chrono::seconds(1));
    EXPECT_LT(download_took, std::chrono::seconds(1));

    // Later transfers fail before they connect.
    auto again = u.check();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "the transfer was cancelled: " + server_->url("/latest.json"));
    // The request count stays at 2: cancellation is permanent for this updater and refuses new
    // transfers before they connect.
    EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(UpdaterHttps, EndlessAndOversizedAnswersAreRefused) {
    const std::string manifest = flat("0.2.0").dump();
    // The manifest bound is 1 MiB: a body of exactly 1 MiB is accepted, and one byte more is
    // refused.
    const std::uint64_t mib = 1024 * 1024;
    server_->set_routes({
        {"/endless", {{"endless", true}, {"body", "[1,2,3],"}}},
        {"/claims-a-terabyte", {{"endless", true}, {"claimed_length", 1ull << 40}}},
        {"/brackets", {{"body", std::string(mib - 1, '[')}}},
        {"/padded-to-the-bound", {{"body", manifest + std::string(mib - manifest.size(), ' ')}}},
        {"/one-byte-over", {{"body", manifest + std::string(mib + 1 - manifest.size(), ' ')}}},
        {"/nested-64",
         {{"body", R"({"version":"0.2.0","x":)" + std::string(63, '[') + std::string(63, ']') +
                       "," + manifest.substr(1)}}},
        {"/nested-65",
         {{"body", R"({"version":"0.2.0","x":)" + std::string(64, '[') + std::string(64, ']') +
                       "," + manifest.substr(1)}}},
    });
    const auto larger = [&](std::uint64_t bound, const std::string& path) {
        return "the response is larger than " + std::to_string(bound) +
               " bytes: " + server_->url(path);
    };
    struct Case {
        std::string path;
        std::string outcome; // "0.2.0" or the start of the error
    };
    // An endless body stops at the 1 MiB bound, and a claimed terabyte is refused outright. A body
    // of 1 MiB minus 1 byte made of '[' fits the size bound but fails the depth test.
    const std::vector<Case> checks = {
        {"/endless", larger(mib, "/endless")},
        {"/claims-a-terabyte", larger(mib, "/claims-a-terabyte")},
        {"/brackets", "error decoding the updater response: it nests deeper than 64 levels"},
        {"/padded-to-the-bound", "0.2.0"},
        {"/one-byte-over", larger(mib, "/one-byte-over")},
        {"/nested-64", "0.2.0"},
        {"/nested-65", "error decoding the updater response: it nests deeper than 64 levels"},
    };
    for (const auto& [path, outcome] : checks) {
        SCOPED_TRACE(path);
        const auto start = Clock::now();
        auto found = updater({path}).check();
        // No case may take long, not even the endless ones.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        if (outcome == "0.2.0") {
            ASSERT_TRUE(found.ok()) << found.error();
            ASSERT_TRUE(found->has_value());
        } else {
            ASSERT_FALSE(found.ok());
            EXPECT_EQ(found.error(), outcome);
        }
    }

    // The package: a claimed size above the bound is refused before its body is read; a body
    // without end stops at the bound (lowered here to keep the test quick).
    auto c = config({"/latest.json"});
    const auto u = Updater::build(c);
    UpdateRecord r;
    r.download_url = server_->url("/claims-a-terabyte");
    std::uint64_t received = 0;
    const auto count = [&](std::size_t n, std::optional<std::uint64_t>) { received += n; };
    // The claimed size is above the default package bound, so the answer is refused before its
    // body is read and the callback sees 0 bytes.
    auto claimed = u->download(r, count);
    ASSERT_FALSE(claimed.ok());
    EXPECT_EQ(claimed.error(), larger(fw::UpdaterLimits{}.max_package_bytes, "/claims-a-terabyte"));
    EXPECT_EQ(received, 0u);

    // The package bound is lowered to 8 MiB so the endless body is cut off quickly. No more than
    // the bound is ever passed to the callback.
    c.limits.max_package_bytes = 8 * mib;
    r.download_url = server_->url("/endless");
    auto endless = Updater::build(c)->download(r, count);
    ASSERT_FALSE(endless.ok());
    EXPECT_EQ(endless.error(), larger(8 * mib, "/endless"));
    EXPECT_LE(received, 8 * mib);
}

TEST_F(UpdaterHttps, PackagesComeOnlyOverHttps) {
    ct_test::write_text(dir_.path() / "pkg.bin", random_bytes(10'000));
    server_->set_routes({
        {"/pkg", {{"body_file", "pkg.bin"}}},
        {"/to-plain", {{"status", 302}, {"headers", {{"Location", "{plain}/pkg"}}}}},
        {"/latest-to-plain", {{"status", 302}, {"headers", {{"Location", "{plain}/latest"}}}}},
        {"/latest", {{"body", flat("0.2.0").dump()}}},
    });
    const Updater u = updater({"/latest-to-plain"});
    struct Case {
        std::string url;
        std::string error;
    };
    // A plain-http package address is refused outright. A redirect from https to plain http is
    // refused, and the error names the redirect target.
    const std::vector<Case> cases = {
        {server_->plain_url("/pkg"),
         "only https addresses are fetched: " + server_->plain_url("/pkg")},
        {server_->url("/to-plain"),
         "a redirect to an address that is not https was refused: " + server_->plain_url("/pkg")},
    };
    for (const auto& [url, error] : cases) {
        SCOPED_TRACE(url);
        UpdateRecord r;
        r.download_url = url;
        auto bytes = u.download(r, {});
        ASSERT_FALSE(bytes.ok());
        EXPECT_EQ(bytes.error(), error);
    }
    auto found = u.check();
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), "a redirect to an address that is not https was refused: " +
                                 server_->plain_url("/latest"));
    // Every recorded request used https, so no plain-http request was ever made.
    for (const auto& request : server_->requests())
        EXPECT_EQ(request["scheme"], "https") << request.dump();
}

// ---- Download, verify, install ------------------------------------------------------------

using ct_test::b64;

TEST_F(UpdaterHttps, InstallsASignedPackageFromManifestToBundle) {
    // sodium_init returns 0 or 1 on success and -1 on failure.
    ASSERT_GE(sodium_init(), 0);
    using ct_test::sh;
    using ct_test::sh_quote;
    using ct_test::sh_quote_path;
    const auto& d = dir_.path();

    // The release: a bundle folder packed by GNU tar, signed by minisign with a fresh key pair.
    ct_test::make_bundle(d / "release/Corvel Tavrin", "program 1.2.0\n");
    // 700,000 random bytes barely compress, so the package falls between one and two progress
    // steps of 524,288 bytes.
    ct_test::write_text(d / "release/Corvel Tavrin/share/notes.txt", random_bytes(700'000));
    sh("tar -czf " + sh_quote_path(d / "pkg.tar.gz") + " -C " + sh_quote_path(d / "release") +
       " 'Corvel Tavrin'");
    // -W makes a key pair without a password, so signing can run unattended.
    sh("minisign -G -W -p " + sh_quote_path(d / "key.pub") + " -s " + sh_quote_path(d / "key.sec"));
    sh("minisign -S -s " + sh_quote_path(d / "key.sec") + " -m " + sh_quote_path(d / "pkg.tar.gz") +
       " -x " + sh_quote_path(d / "pkg.sig") + " -t " +
       sh_quote("timestamp:1700000000\tfile:pkg.tar.gz\tversion:v1.2.0"));
    std::string tampered = ct_test::read_text(d / "pkg.tar.gz");
    // Flipping one bit in the middle is enough to break the signature.
    tampered[tampered.size() / 2] ^= 0x01;
    ct_test::write_text(d / "tampered.tar.gz", tampered);

    const auto key = UpdateTarget::current().platform_keys().front();
    // Besides this machine's entry, the manifest holds an entry for another machine. That entry
    // must be complete but is never downloaded.
    const json manifest = {
        {"version", "1.2.0"},
        {"platforms",
         {{key,
           {{"url", package_url("/pkg.tar.gz")},
            {"signature", b64(ct_test::read_text(d / "pkg.sig"))}}},
          {"darwin-x86_64-app", {{"url", package_url("/other")}, {"signature", "eA=="}}}}}};
    server_->set_routes({
        {"/latest.json", {{"status", 200}, {"body", manifest.dump()}}},
        {"/pkg.tar.gz", {{"body_file", "pkg.tar.gz"}, {"chunked", true}, {"chunk_size", 32768}}},
        {"/tampered.tar.gz", {{"body_file", "tampered.tar.gz"}}},
    });
    auto c = config({"/latest.json"});
    // The public key is passed as the base64 form of the whole key file.
    c.pubkey = b64(ct_test::read_text(d / "key.pub"));
    c.bundle_layout = layout;
    auto u = Updater::build(c);
    ASSERT_TRUE(u.ok()) << u.error();
    auto found = u->check();
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found->has_value());
    const UpdateRecord record = **found;

    const auto bundle = d / "installed/Corvel Tavrin";
    ct_test::make_bundle(bundle, "program 0.1.0\n");
    // This file exists only in the old bundle, which shows later whether the install replaces the
    // bundle or merges into it.
    ct_test::write_text(bundle / "old-only.txt", "left from 0.1.0");

    // Refused before anything is written: a package altered by one byte, a record whose
    // version differs from the signed one.
    UpdateRecord altered = record;
    altered.download_url = package_url("/tampered.tar.gz");
    UpdateRecord other_version = record;
    other_version.version = "1.3.0";
    for (const auto& [bad, error] : std::vector<std::pair<UpdateRecord, std::string>>{
             {altered, "The update signature is not valid for the downloaded package"},
             {other_version, "The update was signed for version v1.2.0 but the update "
                             "endpoint announced version 1.3.0."}}) {
        // Both bad records fail before anything is written: the old program and the extra file are
        // still there.
        auto refused = u->download_and_install(bad, {}, bundle);
        ASSERT_FALSE(refused.ok());
        EXPECT_TRUE(refused.error().starts_with(error)) << refused.error();
        EXPECT_EQ(ct_test::read_text(bundle / "corvel-tavrin"), "program 0.1.0\n");
        EXPECT_TRUE(fs::exists(bundle / "old-only.txt"));
    }

    DownloadProgress progress;
    std::vector<std::uint64_t> events;
    std::uint64_t received = 0;
    auto installed = u->download_and_install(
        record,
        [&](std::size_t length, std::optional<std::uint64_t> total) {
            EXPECT_EQ(total, std::nullopt); // sent chunked, without Content-Length
            received += length;
            // add() returns the running total only when a step boundary is crossed.
            if (auto at = progress.add(length))
                events.push_back(*at);
        },
        bundle);
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(received, fs::file_size(d / "pkg.tar.gz"));
    // Between one and two steps in size: exactly one progress event on the way.
    ASSERT_GE(received, DownloadProgress::step);
    ASSERT_LT(received, 2 * DownloadProgress::step);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_GE(events[0], DownloadProgress::step);
    EXPECT_EQ(ct_test::read_text(bundle / "corvel-tavrin"), "program 1.2.0\n");
    EXPECT_EQ(ct_test::read_text(bundle / "share/notes.txt"),
              ct_test::read_text(d / "release/Corvel Tavrin/share/notes.txt"));
    // The old-only file is gone, so the install replaced the bundle instead of merging into it.
    EXPECT_FALSE(fs::exists(bundle / "old-only.txt"));
}

TEST_F(UpdaterHttps, SignedPackagesAreStillCheckedBeforeTheyReplaceTheBundle) {
    // Each package is signed with the updater's key, and each but the sparse one would do harm.
    const auto& d = dir_.path();
    ct_test::make_key_pair(d);
    auto settings = config({"/latest.json"});
    settings.pubkey = ct_test::pubkey_b64(d);
    settings.bundle_layout = layout;
    const auto u = Updater::build(settings);
    ASSERT_TRUE(u.ok()) << u.error();

    struct Case {
        const char* what;
        std::function<void(const fs::path& top)> tree; // fills the package's top folder
        std::string error;                             // empty: installs
    };
    // The bounds traced here are 1073741824 unpacked bytes (1 GiB), counted by apparent size, and
    // 200000 steps to follow paths and links. A bundle.id marker must also be present.
    const std::vector<Case> cases = {
        {"a sparse file",
         [](const fs::path& t) {
             // The sparse file has an apparent size of 64 MiB, under the 1 GiB bound, with data at
             // offset 1000 and 4 bytes before the end.
             ct_test::write_sparse(t / "data", 64 << 20, {1000, (64 << 20) - 4}, "DATA");
         },
         ""},
        {"a 2 GiB sparse file",
         [](const fs::path& t) { ct_test::write_sparse(t / "data", 2ull << 30, {0}, "x"); },
         "The update package unpacks to more than 1073741824 bytes"},
        {"deep chains of links", [](const fs::path& t) { ct_test::write_deep_links(t, 300, 1000); },
         "The update package's paths and links take more than 200000 steps to follow"},
        {"no marker", [](const fs::path& t) { fs::remove(t / "bundle.id"); },
         "The update package is not a complete bundle: its bundle.id does not name "
         "com.drevisk.corveltavrin"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path release = d / ("release" + std::to_string(n));
        const std::string name = "pkg" + std::to_string(n++) + ".tar.gz";
        ct_test::make_bundle(release / "corvel-tavrin", "program 1.2.0\n");
        c.tree(release / "corvel-tavrin");
        // "-S" makes tar store sparse files as sparse, so the 2 GiB case stays small on the wire.
        ct_test::tar_gz(d / name, release, "corvel-tavrin", "-S");
        UpdateRecord record;
        record.version = "1.2.0";
        record.download_url = package_url("/" + name);
        // Each package is signed with the updater's key for version 1.2.0, so only the package
        // checks can refuse it.
        record.signature = ct_test::sign_file(d / name, d, "1.2.0");
        server_->set_routes({{"/" + name, {{"body_file", name}}}});

        const auto bundle = d / "apps/corvel-tavrin";
        // Each case starts from a fresh 0.1.0 bundle.
        fs::remove_all(bundle);
        ct_test::make_bundle(bundle, "program 0.1.0\n");
        const auto st = u->download_and_install(record, {}, bundle);
        if (c.error.empty()) {
            ASSERT_TRUE(st.ok()) << st.error();
            EXPECT_EQ(ct_test::read_text(bundle / "corvel-tavrin"), "program 1.2.0\n");
            EXPECT_TRUE(ct_test::read_text(bundle / "data") ==
                        ct_test::read_text(release / "corvel-tavrin/data"));
        } else {
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(st.error(), c.error);
            // A refused package leaves the old program in place.
            EXPECT_EQ(ct_test::read_text(bundle / "corvel-tavrin"), "program 0.1.0\n");
        }
    }

    // A copy of the program started from a folder of the user's, such as Downloads.
    const auto downloads = d / "Downloads";
    ct_test::write_text(downloads / "corvel-tavrin", "program 0.1.0\n");
    ct_test::write_text(downloads / "holiday.jpg", "the user's own");
    ct_test::make_bundle(d / "release-ok/corvel-tavrin", "program 1.2.0\n");
    ct_test::tar_gz(d / "ok.tar.gz", d / "release-ok", "corvel-tavrin");
    UpdateRecord record{"1.2.0",
                        "0.1.0",
                        {},
                        {},
                        package_url("/ok.tar.gz"),
                        ct_test::sign_file(d / "ok.tar.gz", d, "1.2.0"),
                        ""};
    server_->set_routes({{"/ok.tar.gz", {{"body_file", "ok.tar.gz"}}}});
    // The target is an ordinary user folder that holds only a copy of the program and no bundle.id
    // marker.
    const auto st = u->download_and_install(record, {}, downloads);
    ASSERT_FALSE(st.ok());
    // The error names the folder by its canonical path.
    EXPECT_EQ(st.error(), "The folder " + fs::canonical(downloads).string() +
                              " is not a bundle of this program: it has no marker bundle.id "
                              "naming com.drevisk.corveltavrin");
    // The user's own files are left untouched.
    EXPECT_EQ(ct_test::read_text(downloads / "holiday.jpg"), "the user's own");
}

// ---- Progress -----------------------------------------------------------------------------

TEST(DownloadProgress, OneEventPerStepOfReceivedBytes) {
    struct Case {
        std::vector<std::uint64_t> chunks;
        std::vector<std::uint64_t> events;
    };
    auto repeat = [](std::uint64_t size, std::size_t n, std::uint64_t last = 0) {
        std::vector<std::uint64_t> v(n, size);
        if (last)
            v.push_back(last);
        return v;
    };
    // One step is 524,288 bytes. With twelve chunks of 100,000 bytes, events fire at 600,000 (the
    // first total past 524,288) and at 1,200,000 (past 1,048,576). An event reports the running
    // total, not the boundary. A single chunk of 2,000,000 crosses three boundaries but gives one
    // event. Empty chunks give none.
    const std::vector<Case> cases = {
        // 1,000,000 bytes in 65,536-byte chunks: one event, at 524,288.
        {repeat(65'536, 15, 1'000'000 - 15 * 65'536), {524'288}},
        {repeat(100'000, 12), {600'000, 1'200'000}},
        {{524'287}, {}},
        {{524'287, 1}, {524'288}},
        {{2'000'000}, {2'000'000}},
        {{0, 524'288, 0, 524'287, 1}, {524'288, 1'048'576}},
        {{}, {}},
    };
    for (const auto& [chunks, events] : cases) {
        DownloadProgress p;
        std::vector<std::uint64_t> seen;
        std::uint64_t sum = 0;
        for (auto c : chunks) {
            sum += c;
            if (auto e = p.add(c))
                seen.push_back(*e);
        }
        EXPECT_EQ(seen, events) << chunks.size() << " chunks";
        // received() is the sum of all chunks, whether or not they caused an event.
        EXPECT_EQ(p.received(), sum);
    }
}

} // namespace
