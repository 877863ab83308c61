/*
 * Builds the snapshot the panel receives. shortcut_keys gives each shortcut's display text,
 * desktop_limits turns the desktop's missing abilities into names, and shortcut_infos marks each
 * shortcut ok from the recorded registration errors. SettingsView::to_json_text writes the fields
 * as one JSON text by hand, and to_json parses that text back.
 */
#include "lib/settings_view.hpp"

#include <algorithm>
#include <utility>

namespace ct {

std::string shortcut_keys(char letter) {
#if defined(__APPLE__)
    return std::string("⌘⇧") + letter;
#else
    return std::string("Super+Shift+") + letter;
#endif
}

std::vector<std::string> desktop_limits(const fw::DesktopAbilities& desktop) {
    std::vector<std::string> limits;
    if (!desktop.keep_above)
        limits.emplace_back("onTop");
    if (!desktop.place_windows)
        limits.emplace_back("place");
    if (!desktop.global_shortcuts)
        limits.emplace_back("shortcuts");
    return limits;
}

std::vector<ShortcutInfo> shortcut_infos(const std::vector<std::string>& errors) {
    const auto ok = [&errors](std::string_view id) {
        return std::none_of(errors.begin(), errors.end(), [id](const std::string& e) {
            // The size check comes first so e[id.size()] stays in range; "toggle: busy" fails
            // toggle, while "toggleX: busy" or a bare "toggle" fails nothing.
            return e.size() > id.size() && e.starts_with(id) && e[id.size()] == ':';
        });
    };
    return {{"toggle", shortcut_keys('M'), ok("toggle")},
            {"clickThrough", shortcut_keys('L'), ok("clickThrough")}};
}

std::string SettingsView::to_json_text() const {
    // The texts here are ours and ASCII or valid UTF-8; the JSON library writes them with only
    // the escapes JSON requires, as the settings writer does.
    std::string out = "{\"settings\":";
    // Inserted verbatim because it is already JSON; the strings below go through the library so
    // quotes and control characters are escaped.
    out += settings.to_compact_json();
    out += ",\"clickThrough\":";
    out += clickThrough ? "true" : "false";
    out += ",\"version\":" + nlohmann::json(version).dump();
    out += ",\"platform\":" + nlohmann::json(platform).dump();
    out += ",\"selfUpdate\":";
    out += selfUpdate ? "true" : "false";
    out += ",\"shortcuts\":[";
    for (std::size_t i = 0; i < shortcuts.size(); ++i) {
        const ShortcutInfo& s = shortcuts[i];
        if (i)
            out += ',';
        out += "{\"id\":" + nlohmann::json(s.id).dump() +
               ",\"keys\":" + nlohmann::json(s.keys).dump() +
               ",\"ok\":" + (s.ok ? "true" : "false") + "}";
    }
    out += "],\"desktopLimits\":" + nlohmann::json(desktopLimits).dump();
    out += ",\"update\":";
    out += update ? nlohmann::json(*update).dump() : "null";
    out += '}';
    return out;
}

nlohmann::json SettingsView::to_json() const {
    // nlohmann::json objects keep their keys sorted, so only the text form keeps declaration
    // order.
    return nlohmann::json::parse(to_json_text());
}

} // namespace ct
