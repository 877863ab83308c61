// The web context that every web view shares, with the local page origin: the embedded
// front-end files answered under the custom URI scheme, with the content security policy.
#pragma once

#include <webkit2/webkit2.h>

namespace fw::gtk {

class GtkBackend;

// A new web context (full reference) whose website data lives in the application's own data
// and cache folders, with the local page scheme registered as secure and CORS-enabled.
WebKitWebContext* make_web_context(GtkBackend& backend);

} // namespace fw::gtk
