#include "framework/plugins/single_instance.hpp"
#include "framework/plugins/updater/updater.hpp"
#include "framework/plugins/window_state.hpp"
#include "framework_harness.hpp"
#include "https_test_server.hpp"
#include "lib/context.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ct_test::ScopedEnv;

fw::AppBuilder with_window_state() {
    fw::AppBuilder builder;
    builder.plugin(std::make_unique<fw::WindowStatePlugin>(std::vector<std::string>{"panel"}));
    return builder;
}

void make_window(const fw::App& app, const std::string& label) {
    auto w = app.create_window(fwtest::window_options(label, fw::PageUrl::local("index.html")));
    ASSERT_TRUE(w.ok()) << w.error();
}

TEST(WindowStatePlugin, SavesAtExitAndRestoresOnTheNextRunButNeverThePanel) {
    ct_test::TempDir config("wsp");
    ScopedEnv env("XDG_CONFIG_HOME", config.path());
    const fs::path file = config.path() / "com.drevisk.corveltavrin" / "window-state.json";
    {
        auto h = fwtest::start(with_window_state());
        make_window(h.app(), "tavrin");
        make_window(h.app(), "panel");
        for (const char* label : {"tavrin", "panel"}) {
            auto w = h.app().get_window(label);
            ASSERT_TRUE(w.has_value());
            ASSERT_TRUE(w->set_inner_size({420, 700}).ok());
            ASSERT_TRUE(w->set_outer_position({33, 44}).ok());
        }
        h.app().exit(0);
        h.hl->run_until_idle();
    }
    ASSERT_TRUE(fs::exists(file));
    std::ifstream in(file);
    const auto saved = nlohmann::json::parse(in);
    EXPECT_TRUE(saved.contains("tavrin"));
    EXPECT_FALSE(saved.contains("panel"));

    auto h = fwtest::start(with_window_state());
    make_window(h.app(), "tavrin");
    make_window(h.app(), "panel");
    const auto tavrin = *h.hl->window("tavrin");
    EXPECT_EQ(tavrin.inner_size, (fw::Size{420, 700}));
    EXPECT_EQ(tavrin.outer_position, (fw::Position{33, 44}));
    EXPECT_EQ(h.hl->window("panel")->inner_size, fw::WindowOptions{}.inner_size);
}

TEST(WindowStatePlugin, ThePanelKeepsItsPlaceAcrossARestartIntoAnUpdateOnly) {
    ct_test::TempDir config("wsp");
    ScopedEnv env("XDG_CONFIG_HOME", config.path());
    const fs::path folder = config.path() / "com.drevisk.corveltavrin";
    const auto panel_at = [](const fwtest::Harness& h) {
        const auto panel = *h.hl->window("panel");
        return std::pair(panel.inner_size, panel.outer_position);
    };
    {
        auto h = fwtest::start(with_window_state());
        make_window(h.app(), "tavrin");
        make_window(h.app(), "panel");
        auto panel = h.app().get_window("panel");
        ASSERT_TRUE(panel->set_inner_size({480, 720}).ok());
        ASSERT_TRUE(panel->set_outer_position({700, 60}).ok());
        auto* plugin = h.app().plugin<fw::WindowStatePlugin>();
        ASSERT_TRUE(plugin->keep_denied_for_restart(h.app()).ok());
        ASSERT_TRUE(h.app().restart("/bin/true").ok());
        h.hl->run_until_idle();
    }
    // The window state itself still holds no panel.
    std::ifstream in(folder / "window-state.json");
    EXPECT_FALSE(nlohmann::json::parse(in).contains("panel"));
    {
        auto h = fwtest::start(with_window_state());
        make_window(h.app(), "panel");
        EXPECT_EQ(panel_at(h), std::pair(fw::Size{480, 720}, fw::Position{700, 60}));
        EXPECT_FALSE(fs::exists(folder / "window-state.restart.json"));
        h.app().exit(0);
        h.hl->run_until_idle();
    }
    // A start after a quit: the panel as the window is built.
    auto h = fwtest::start(with_window_state());
    make_window(h.app(), "panel");
    EXPECT_EQ(panel_at(h), std::pair(fw::WindowOptions{}.inner_size, fw::Position{}));
}

TEST(WindowStatePlugin, SaveOnDemandSkipsWindowsThatCannotTellTheirSize) {
    ct_test::TempDir config("wsp");
    ScopedEnv env("XDG_CONFIG_HOME", config.path());
    auto h = fwtest::start(with_window_state());
    make_window(h.app(), "tavrin");
    make_window(h.app(), "other");
    ASSERT_TRUE(h.app().get_window("other")->set_inner_size({500, 300}).ok());
    h.hl->fail_next("inner_size");
    auto* plugin = h.app().plugin<fw::WindowStatePlugin>();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->save_window_state(h.app()).ok());
    std::ifstream in(config.path() / "com.drevisk.corveltavrin" / "window-state.json");
    const auto saved = nlohmann::json::parse(in);
    EXPECT_EQ(saved.size(), 1u) << saved.dump();
}

// The threads of this process, by id.
std::set<std::string> threads() {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator("/proc/self/task"))
        out.insert(entry.path().filename().string());
    return out;
}

// Collects what reaches the single-instance plugin's handler, from any thread.
struct Launches {
    std::mutex mutex;
    std::vector<std::vector<std::string>> args;
    std::vector<std::string> folders;
    std::vector<std::thread::id> threads;

    fw::SingleInstancePlugin::SecondInstanceHandler handler() {
        return [this](const fw::App&, const std::vector<std::string>& a, const std::string& cwd) {
            std::lock_guard lock(mutex);
            args.push_back(a);
            folders.push_back(cwd);
            threads.push_back(std::this_thread::get_id());
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return args.size();
    }
};

TEST(SingleInstancePlugin, SecondLaunchReachesTheFirstAndEndsWithStatusZero) {
    ct_test::TempDir runtime("sip");
    ::chmod(runtime.path().c_str(), 0700);
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());

    Launches launches;
    fw::AppBuilder builder;
    builder.plugin(std::make_unique<fw::SingleInstancePlugin>(launches.handler()));
    auto h = fwtest::start(std::move(builder));
    ASSERT_TRUE(h.application.has_value());

    // The system's own hand-over path: the program hears of it on a runtime worker.
    h.hl->fire_second_launch({"corvel-tavrin", "--x"}, "/somewhere");
    ASSERT_TRUE(h.hl->run_until([&] { return launches.count() == 1; }));
    {
        std::lock_guard lock(launches.mutex);
        EXPECT_EQ(launches.args[0], (std::vector<std::string>{"corvel-tavrin", "--x"}));
        EXPECT_EQ(launches.folders[0], "/somewhere");
        EXPECT_NE(launches.threads[0], std::this_thread::get_id());
    }

    // A real later launch: another program takes the same lock, hands its launch over and ends
    // at once. It is started with exec: a child forked from this many-threaded process that went
    // on running it could wait for ever on a lock another thread held at the fork.
    ct_test::TempDir elsewhere("sip-cwd");
    const std::string identifier = fwtest::test_context().identifier;
    std::string probe = CT_SINGLE_INSTANCE_PROBE, expected = "0";
    char* const argv[] = {probe.data(), const_cast<char*>(identifier.c_str()), expected.data(),
                          nullptr};
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(elsewhere.path().c_str()) == 0)
            ::execv(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    ASSERT_TRUE(h.hl->run_until([&] { return launches.count() == 2; }))
        << "the launch never arrived";
    std::lock_guard lock(launches.mutex);
    EXPECT_EQ(launches.folders[1], fs::canonical(elsewhere.path()).string());
    EXPECT_FALSE(launches.args[1].empty());
    EXPECT_NE(launches.threads[1], std::this_thread::get_id());
}

TEST(Lifetimes, ACleanExitLeavesNoSocketAndNoThreadBehind) {
    ct_test::TempDir runtime("sip");
    ::chmod(runtime.path().c_str(), 0700);
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
    const fs::path socket = runtime.path() / "com.drevisk.corveltavrin" / "instance.sock";
    const auto before = threads();
    std::weak_ptr<int> state;
    // A handle kept past the end, as the program's notifier thread keeps one for good.
    std::optional<fw::App> kept;
    {
        Launches launches;
        fw::AppBuilder builder;
        builder.plugin(std::make_unique<fw::SingleInstancePlugin>(launches.handler()))
            .runtime_threads(4);
        auto h = fwtest::start(std::move(builder));
        ASSERT_TRUE(h.application.has_value());
        ASSERT_TRUE(fs::exists(socket));
        // Handles kept where the framework keeps them: in a hook, a command, managed state.
        const fw::App app = h.app();
        kept = app;
        ASSERT_TRUE(app.manage<std::shared_ptr<int>>(std::make_shared<int>(7)));
        state = app.state<std::shared_ptr<int>>();
        auto window =
            app.create_window(fwtest::window_options("w", fw::PageUrl::local("index.html")));
        ASSERT_TRUE(window.ok());
        ASSERT_TRUE(window
                        ->on_close_requested(
                            [app](const fw::Window&) { return fw::CloseDecision::Prevent; })
                        .ok());
        // A later launch through the real socket, which reaches the handler on a worker.
        auto later = fw::SingleInstance::acquire("com.drevisk.corveltavrin", nullptr);
        ASSERT_TRUE(later.ok()) << later.error();
        EXPECT_FALSE((*later)->is_primary());
        ASSERT_TRUE(h.hl->run_until([&] { return launches.count() == 1; }));
        ASSERT_GT(threads().size(), before.size()); // the listener and the runtime's workers
        app.exit(0);
        h.hl->run_until_idle();
        ASSERT_EQ(h.hl->exit_code(), 0);
    }
    EXPECT_FALSE(fs::exists(socket));
    const auto after = threads();
    for (const auto& id : after)
        EXPECT_TRUE(before.contains(id)) << "thread " << id << " outlived the application";
    // The kept handle is safe to use and holds the last of the application.
    EXPECT_EQ(kept->get_window("w"), std::nullopt);
    EXPECT_EQ(kept->create_window(fwtest::window_options("x", fw::PageUrl::local("x"))).error(),
              fw::loop_stopped_error);
    EXPECT_FALSE(state.expired());
    kept.reset();
    EXPECT_TRUE(state.expired()) << "the application was never destroyed";
}

} // namespace

namespace {

fw::AppBuilder with_updater() {
    fw::AppBuilder builder;
    builder.plugin(std::make_unique<fw::UpdaterPlugin>());
    return builder;
}

fw::Context context_with_updater(std::vector<std::string> endpoints) {
    fw::Context context = fwtest::test_context();
    context.updater.endpoints = std::move(endpoints);
    context.updater.pubkey = std::string(config::updater::pubkey);
    context.updater.user_agent = "tavrin-updater/0.1.0";
    return context;
}

// A local HTTPS server that answers every check with 204 (nothing newer).
struct UpdateServer {
    UpdateServer() {
        ct_test::make_certificate(dir.path(), "server", "IP:127.0.0.1");
        server.emplace(dir / "www", dir / "server.crt", dir / "server.key");
        server->set_routes(
            {{"/latest.json", {{"status", 204}}}, {"/linux/latest.json", {{"status", 204}}}});
    }
    ct_test::TempDir dir{"updater-plugin"};
    std::optional<ct_test::CannedHttpsServer> server;
};

TEST(UpdaterPlugin, IsBuiltFromTheContextAndTheRestartStartsTheBundlesProgram) {
    UpdateServer updates;
    fw::Context context = context_with_updater({updates.server->url("/latest.json")});
    context.updater.ca_file = updates.dir / "server.crt";
    auto h = fwtest::start(with_updater(), {}, std::move(context));
    auto* plugin = h.app().plugin<fw::UpdaterPlugin>();
    ASSERT_NE(plugin, nullptr);
    // Its updater asks the context's endpoint with the context's user agent, trusting the
    // context's certificates.
    const auto checked = plugin->check();
    ASSERT_TRUE(checked.ok()) << checked.error();
    EXPECT_FALSE(checked->has_value());
    const auto requests = updates.server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/latest.json");
    EXPECT_EQ(requests[0]["headers"]["user-agent"], "tavrin-updater/0.1.0");

    // The process's facts, resolved when the application was built: the test program is built
    // into the tests folder of the build tree, and that folder is its bundle.
    const auto self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(h.app().process().executable, self);
    EXPECT_EQ(h.app().process().bundle, fs::canonical(fs::path(CT_BINARY_DIR) / "tests"));

    ASSERT_TRUE(h.app().restart().ok());
    h.hl->run_until_idle();
    ASSERT_TRUE(h.hl->restarted_with().has_value());
    // The folder the program started from and the same file name in it.
    EXPECT_EQ(*h.hl->restarted_with(), self);
}

TEST(UpdaterPlugin, IsBuiltFromTheProgramsOwnContext) {
    UpdateServer updates;
    fw::Context context = ct::run::inner(config::embedded_assets());
    // The local server in place of the website, asked at the path of the target that the
    // updater names this build by.
    context.updater.endpoints = {updates.server->url("/{{target}}/latest.json")};
    context.updater.ca_file = updates.dir / "server.crt";
    auto h = fwtest::start(with_updater(), {}, std::move(context));
    auto* plugin = h.app().plugin<fw::UpdaterPlugin>();
    ASSERT_NE(plugin, nullptr);
    const auto checked = plugin->check();
    ASSERT_TRUE(checked.ok()) << checked.error();
    const auto requests = updates.server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/linux/latest.json");
    EXPECT_EQ(requests[0]["headers"]["user-agent"], "tavrin-updater/0.1.0");
}

TEST(UpdaterPlugin, RefusesEndpointsThatCannotBeUsed) {
    for (const char* endpoint : {"http://updates.test/latest.json", "not a url"}) {
        auto built = with_updater().build(context_with_updater({endpoint}),
                                          fw::headless::HeadlessBackend::factory());
        ASSERT_FALSE(built.ok()) << endpoint;
        EXPECT_TRUE(built.error().starts_with("plugin updater: ")) << built.error();
    }
}

} // namespace
