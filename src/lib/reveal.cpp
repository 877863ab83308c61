/*
 * Chooses between the Tavrin window and the panel, falling back to the panel while no Tavrin
 * window exists.
 */
#include "lib/reveal.hpp"

#include "lib/panel_window.hpp"
#include "lib/tavrin_window.hpp"

namespace ct {

void reveal_tavrin(const fw::App& app) {
    if (auto window = app.get_window(tavrin_label))
        reveal_window(*window);
    else
        show_panel(app);
}

void toggle_tavrin(const fw::App& app) {
    auto window = app.get_window(tavrin_label);
    if (!window) {
        show_panel(app);
        return;
    }
    const auto visible = window->is_visible();
    // A visibility that cannot be read counts as hidden, so the window is revealed rather than
    // hidden.
    if (!visible || !*visible) {
        reveal_window(*window);
        return;
    }
    const auto minimized = window->is_minimized();
    if (minimized && *minimized)
        reveal_window(*window);
    else
        (void)window->hide();
}

} // namespace ct
