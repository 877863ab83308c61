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
#include <span>
#include <string>
#include <utility>

namespace ct {

fw::Result<fw::Application> run::build(fw::BackendFactory backend, const ContextAdjuster& adjust,
                                       LaunchRequest request) {
    fw::AppBuilder builder = app_builder(request);
    fw::Context context = build_context(config::embedded_assets());
    if (adjust)
        adjust(context);
    return std::move(builder).build(std::move(context), std::move(backend));
}

void run::run(fw::BackendFactory backend, LaunchRequest request) {
    auto application = build(std::move(backend), {}, request);
    if (!application)
        fatal("error while building Corvel Tavrin: " + application.error());
    // Built means this launch is the only one running: there is no program to quit.
    if (request == LaunchRequest::Quit) {
        application->shutdown();
        std::exit(0);
    }
    const int code = application->run(on_run_event);
    // The program ends: the notifier thread leaves its sleep and ends rather than wake later.
    notifier::stop(application->handle());
    application->shutdown();
    std::exit(code);
}

fw::AppBuilder app_builder(LaunchRequest request) {
    fw::AppBuilder builder;
    builder.plugin(std::make_unique<fw::SingleInstancePlugin>(on_second_instance))
        .plugin(std::make_unique<fw::UpdaterPlugin>())
        .plugin(std::make_unique<fw::WindowStatePlugin>(std::vector<std::string>{"panel"}));
    register_commands(builder);
    builder.setup([request](fw::App& app) {
        fw::Status status = setup_app(app);
        if (status && request == LaunchRequest::Settings)
            show_panel(app);
        return status;
    });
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

void on_second_instance(const fw::App& app, const std::vector<std::string>& args,
                        const std::string&) {
    // The launch's own name comes first; what follows was checked by the launch, but is read
    // again here: any local process of this user may speak on the hand-over socket.
    const std::span<const std::string> options =
        args.empty() ? std::span<const std::string>() : std::span(args).subspan(1);
    const LaunchRequest request = parse_command_line(options).request;
    // Heard on a runtime worker, perhaps while the set-up step runs on the main thread. The
    // look-up and the reveal run there together, after it: a launch heard meanwhile finds both
    // windows or neither, never the panel built and the Tavrin window not yet.
    (void)app.run_on_main_thread([app, request] {
        switch (request) {
        case LaunchRequest::Plain: {
            reveal_tavrin(app);
            // Without a tray the panel is out of reach once hidden; a launch brings it back.
            const AppState* state = app.try_state<AppState>();
            if (state &&
                !state->tray.with([](const std::optional<Tray>& t) { return t.has_value(); }))
                show_panel(app);
            break;
        }
        case LaunchRequest::Settings:
            show_panel(app);
            break;
        case LaunchRequest::Toggle:
            toggle_tavrin(app);
            break;
        case LaunchRequest::Quit:
            quit_program(app);
            break;
        case LaunchRequest::Help:
        case LaunchRequest::Version:
        case LaunchRequest::Invalid:
            break;
        }
    });
}

} // namespace ct
