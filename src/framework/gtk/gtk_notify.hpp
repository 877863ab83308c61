// Desktop notifications through libnotify (org.freedesktop.Notifications on the session bus).
#pragma once

#include "base/result.hpp"

#include <string>
#include <string_view>

namespace fw::gtk {

// Shows one notification with a title and a body, both plain text: each shows exactly as given,
// whatever characters it holds (the body is escaped for a server that reads it as markup). The
// first call connects libnotify under app_name. Runs on the main thread; the call waits for the
// notification server's answers.
Status show_notification(std::string_view app_name, const std::string& title,
                         const std::string& body);

} // namespace fw::gtk
