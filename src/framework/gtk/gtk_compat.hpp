// WebKitGTK version differences in one place. The page bridge needs script messages with
// replies, which came with WebKitGTK 2.40.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or newer is needed (script messages with replies)"
#endif

namespace fw::gtk::compat {

// Runs a script in the page's main world without waiting for it.
inline void evaluate_script(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

} // namespace fw::gtk::compat
