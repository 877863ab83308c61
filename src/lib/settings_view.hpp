// What the shell tells the panel about its state: the answer of get_settings and set_settings and
// the payload of "tavrin://settings". Built afresh at every use, never stored.
#pragma once

#include "framework/services.hpp"
#include "lib/settings.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ct {

// One global shortcut as the panel lists it.
struct ShortcutInfo {
    std::string id;   // "toggle" or "clickThrough"
    std::string keys; // as the desktop names them: "Super+Shift+M"
    bool ok = true;   // false when its registration failed

    bool operator==(const ShortcutInfo&) const = default;
};

struct SettingsView {
    Settings settings;
    bool clickThrough = false; // the live click-through state
    std::string version;
    std::string platform;
    bool selfUpdate = false; // the program updates itself: its updater is registered
    std::vector<ShortcutInfo> shortcuts;
    // What the desktop does not allow, of "onTop" (a window kept above), "place" (a window
    // placed where the player left it) and "shortcuts", in this order; empty on X11.
    std::vector<std::string> desktopLimits;
    std::optional<std::string> update; // the pending update's version

    // One compact JSON object, keys in declaration order, settings in their compact form,
    // "update" null when none is pending.
    std::string to_json_text() const;
    nlohmann::json to_json() const;
};

// The system the program runs on, as the panel names it.
#if defined(__APPLE__)
inline constexpr std::string_view platform_name = "macos";
#else
inline constexpr std::string_view platform_name = "linux";
#endif

// The display text of a global shortcut (the logo key and Shift with the key letter) as the
// desktop writes it: "Super+Shift+L".
std::string shortcut_keys(char letter);

// What the desktop does not allow, as SettingsView::desktopLimits names it.
std::vector<std::string> desktop_limits(const fw::DesktopAbilities& desktop);

// The two shortcuts, toggle (M) then clickThrough (L); a shortcut is not ok when an entry of
// `errors` begins with its id immediately followed by a colon.
std::vector<ShortcutInfo> shortcut_infos(const std::vector<std::string>& errors);

} // namespace ct
