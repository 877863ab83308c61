#include "lib/state.hpp"

namespace ct {

std::string AppState::locale() const {
    return settings.with([this](const Settings& s) -> std::string {
        if (s.locale)
            return *s.locale;
        return locale_hint.get().value_or("en");
    });
}

void persist(const fw::App& app) {
    const AppState& state = app.state<AppState>();
    persist_with(state.settings_path, [&state] { return state.settings.get(); });
}

} // namespace ct
