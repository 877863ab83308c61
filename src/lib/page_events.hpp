// What the shell tells the pages about its state: the settings view, built afresh from the
// settings model, the shortcuts' registrations and the pending update, and the event that
// carries it.
#pragma once

#include "framework/app.hpp"
#include "lib/settings_view.hpp"

namespace ct {

// A fresh SettingsView; takes its locks one at a time.
SettingsView view(const fw::App& app);

// Sends "tavrin://settings" with a fresh view to every page; a failure is ignored.
void emit_settings(const fw::App& app);

} // namespace ct
