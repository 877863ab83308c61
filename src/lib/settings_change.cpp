#include "lib/settings_change.hpp"

#include "lib/notifications.hpp"
#include "lib/page_events.hpp"
#include "lib/panel_window.hpp"
#include "lib/settings_view.hpp"
#include "lib/state.hpp"
#include "lib/tavrin_window.hpp"
#include "lib/texts.hpp"
#include "lib/tray.hpp"

#include <optional>

namespace ct {

namespace {

// Step 2 of `apply`, on the main thread. The change says what to bring in line; the values come
// from the model as it stands now, so that changes that overlap leave the window and the tray
// agreeing with the settings that are in force, in whatever order their hand-overs run.
fw::Status apply_on_main_thread(const fw::App& app, const SettingsChange& change) {
    AppState& state = app_state(app);
    auto window = app.get_window(tavrin_label);
    if (change.whole_record) {
        const Settings stored = state.settings.current();
        if (stored.locale && !window) {
            auto built = build_tavrin(app, *stored.locale);
            if (!built)
                return fw::err(built.error());
            window = std::move(*built);
        } else if (stored.locale && change.locale_changed()) {
            (void)window->navigate(tavrin_url(*stored.locale).href());
        }
    }
    // Once the window stands, the live click-through state follows the panel's record.
    const bool click_through_set =
        change.click_through_set ||
        (change.whole_record &&
         state.settings.change(SettingsPatch::click_through_follows()).click_through_set);
    const Settings now = state.settings.current();
    const bool live = state.settings.click_through();
    if (window) {
        if (change.always_on_top_changed())
            (void)window->set_always_on_top(now.alwaysOnTop);
        if (change.opacity_changed())
            apply_opacity(*window, now.opacity);
        if (click_through_set)
            (void)window->set_ignore_cursor_events(live);
    }
    const bool top_marked = change.whole_record || change.always_on_top_changed();
    mark_tray(app, top_marked ? std::optional<bool>(now.alwaysOnTop) : std::nullopt,
              click_through_set ? std::optional<bool>(live) : std::nullopt);
    if (click_through_set && live) {
        const std::string locale = state.settings.locale();
        notifier::show(app, std::string(tr(locale, "ct_title")),
                       fill(tr(locale, "ct_body"), "{key}", shortcut_keys('L')));
    }
    if (!change.whole_record || click_through_set)
        emit_settings(app);
    if (change.whole_record && !change.now.notify)
        state.notifier.clear();
    if (change.locale_changed()) {
        retitle_tray(app);
        retitle_panel(app);
    }
    return {};
}

} // namespace

fw::Status apply(const fw::App& app, const SettingsChange& change) {
    if (change.saves) {
        if (app.on_main_thread())
            app.spawn([app] { persist(app); });
        else
            persist(app);
    }
    return app.call_on_main_thread([&] { return apply_on_main_thread(app, change); });
}

void set_click_through(const fw::App& app, bool on) {
    (void)apply(app, app_state(app).settings.change(SettingsPatch::live_click_through(on)));
}

void toggle_always_on_top(const fw::App& app) {
    (void)apply(app, app_state(app).settings.change(SettingsPatch::flip_top()));
}

void persist(const fw::App& app) {
    app_state(app).settings.persist();
}

} // namespace ct
