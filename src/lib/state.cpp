#include "lib/state.hpp"

#include <utility>

namespace ct {

AppState& app_state(const fw::App& app) {
    return app.state<AppState>();
}

const AppState* try_app_state(const fw::App& app) {
    return app.try_state<AppState>();
}

bool remember_update(const fw::App& app, fw::UpdateRecord record) {
    // The is-new test and the replacement under one lock: two checks that find the same version
    // at once count it as new once.
    return app_state(app).pending_update.with([&](std::optional<fw::UpdateRecord>& pending) {
        const bool fresh = !pending || pending->version != record.version;
        pending = std::move(record);
        return fresh;
    });
}

std::optional<fw::UpdateRecord> pending_update(const fw::App& app) {
    return app_state(app).pending_update.get();
}

std::optional<std::string> pending_version(const fw::App& app) {
    return app_state(app).pending_update.with(
        [](const std::optional<fw::UpdateRecord>& update) -> std::optional<std::string> {
            if (update)
                return update->version;
            return std::nullopt;
        });
}

} // namespace ct
