/*
 * Builds the settings view that the pages see from the shared application state, the application
 * context and the desktop, and sends it as one JSON event; each call reads everything afresh.
 */
#include "lib/page_events.hpp"

#include "framework/plugins/updater/updater.hpp"
#include "lib/state.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ct {

SettingsView view(const fw::App& app) {
    const AppState& state = app_state(app);
    SettingsView v;
    const std::vector<std::string> errors = state.shortcut_errors.get();
    v.settings = state.settings.current();
    v.clickThrough = state.settings.click_through();
    // Only the version of a pending update reaches the pages; none when no update is recorded.
    v.update = state.pending_update.with(
        [](const std::optional<fw::UpdateRecord>& r) -> std::optional<std::string> {
            if (r)
                return r->version;
            return std::nullopt;
        });
    v.version = app.context().version;
    v.platform = std::string(platform_name);
    v.selfUpdate = app.plugin<fw::UpdaterPlugin>() != nullptr;
    v.shortcuts = shortcut_infos(errors);
    v.desktopLimits = desktop_limits(app.desktop());
    return v;
}

void emit_settings(const fw::App& app) {
    app.emit("tavrin://settings", view(app).to_json());
}

} // namespace ct
