// The tray icon and its menu: show or hide the Tavrin window, always on top, click-through,
// settings, the website, updates, quit. A left click on the icon shows or hides the Tavrin
// window; the menu opens with the right button.
//
// The handlers run on the main thread; retitle_tray may run on any thread. Item handles are
// copied under the tray lock and changed after it is released (AppState's lock rule 3).
#pragma once

#include "framework/app.hpp"
#include "framework/services.hpp"

#include <string>
#include <string_view>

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

inline constexpr std::string_view tray_icon_id = "main";

// Builds the icon and its menu and stores the handles in AppState; fails with the error of the
// step that failed, and then nothing is stored.
fw::Status build_tray(const fw::App& app);

// A menu item was chosen (by its id); an unknown id does nothing.
void on_menu(const fw::App& app, const fw::MenuEvent& event);

// A click on the icon: the release of the left button shows or hides the Tavrin window; every
// other event is ignored.
void on_tray_event(const fw::App& app, const fw::TrayClick& click);

// Relabels every item for the locale the shell speaks and the pending update. Does nothing
// without a tray.
void retitle_tray(const fw::App& app);

// What the "site" item opens: the site's origin and the locale's path ("/" for "zh-TW", "/ja/",
// "/ko/", "/en/" for any other).
std::string site_url(std::string_view locale);

} // namespace ct
