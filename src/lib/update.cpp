#include "lib/update.hpp"

namespace ct {

fw::Result<std::optional<std::string>> run_update_check(const fw::App&, UpdateTrigger) {
    return fw::err("updates are not part of this build yet");
}

fw::Result<nlohmann::json> check_update(const fw::App& app) {
    auto found = run_update_check(app, UpdateTrigger::Panel);
    if (!found)
        return fw::err(found.error());
    return *found ? nlohmann::json(**found) : nlohmann::json(nullptr);
}

fw::Status install_update(const fw::App&) {
    return fw::err("updates are not part of this build yet");
}

} // namespace ct
