// The Tavrin window: the website's Tavrin page in the user's language, beside the game. It
// stays on top while `alwaysOnTop` is on, shows the page with the user's opacity, and can let
// the mouse pass through to whatever lies under it. Closing it only hides it.
#pragma once

#include "base/url.hpp"
#include "framework/app.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ct {

inline constexpr std::string_view tavrin_label = "tavrin";

// The path of the Tavrin page for a locale (lib/locales.hpp): "ja" -> "/ja/tavrin/",
// "ko" -> "/ko/tavrin/", "zh-TW" -> "/tavrin/", anything else -> "/en/tavrin/" (exact,
// case-sensitive).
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

// Creates the window labelled "tavrin" on the page for `locale`, hidden, with its navigation,
// new-window, page-load and close hooks, then shows and focuses it. Fails only when the window
// cannot be created. A window built while click-through is on is built ignoring the mouse.
fw::Result<fw::Window> build_tavrin(const fw::App& app, std::string_view locale);

// The document shown in the window while its page cannot be reached: the website cannot be
// reached, and the page comes back on its own once the connection does; in the locale's
// language, opaque, with no script.
std::string unreachable_page(std::string_view locale);
// The Tavrin web view's load-failure hook: the document above, in the settings' locale.
std::optional<std::string> tavrin_load_failed(const fw::Window& window,
                                              const fw::PageLoadFailure& failure);

// Evaluates the opacity script in the window's page without waiting; a failure is ignored.
void apply_opacity(const fw::Window& window, double opacity);

// The Tavrin web view's page-load hook: the stored opacity, at every start and end of a load.
void page_load_opacity(const fw::Window& window, const fw::PageLoadEvent& event);

// Show, unminimize, focus; each failure ignored.
void reveal_window(const fw::Window& window);
// The close hook of both windows: a close request hides the window instead.
fw::CloseDecision on_close_hide(const fw::Window& window);

} // namespace ct
