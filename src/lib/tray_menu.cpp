/*
 * Routes tray input to the program's actions: build_tray hands create_tray two lambdas that
 * capture the app handle by value, one forwarding menu choices to on_menu and one forwarding icon
 * clicks to on_tray_event, and quit_program saves the window state before exiting.
 */
#include "lib/tray_menu.hpp"

#include "framework/plugins/window_state.hpp"
#include "lib/navigation.hpp"
#include "lib/panel_window.hpp"
#include "lib/reveal.hpp"
#include "lib/settings_change.hpp"
#include "lib/state.hpp"
#include "lib/tray.hpp"
#include "lib/update.hpp"

namespace ct {

fw::Status build_tray(const fw::App& app) {
    // Each lambda holds its own copy of the handle, so the handlers stay usable after build_tray
    // returns.
    return create_tray(
        app, [app](const fw::MenuEvent& event) { on_menu(app, event); },
        [app](const fw::TrayClick& click) { on_tray_event(app, click); });
}

void on_menu(const fw::App& app, const fw::MenuEvent& event) {
    const AppState& state = app_state(app);
    const std::string& id = event.id;
    if (id == "show") {
        toggle_tavrin(app);
    } else if (id == "top") {
        toggle_always_on_top(app);
    } else if (id == "click") {
        set_click_through(app, !state.settings.click_through());
    } else if (id == "settings") {
        show_panel(app);
    } else if (id == "site") {
        open_in_browser(app, site_url(state.settings.locale()));
    } else if (id == "update") {
        // When pending_version reports something the item opens the panel; otherwise
        // tray_update_task queues a background check and this handler returns without waiting.
        if (pending_version(app))
            show_panel(app);
        else
            tray_update_task(app);
    } else if (id == "quit") {
        quit_program(app);
    }
}

void on_tray_event(const fw::App& app, const fw::TrayClick& click) {
    if (click.button == fw::MouseButton::Left && click.state == fw::ButtonState::Up)
        toggle_tavrin(app);
}

void quit_program(const fw::App& app) {
    if (auto* window_state = app.plugin<fw::WindowStatePlugin>())
        static_cast<void>(window_state->save_window_state(app));
    app.exit(0);
}

} // namespace ct
