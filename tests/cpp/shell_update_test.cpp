// The update check and install flows of the shell against a local HTTPS server: what each
// trigger shows for each answer of the website, the pending update, the tray and the events,
// the install's progress events and the install itself. The install's elevated route is the
// updater plugin's (elevated_install_test.cpp).
#include "https_test_server.hpp"
#include "lib/tray.hpp"
#include "lib/update.hpp"
#include "shell_harness.hpp"
#include "signed_release.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ct::UpdateTrigger;
using fw::headless::ShownNotification;
using nlohmann::json;
using shelltest::Shell;

// The signing key folder is fixed at build time. It signs the test packages, and its public key is
// the one the updater is told to trust.
const fs::path key_dir = CT_TEST_KEY_DIR;

class ShellUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        ct_test::make_certificate(dir_.path(), "server", "DNS:localhost,IP:127.0.0.1");
        server_ = std::make_unique<ct_test::CannedHttpsServer>(
            dir_ / "www", dir_.path() / "server.crt", dir_.path() / "server.key");
    }

    // Points the updater at the local server's /latest.json, trusting the test public key and the
    // server's own certificate, and listens to both update events. A failed start stops only this
    // helper, since ASSERT returns from it.
    void start(const std::string& settings = R"({"locale":"en"})") {
        s.write_settings(settings);
        s.adjust_context = [this](fw::Context& context) {
            context.updater.endpoints = {server_->url("/latest.json")};
            context.updater.pubkey = ct_test::pubkey_b64(key_dir);
            context.updater.ca_file = dir_.path() / "server.crt";
        };
        const fw::Status started = s.start();
        ASSERT_TRUE(started.ok()) << started.error();
        s.listen("tavrin://update");
        s.listen("tavrin://update-progress");
    }

    // The release `version`: a bundle packed by GNU tar and signed with the build's test key,
    // served at /pkg.tar.gz, and the manifest that announces it (as `announced`).
    void publish(const std::string& version, const std::string& announced, json route = {}) {
        // Builds a bundle whose program file reads "program <version>". It is packed and signed
        // into www/pkg.tar.gz, and the manifest announces it under the current target's first
        // platform key. version and announced can differ, so a test can make the signed version
        // disagree with the manifest.
        const fs::path release = dir_ / ("release-" + version);
        ct_test::make_bundle(release / "corvel-tavrin", "program " + version + "\n");
        signature_ = ct_test::pack_and_sign(release, "corvel-tavrin", dir_ / "www/pkg.tar.gz",
                                            key_dir, version);
        const std::string key = fw::UpdateTarget::current().platform_keys().front();
        // Extra keys from route are kept, but the package route always serves the packed file.
        route["body_file"] = "pkg.tar.gz";
        set_routes(
            json{{"version", announced},
                 {"platforms",
                  {{key, {{"url", server_->url("/pkg.tar.gz")}, {"signature", signature_}}}}}},
            route);
    }

    // Signs the published package again with this trusted comment, and announces that signature.
    void resign(const std::string& comment) {
        // The manifest still announces 0.2.0; only the signature and its trusted comment change.
        signature_ = ct_test::sign_file_with_comment(dir_ / "www/pkg.tar.gz", key_dir, comment);
        const std::string key = fw::UpdateTarget::current().platform_keys().front();
        set_routes(
            json{{"version", "0.2.0"},
                 {"platforms",
                  {{key, {{"url", server_->url("/pkg.tar.gz")}, {"signature", signature_}}}}}});
    }

    // Replaces every route on the server: the manifest is served as a 200 body, and the package
    // route defaults to the packed file.
    void set_routes(const json& manifest, const json& package = {{"body_file", "pkg.tar.gz"}}) {
        server_->set_routes({{"/latest.json", {{"status", 200}, {"body", manifest.dump()}}},
                             {"/pkg.tar.gz", package}});
    }

    // Serves a manifest with a flat package entry (never downloaded here) for `version`; `extra`
    // adds to the route (delays, chunking).
    void serve_release(const std::string& version, const std::string& version_key = "version",
                       json extra = json::object()) {
        // version_key lets a test put the version under another key, such as "name". Whatever
        // extra holds, the status and body set here win.
        extra["status"] = 200;
        extra["body"] =
            json{{version_key, version}, {"url", "https://127.0.0.1/p"}, {"signature", "c2ln"}}
                .dump();
        server_->set_routes({{"/latest.json", extra}});
    }

    // The version of the pending update, or nullopt when none is remembered.
    std::optional<std::string> pending() const {
        const auto p = ct::pending_update(s.app());
        return p ? std::optional<std::string>(p->version) : std::nullopt;
    }

    ct_test::TempDir dir_{"shell-update"};
    std::unique_ptr<ct_test::CannedHttpsServer> server_;
    std::string signature_;
    Shell s;
};

// Each row serves one answer and runs a check with one trigger. It then compares the result, the
// notifications added, the panel, the pending update, the update events and the tray label. An
// automatic check announces only a find. A tray check reports every outcome, but reveals the panel
// instead for a find. A panel check shows nothing. For example, "v0.2.0" is reported as "0.2.0",
// while "0.1.0+build.7" equals the running 0.1.0, so nothing is found.
TEST_F(ShellUpdate, EachTriggerShowsWhatItShouldForEachAnswer) {
    using T = UpdateTrigger;
    const ShownNotification latest{"Corvel Tavrin", "You're on the latest version (0.1.0)."};
    const ShownNotification failed{"Corvel Tavrin", "Couldn't check for updates."};
    const ShownNotification available{"Update available",
                                      "Version 0.2.0 is ready. Open Settings to install it."};
    const std::string no_valid = "Could not fetch a valid release JSON from the remote";
    struct Answer {
        const char* name;
        json route; // of /latest.json
        std::optional<std::string> found;
        std::optional<std::string> error;
    };
    const json found = {
        {"version", "v0.2.0"}, {"url", "https://127.0.0.1/p"}, {"signature", "c2ln"}};
    const std::vector<Answer> answers = {
        {"found", {{"status", 200}, {"body", found.dump()}}, "0.2.0", {}},
        {"same version",
         {{"status", 200},
          {"body",
           json{{"version", "v0.1.0"}, {"url", "https://x/p"}, {"signature", "c2ln"}}.dump()}},
         {},
         {}},
        // The running release with build metadata is no newer release.
        {"same version with build metadata",
         {{"status", 200},
          {"body", json{{"version", "0.1.0+build.7"}, {"url", "https://x/p"}, {"signature", "c2ln"}}
                       .dump()}},
         {},
         {}},
        {"204", {{"status", 204}}, {}, {}},
        {"404", {{"status", 404}, {"body", found.dump()}}, {}, no_valid},
        {"no version",
         {{"status", 200}, {"body", R"({"url":"https://x/p","signature":"c2ln"})"}},
         {},
         "the `version` field was not set on the updater response"},
    };
    struct Expect {
        T trigger;
        const char* answer;
        std::vector<ShownNotification> shown;
        bool panel;
    };
    // Nothing clears a pending update, so the answers that find one come last.
    const std::vector<Expect> table = {
        {T::Auto, "same version", {}, false},
        {T::TrayMenu, "same version", {latest}, false},
        {T::Panel, "same version", {}, false},
        {T::Auto, "same version with build metadata", {}, false},
        {T::TrayMenu, "same version with build metadata", {latest}, false},
        {T::Auto, "204", {}, false},
        {T::TrayMenu, "204", {latest}, false},
        {T::Auto, "404", {}, false},
        {T::TrayMenu, "404", {failed}, false},
        {T::Panel, "404", {}, false},
        {T::TrayMenu, "no version", {failed}, false},
        {T::Panel, "no version", {}, false},
        {T::Auto, "found", {available}, false},
        {T::TrayMenu, "found", {}, true},
        {T::Panel, "found", {}, false},
    };
    start();
    for (const auto& e : table) {
        // Every row names an answer that exists in the list, so the found iterator is never the
        // end.
        const auto& a = *std::find_if(answers.begin(), answers.end(), [&](const Answer& x) {
            return x.name == std::string(e.answer);
        });
        const std::string what =
            std::string(e.answer) + " / " + std::to_string(static_cast<int>(e.trigger));
        // The panel is hidden before every row, so its visibility afterwards comes only from this
        // check.
        ASSERT_TRUE(s.app().get_window("panel")->hide().ok());
        const std::size_t shown_before = s.hl->notifications().size();
        const std::size_t events_before = s.delivered("tavrin://update").size();
        server_->set_routes({{"/latest.json", a.route}});

        const auto result = ct::run_update_check(s.app(), e.trigger);
        s.hl->run_until_idle();
        if (a.error) {
            ASSERT_FALSE(result.ok()) << what;
            EXPECT_NE(result.error().find(*a.error), std::string::npos) << what << result.error();
        } else {
            ASSERT_TRUE(result.ok()) << what << ": " << result.error();
            EXPECT_EQ(*result, a.found) << what;
        }
        const std::vector<ShownNotification> shown(s.hl->notifications().begin() +
                                                       static_cast<long>(shown_before),
                                                   s.hl->notifications().end());
        EXPECT_EQ(shown, e.shown) << what;
        EXPECT_EQ(s.hl->window("panel")->visible, e.panel) << what;
        EXPECT_EQ(pending(), a.found) << what;
        const auto events = s.delivered("tavrin://update");
        // An event is sent only on a find, and its payload is the bare version string.
        EXPECT_EQ(events.size() - events_before, a.found ? 1u : 0u) << what;
        if (a.found) {
            EXPECT_EQ(events.back(), *a.found) << what;
        }
        EXPECT_EQ(s.hl->tray_item("update")->label,
                  a.found ? "Update to " + *a.found + "…" : "Check for updates")
            << what;
    }
}

// Neither a 500 nor a 204 clears the 0.3.0 found first. Then 0.2.0 replaces it and notifies again,
// for two notifications in all.
TEST_F(ShellUpdate, APendingUpdateStaysWhenACheckFailsOrFindsNothingAndALowerOneReplacesIt) {
    start();
    serve_release("0.3.0");
    ASSERT_TRUE(ct::run_update_check(s.app(), UpdateTrigger::Auto).ok());
    ASSERT_EQ(pending(), "0.3.0");
    for (const json& route : {json{{"status", 500}}, json{{"status", 204}}}) {
        server_->set_routes({{"/latest.json", route}});
        // Only the pending update is checked here, so whether the check failed is ignored.
        static_cast<void>(ct::run_update_check(s.app(), UpdateTrigger::Auto));
        EXPECT_EQ(pending(), "0.3.0") << route;
    }
    // Lower than the pending one but above the running one: it replaces it and counts as new.
    serve_release("0.2.0");
    ASSERT_TRUE(ct::run_update_check(s.app(), UpdateTrigger::Auto).ok());
    s.hl->run_until_idle();
    EXPECT_EQ(pending(), "0.2.0");
    ASSERT_EQ(s.hl->notifications().size(), 2u);
    EXPECT_EQ(s.hl->notifications()[1].body,
              "Version 0.2.0 is ready. Open Settings to install it.");
}

// Three rounds of three triggers start nine checks in all, and they join a single request. The
// set_settings call is answered in under two seconds while the manifest still drips, so the check
// holds no worker while it waits.
TEST_F(ShellUpdate, TriggersThatComeTogetherShareOneCheckOnOneWorker) {
    start(R"({"locale":"ko"})");
    // A slow website: the manifest takes about three seconds to drip in.
    serve_release("0.2.0", "version", {{"chunk_delay", 0.25}, {"chunk_size", 6}});
    // More triggers than the runtime has workers (at most 8), from every entry: the periodic
    // check, the tray's item and the panel's command.
    const fw::CallSource panel{"panel", "panel", s.hl->window("panel")->url};
    std::vector<std::shared_ptr<fw::headless::CallRecord>> calls;
    for (int i = 0; i < 3; ++i) {
        ct::auto_update_task(s.app());
        s.hl->fire_tray_menu("main", "update");
        calls.push_back(s.hl->fire_call(panel, "check_update"));
    }
    // The runtime still has workers for the other commands while the check drips.
    const auto asked = std::chrono::steady_clock::now();
    auto view = s.call("set_settings", {{"settings", {{"locale", "ko"}}}});
    ASSERT_TRUE(view.ok()) << view.error();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    EXPECT_FALSE(calls[0]->answered());

    ASSERT_TRUE(s.hl->run_until(
        [&] {
            return std::all_of(calls.begin(), calls.end(), [](auto& c) { return c->answered(); });
        },
        std::chrono::seconds(30)));
    s.hl->run_until_idle();
    for (const auto& call : calls) {
        ASSERT_TRUE(call->reply->ok()) << call->reply->error();
        EXPECT_EQ(**call->reply, "0.2.0");
    }
    // One request; the find is stored and announced once, each trigger is shown its part once:
    // the panel revealed for the tray, the notification for the periodic check.
    EXPECT_EQ(server_->request_paths(), std::vector<std::string>{"/latest.json"});
    EXPECT_EQ(s.delivered("tavrin://update"), std::vector<json>{"0.2.0"});
    ASSERT_EQ(s.hl->notifications().size(), 1u);
    EXPECT_EQ(s.hl->notifications()[0],
              (ShownNotification{"업데이트가 있습니다",
                                 "0.2.0 버전을 설치할 수 있습니다. 설정에서 업데이트하세요."}));
    EXPECT_TRUE(s.hl->window("panel")->visible);
    EXPECT_EQ(s.hl->tray_item("update")->label, "0.2.0(으)로 업데이트…");

    // A later periodic check that finds the same version announces it again, but it is no
    // longer new: no second notification.
    serve_release("0.2.0", "version", {{"chunk_delay", 0.1}, {"chunk_size", 20}});
    ct::auto_update_task(s.app());
    // The command joins the periodic check already running and gets its answer.
    EXPECT_EQ(s.call_ok("check_update"), "0.2.0"); // joins it, and is answered when it ends
    s.hl->run_until_idle();
    // The second check is a second request and sends a second event, but the notification count
    // stays at one.
    EXPECT_EQ(server_->request_paths().size(), 2u);
    EXPECT_EQ(s.delivered("tavrin://update"), (std::vector<json>{"0.2.0", "0.2.0"}));
    EXPECT_EQ(s.hl->notifications().size(), 1u);
}

// The panel's command answers null for a 204 and reads the version from a "name" key. Its find
// shows up in get_settings. A 404 comes back to the caller as an error. No notice is shown and the
// panel stays hidden. The 0.2.0 found earlier stays pending.
TEST_F(ShellUpdate, ThePanelsCheckStoresAnnouncesAndAnswersWithoutShowingAnything) {
    start();
    ASSERT_TRUE(s.app().get_window("panel")->hide().ok());
    server_->set_routes({{"/latest.json", {{"status", 204}}}});
    EXPECT_EQ(s.call_ok("check_update"), json(nullptr));
    serve_release("0.2.0", "name");
    EXPECT_EQ(s.call_ok("check_update"), "0.2.0");
    EXPECT_EQ(s.delivered("tavrin://update"), std::vector<json>{"0.2.0"});
    EXPECT_EQ(s.call_ok("get_settings")["update"], "0.2.0");
    server_->set_routes({{"/latest.json", {{"status", 404}}}});
    auto failed = s.call("check_update");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Could not fetch a valid release JSON from the remote");
    EXPECT_TRUE(s.hl->notifications().empty());
    EXPECT_FALSE(s.hl->window("panel")->visible);
    EXPECT_EQ(pending(), "0.2.0");
}

// ---- Install ---------------------------------------------------------------------------------

TEST_F(ShellUpdate, QuittingDuringADownloadAndACheckEndsAtOnceAndInstallsNothing) {
    // The check runs first against a fast server, so an update is pending before the drip starts.
    start();
    publish("0.2.0", "0.2.0");
    ASSERT_TRUE(ct::run_update_check(s.app(), UpdateTrigger::Panel).ok());
    // Now the website drips: a byte every half second for the package and for the manifest.
    const json drip = {{"chunk_size", 1}, {"chunk_delay", 0.5}};
    json package = drip;
    package["body_file"] = "pkg.tar.gz";
    json manifest = drip;
    // 200 bytes at one byte every half second would take about 100 seconds, far longer than the
    // test waits.
    manifest["body"] = std::string(200, ' ');
    server_->set_routes({{"/latest.json", manifest}, {"/pkg.tar.gz", package}});
    // After clearing, two requests mean the package download and the periodic manifest fetch have
    // both started.
    server_->clear_requests();

    const fs::path bundle = dir_ / "opt/corvel-tavrin";
    ct_test::make_bundle(bundle, "program 0.1.0\n");
    // The result starts as an error, so an install that never returns still fails the check below.
    auto installed = std::make_shared<fw::Status>(fw::err(std::string("never ended")));
    s.app().spawn([app = s.app(), bundle, installed] {
        *installed = ct::detail::install_update_into(app, bundle);
    });
    ct::auto_update_task(s.app());
    // The install saves the window state on the main thread first: the loop runs meanwhile.
    ASSERT_TRUE(
        s.hl->run_until([&] { return server_->requests().size() == 2; }, std::chrono::seconds(30)));
    // Half a second more of the loop leaves both transfers partway through their drip.
    s.hl->run_until([] { return false; }, std::chrono::milliseconds(500));

    // The tray's "quit", then the end of the application as the program's run does it.
    const auto quit = std::chrono::steady_clock::now();
    s.hl->fire_tray_menu("main", "quit");
    s.hl->run_until_idle();
    ASSERT_EQ(s.hl->exit_code(), 0);
    // Shutdown must return within two seconds, so both dripping transfers have to be cancelled
    // rather than waited out.
    s.application->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - quit, std::chrono::seconds(2));

    // The install reports the cancelled package URL. The bundle still holds 0.1.0, and no restart
    // happened.
    ASSERT_FALSE(installed->ok());
    EXPECT_EQ(installed->error(), "the transfer was cancelled: " + server_->url("/pkg.tar.gz"));
    EXPECT_EQ(ct_test::read_text(bundle / "corvel-tavrin"), "program 0.1.0\n");
    EXPECT_FALSE(s.hl->restarted_with());
}

// Without a pending update the command refuses with "no update" before saving the window state or
// restarting.
TEST_F(ShellUpdate, InstallWithoutAPendingUpdateChangesNothing) {
    start();
    auto refused = s.call("install_update");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "no update");
    EXPECT_FALSE(fs::exists(s.config_dir() / "window-state.json"));
    EXPECT_FALSE(s.hl->restarted_with());
}

// After a check finds the signed 0.2.0, the install replaces the bundle's program file and
// restarts the process's own executable.
TEST_F(ShellUpdate, InstallsTheVerifiedPackageAndRestartsIntoIt) {
    start();
    publish("0.2.0", "0.2.0");
    ASSERT_TRUE(ct::run_update_check(s.app(), UpdateTrigger::Panel).ok());
    const fs::path bundle = dir_ / "opt/corvel-tavrin";
    ct_test::make_bundle(bundle, "program 0.1.0\n");

    ASSERT_TRUE(ct::detail::install_update_into(s.app(), bundle));
    EXPECT_EQ(ct_test::read_text(bundle / "corvel-tavrin"), "program 0.2.0\n");
    EXPECT_EQ(s.hl->restarted_with(), s.app().process().executable);
    // The window state was saved first.
    EXPECT_TRUE(
        json::parse(ct_test::read_text(s.config_dir() / "window-state.json")).contains("tavrin"));
}

// Each case serves a bad release, checks, and tries the install. The install must fail with the
// expected message. The bundle must still hold 0.1.0 and the update must stay pending. There must
// be no restart.
TEST_F(ShellUpdate, ARefusedInstallKeepsThePendingUpdateAndTheBundle) {
    start();
    const fs::path bundle = dir_ / "opt/corvel-tavrin";
    ct_test::make_bundle(bundle, "program 0.1.0\n");
    struct Case {
        const char* name;
        std::function<void()> serve;
        std::string error_start;
    };
    const std::vector<Case> cases = {
        {"altered by one byte",
         [&] {
             publish("0.2.0", "0.2.0");
             std::string bytes = ct_test::read_text(dir_ / "www/pkg.tar.gz");
             // XOR with 1 flips the lowest bit of the middle byte, one byte changed.
             bytes[bytes.size() / 2] ^= 1;
             ct_test::write_text(dir_ / "www/pkg.tar.gz", bytes);
         },
         "The update signature is not valid for the downloaded package"},
        {"signed for another version", [&] { publish("0.2.0", "0.2.1"); },
         "The update was signed for version 0.2.0 but the update endpoint announced version "
         "0.2.1."},
        // minisign's default trusted comment: the package could be served as any version.
        {"signed without a version",
         [&] {
             publish("0.2.0", "0.2.0");
             resign("timestamp:1700000000\tfile:pkg.tar.gz\thashed");
         },
         "The update signature names no version"},
        {"missing package",
         [&] {
             // The manifest is fine, but the package route answers 404.
             publish("0.2.0", "0.2.0", {{"status", 404}});
         },
         "Download request failed with status: 404"},
    };
    for (const auto& c : cases) {
        c.serve();
        ASSERT_TRUE(ct::run_update_check(s.app(), UpdateTrigger::Panel).ok()) << c.name;
        const auto installed = ct::detail::install_update_into(s.app(), bundle);
        ASSERT_FALSE(installed.ok()) << c.name;
        EXPECT_TRUE(installed.error().starts_with(c.error_start)) << c.name << installed.error();
        EXPECT_EQ(ct_test::read_text(bundle / "corvel-tavrin"), "program 0.1.0\n") << c.name;
        EXPECT_TRUE(pending()) << c.name;
        EXPECT_FALSE(s.hl->restarted_with()) << c.name;
    }
    // After a refusal the update downloads again on the next attempt.
    publish("0.2.0", "0.2.0");
    ASSERT_TRUE(ct::run_update_check(s.app(), UpdateTrigger::Panel).ok());
    server_->clear_requests();
    ASSERT_TRUE(ct::detail::install_update_into(s.app(), bundle));
    EXPECT_EQ(server_->request_paths(), std::vector<std::string>{"/pkg.tar.gz"});
    EXPECT_EQ(ct_test::read_text(bundle / "corvel-tavrin"), "program 0.2.0\n");
}

// The 1,000,000 bytes come in chunks of 65,536. The eighth chunk reaches 8 × 65,536 = 524,288,
// which is 512 KiB, so the count lies in [524,288, 589,824). The next mark, 1,048,576, is past the
// end, so there is exactly one event. The second element is the length from the response header,
// or null for a chunked response. The install itself fails, because "c2ln" is no valid signature.
TEST_F(ShellUpdate, ProgressEventsEvery512KiBWithTheAnnouncedSize) {
    start();
    // A package of 1,000,000 bytes; what it holds does not matter, the events come while it
    // downloads.
    std::string bytes(1'000'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    ct_test::write_text(dir_ / "www/pkg.tar.gz", bytes);
    const std::string key = fw::UpdateTarget::current().platform_keys().front();
    const json manifest = {
        {"version", "0.2.0"},
        {"platforms", {{key, {{"url", server_->url("/pkg.tar.gz")}, {"signature", "c2ln"}}}}}};
    const fs::path bundle = dir_ / "opt/corvel-tavrin";
    ct_test::make_bundle(bundle, "program 0.1.0\n");
    for (const bool with_length : {true, false}) {
        set_routes(manifest,
                   {{"body_file", "pkg.tar.gz"}, {"chunk_size", 65536}, {"chunked", !with_length}});
        ASSERT_TRUE(ct::run_update_check(s.app(), UpdateTrigger::Panel).ok());
        const std::size_t before = s.delivered("tavrin://update-progress").size();
        EXPECT_FALSE(ct::detail::install_update_into(s.app(), bundle));
        s.hl->run_until_idle();
        const auto all = s.delivered("tavrin://update-progress");
        const std::vector<json> events(all.begin() + static_cast<long>(before), all.end());
        ASSERT_EQ(events.size(), 1u) << with_length;
        ASSERT_TRUE(events[0].is_array() && events[0].size() == 2) << events[0];
        const auto received = events[0][0].get<std::uint64_t>();
        // The first event comes with the chunk that reaches 512 KiB.
        EXPECT_GE(received, 524'288u);
        EXPECT_LT(received, 524'288u + 65'536u);
        EXPECT_EQ(events[0][1], with_length ? json(1'000'000) : json(nullptr));
    }
}

} // namespace
