// The program's entry point: reads no command-line arguments.
#include "config/embedded.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "lib/context.hpp"
#include "lib/fatal.hpp"
#include "lib/run.hpp"

#include <cstdlib>
#include <string>
#include <utility>

namespace ct::run {

void run() {
    fw::AppBuilder builder = app_builder();
    fw::Context context = build_context(config::embedded_assets());
    auto application = std::move(builder).build(std::move(context), fw::gtk::backend());
    if (!application)
        fatal("error while building Corvel Tavrin: " + application.error());
    const int code = application->run(on_run_event);
    application->shutdown();
    std::exit(code);
}

} // namespace ct::run

int main() {
    ct::run::run();
}
