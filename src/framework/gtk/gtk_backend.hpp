// The desktop backend on GTK 3 and WebKitGTK. This header is all that the program's entry point
// needs; it carries no GTK types.
#pragma once

#include "framework/app.hpp"

namespace fw::gtk {

// The GTK backend's factory for AppBuilder::build: it initialises GTK on the thread that builds
// the application, which becomes the main thread. The build fails when no display can be opened.
BackendFactory backend();

} // namespace fw::gtk
