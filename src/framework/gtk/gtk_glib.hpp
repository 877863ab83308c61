// Small ownership helpers for GLib/GObject values used across the GTK backend.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace fw::gtk {

struct GObjectUnref {
    void operator()(gpointer p) const noexcept {
        if (p != nullptr) {
            g_object_unref(p);
        }
    }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
    void operator()(GVariant* v) const noexcept { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GFree {
    void operator()(gpointer p) const noexcept { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// The message of a GError (and frees it); a fallback text when there is none.
inline std::string take_error(GError* error, const char* fallback) {
    if (error == nullptr) {
        return fallback;
    }
    std::string message = error->message != nullptr ? error->message : fallback;
    g_error_free(error);
    return message;
}

} // namespace fw::gtk
