// Bringing the program's windows to the user from the tray, the shortcuts, a second launch and
// the panel: the Tavrin window, or the panel while there is no Tavrin window yet.
#pragma once

#include "framework/app.hpp"

namespace ct {

// Reveals the Tavrin window, or the panel when there is none.
void reveal_tavrin(const fw::App& app);

// Hides a visible Tavrin window that is not minimized; reveals it otherwise; shows the panel
// when there is none.
void toggle_tavrin(const fw::App& app);

} // namespace ct
