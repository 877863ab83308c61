// The program's two global shortcuts, in the one table that their registration, the panel's list
// and the click-through notification read: the id the panel knows each by, and the letter that
// makes it with the logo key and Shift.
#pragma once

#include <array>
#include <string_view>

namespace ct {

struct ShortcutKey {
    std::string_view id; // "toggle" or "clickThrough"
    char letter;         // the key, as its capital letter
};

// Shows or hides the Tavrin window.
inline constexpr ShortcutKey toggle_key{"toggle", 'M'};
// Switches click-through.
inline constexpr ShortcutKey click_through_key{"clickThrough", 'L'};

// Both, in the order the panel lists them.
inline constexpr std::array<ShortcutKey, 2> shortcut_table{toggle_key, click_through_key};

} // namespace ct
