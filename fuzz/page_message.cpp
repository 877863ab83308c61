// Page messages: any text, as a page posts it on the bridge, read and dispatched by the framework
// of a headless application, once from a remote page in the window "tavrin" and once from the
// panel's local page. The application has the panel's grants and program commands shaped like
// the shell's (typed arguments, the panel-only gate, main-thread and runtime commands); the
// event commands are the framework's own, so calls can listen, emit and unlisten.
//
// - Every message gets exactly one reply, a JSON object: {"ok":true,"value":..} or
//   {"ok":false,"error":"<non-empty text>"}.
// - A message the reader refuses gets that refusal from both callers and runs nothing; it is
//   refused for its nesting exactly when its payload nests deeper than the bound (the JSON
//   library's own parser counting the levels). A message that reads is JSON text (no NUL byte,
//   which the library would take for the end of its input).
// - The remote page never gets an answer that is not an error, and no program command runs for
//   it: a message that reads is refused with "Command <cmd> not allowed by ACL".
// - The panel is never refused by the permission check for a program command.
// - Every event the panel's calls emit reaches the page as a script that reads back as the same
//   delivery.
#include "check.hpp"
#include "framework/app.hpp"
#include "framework/backend/page_messages.hpp"
#include "framework/headless/headless.hpp"
#include "framework/permissions.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using nlohmann::json;

const fw::CallSource remote{"tavrin", "tavrin",
                            "https://tharnwick.drevisk.com/tavrin/?app=desktop"};
const fw::CallSource panel{"panel", "panel", "tavrin-app://panel.invalid/index.html"};

int program_runs = 0; // program commands run, by any caller

// The depth of a value, walked recursively: a payload within the bound is safe to walk so.
std::size_t depth_of(const json& v) {
    std::size_t deepest = 0;
    if (v.is_structured())
        for (const auto& item : v)
            deepest = std::max(deepest, depth_of(item));
    return v.is_structured() ? deepest + 1 : 0;
}

bool panel_only(fw::Invoke& call) {
    if (call.webview_label() == "panel")
        return true;
    call.reject("not allowed");
    return false;
}

fw::Context context() {
    fw::Context c;
    c.product_name = "Fuzz";
    c.version = "0.1.0";
    c.identifier = "org.example.fuzz";
    c.local_origin = {"tavrin-app", "panel.invalid"};
    for (const auto& command : fw::core_default_commands())
        c.permissions.grants[command] = {fw::Grant{{"panel"}, {}, true}};
    return c;
}

struct App {
    fw::headless::HeadlessBackend* hl = nullptr;
    std::optional<fw::Application> application;
    std::size_t runs = 0;

    App() {
        fw::AppBuilder builder;
        builder.runtime_threads(2);
        builder.command("get_settings", fw::CommandThread::Main, [](fw::Invoke& call) {
            ++program_runs;
            if (panel_only(call))
                call.resolve(json{{"locale", nullptr}});
        });
        builder.command("hint_locale", fw::CommandThread::Main, [](fw::Invoke& call) {
            ++program_runs;
            auto locale = call.arg<std::string>("locale");
            if (!locale)
                return call.reject(locale.error());
            if (panel_only(call))
                call.resolve(nullptr);
        });
        builder.command("open_external", fw::CommandThread::Main, [](fw::Invoke& call) {
            ++program_runs;
            auto url = call.arg<std::string>("url");
            if (!url)
                return call.reject(url.error());
            if (panel_only(call))
                call.reject("https only");
        });
        builder.command("set_settings", fw::CommandThread::Runtime, [](fw::Invoke& call) {
            ++program_runs;
            auto settings = call.json_arg("settings");
            if (!settings)
                return call.reject(settings.error());
            if (panel_only(call))
                call.resolve(json{{"depth", depth_of(*settings)}, {"text", settings->dump()}});
        });
        builder.command("schedule_notes", fw::CommandThread::Runtime, [](fw::Invoke& call) {
            ++program_runs;
            auto notes = call.arg<std::vector<json>>("notes");
            if (!notes)
                return call.reject(notes.error());
            if (panel_only(call))
                call.resolve(notes->size());
        });
        auto built =
            std::move(builder).build(context(), fw::headless::HeadlessBackend::factory(&hl));
        CT_FUZZ_CHECK(built.ok());
        application.emplace(std::move(*built));
        CT_FUZZ_CHECK(application->start({}).ok());
        const fw::App handle = application->handle();
        for (const auto& [label, url] : {std::pair{"panel", fw::PageUrl::local("index.html")},
                                         std::pair{"tavrin", fw::PageUrl::remote(remote.url)}}) {
            fw::WindowOptions options;
            options.label = label;
            options.url = url;
            CT_FUZZ_CHECK(handle.create_window(std::move(options)).ok());
        }
    }
};

// The application, built anew now and then so that what calls leave behind (listeners, the
// scripts the pages were handed) stays small.
App& app() {
    static std::optional<App> current;
    if (!current || current->runs >= 2000) {
        current.reset();
        current.emplace();
    }
    ++current->runs;
    return *current;
}

std::string send(App& a, const fw::CallSource& from, std::string_view text) {
    std::optional<std::string> reply;
    int replies = 0;
    a.hl->page_message(from, text, [&](const std::string& r) {
        ++replies;
        reply = r;
    });
    CT_FUZZ_CHECK(a.hl->run_until([&] { return reply.has_value(); }, std::chrono::seconds(5)));
    a.hl->run_until_idle();
    CT_FUZZ_CHECK(replies == 1);
    return *reply;
}

// The reply's error text, or none when it answered with a value.
std::optional<std::string> error_of(const std::string& reply) {
    const json r = json::parse(reply, nullptr, false);
    CT_FUZZ_CHECK(r.is_object() && r.contains("ok") && r["ok"].is_boolean());
    if (r["ok"].get<bool>()) {
        CT_FUZZ_CHECK(r.size() == 2 && r.contains("value"));
        return std::nullopt;
    }
    CT_FUZZ_CHECK(r.size() == 2 && r.contains("error") && r["error"].is_string());
    CT_FUZZ_CHECK(!r["error"].get_ref<const std::string&>().empty());
    return r["error"].get<std::string>();
}

// How deep a JSON text nests, by the JSON library's own parser (which keeps nothing of it here).
std::size_t library_depth(std::string_view text) {
    std::size_t deepest = 0;
    const json::parser_callback_t note = [&](int level, json::parse_event_t event, json&) {
        if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)
            deepest = std::max(deepest, static_cast<std::size_t>(level) + 1);
        return false;
    };
    (void)json::parse(text, note, /*allow_exceptions=*/false);
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    App& a = app();
    const std::size_t scripts_before = a.hl->window("panel")->scripts.size();
    const int runs_before = program_runs;

    const auto read = fw::parse_page_message(text);
    const std::string from_remote = send(a, remote, text);
    const auto remote_error = error_of(from_remote);
    CT_FUZZ_CHECK(remote_error.has_value());
    CT_FUZZ_CHECK(program_runs == runs_before);

    const std::string from_panel = send(a, panel, text);
    const auto panel_error = error_of(from_panel);

    // The nesting bound, against the library's count for JSON text (other text is refused
    // anyway, by whichever rule finds it first).
    // (The library takes a NUL byte for the end of its input; JSON text holds none.)
    const bool is_json = text.find('\0') == std::string_view::npos && json::accept(text);
    const bool too_deep_by_count = is_json && library_depth(text) > fw::max_payload_nesting + 1;
    const std::string too_deep = "the bridge message's payload nests deeper than " +
                                 std::to_string(fw::max_payload_nesting) + " levels";
    if (!read) {
        CT_FUZZ_CHECK(*remote_error == read.error());
        CT_FUZZ_CHECK(panel_error == read.error());
        CT_FUZZ_CHECK(program_runs == runs_before);
        if (is_json)
            CT_FUZZ_CHECK((read.error() == too_deep) == too_deep_by_count);
        return 0;
    }
    CT_FUZZ_CHECK(is_json && !too_deep_by_count);
    CT_FUZZ_CHECK(*remote_error == fw::not_allowed_by_acl(read->command));
    if (!read->command.starts_with(fw::plugin_prefix) && panel_error)
        CT_FUZZ_CHECK(*panel_error != fw::not_allowed_by_acl(read->command));

    const auto after = a.hl->window("panel");
    const auto& scripts = after->scripts;
    for (std::size_t i = scripts_before; i < scripts.size(); ++i)
        CT_FUZZ_CHECK(fw::parse_event_delivery_script(scripts[i]).has_value());
    return 0;
}
