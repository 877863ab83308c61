// The shell's install of an update, run as the program runs it, for the test of the way through
// polkit (tests/peers/polkit_install.sh): the whole shell on the headless backend, a pending
// update handed in, then install_update over the bundle given, by the route that the updater
// plugin chooses for it. Meant to run as a user who may not replace that bundle, so that the
// real pkexec is asked.
//
//   ct_elevated_install_probe BUNDLE PACKAGE_URL SIGNATURE_BASE64 VERSION CA_FILE PUBKEY_BASE64
//
// Prints "route direct" or "route rights" (the plugin's choice for the bundle), then "installed"
// or "refused: <text>"; exits with 0 only when the install succeeded (the restart it then asks
// for is only recorded).
#include "config/embedded.hpp"
#include "framework/headless/headless.hpp"
#include "framework/plugins/updater/elevated_install.hpp"
#include "lib/context.hpp"
#include "lib/run.hpp"
#include "lib/state.hpp"
#include "lib/update.hpp"

#include <cstdio>
#include <string>
#include <utility>

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s BUNDLE URL SIGNATURE VERSION CA_FILE PUBKEY\n", argv[0]);
        return 2;
    }
    const std::filesystem::path bundle = argv[1];
    fw::Context context = ct::run::make_context(config::embedded_assets());
    context.updater.endpoints = {"https://127.0.0.1:9/latest.json"};
    context.updater.pubkey = argv[6];
    context.updater.ca_file = argv[5];
    auto built =
        ct::app_builder().build(std::move(context), fw::headless::HeadlessBackend::factory());
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        return 2;
    }
    fw::Application application = std::move(*built);
    if (auto started = application.start(ct::on_run_event); !started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 2;
    }
    const fw::App app = application.handle();
    fw::UpdateRecord record;
    record.version = argv[4];
    record.current_version = app.context().version;
    record.download_url = argv[2];
    record.signature = argv[3];
    app.state<ct::AppState>().pending_update.set(record);

    const auto route = fw::install_route(bundle);
    std::printf("route %s\n", route == fw::InstallRoute::Direct ? "direct" : "rights");
    const auto installed = ct::detail::install_update_into(app, bundle);
    if (!installed) {
        std::printf("refused: %s\n", installed.error().c_str());
        return 1;
    }
    std::printf("installed\n");
    return 0;
}
