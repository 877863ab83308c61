// System-wide keyboard shortcuts on X11 through keybinder-3.0, with press and release reports.
// keybinder grabs the key on the root window and reports presses; the release of a grabbed key
// is picked up by our own filter on the root window. The Command key of the shortcut model is
// the Super key here. Every call belongs to the main thread.
#pragma once

#include "base/result.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace fw::gtk {

struct KeyCombo {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool super = false; // Command / Meta
    std::string code;   // physical key, W3C UI Events "code" value: "KeyM", "Digit1", "F5"
};

// The GTK accelerator text for a combination ("<Shift><Super>m"), or an error for a key code
// that has no key here.
Result<std::string> accelerator_for(const KeyCombo& combo);

class KeyGrabs {
public:
    using Handler = std::function<void(bool pressed)>;

    KeyGrabs();
    ~KeyGrabs();
    KeyGrabs(const KeyGrabs&) = delete;
    KeyGrabs& operator=(const KeyGrabs&) = delete;

    // Grabs the combination system-wide. Fails with a text when the key is unknown, the
    // combination is already bound here, or the X server refuses the grab (another program
    // holds it).
    Status bind(const KeyCombo& combo, Handler handler);
    Status unbind(const KeyCombo& combo);

    struct Binding;

private:
    std::map<std::string, std::unique_ptr<Binding>> bindings_; // by accelerator text
};

} // namespace fw::gtk
