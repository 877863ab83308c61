/*
 * Registers the program's two global shortcuts from shortcut_table and dispatches their presses.
 * Each table entry becomes a Shift+Meta accelerator, and register_shortcuts hands it to the
 * shortcut service with on_shortcut as its handler. Failures land in AppState's shortcut_errors.
 */
#include "lib/shortcuts.hpp"

#include "lib/reveal.hpp"
#include "lib/settings_change.hpp"
#include "lib/state.hpp"

#include <string>
#include <vector>

namespace ct {

fw::Accelerator accelerator_of(const ShortcutKey& key) {
    // The key name is "Key" followed by the letter, so 'M' gives "KeyM".
    return {fw::ModShift | fw::ModMeta, std::string("Key") + key.letter};
}

fw::Accelerator toggle_shortcut() {
    return accelerator_of(toggle_key);
}

fw::Accelerator click_through_shortcut() {
    return accelerator_of(click_through_key);
}

void register_shortcuts(const fw::App& app) {
    std::vector<std::string> errors;
    for (const ShortcutKey& key : shortcut_table) {
        auto registered = app.global_shortcuts().register_shortcut(
            accelerator_of(key), [app](const fw::Accelerator& shortcut, fw::ShortcutState state) {
                on_shortcut(app, shortcut, state);
            });
        if (!registered)
            errors.push_back(std::string(key.id) + ": " + registered.error());
    }
    // Replaces any earlier list whole, with an empty one when every registration succeeds.
    app_state(app).shortcut_errors.set(std::move(errors));
}

void on_shortcut(const fw::App& app, const fw::Accelerator& shortcut, fw::ShortcutState state) {
    // Releases and other states are ignored, so one press acts once.
    if (state != fw::ShortcutState::Pressed)
        return;
    if (shortcut == toggle_shortcut()) {
        toggle_tavrin(app);
    } else if (shortcut == click_through_shortcut()) {
        set_click_through(app, !app_state(app).settings.click_through());
    }
}

} // namespace ct
