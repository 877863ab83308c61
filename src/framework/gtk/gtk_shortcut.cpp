#include "framework/gtk/gtk_shortcut.hpp"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <cctype>
#include <set>

// Xlib names a type "Status" by macro; ours is fw::Status.
#undef Status

namespace fw::gtk {

struct KeyGrabs::Binding {
    std::string accelerator;
    Handler handler;
    int held_keycode = 0; // keycode of the press that is not yet released, 0 when none
};

namespace {

// Key presses and releases on the root window reach this filter before keybinder's own, which
// is installed after it. A press records its keycode for the keybinder handler that follows;
// a release of a held shortcut key reports the release.
int g_last_press_keycode = 0;
std::set<KeyGrabs::Binding*> g_live;

GdkFilterReturn root_key_filter(GdkXEvent* xevent, GdkEvent*, gpointer) {
    const auto* ev = static_cast<const XEvent*>(xevent);
    if (ev->type == KeyPress) {
        g_last_press_keycode = static_cast<int>(ev->xkey.keycode);
    } else if (ev->type == KeyRelease) {
        const int code = static_cast<int>(ev->xkey.keycode);
        for (KeyGrabs::Binding* b : g_live) {
            if (b->held_keycode == code) {
                b->held_keycode = 0;
                const KeyGrabs::Handler handler = b->handler; // the handler may unbind
                handler(false);
                break;
            }
        }
    }
    return GDK_FILTER_CONTINUE;
}

void on_press(const char*, void* data) {
    auto* b = static_cast<KeyGrabs::Binding*>(data);
    if (b->held_keycode != 0) {
        return; // auto-repeat of a key that is still held
    }
    b->held_keycode = g_last_press_keycode != 0 ? g_last_press_keycode : -1;
    const KeyGrabs::Handler handler = b->handler;
    handler(true);
}

bool ensure_init() {
    static bool ready = false;
    if (ready) {
        return true;
    }
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return false;
    }
    gdk_window_add_filter(gdk_get_default_root_window(), root_key_filter, nullptr);
    keybinder_init();
    // Shortcuts name physical keys with their modifiers: match the key code and the modifier
    // state as pressed, not the symbol that Shift would turn the key into.
    keybinder_set_use_cooked_accelerators(FALSE);
    ready = true;
    return true;
}

} // namespace

Result<std::string> accelerator_for(const KeyCombo& combo) {
    std::string key;
    const std::string& c = combo.code;
    if (c.size() == 4 && c.starts_with("Key") && std::isupper(static_cast<unsigned char>(c[3]))) {
        key = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c[3]))));
    } else if (c.size() == 6 && c.starts_with("Digit") &&
               std::isdigit(static_cast<unsigned char>(c[5]))) {
        key = c.substr(5);
    } else if (c.size() >= 2 && c.size() <= 3 && c[0] == 'F' &&
               std::isdigit(static_cast<unsigned char>(c[1]))) {
        key = c;
    } else if (c == "Space") {
        key = "space";
    } else if (c == "Enter") {
        key = "Return";
    } else if (c == "Escape" || c == "Tab" || c == "Home" || c == "End" || c == "Insert" ||
               c == "Delete") {
        key = c;
    } else if (c == "Backspace") {
        key = "BackSpace";
    } else if (c == "ArrowUp" || c == "ArrowDown" || c == "ArrowLeft" || c == "ArrowRight") {
        key = c.substr(5);
    }
    guint keyval = key.empty() ? 0 : gdk_keyval_from_name(key.c_str());
    if (keyval == 0 || keyval == GDK_KEY_VoidSymbol) {
        return err("unknown key code " + c);
    }
    std::string accel;
    if (combo.control) {
        accel += "<Control>";
    }
    if (combo.alt) {
        accel += "<Alt>";
    }
    if (combo.shift) {
        accel += "<Shift>";
    }
    if (combo.super) {
        accel += "<Super>";
    }
    return accel + key;
}

KeyGrabs::KeyGrabs() = default;

KeyGrabs::~KeyGrabs() {
    for (auto& [accel, binding] : bindings_) {
        keybinder_unbind(accel.c_str(), on_press);
        g_live.erase(binding.get());
    }
}

Status KeyGrabs::bind(const KeyCombo& combo, Handler handler) {
    auto accel = accelerator_for(combo);
    if (!accel) {
        return err(accel.error());
    }
    if (bindings_.contains(*accel)) {
        return err("the shortcut " + *accel + " is already registered");
    }
    if (!ensure_init()) {
        return err("global shortcuts need an X11 display");
    }
    auto binding = std::make_unique<Binding>();
    binding->accelerator = *accel;
    binding->handler = std::move(handler);
    if (!keybinder_bind(accel->c_str(), on_press, binding.get())) {
        return err("the shortcut " + *accel + " is taken by another program");
    }
    g_live.insert(binding.get());
    bindings_.emplace(*accel, std::move(binding));
    return {};
}

Status KeyGrabs::unbind(const KeyCombo& combo) {
    auto accel = accelerator_for(combo);
    if (!accel) {
        return err(accel.error());
    }
    auto it = bindings_.find(*accel);
    if (it == bindings_.end()) {
        return err("the shortcut " + *accel + " is not registered");
    }
    keybinder_unbind(accel->c_str(), on_press);
    g_live.erase(it->second.get());
    bindings_.erase(it);
    return {};
}

} // namespace fw::gtk
