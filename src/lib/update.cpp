#include "lib/update.hpp"

#include "framework/plugins/updater/updater.hpp"
#include "framework/plugins/window_state.hpp"
#include "lib/notifications.hpp"
#include "lib/panel_window.hpp"
#include "lib/state.hpp"
#include "lib/texts.hpp"
#include "lib/tray.hpp"

#include <string_view>
#include <utility>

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

fw::Result<std::optional<std::string>> run_update_check(const fw::App& app, UpdateTrigger trigger) {
    const std::string locale = app_state(app).settings.locale();
    const std::string& product = app.context().product_name;

    const auto* updater = app.plugin<fw::UpdaterPlugin>();
    const fw::Result<std::optional<fw::UpdateRecord>> outcome =
        updater ? updater->check() : fw::err(std::string(no_updater));

    if (!outcome) {
        if (trigger == UpdateTrigger::TrayMenu)
            notifier::show(app, product, std::string(tr(locale, "check_err")));
        return fw::err(outcome.error());
    }
    if (!*outcome) {
        if (trigger == UpdateTrigger::TrayMenu)
            notifier::show(app, product, fill(tr(locale, "latest"), "{v}", app.context().version));
        return std::optional<std::string>();
    }

    fw::UpdateRecord record = std::move(**outcome);
    const std::string version = record.version;
    const bool is_new = remember_update(app, std::move(record));
    retitle_tray(app);
    app.emit("tavrin://update", version);
    switch (trigger) {
    case UpdateTrigger::TrayMenu:
        show_panel(app);
        break;
    case UpdateTrigger::Auto:
        if (is_new)
            notifier::show(app, std::string(tr(locale, "avail_title")),
                           fill(tr(locale, "avail_body"), "{v}", version));
        break;
    case UpdateTrigger::Panel:
        break;
    }
    return std::optional<std::string>(version);
}

void auto_update_task(const fw::App& app) {
    static_cast<void>(run_update_check(app, UpdateTrigger::Auto));
}

void tray_update_task(const fw::App& app) {
    static_cast<void>(run_update_check(app, UpdateTrigger::TrayMenu));
}

fw::Result<nlohmann::json> check_update(const fw::App& app) {
    auto found = run_update_check(app, UpdateTrigger::Panel);
    if (!found)
        return fw::err(found.error());
    return *found ? nlohmann::json(**found) : nlohmann::json(nullptr);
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
    return app.restart();
}

} // namespace ct
