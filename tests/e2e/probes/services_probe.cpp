// Drives the desktop services of the framework on its GTK backend for the end-to-end tests: the
// tray icon, a notification, the global shortcuts and the opener. It reports what reaches it as
// lines on standard output, which the test scripts read.
//
//   services_probe tray | notify TITLE BODY | shortcut COMBO... | open URI
//
// A COMBO is written "Shift+Meta+KeyM" (the framework's accelerator text).
#include "config/app_config.hpp"
#include "config/embedded.hpp"
#include "framework/app.hpp"
#include "framework/gtk/gtk_backend.hpp"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Serialises output because say is called from the tray and shortcut callbacks and from workers
// started with app.spawn; without it two lines could interleave on standard output.
std::mutex g_out;

void say(const std::string& line) {
    std::lock_guard lock(g_out);
    // std::endl flushes each line, so a script reading through a pipe sees it at once rather than
    // when the buffer fills.
    std::cout << line << std::endl;
}

std::string state_text(fw::ButtonState s) {
    return s == fw::ButtonState::Down ? "down" : "up";
}

// Middle breaks out to the final return, so any value outside Left and Right prints "middle".
std::string button_text(fw::MouseButton b) {
    switch (b) {
    case fw::MouseButton::Left:
        return "left";
    case fw::MouseButton::Right:
        return "right";
    case fw::MouseButton::Middle:
        break;
    }
    return "middle";
}

// Items are created in spec order and appended to menu, so on_menu can rely on index 0 being
// "show" and index 2 being "top"; the first item that fails to be created ends setup with its
// error.
fw::Status run_tray(const fw::App& app) {
    using fw::MenuItemKind;
    const fw::TrayIcons tray = app.tray();
    std::vector<fw::MenuItem> menu;
    for (const fw::MenuItemSpec& spec : std::vector<fw::MenuItemSpec>{
             {MenuItemKind::Plain, "show", "Show_window", false, true},
             {MenuItemKind::Separator, "", "", false, true},
             {MenuItemKind::Check, "top", "On top", true, true},
             {MenuItemKind::Check, "click", "Click-through", false, true},
             {MenuItemKind::Plain, "off", "Disabled", false, false},
             {MenuItemKind::Separator, "", "", false, true},
             {MenuItemKind::Plain, "quit", "Quit", false, true},
         }) {
        auto item = tray.create_item(spec);
        if (!item) {
            return fw::err(item.error());
        }
        menu.push_back(*item);
    }
    fw::TrayIconOptions options;
    options.id = "main";
    options.tooltip = "Probe Tray";
    // Two pixels: translucent red, opaque blue.
    options.icon = fw::RgbaImage{{255, 0, 0, 128, 0, 0, 255, 255}, 2, 1};
    options.menu = menu;
    options.menu_on_left_click = false;
    options.on_click = [](const fw::TrayClick& e) {
        say("click " + button_text(e.button) + " " + state_text(e.state));
    };
    // app and menu are captured by value; the statics persist across menu events, and top starts
    // true to match the "top" spec's initial checked state.
    options.on_menu = [app, menu](const fw::MenuEvent& e) {
        static int shows = 0;
        static bool top = true;
        say("menu " + e.id);
        if (e.id == "show") {
            // Relabelled from a runtime worker, which waits for the main thread to do it.
            const fw::MenuItem show = menu[0];
            const std::string label = "Shown " + std::to_string(++shows);
            app.spawn([show, label] {
                const fw::Status done = show.set_text(label);
                say(done ? "relabelled" : "relabel failed: " + done.error());
            });
        } else if (e.id == "top") {
            // The local flag is flipped first and then pushed to the item; the set_checked result
            // is discarded.
            top = !top;
            (void)menu[2].set_checked(top);
        } else if (e.id == "quit") {
            app.exit(0);
        }
    };
    auto icon = tray.create_icon(std::move(options));
    if (!icon) {
        return fw::err(icon.error());
    }
    // Printed only after the icon has been created.
    say("ready");
    return {};
}

// Splits on '+'; known modifier names are OR'ed in and any other part becomes the code, a later
// one replacing an earlier. "Shift+Meta+KeyM" gives ModShift|ModMeta with code "KeyM";
// "Shift+Meta" leaves the code empty and returns false.
bool parse_combo(const std::string& text, fw::Accelerator& accelerator) {
    std::stringstream parts(text);
    std::string part;
    while (std::getline(parts, part, '+')) {
        if (part == "Shift") {
            accelerator.modifiers |= fw::ModShift;
        } else if (part == "Control") {
            accelerator.modifiers |= fw::ModControl;
        } else if (part == "Alt") {
            accelerator.modifiers |= fw::ModAlt;
        } else if (part == "Meta") {
            accelerator.modifiers |= fw::ModMeta;
        } else {
            accelerator.code = part;
        }
    }
    return !accelerator.code.empty();
}

// Always returns success: bad or refused combinations are only reported, so one failure does not
// stop the rest from being bound.
fw::Status run_shortcuts(const fw::App& app, const std::vector<std::string>& combos) {
    for (const std::string& text : combos) {
        // A fresh accelerator per combination, so modifiers from an earlier combo never carry
        // over.
        fw::Accelerator accelerator;
        if (!parse_combo(text, accelerator)) {
            say("bad combination " + text);
            continue;
        }
        const fw::Status bound = app.global_shortcuts().register_shortcut(
            accelerator, [](const fw::Accelerator& a, fw::ShortcutState s) {
                say(std::string(s == fw::ShortcutState::Pressed ? "press " : "release ") +
                    a.to_string());
            });
        say(bound ? "bound " + text : "refused " + text + ": " + bound.error());
    }
    // Printed after every combination has been tried, including when none were given.
    say("ready");
    return {};
}

// Uses the embedded assets and page settings, but with the probe's own product name and
// identifier.
fw::Context probe_context() {
    fw::Context context;
    context.product_name = "Probe";
    context.version = std::string(config::version);
    context.identifier = "com.example.servicesprobe";
    context.local_origin = {std::string(config::app_page_scheme),
                            std::string(config::app_page_host)};
    context.content_security_policy = std::string(config::content_security_policy);
    context.assets = config::embedded_assets();
    return context;
}

} // namespace

int main(int argc, char** argv) {
    // Drops the program name, so args[0] is the order.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fprintf(stderr, "usage: services_probe tray | notify TITLE BODY | shortcut COMBO... "
                             "| open URI\n");
        // Exit code 2 marks a usage error, apart from the 1 used for build failures.
        return 2;
    }
    fw::AppBuilder builder;
    builder.setup([args](fw::App& app) -> fw::Status {
        const std::string& what = args[0];
        // A tray failure is reported and ends the run with code 1, but setup itself still returns
        // success.
        if (what == "tray") {
            const fw::Status made = run_tray(app);
            if (!made) {
                say("error " + made.error());
                app.exit(1);
            }
        } else if (what == "shortcut") {
            return run_shortcuts(app, {args.begin() + 1, args.end()});
        } else if (what == "notify" && args.size() == 3) {
            const fw::Status shown = app.notifications().show(args[1], args[2]);
            say(shown ? "shown" : "error " + shown.error());
            app.exit(shown ? 0 : 1);
        } else if (what == "open" && args.size() == 2) {
            const fw::Status opened = app.opener().open_url(args[1]);
            say(opened ? "opened" : "error " + opened.error());
            app.exit(opened ? 0 : 1);
        } else {
            return fw::err("unknown order " + what);
        }
        return {};
    });
    auto built = std::move(builder).build(probe_context(), fw::gtk::backend());
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        return 1;
    }
    // The value from run becomes the process exit code, so the exit calls above reach the scripts.
    return built->run();
}
