// Drives the GTK backend's desktop services for the end-to-end tests: the tray icon, a
// notification, the global shortcuts and the opener. It reports what reaches it as lines on
// standard output, which the test scripts read.
//
//   services_probe tray | notify TITLE BODY | shortcut [ACCEL...] | open URI
#include "framework/gtk/gtk_notify.hpp"
#include "framework/gtk/gtk_opener.hpp"
#include "framework/gtk/gtk_shortcut.hpp"
#include "framework/gtk/gtk_tray.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

void say(const std::string& line) {
    std::cout << line << std::endl;
}

int run_tray() {
    using Kind = fw::gtk::SniMenuEntry::Kind;
    static std::unique_ptr<fw::gtk::SniTray> tray;
    static int shows = 0;
    static bool top = true;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    fw::gtk::SniTraySpec spec;
    spec.id = "main";
    spec.tooltip = "Probe Tray";
    // Two pixels: translucent red, opaque blue.
    spec.icon = fw::gtk::SniImage{2, 1, {255, 0, 0, 128, 0, 0, 255, 255}};
    spec.menu = {
        {Kind::Item, 1, "show", "Show_window", false, true},
        {Kind::Separator, 2, "", "", false, true},
        {Kind::Check, 3, "top", "On top", true, true},
        {Kind::Check, 4, "click", "Click-through", false, true},
        {Kind::Item, 5, "off", "Disabled", false, false},
        {Kind::Separator, 6, "", "", false, true},
        {Kind::Item, 7, "quit", "Quit", false, true},
    };
    spec.on_activate = [] { say("activate"); };
    spec.on_secondary_activate = [] { say("secondary"); };
    spec.on_menu = [loop](const std::string& id) {
        say("menu " + id);
        if (id == "show") {
            // A label that changes later reaches the host.
            (void)tray->set_label(1, "Shown " + std::to_string(++shows));
        } else if (id == "top") {
            top = !top;
            (void)tray->set_checked(3, top);
        } else if (id == "quit") {
            g_main_loop_quit(loop);
        }
    };
    auto made = fw::gtk::SniTray::create(std::move(spec));
    if (!made) {
        say("error " + made.error());
        return 1;
    }
    tray = std::move(*made);
    say("ready " + tray->bus_name());
    g_main_loop_run(loop);
    tray.reset();
    g_main_loop_unref(loop);
    return 0;
}

int run_notify(const std::string& title, const std::string& body) {
    const fw::Status shown = fw::gtk::show_notification("Probe", title, body);
    say(shown ? "shown" : "error " + shown.error());
    return shown ? 0 : 1;
}

// Each argument is "<Mods>code", for example "<Super><Shift>KeyM".
bool parse_combo(const std::string& text, fw::gtk::KeyCombo& combo) {
    std::string rest = text;
    while (rest.starts_with("<")) {
        const auto end = rest.find('>');
        if (end == std::string::npos) {
            return false;
        }
        const std::string mod = rest.substr(1, end - 1);
        rest = rest.substr(end + 1);
        if (mod == "Super") {
            combo.super = true;
        } else if (mod == "Shift") {
            combo.shift = true;
        } else if (mod == "Control") {
            combo.control = true;
        } else if (mod == "Alt") {
            combo.alt = true;
        } else {
            return false;
        }
    }
    combo.code = rest;
    return true;
}

int run_shortcut(int argc, char** argv) {
    gtk_init(nullptr, nullptr);
    static fw::gtk::KeyGrabs grabs;
    for (int i = 2; i < argc; ++i) {
        const std::string text = argv[i];
        fw::gtk::KeyCombo combo;
        if (!parse_combo(text, combo)) {
            say("error bad combination " + text);
            continue;
        }
        const fw::Status bound = grabs.bind(combo, [text](bool pressed) {
            say(std::string(pressed ? "press " : "release ") + text);
        });
        say(bound ? "bound " + text : "refused " + text + ": " + bound.error());
    }
    say("ready");
    gtk_main();
    return 0;
}

int run_open(const std::string& uri) {
    const fw::Status opened = fw::gtk::open_uri(uri);
    say(opened ? "opened" : "error " + opened.error());
    return opened ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "tray") {
        return run_tray();
    }
    if (args.size() == 3 && args[0] == "notify") {
        return run_notify(args[1], args[2]);
    }
    if (!args.empty() && args[0] == "shortcut") {
        return run_shortcut(argc, argv);
    }
    if (args.size() == 2 && args[0] == "open") {
        return run_open(args[1]);
    }
    std::fprintf(stderr, "usage: services_probe tray | notify TITLE BODY | shortcut ACCEL... | "
                         "open URI\n");
    return 2;
}
