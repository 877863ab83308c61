// The two global shortcuts: Super+Shift+M shows or hides the Tavrin window, Super+Shift+L
// switches click-through. They are registered once at start and never retried; a refused
// registration is recorded for the panel's hotkey list.
#pragma once

#include "framework/app.hpp"
#include "framework/services.hpp"

namespace ct {

// Shift + Command (the Meta modifier) with the M and the L key.
fw::Accelerator toggle_shortcut();
fw::Accelerator click_through_shortcut();

// Registers both shortcuts and stores one "{id}: {error}" entry per refused registration in
// AppState's shortcut_errors.
void register_shortcuts(const fw::App& app);

// The global-shortcut service's handler: acts on presses of the two combinations only.
void on_shortcut(const fw::App& app, const fw::Accelerator& shortcut, fw::ShortcutState state);

} // namespace ct
