// Desktop notifications through libnotify (org.freedesktop.Notifications on the session bus).
#pragma once

#include "base/result.hpp"
#include "framework/context.hpp"

#include <string>

namespace fw::gtk {

// Shows one notification with a title and a body, under the program's name and icon: the
// icon's name is the identifier (found in the icon theme once the program is installed), its
// picture the built-in window icon, and the desktop entry the identifier's. The first call
// connects libnotify under the product name. Title and body are plain text: each shows exactly
// as given, whatever characters it holds (the body is escaped for a server that reads it as
// markup). Runs on the main thread; the call waits for the notification server's answers.
Status show_notification(const Context& context, const std::string& title, const std::string& body);

} // namespace fw::gtk
