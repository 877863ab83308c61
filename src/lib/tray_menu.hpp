// What the tray does: show or hide the Tavrin window, always on top, click-through, settings,
// the website, updates, quit. A left click on the icon shows or hides the Tavrin window; the menu
// opens with the right button. The handlers run on the main thread.
#pragma once

#include "framework/app.hpp"
#include "framework/services.hpp"

namespace ct {

// Builds the icon and its menu (lib/tray.hpp) with the handlers below; fails with the error of
// the step that failed, and then there is no tray.
fw::Status build_tray(const fw::App& app);

// A menu item was chosen (by its id); an unknown id does nothing.
void on_menu(const fw::App& app, const fw::MenuEvent& event);

// A click on the icon: the release of the left button shows or hides the Tavrin window; every
// other event is ignored.
void on_tray_event(const fw::App& app, const fw::TrayClick& click);

// The "quit" item, also reached by a launch with --quit: saves the windows' size and position (a
// failure is ignored) and ends the program with status 0. On the main thread.
void quit_program(const fw::App& app);

} // namespace ct
