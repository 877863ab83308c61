#include "lib/settings_change.hpp"

#include "lib/commands.hpp"
#include "lib/state.hpp"
#include "lib/tavrin_window.hpp"
#include "lib/tray.hpp"

#include <cmath>
#include <limits>
#include <optional>

namespace ct {

fw::Result<nlohmann::json> set_settings(const fw::App& app, std::string_view webview,
                                        const Settings& requested) {
    if (auto gate = guard(webview); !gate)
        return fw::err(gate.error());
    AppState& state = app.state<AppState>();
    const Settings next = requested.sanitized();
    // Two separate holds of the settings lock: a change made in between (the tray's top item)
    // is overwritten by this store and not seen as old.
    const Settings old = state.settings.get();
    state.settings.set(next);
    persist(app);

    if (next.locale) {
        if (auto window = app.get_window(tavrin_label)) {
            if (old.locale != next.locale)
                (void)window->navigate(tavrin_url(*next.locale).href());
        } else if (auto built = build_tavrin(app, *next.locale); !built) {
            // An overlapping change may have built it in the meantime; then that window serves,
            // on this change's page.
            auto raced = app.get_window(tavrin_label);
            if (!raced)
                return fw::err(built.error());
            (void)raced->navigate(tavrin_url(*next.locale).href());
        }
    }
    if (auto window = app.get_window(tavrin_label)) {
        if (old.alwaysOnTop != next.alwaysOnTop)
            (void)window->set_always_on_top(next.alwaysOnTop);
        if (std::abs(old.opacity - next.opacity) > std::numeric_limits<double>::epsilon())
            apply_opacity(*window, next.opacity);
    }
    const auto top = state.tray.with([](const std::optional<Tray>& tray) {
        return tray ? std::optional<fw::MenuItem>(tray->top) : std::nullopt;
    });
    if (top)
        (void)top->set_checked(next.alwaysOnTop);
    if (next.clickThrough != state.click_through.get())
        set_click_through(app, next.clickThrough);
    if (!next.notify)
        state.notifier.clear();
    if (old.locale != next.locale)
        retitle_tray(app);
    return view(app).to_json();
}

} // namespace ct
