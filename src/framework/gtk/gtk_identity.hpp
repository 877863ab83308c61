// The program as the desktop knows it: its application id (which names its desktop entry and
// groups its windows under one icon in docks and window lists) and its icon, on every window
// and notification.
#pragma once

#include "framework/context.hpp"
#include "framework/gtk/gtk_glib.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace fw::gtk {

// Before GTK opens the display: the program's name as the desktop reads it (the Wayland app id,
// the first half of the X11 WM_CLASS) is the identifier.
void name_program(const Context& context);

// Once GTK is up: the X11 window class is the identifier too, and every window gets the
// program's icon: the icon theme's image of the identifier when one is installed (its every
// size), else the built-in window icon.
void dress_program(const Context& context);

// The built-in window icon as a pixbuf; null when there is none.
GObjectPtr<GdkPixbuf> program_icon(const Context& context);

} // namespace fw::gtk
