// The panel window: the program's own settings page from the embedded files. Built once at
// start and never destroyed; closing it only hides it, so its script keeps computing reminders
// (a few seconds after it is hidden, a fresh copy of the page takes over from the one that was
// shown, and gives back what that one held).
#pragma once

#include "base/url.hpp"
#include "framework/app.hpp"

#include <string>
#include <string_view>

namespace ct {

inline constexpr std::string_view panel_label = "panel";

// Creates the window labelled "panel", visible as asked, with its hooks. Fails only when the
// window cannot be created.
fw::Result<fw::Window> build_panel(const fw::App& app, bool visible);

// The panel's title: the product's name and "Settings", in the language the shell speaks, so
// that the taskbar and the window switcher tell it from the Tavrin window.
std::string panel_title(const fw::App& app);

// Gives the panel the title of the language the shell speaks now; nothing when there is none.
void retitle_panel(const fw::App& app);

// Reveals the panel (show, unminimize, focus); nothing when there is none.
void show_panel(const fw::App& app);

// The page never leaves the embedded files: only addresses of the local page origin (its scheme,
// or its host where it is served under web addresses) and "about:" addresses load; nothing is
// opened anywhere else. New windows are always refused.
bool panel_navigation(const fw::Url& url);

} // namespace ct
