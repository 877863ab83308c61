// The desktop backend on GTK 3 and WebKitGTK. This header is all that the program's entry point
// needs; it carries no GTK types.
#pragma once

#include "framework/backend.hpp"
#include "framework/result.hpp"

#include <memory>

namespace fw::gtk {

// Initialises GTK on the calling thread, which becomes the main thread, and builds the backend.
// Fails when no display can be opened.
Result<std::unique_ptr<Backend>> create_backend();

} // namespace fw::gtk
