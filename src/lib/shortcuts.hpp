// The two global shortcuts: ⌘⇧M shows or hides the Tavrin window, ⌘⇧L switches click-through.
#pragma once

#include "framework/app.hpp"
#include "framework/services.hpp"

namespace ct {

// Registers both shortcuts and stores one "{id}: {error}" entry per refused registration in
// AppState's shortcut_errors.
void register_shortcuts(const fw::App& app);

// The global-shortcut service's handler: acts on presses of the two combinations only.
void on_shortcut(const fw::App& app, const fw::Accelerator& shortcut, fw::ShortcutState state);

} // namespace ct
