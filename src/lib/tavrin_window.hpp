// The Tavrin window: the website's Tavrin page in the user's language, beside the game.
#pragma once

#include "base/url.hpp"

#include <string>
#include <string_view>

namespace ct {

// The path of the Tavrin page for a locale: "ja" -> "/ja/tavrin/", "ko" -> "/ko/tavrin/",
// "zh-TW" -> "/tavrin/", anything else -> "/en/tavrin/" (exact, case-sensitive).
std::string_view tavrin_path(std::string_view locale);

// The page address of the Tavrin window: the site's origin, the locale's path and
// "?app=desktop". A built-in origin that does not parse is a fatal error ("static URL").
fw::Url tavrin_url(std::string_view locale);

// The page's opacity as the style sheet takes it: two decimals, rounded to the nearest
// ("0.80"), or the empty text from 0.995 up, which leaves the page fully opaque. Independent of
// the process's locale.
std::string opacity_text(double opacity);

// The script that sets the page's opacity (the empty text removes the page's own opacity).
std::string opacity_script(double opacity);

} // namespace ct
