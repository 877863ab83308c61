// A change of the settings, from wherever it comes: the panel's write of the whole record and its
// language hint, the tray's always-on-top item, click-through from the tray, the shortcut or the
// panel. Each entry
// point asks the settings model for its change (lib/settings_model.hpp) and hands the answer to
// `apply_settings_change`, the one place that brings the rest of the program in line with it.
#pragma once

#include "framework/app.hpp"
#include "lib/settings.hpp"
#include "lib/settings_model.hpp"

namespace ct {

// Brings the program in line with a change, in this order:
// 1. the settings file, when the change saves (from a worker at once; from the main thread it
//    is written on the runtime, never on the main thread);
// 2. in one hand-over to the main thread, with the values the model holds by then (so changes
//    that overlap leave the window and the tray agreeing with the settings in force):
//    - for a whole record: the Tavrin window is moved to the new language's page, or built when
//      a language is set and there is none (a failure to build ends the change here with its
//      error); then the live click-through state follows the record's when the two differ;
//    - the window's always-on-top and the page's opacity, where they changed;
//    - the tray's top mark, for a whole record or a flip of always-on-top;
//    - when the live click-through state was set: the window's ignoring of the mouse, the
//      tray's click mark, and a notification when it went on;
//    - "tavrin://settings", unless the panel asked for the change itself (its write, answered
//      with the view, or its language hint) and it did not switch click-through;
//    - for a whole record without notifications: the pending notes are dropped;
//    - the tray's texts, when the language changed or the panel's hint was kept.
// Every failure but the window's build is ignored.
fw::Status apply_settings_change(const fw::App& app, const SettingsChange& change);

// Switches click-through: the live state and the setting (not saved), the window's ignoring of
// the mouse, the tray's check mark, a notification when it goes on, and "tavrin://settings".
// Every step runs again when `on` is the state already in force.
void set_click_through(const fw::App& app, bool on);

// The tray's "top" item: always-on-top turned to its opposite, saved, and told to the pages.
void toggle_always_on_top(const fw::App& app);

// Saves the current settings to the settings file; errors are dropped.
void persist(const fw::App& app);

} // namespace ct
