// The whole shell on the headless backend, started as the program starts it (ct::run::build: the
// builder with its plugins, commands and set-up step, and the built-in context), with its
// configuration and runtime folders in a temporary folder of the test's own.
#pragma once

#include "framework/app.hpp"
#include "framework/headless/headless.hpp"
#include "lib/page_events.hpp"
#include "lib/reveal.hpp"
#include "lib/run.hpp"
#include "lib/settings_change.hpp"
#include "lib/settings_model.hpp"
#include "lib/state.hpp"
#include "lib/update.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace shelltest {

using nlohmann::json;

using ct_test::ScopedEnv;

class Shell {
public:
    Shell()
        : dir_("shell"), config_("XDG_CONFIG_HOME", (dir_ / "config").string()),
          runtime_("XDG_RUNTIME_DIR", (dir_ / "runtime").string()) {
        std::filesystem::create_directories(dir_ / "runtime");
        std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
    }

    // The folder that holds settings.json.
    std::filesystem::path config_dir() const {
        return dir_ / "config" / "com.drevisk.corveltavrin";
    }
    std::filesystem::path settings_file() const { return config_dir() / "settings.json"; }
    void write_settings(std::string_view text) const { ct_test::write_text(settings_file(), text); }

    // Builds the application with the program's builder and starts it (the set-up step runs).
    // `before_start` may inject failures once the backend exists.
    fw::Status start(const std::function<void(fw::headless::HeadlessBackend&)>& before_start = {}) {
        auto built = ct::run::build(
            fw::headless::HeadlessBackend::factory(&hl, desktop),
            [this](fw::Context& context) {
                // No test reaches the real website: a background update
                // check finds nobody listening.
                context.updater.endpoints = {"https://127.0.0.1:9/latest.json"};
                if (adjust_context)
                    adjust_context(context);
            },
            launch);
        if (!built)
            return fw::err(built.error());
        application.emplace(std::move(*built));
        if (before_start)
            before_start(*hl);
        return application->start(ct::on_run_event);
    }
    void start_ok() {
        fw::Status started = start();
        ASSERT_TRUE(started.ok()) << started.error();
    }

    fw::App app() const { return application->handle(); }
    // The settings model of the running shell.
    ct::SettingsModel& model() const { return ct::app_state(app()).settings; }
    // The reminder notes the shell holds: those pending and the keys that have fired.
    ct::notifier::Inner notes() const { return ct::app_state(app()).notifier.snapshot(); }
    // The failed shortcut registrations as the shell recorded them ("{id}: {error}").
    std::vector<std::string> shortcut_errors() const {
        return ct::app_state(app()).shortcut_errors.get();
    }

    // A call of the page loaded in the window `label`.
    fw::Result<json> call(const std::string& command, json args = json::object(),
                          const std::string& label = "panel") {
        return hl->call_from(label, command, fw::Payload(std::move(args)));
    }
    json call_ok(const std::string& command, json args = json::object()) {
        auto answer = call(command, std::move(args));
        EXPECT_TRUE(answer.ok()) << command << ": " << (answer.ok() ? "" : answer.error());
        return answer.ok() ? *answer : json();
    }

    // The panel page listens to an event as its script does; deliveries come in hl->deliveries.
    void listen(const std::string& event) {
        auto id = call("plugin:event|listen", json{{"event", event}, {"handler", 1}});
        ASSERT_TRUE(id.ok()) << id.error();
    }
    std::vector<json> delivered(const std::string& event) const {
        std::vector<json> out;
        for (const auto& d : hl->deliveries("panel"))
            if (d.event == event)
                out.push_back(d.payload);
        return out;
    }

    // Changes the built-in context before the application is built.
    std::function<void(fw::Context&)> adjust_context;
    // The option of the launch that starts the program.
    ct::LaunchRequest launch = ct::LaunchRequest::Plain;
    // What the desktop allows.
    fw::DesktopAbilities desktop;

    fw::headless::HeadlessBackend* hl = nullptr;
    std::optional<fw::Application> application;

private:
    ct_test::TempDir dir_;
    ScopedEnv config_;
    ScopedEnv runtime_;
};

} // namespace shelltest
