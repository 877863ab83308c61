#include "lib/state.hpp"

namespace ct {

AppState& app_state(const fw::App& app) {
    return app.state<AppState>();
}

} // namespace ct
