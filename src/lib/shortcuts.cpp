#include "lib/shortcuts.hpp"

#include "lib/state.hpp"

namespace ct {

void register_shortcuts(const fw::App& app) {
    app.state<AppState>().shortcut_errors.set({"toggle: not registered in this build yet",
                                               "clickThrough: not registered in this build yet"});
}

void on_shortcut(const fw::App&, const fw::Accelerator&, fw::ShortcutState) {}

} // namespace ct
