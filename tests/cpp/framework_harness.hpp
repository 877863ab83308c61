// A headless application for the framework's tests.
#pragma once

#include "config/app_config.hpp"
#include "config/embedded.hpp"
#include "framework/app.hpp"
#include "framework/headless/headless.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace fwtest {

// The page bridge's grants of the tests: every core command for the window "panel", from the
// local page origin only.
inline fw::PermissionTable panel_grants() {
    fw::PermissionTable table;
    for (const auto& command : fw::core_default_commands())
        table.grants[command] = {fw::Grant{{"panel"}, {}, true}};
    return table;
}

inline fw::Context test_context() {
    fw::Context context;
    context.product_name = std::string(config::product_name);
    context.version = std::string(config::version);
    context.identifier = std::string(config::identifier);
    context.local_origin = {"tavrin-app", "panel.invalid"};
    context.content_security_policy = std::string(config::content_security_policy);
    context.assets = config::embedded_assets();
    const auto icon = config::default_window_icon_rgba();
    context.default_window_icon = fw::RgbaImage{
        {icon.begin(), icon.end()}, config::window_icon_size, config::window_icon_size};
    context.permissions = panel_grants();
    return context;
}

struct Harness {
    fw::headless::HeadlessBackend* hl = nullptr;
    std::optional<fw::Application> application;

    fw::App app() const { return application->handle(); }
};

// Builds on the calling thread (the test's thread becomes the main thread) and starts the app.
inline Harness start(fw::AppBuilder builder = {}, fw::RunEventHandler on_run_event = {},
                     fw::Context context = test_context()) {
    Harness h;
    auto built =
        std::move(builder).build(std::move(context), fw::headless::HeadlessBackend::factory(&h.hl));
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
    if (!built.ok())
        return h;
    h.application.emplace(std::move(*built));
    fw::Status started = h.application->start(std::move(on_run_event));
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    return h;
}

inline fw::WindowOptions window_options(std::string label, fw::PageUrl url) {
    fw::WindowOptions options;
    options.label = std::move(label);
    options.url = std::move(url);
    return options;
}

} // namespace fwtest
