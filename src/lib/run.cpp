#include "lib/run.hpp"

#include "base/files.hpp"
#include "config/app_config.hpp"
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
#include "lib/texts.hpp"
#include "lib/tray_menu.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace ct {

namespace {

// Hands this launch (--quit) to the running program; with none running, the lock this launch
// took is released at once. The exit status.
int hand_over_quit() {
    auto lock = fw::SingleInstance::acquire(config::identifier, nullptr);
    if (!lock) {
        const std::string line = std::string(config::package::package_name) +
                                 ": cannot reach the running program: " + lock.error() + "\n";
        std::fputs(line.c_str(), stderr);
        return 1;
    }
    return 0;
}

// Kept in the configuration folder once the person has been told how to reach the program
// without a tray, so that the notice comes once, not at every start.
constexpr std::string_view no_tray_notice_file = "no-tray-notice";

// Without a tray the program has no icon to show that it runs, nor a menu: the first start
// without one says, in a notification, where the panel and Quit are instead.
void tell_of_no_tray(const fw::App& app, const std::filesystem::path& folder) {
    const std::filesystem::path marker = folder / no_tray_notice_file;
    std::error_code error;
    if (std::filesystem::symlink_status(marker, error).type() !=
        std::filesystem::file_type::not_found)
        return;
    // Remembered before it is shown, so that a program ended just after showing it does not
    // show it again; a notice the desktop did not take is forgotten, to be shown next time.
    auto temp = marker;
    temp += ".tmp";
    if (!fw::write_file_atomically(marker, temp, "", {}, 0600))
        return; // a notice that cannot be remembered would come at every start
    const std::string locale = app_state(app).settings.locale();
    if (!app.notifications().show(
            fill(tr(locale, "notray_title"), "{app}", app.context().product_name),
            std::string(tr(locale, "notray_body"))))
        std::filesystem::remove(marker, error);
}

} // namespace

fw::Result<fw::Application> run::build(fw::BackendFactory backend, const ContextAdjuster& adjust,
                                       LaunchRequest request) {
    fw::AppBuilder builder = app_builder(request);
    fw::Context context = build_context(config::embedded_assets());
    if (adjust)
        adjust(context);
    return std::move(builder).build(std::move(context), std::move(backend));
}

void run::run(fw::BackendFactory backend, LaunchRequest request) {
    // --quit starts nothing, so it needs no display: it reaches the running program, or finds
    // none and has nothing to do.
    if (request == LaunchRequest::Quit)
        std::exit(hand_over_quit());
    auto application = build(std::move(backend), {}, request);
    if (!application && application.error() == fw::no_display_error) {
        // A launch that found the program running has handed its option over and ended by now.
        const std::string line = std::string(config::package::package_name) + ": " +
                                 std::string(config::product_name) +
                                 " is not running, and no display could be opened to start it "
                                 "on (DISPLAY and WAYLAND_DISPLAY name none that answers)\n";
        std::fputs(line.c_str(), stderr);
        std::exit(1);
    }
    if (!application)
        fatal("error while building Corvel Tavrin: " + application.error());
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
    auto tray = build_tray(handle);
    if (!tray) {
        const std::string line = "tray unavailable: " + tray.error() + "\n";
        std::fputs(line.c_str(), stderr);
    }
    register_shortcuts(handle);
    notifier::spawn(handle);
    // Last: the desktop's notification service may take its time to answer.
    if (!tray)
        tell_of_no_tray(handle, *folder);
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
            const AppState* state = try_app_state(app);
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
