/*
 * Holds the panel page's commands and registers them. Each body calls guard on the web view label
 * before it reads or changes any state, then answers a JSON value or an error text.
 * register_commands binds each command name to a thread and a lambda. The lambda reads the
 * arguments, rejects at the first one it cannot read, and otherwise responds with the body's
 * result. check_update and install_update have no separate body: they call guard inline and hand
 * off to lib/update.
 */
#include "lib/commands.hpp"

#include "base/url.hpp"
#include "framework/arg_errors.hpp"
#include "lib/notifications.hpp"
#include "lib/page_events.hpp"
#include "lib/panel_window.hpp"
#include "lib/reveal.hpp"
#include "lib/settings_change.hpp"
#include "lib/state.hpp"
#include "lib/tray.hpp"
#include "lib/update.hpp"

#include <utility>

namespace ct {

namespace {

// Character limits that cut_chars applies to the test notification's title and body before it is
// shown.
constexpr std::size_t test_title_max_chars = 120;
constexpr std::size_t test_body_max_chars = 400;

} // namespace

fw::Status guard(std::string_view webview_label) {
    // An exact, case-sensitive match: "Panel" or "panel2" are refused.
    if (webview_label == "panel")
        return {};
    return fw::err(std::string(not_allowed));
}

fw::Result<nlohmann::json> get_settings(const fw::App& app, std::string_view webview) {
    if (auto gate = guard(webview); !gate)
        return fw::err(gate.error());
    return view(app).to_json();
}

fw::Result<nlohmann::json> set_settings(const fw::App& app, std::string_view webview,
                                        const Settings& requested) {
    if (auto gate = guard(webview); !gate)
        return fw::err(gate.error());
    // The whole requested record becomes the patch. The change is worked out against the stored
    // settings first and only then applied, and an apply failure is answered as its error text.
    const SettingsChange change = app_state(app).settings.change(SettingsPatch::whole(requested));
    if (auto applied = apply(app, change); !applied)
        return fw::err(applied.error());
    return view(app).to_json();
}

fw::Result<nlohmann::json> schedule_notes(const fw::App& app, std::string_view webview,
                                          std::vector<Note> notes) {
    if (auto gate = guard(webview); !gate)
        return fw::err(gate.error());
    // The current time is read once and handed to schedule, so every note in the call is measured
    // against the same instant.
    const std::int64_t now = notifier::now_ms(app);
    return nlohmann::json(app_state(app).notifier.schedule(std::move(notes), now));
}

fw::Result<nlohmann::json> test_notification(const fw::App& app, std::string_view webview,
                                             const std::string& title, const std::string& body) {
    if (auto gate = guard(webview); !gate)
        return fw::err(gate.error());
    notifier::show(app, notifier::cut_chars(title, test_title_max_chars),
                   notifier::cut_chars(body, test_body_max_chars));
    return nlohmann::json(nullptr);
}

fw::Result<nlohmann::json> show_tavrin_window(const fw::App& app, std::string_view webview) {
    if (auto gate = guard(webview); !gate)
        return fw::err(gate.error());
    reveal_tavrin(app);
    return nlohmann::json(nullptr);
}

fw::Result<nlohmann::json> open_external(const fw::App& app, std::string_view webview,
                                         const std::string& url) {
    if (auto gate = guard(webview); !gate)
        return fw::err(gate.error());
    auto parsed = fw::Url::parse(url);
    if (!parsed)
        return fw::err(parsed.error());
    // Only the parsed scheme is compared, after a parse failure has already been answered. The
    // opener is given the parsed href, not the raw text.
    if (parsed->scheme() != "https")
        return fw::err("https only");
    if (auto opened = app.opener().open_url(parsed->href()); !opened)
        return fw::err(opened.error());
    return nlohmann::json(nullptr);
}

fw::Result<nlohmann::json> hint_locale(const fw::App& app, std::string_view webview,
                                       const std::string& locale) {
    if (auto gate = guard(webview); !gate)
        return fw::err(gate.error());
    // The tray and panel titles are redone only when hint_locale reports true; otherwise the call
    // answers null and changes nothing visible.
    if (app_state(app).settings.hint_locale(locale)) {
        retitle_tray(app);
        retitle_panel(app);
    }
    return nlohmann::json(nullptr);
}

namespace {

// Reads a named argument with `read` (value -> Result<T>), wrapping a reading failure in the
// argument error; the missing key and the bytes payload come from the framework.
template <class Read>
auto read_arg(const fw::Invoke& invoke, std::string_view key, Read read)
    -> decltype(read(std::declval<const nlohmann::json&>())) {
    // A missing key comes back with the framework's own error text, unwrapped.
    auto value = invoke.json_arg(key);
    if (!value)
        return fw::err(value.error());
    auto out = read(*value);
    // Only a failure of `read` is wrapped, so the error names the key and the command that carried
    // it.
    if (!out)
        return fw::err(fw::invalid_args_error(key, invoke.command(), out.error()));
    return out;
}

} // namespace

void register_commands(fw::AppBuilder& builder) {
    using fw::CommandThread;
    using fw::Invoke;
    builder.command("get_settings", CommandThread::Main,
                    [](Invoke& in) { in.respond(get_settings(in.app(), in.webview_label())); });
    builder.command("set_settings", CommandThread::Runtime, [](Invoke& in) {
        // Raw bytes in place of named arguments get the framework's own argument error.
        auto settings = in.payload().is_json()
                            ? Settings::from_command(in.payload().json())
                            : fw::Result<Settings>(fw::err(in.json_arg("settings").error()));
        // reject answers the error without entering set_settings, so guard is not reached for
        // unreadable settings.
        if (!settings)
            return in.reject(settings.error());
        in.respond(set_settings(in.app(), in.webview_label(), *settings));
    });
    builder.command("schedule_notes", CommandThread::Main, [](Invoke& in) {
        auto notes = read_arg(in, "notes", notes_from_json);
        if (!notes)
            return in.reject(notes.error());
        in.respond(schedule_notes(in.app(), in.webview_label(), std::move(*notes)));
    });
    builder.command("test_notification", CommandThread::Main, [](Invoke& in) {
        auto title = in.arg<std::string>("title");
        if (!title)
            return in.reject(title.error());
        auto body = in.arg<std::string>("body");
        if (!body)
            return in.reject(body.error());
        in.respond(test_notification(in.app(), in.webview_label(), *title, *body));
    });
    builder.command("show_tavrin_window", CommandThread::Main, [](Invoke& in) {
        in.respond(show_tavrin_window(in.app(), in.webview_label()));
    });
    builder.command("open_external", CommandThread::Main, [](Invoke& in) {
        auto url = in.arg<std::string>("url");
        if (!url)
            return in.reject(url.error());
        in.respond(open_external(in.app(), in.webview_label(), *url));
    });
    builder.command("hint_locale", CommandThread::Main, [](Invoke& in) {
        auto locale = in.arg<std::string>("locale");
        if (!locale)
            return in.reject(locale.error());
        in.respond(hint_locale(in.app(), in.webview_label(), *locale));
    });
    // On the main thread, which only joins or starts the check: the answer comes from the
    // check's own worker, so no second worker waits for it.
    builder.command("check_update", CommandThread::Main, [](Invoke& in) {
        // No respond call here: the answer comes later through the responder that check_update
        // keeps.
        if (auto gate = guard(in.webview_label()); !gate)
            return in.reject(gate.error());
        check_update(in.app(), in.responder());
    });
    builder.command("install_update", CommandThread::Runtime, [](Invoke& in) {
        if (auto gate = guard(in.webview_label()); !gate)
            return in.reject(gate.error());
        // Only a failure is answered from this lambda; on success it sends nothing itself.
        if (auto installed = install_update(in.app()); !installed)
            in.reject(installed.error());
    });
}

} // namespace ct
