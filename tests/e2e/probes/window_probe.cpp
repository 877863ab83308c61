// A small program on the framework and its GTK backend for the end-to-end tests. It reads
// orders as JSON lines on standard input (create a window, run a window operation, emit an
// event) and writes what happens as JSON lines on standard output: hook calls, page loads,
// commands that pages call, results of operations.
//
// Its commands: "echo" (answers its arguments with the caller's window and URL), "echo_later"
// (the same, answered from a runtime worker), "report" (a page hands the test a value), "fail"
// (rejects with a text that needs escaping), and the shell's nine commands, each answering the
// canned answer or error that the order "answer" gave it, or "command {} not found" without one
// (each call is written out as a "call" event with its arguments).
#include "config/app_config.hpp"
#include "config/embedded.hpp"
#include "framework/app.hpp"
#include "framework/gtk/gtk_backend.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace {

using nlohmann::json;

std::mutex g_out;

// Canned answers by command name: {"value": ...} or {"error": "..."}.
std::mutex g_canned_mutex;
std::map<std::string, nlohmann::json> g_canned;

void say(const json& line) {
    std::lock_guard lock(g_out);
    std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

template <class T> json result_json(const fw::Result<T>& r) {
    if (!r) {
        return {{"ok", false}, {"error", r.error()}};
    }
    if constexpr (std::is_same_v<T, void>) {
        return {{"ok", true}};
    } else if constexpr (std::is_same_v<T, fw::Size>) {
        return {{"ok", true}, {"value", {r->width, r->height}}};
    } else if constexpr (std::is_same_v<T, fw::Position>) {
        return {{"ok", true}, {"value", {r->x, r->y}}};
    } else {
        return {{"ok", true}, {"value", *r}};
    }
}

fw::Context probe_context() {
    fw::Context context;
    context.product_name = "Window Probe";
    context.version = std::string(config::version);
    context.identifier = "com.example.windowprobe";
    context.local_origin = {std::string(config::app_page_scheme),
                            std::string(config::app_page_host)};
    context.content_security_policy = std::string(config::content_security_policy);
    // The hostile-page tests put a frame of the test site into the local page, which the
    // program's own policy would block: CT_PROBE_FRAME_SRC names the origin to admit.
    if (const char* frames = std::getenv("CT_PROBE_FRAME_SRC"); frames != nullptr && *frames != 0)
        context.content_security_policy += std::string("; frame-src ") + frames;
    context.assets = config::embedded_assets();
    // The core's commands for the window "panel", from the local page origin only.
    for (const auto& command : fw::core_default_commands())
        context.permissions.grants[command] = {fw::Grant{{"panel"}, {}, true}};
    return context;
}

json caller_of(const fw::Invoke& invoke) {
    return json{{"window", invoke.caller().window},
                {"url", invoke.caller().url},
                {"local", invoke.caller().local_origin}};
}

void register_commands(fw::AppBuilder& builder) {
    builder.command("echo", fw::CommandThread::Main, [](fw::Invoke& invoke) {
        invoke.resolve({{"args", invoke.payload().json()}, {"caller", caller_of(invoke)}});
    });
    // Answered from a runtime worker.
    builder.command("echo_later", fw::CommandThread::Runtime, [](fw::Invoke& invoke) {
        invoke.resolve({{"args", invoke.payload().json()}, {"caller", caller_of(invoke)}});
    });
    builder.command("report", fw::CommandThread::Main, [](fw::Invoke& invoke) {
        say({{"ev", "report"}, {"caller", caller_of(invoke)}, {"value", invoke.payload().json()}});
        invoke.resolve(nullptr);
    });
    builder.command("fail", fw::CommandThread::Main,
                    [](fw::Invoke& invoke) { invoke.reject("it \"failed\" </script>\u2028'"); });
    // The shell's nine commands, answered with what the order "answer" gave each of them.
    for (const char* name :
         {"get_settings", "set_settings", "schedule_notes", "test_notification",
          "show_tavrin_window", "open_external", "hint_locale", "check_update", "install_update"}) {
        builder.command(name, fw::CommandThread::Main, [](fw::Invoke& invoke) {
            json canned;
            {
                std::lock_guard lock(g_canned_mutex);
                const auto found = g_canned.find(invoke.command());
                if (found == g_canned.end()) {
                    invoke.reject(fw::command_not_found(invoke.command()));
                    return;
                }
                canned = found->second;
            }
            say({{"ev", "call"},
                 {"command", invoke.command()},
                 {"caller", caller_of(invoke)},
                 {"args", invoke.payload().json()}});
            if (canned.contains("error")) {
                invoke.reject(canned["error"].get<std::string>());
            } else {
                invoke.resolve(canned.value("value", json(nullptr)));
            }
        });
    }
}

fw::WindowOptions window_options(const json& order) {
    fw::WindowOptions o;
    o.label = order.at("label").get<std::string>();
    const std::string url = order.value("url", "index.html");
    o.url = order.value("local", false) ? fw::PageUrl::local(url) : fw::PageUrl::remote(url);
    o.title = order.value("title", "Probe " + o.label);
    o.inner_size = {order.value("width", 400), order.value("height", 300)};
    if (order.contains("min")) {
        o.min_inner_size = fw::Size{order["min"][0].get<int>(), order["min"][1].get<int>()};
    }
    o.resizable = order.value("resizable", true);
    o.decorations = order.value("decorations", true);
    o.transparent = order.value("transparent", false);
    o.always_on_top = order.value("top", false);
    o.visible = order.value("visible", true);
    const std::string label = o.label;
    o.on_navigation = [label](const fw::NavigationRequest& r) {
        const bool allow = r.url.find("/blocked") == std::string::npos;
        say({{"ev", "navigation"}, {"label", label}, {"url", r.url}, {"allowed", allow}});
        return allow ? fw::NavigationDecision::Load : fw::NavigationDecision::Cancel;
    };
    o.on_new_window = [label](const fw::NewWindowRequest& r) {
        say({{"ev", "new_window"}, {"label", label}, {"url", r.url}});
        return fw::NewWindowDecision::Deny;
    };
    o.on_page_load = [](const fw::Window& w, const fw::PageLoadEvent& e) {
        say({{"ev", "load"},
             {"label", w.label()},
             {"kind", e.kind == fw::PageLoadKind::Started ? "started" : "finished"},
             {"url", e.url}});
    };
    return o;
}

void run_order(const fw::App& app, const json& order) {
    const std::string op = order.at("op").get<std::string>();
    json out{{"ev", "result"}, {"op", op}};
    if (op == "create") {
        const bool keep_open = order.value("keep_open", false);
        auto made = app.create_window(window_options(order));
        out.update(result_json(made.ok() ? fw::Status{} : fw::Status{fw::err(made.error())}));
        if (made) {
            (void)made->on_close_requested([keep_open](const fw::Window& window) {
                say({{"ev", "close_requested"}, {"label", window.label()}});
                if (!keep_open) {
                    return fw::CloseDecision::Close;
                }
                (void)window.hide();
                return fw::CloseDecision::Prevent;
            });
            (void)made->on_destroyed([](const fw::Window& window) {
                say({{"ev", "destroyed"}, {"label", window.label()}});
            });
        }
        say(out);
        return;
    }
    if (op == "emit") {
        app.emit(order.at("event").get<std::string>(), order.at("payload"));
        out["ok"] = true;
        say(out);
        return;
    }
    if (op == "answer") {
        json canned = order.contains("error")
                          ? json{{"error", order.at("error")}}
                          : json{{"value", order.value("value", json(nullptr))}};
        std::lock_guard lock(g_canned_mutex);
        g_canned[order.at("command").get<std::string>()] = std::move(canned);
        out["ok"] = true;
        say(out);
        return;
    }
    if (op == "quit") {
        app.exit(0);
        return;
    }
    const std::string label = order.at("label").get<std::string>();
    out["label"] = label;
    const auto window = app.get_window(label);
    if (!window) {
        out.update({{"ok", false}, {"error", "no window"}});
    } else if (op == "show") {
        out.update(result_json(window->show()));
    } else if (op == "hide") {
        out.update(result_json(window->hide()));
    } else if (op == "focus") {
        out.update(result_json(window->focus()));
    } else if (op == "unminimize") {
        out.update(result_json(window->unminimize()));
    } else if (op == "navigate") {
        out.update(result_json(window->navigate(order.at("url").get<std::string>())));
    } else if (op == "top") {
        out.update(result_json(window->set_always_on_top(order.at("on").get<bool>())));
    } else if (op == "ignore") {
        out.update(result_json(window->set_ignore_cursor_events(order.at("on").get<bool>())));
    } else if (op == "visible") {
        out.update(result_json(window->is_visible()));
    } else if (op == "minimized") {
        out.update(result_json(window->is_minimized()));
    } else if (op == "eval") {
        out.update(result_json(window->eval(order.at("script").get<std::string>())));
    } else if (op == "size") {
        out.update(result_json(window->inner_size()));
    } else if (op == "position") {
        out.update(result_json(window->outer_position()));
    } else if (op == "resize") {
        out.update(result_json(
            window->set_inner_size({order.at("width").get<int>(), order.at("height").get<int>()})));
    } else if (op == "move") {
        out.update(result_json(
            window->set_outer_position({order.at("x").get<int>(), order.at("y").get<int>()})));
    } else if (op == "worker_visible") {
        // The same question asked from a runtime worker, which waits for the main thread.
        app.spawn([window = *window, out]() mutable {
            out.update(result_json(window.is_visible()));
            say(out);
        });
        return;
    } else {
        out.update({{"ok", false}, {"error", "unknown order"}});
    }
    say(out);
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer data) {
    const fw::App& app = *static_cast<fw::App*>(data);
    if ((condition & G_IO_IN) != 0) {
        gchar* line = nullptr;
        gsize length = 0;
        const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
        if (status == G_IO_STATUS_NORMAL && line != nullptr) {
            const json order = json::parse(std::string(line, length), nullptr, false);
            g_free(line);
            if (order.is_object() && order.contains("op")) {
                run_order(app, order);
            } else {
                say({{"ev", "bad_order"}});
            }
            return G_SOURCE_CONTINUE;
        }
        g_free(line);
        if (status == G_IO_STATUS_AGAIN) {
            return G_SOURCE_CONTINUE;
        }
    }
    app.exit(0); // standard input closed: the test is over
    return G_SOURCE_REMOVE;
}

} // namespace

int main() {
    fw::AppBuilder builder;
    register_commands(builder);
    auto built = std::move(builder).build(probe_context(), fw::gtk::backend());
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        return 1;
    }
    fw::Application application = std::move(*built);
    fw::App app = application.handle();
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, &app);
    say({{"ev", "ready"}});
    const int code = application.run();
    g_io_channel_unref(in);
    return code;
}
