// The tray icon and its menu: show or hide the Tavrin window, always on top, click-through,
// settings, the website, updates, quit.
#pragma once

#include "framework/app.hpp"
#include "framework/services.hpp"

namespace ct {

// The handles kept once the tray is built (the separators are not kept).
struct Tray {
    fw::TrayIcon icon; // id "main"
    fw::MenuItem show;
    fw::MenuItem top;   // check item: always on top
    fw::MenuItem click; // check item: click-through
    fw::MenuItem settings;
    fw::MenuItem site;
    fw::MenuItem update;
    fw::MenuItem quit;
};

// Builds the icon and its menu and stores the handles in AppState; fails with the error of the
// step that failed, and then nothing is stored.
fw::Status build_tray(const fw::App& app);

// Relabels every item for the locale the shell speaks and the pending update. Does nothing
// without a tray.
void retitle_tray(const fw::App& app);

} // namespace ct
