// The settings change: the panel sends the whole settings record; the shell cleans, stores and
// saves it and brings the Tavrin window, the tray, click-through and the pending notes in line.
#pragma once

#include "framework/app.hpp"
#include "lib/settings.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace ct {

// Answers the fresh SettingsView, or an error text: "not allowed" for another web view, the
// failure's text when the Tavrin window cannot be built (the new settings are stored and saved
// all the same). Runs on a worker of the asynchronous runtime.
fw::Result<nlohmann::json> set_settings(const fw::App& app, std::string_view webview,
                                        const Settings& requested);

} // namespace ct
