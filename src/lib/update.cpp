#include "lib/update.hpp"

#include "framework/plugins/updater/updater.hpp"
#include "framework/plugins/window_state.hpp"
#include "lib/notifications.hpp"
#include "lib/panel_window.hpp"
#include "lib/state.hpp"
#include "lib/texts.hpp"
#include "lib/tray.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace ct {

namespace fs = std::filesystem;

namespace {

// The updater plugin does the network and file work; the program's builder always registers it.
constexpr std::string_view no_updater = "the application has no updater plugin";

} // namespace

bool remember_update(const fw::App& app, fw::UpdateRecord record) {
    // The is-new test and the replacement under one lock: two checks that find the same version
    // at once count it as new once.
    return app_state(app).pending_update.with([&](std::optional<fw::UpdateRecord>& pending) {
        const bool fresh = !pending || pending->version != record.version;
        pending = std::move(record);
        return fresh;
    });
}

std::optional<fw::UpdateRecord> pending_update(const fw::App& app) {
    return app_state(app).pending_update.get();
}

namespace {

fw::Result<std::optional<fw::UpdateRecord>> check_once(const fw::App& app) {
    const auto* updater = app.plugin<fw::UpdaterPlugin>();
    return updater ? updater->check() : fw::err(std::string(no_updater));
}

// What a check's outcome does, once, for the triggers that asked for it; `locale` was read when
// the check began.
CheckOutcome show_outcome(const fw::App& app, const std::string& locale,
                          fw::Result<std::optional<fw::UpdateRecord>> outcome,
                          const std::vector<UpdateTrigger>& triggers) {
    const auto asked = [&](UpdateTrigger trigger) {
        return std::find(triggers.begin(), triggers.end(), trigger) != triggers.end();
    };
    const std::string& product = app.context().product_name;
    if (!outcome) {
        if (asked(UpdateTrigger::TrayMenu))
            notifier::show(app, product, std::string(tr(locale, "check_err")));
        return fw::err(outcome.error());
    }
    if (!*outcome) {
        if (asked(UpdateTrigger::TrayMenu))
            notifier::show(app, product, fill(tr(locale, "latest"), "{v}", app.context().version));
        return std::optional<std::string>();
    }

    fw::UpdateRecord record = std::move(**outcome);
    const std::string version = record.version;
    const bool is_new = remember_update(app, std::move(record));
    retitle_tray(app);
    app.emit("tavrin://update", version);
    if (asked(UpdateTrigger::TrayMenu))
        show_panel(app);
    if (asked(UpdateTrigger::Auto) && is_new)
        notifier::show(app, std::string(tr(locale, "avail_title")),
                       fill(tr(locale, "avail_body"), "{v}", version));
    // The panel's trigger is shown nothing: its answer carries the version.
    return std::optional<std::string>(version);
}

// The one worker of the checks: a check for the triggers that wait, again while new ones came
// meanwhile.
void run_waiting_checks(const fw::App& app) {
    auto& checks = app_state(app).update_checks;
    for (;;) {
        const std::string locale = app_state(app).settings.locale();
        auto outcome = check_once(app);
        // Triggers that joined while the check ran take its outcome.
        auto waiting = checks.with([](UpdateChecks& c) { return std::exchange(c.waiting, {}); });
        std::vector<UpdateTrigger> triggers;
        for (const auto& entry : waiting)
            triggers.push_back(entry.first);
        const CheckOutcome shown = show_outcome(app, locale, std::move(outcome), triggers);
        for (const auto& entry : waiting)
            if (entry.second)
                entry.second(shown);
        const bool more = checks.with([](UpdateChecks& c) {
            c.running = !c.waiting.empty();
            return c.running;
        });
        if (!more)
            return;
    }
}

} // namespace

CheckOutcome run_update_check(const fw::App& app, UpdateTrigger trigger) {
    const std::string locale = app_state(app).settings.locale();
    return show_outcome(app, locale, check_once(app), {trigger});
}

void request_update_check(const fw::App& app, UpdateTrigger trigger, CheckAnswer answer) {
    const bool start = app_state(app).update_checks.with([&](UpdateChecks& c) {
        c.waiting.emplace_back(trigger, std::move(answer));
        return !std::exchange(c.running, true);
    });
    if (start)
        app.spawn([copy = app] { run_waiting_checks(copy); });
}

void auto_update_task(const fw::App& app) {
    request_update_check(app, UpdateTrigger::Auto);
}

void tray_update_task(const fw::App& app) {
    request_update_check(app, UpdateTrigger::TrayMenu);
}

void check_update(const fw::App& app, fw::Responder responder) {
    request_update_check(
        app, UpdateTrigger::Panel, [responder = std::move(responder)](const CheckOutcome& outcome) {
            if (!outcome)
                responder.reject(outcome.error());
            else
                responder.resolve(*outcome ? nlohmann::json(**outcome) : nlohmann::json(nullptr));
        });
}

fw::Status install_update(const fw::App& app) {
    return detail::install_update_into(app, app.process().bundle);
}

fw::Status detail::install_update_into(const fw::App& app, const fs::path& bundle) {
    // A copy: a check that replaces the pending update meanwhile does not touch this install.
    const auto record = pending_update(app);
    if (!record)
        return fw::err("no update");

    // Saved before the download, so also when the install fails later; a failure is ignored.
    if (auto* window_state = app.plugin<fw::WindowStatePlugin>())
        static_cast<void>(window_state->save_window_state(app));

    fw::DownloadProgress progress;
    const fw::ChunkHandler on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
        if (const auto received = progress.add(length))
            app.emit("tavrin://update-progress",
                     nlohmann::json::array(
                         {*received, total ? nlohmann::json(*total) : nlohmann::json(nullptr)}));
    };

    const auto* updater = app.plugin<fw::UpdaterPlugin>();
    if (!updater)
        return fw::err(std::string(no_updater));
    fw::Status installed = updater->install(*record, on_chunk, bundle);
    if (!installed)
        return installed;
    // The panel, whose place is otherwise never kept, comes back where the person left it.
    if (auto* window_state = app.plugin<fw::WindowStatePlugin>())
        static_cast<void>(window_state->keep_denied_for_restart(app));
    return app.restart();
}

} // namespace ct
