#include "lib/shortcuts.hpp"

#include "lib/reveal.hpp"
#include "lib/settings_change.hpp"
#include "lib/state.hpp"

#include <string>
#include <utility>
#include <vector>

namespace ct {

fw::Accelerator toggle_shortcut() {
    return {fw::ModShift | fw::ModMeta, "KeyM"};
}

fw::Accelerator click_through_shortcut() {
    return {fw::ModShift | fw::ModMeta, "KeyL"};
}

void register_shortcuts(const fw::App& app) {
    const std::pair<const char*, fw::Accelerator> shortcuts[] = {
        {"toggle", toggle_shortcut()},
        {"clickThrough", click_through_shortcut()},
    };
    std::vector<std::string> errors;
    for (const auto& [id, accelerator] : shortcuts) {
        auto registered = app.global_shortcuts().register_shortcut(
            accelerator, [app](const fw::Accelerator& shortcut, fw::ShortcutState state) {
                on_shortcut(app, shortcut, state);
            });
        if (!registered)
            errors.push_back(std::string(id) + ": " + registered.error());
    }
    app_state(app).shortcut_errors.set(std::move(errors));
}

void on_shortcut(const fw::App& app, const fw::Accelerator& shortcut, fw::ShortcutState state) {
    if (state != fw::ShortcutState::Pressed)
        return;
    if (shortcut == toggle_shortcut()) {
        toggle_tavrin(app);
    } else if (shortcut == click_through_shortcut()) {
        set_click_through(app, !app_state(app).settings.click_through());
    }
}

} // namespace ct
