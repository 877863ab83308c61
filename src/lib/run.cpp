#include "lib/run.hpp"

#include "config/embedded.hpp"
#include "framework/plugins/single_instance.hpp"
#include "framework/plugins/updater/updater.hpp"
#include "framework/plugins/window_state.hpp"
#include "lib/commands.hpp"
#include "lib/context.hpp"
#include "lib/fatal.hpp"
#include "lib/notifier_thread.hpp"
#include "lib/panel_window.hpp"
#include "lib/reveal.hpp"
#include "lib/shortcuts.hpp"
#include "lib/state.hpp"
#include "lib/tavrin_window.hpp"
#include "lib/tray_menu.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace ct {

fw::Result<fw::Application> run::build(fw::BackendFactory backend, const ContextAdjuster& adjust) {
    fw::AppBuilder builder = app_builder();
    fw::Context context = build_context(config::embedded_assets());
    if (adjust)
        adjust(context);
    return std::move(builder).build(std::move(context), std::move(backend));
}

void run::run(fw::BackendFactory backend) {
    auto application = build(std::move(backend));
    if (!application)
        fatal("error while building Corvel Tavrin: " + application.error());
    const int code = application->run(on_run_event);
    application->shutdown();
    std::exit(code);
}

fw::AppBuilder app_builder() {
    fw::AppBuilder builder;
    builder.plugin(std::make_unique<fw::SingleInstancePlugin>(on_second_instance))
        .plugin(std::make_unique<fw::UpdaterPlugin>())
        .plugin(std::make_unique<fw::WindowStatePlugin>(std::vector<std::string>{"panel"}));
    register_commands(builder);
    builder.setup(setup_app);
    return builder;
}

fw::Status setup_app(fw::App& app) {
    const fw::App handle = app;
    auto folder = handle.config_dir();
    if (!folder)
        return fw::err(folder.error());
    std::filesystem::path settings_path = *folder / "settings.json";
    Settings settings = load_settings(settings_path);
    const std::optional<std::string> saved_locale = settings.locale;
    handle.manage<AppState>(std::move(settings), std::move(settings_path));

    if (auto panel = build_panel(handle, !saved_locale); !panel)
        return fw::err(panel.error());
    if (saved_locale)
        if (auto tavrin = build_tavrin(handle, *saved_locale); !tavrin)
            return fw::err(tavrin.error());
    if (auto tray = build_tray(handle); !tray) {
        const std::string line = "tray unavailable: " + tray.error() + "\n";
        std::fputs(line.c_str(), stderr);
    }
    register_shortcuts(handle);
    notifier::spawn(handle);
    return {};
}

void on_run_event(const fw::App& app, const fw::RunEvent& event) {
    if (event.kind == fw::RunEventKind::Reopen)
        reveal_tavrin(app);
}

void on_second_instance(const fw::App& app, const std::vector<std::string>&, const std::string&) {
    // Heard on a runtime worker, perhaps while the set-up step runs on the main thread. The
    // look-up and the reveal run there together, after it: a launch heard meanwhile finds both
    // windows or neither, never the panel built and the Tavrin window not yet.
    (void)app.run_on_main_thread([app] { reveal_tavrin(app); });
}

} // namespace ct
