// The nine commands of the panel page and the events the shell sends to the pages.
//
// Every command is refused by the framework for a remote page (the website in the "tavrin"
// window) and answers the argument error for arguments it cannot read; then `guard` admits the
// web view labelled "panel" alone.
#pragma once

#include "framework/app.hpp"
#include "lib/settings.hpp"
#include "notifier/note.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace ct {

inline constexpr std::string_view not_allowed = "not allowed";

// Passes for the web view labelled exactly "panel"; fails with "not allowed" otherwise.
fw::Status guard(std::string_view webview_label);

// Registers the nine commands: get_settings, schedule_notes, test_notification,
// show_tavrin_window, open_external and hint_locale on the main thread; set_settings and
// install_update on the asynchronous runtime; check_update on the main thread, which starts or
// joins the one update check on the runtime and is answered when it ends (lib/update.hpp).
void register_commands(fw::AppBuilder& builder);

// The synchronous commands' bodies, after their arguments were read. Each answers its JSON
// value or an error text.
// The panel's write of the whole record (the settings change, lib/settings_change.hpp). Answers
// the fresh SettingsView, or an error text: "not allowed" for another web view, the failure's
// text when the Tavrin window cannot be built (the new settings are stored and saved all the
// same). Runs on a worker of the asynchronous runtime.
fw::Result<nlohmann::json> set_settings(const fw::App& app, std::string_view webview,
                                        const Settings& requested);
fw::Result<nlohmann::json> get_settings(const fw::App& app, std::string_view webview);
fw::Result<nlohmann::json> schedule_notes(const fw::App& app, std::string_view webview,
                                          std::vector<Note> notes);
fw::Result<nlohmann::json> test_notification(const fw::App& app, std::string_view webview,
                                             const std::string& title, const std::string& body);
fw::Result<nlohmann::json> show_tavrin_window(const fw::App& app, std::string_view webview);
fw::Result<nlohmann::json> open_external(const fw::App& app, std::string_view webview,
                                         const std::string& url);
fw::Result<nlohmann::json> hint_locale(const fw::App& app, std::string_view webview,
                                       const std::string& locale);

} // namespace ct
