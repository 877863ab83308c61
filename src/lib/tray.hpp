// The tray icon and its menu as the user sees them: the icon is made once with its items, whose
// texts follow the language the shell speaks and the pending update, and whose two check marks
// follow always-on-top and click-through. What the items do is lib/tray_menu.hpp.
//
// Item handles are copied under the tray lock and changed after it is released (AppState's lock
// rule 3). Every function here does nothing without a tray.
#pragma once

#include "framework/app.hpp"
#include "framework/services.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ct {

inline constexpr std::string_view tray_icon_id = "main";

// Makes the icon and its menu (show, separator, top, click, separator, settings, site, update,
// separator, quit) in the language the shell speaks, with the top mark of the stored settings,
// and keeps the handles in AppState. Fails with the error of the step that failed, and then
// nothing is kept.
fw::Status create_tray(const fw::App& app, fw::MenuHandler on_menu, fw::TrayClickHandler on_click);

// Relabels every item for the language the shell speaks and the pending update. Runs on the main
// thread, in one hand-over when called from another thread.
void retitle_tray(const fw::App& app);

// Sets the check marks that are given; failures are ignored. Call on the main thread.
void mark_tray(const fw::App& app, std::optional<bool> top, std::optional<bool> click);

// What the "site" item opens: the site's origin and the language's start page ("/" for "zh-TW",
// "/ja/", "/ko/", "/en/" for any other).
std::string site_url(std::string_view locale);

} // namespace ct
