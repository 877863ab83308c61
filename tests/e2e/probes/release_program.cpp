// The program exactly as src/app/main.cpp builds and runs it, as a test release: its version is
// CT_RELEASE_VERSION and its updater trusts the build folder's test release key, so that the
// end-to-end tests can sign a newer release of it and watch it update itself.
#include "config/embedded.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "lib/context.hpp"
#include "lib/fatal.hpp"
#include "lib/run.hpp"

#include <cstdlib>
#include <string>
#include <utility>

int main() {
    fw::AppBuilder builder = ct::app_builder();
    fw::Context context = ct::run::build_context(config::embedded_assets());
    context.version = CT_RELEASE_VERSION;
    context.package.version = context.version;
    context.updater.user_agent = "tavrin-updater/" + context.version;
    context.updater.pubkey = CT_TEST_RELEASE_PUBKEY;
    auto application = std::move(builder).build(std::move(context), fw::gtk::backend());
    if (!application)
        ct::fatal("error while building Corvel Tavrin: " + application.error());
    const int code = application->run(ct::on_run_event);
    application->shutdown();
    std::exit(code);
}
