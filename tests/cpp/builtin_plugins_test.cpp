/*
 * Exercises three built-in plugins through the headless test harness. WindowStatePlugin saves
 * window sizes and positions to window-state.json under XDG_CONFIG_HOME and restores them on the
 * next run. SingleInstancePlugin hands a second launch over to the first process. UpdaterPlugin is
 * built from the context's plugin settings and restarts into the bundle. ScopedEnv points the XDG
 * folders at a temporary directory for each test, and the single-instance test forks a real second
 * process to see the hand-over end it with status zero.
 */
#include "framework/builtin_plugins.hpp"
#include "framework_harness.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Points one environment variable at a folder for the life of a test.
class ScopedEnv {
public:
    // Remembers the previous value before overwriting it, so the destructor can restore it. A
    // variable that was unset stays an empty optional and is unset again at the end.
    ScopedEnv(const char* name, const fs::path& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Kept as a bare pointer, so the name must outlive the object; the tests pass string literals.
    const char* name_;
    std::optional<std::string> old_;
};

fw::AppBuilder with_window_state() {
    fw::AppBuilder builder;
    // The labels given to the plugin are the windows it leaves out: the first test shows "panel"
    // neither saved nor restored.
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
    // The plugin writes its file in a folder named by the application identifier under
    // XDG_CONFIG_HOME.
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
        // State is saved at exit. run_until_idle lets the exit work finish before the harness is
        // destroyed at the end of the block.
        h.app().exit(0);
        h.hl->run_until_idle();
    }
    ASSERT_TRUE(fs::exists(file));
    std::ifstream in(file);
    const auto saved = nlohmann::json::parse(in);
    EXPECT_TRUE(saved.contains("tavrin"));
    EXPECT_FALSE(saved.contains("panel"));

    // A second run over the same config folder: tavrin gets the saved size and position, while
    // panel keeps the WindowOptions default.
    auto h = fwtest::start(with_window_state());
    make_window(h.app(), "tavrin");
    make_window(h.app(), "panel");
    const auto tavrin = *h.hl->window("tavrin");
    EXPECT_EQ(tavrin.inner_size, (fw::Size{420, 700}));
    EXPECT_EQ(tavrin.outer_position, (fw::Position{33, 44}));
    EXPECT_EQ(h.hl->window("panel")->inner_size, fw::WindowOptions{}.inner_size);
}

TEST(WindowStatePlugin, SaveOnDemandSkipsWindowsThatCannotTellTheirSize) {
    ct_test::TempDir config("wsp");
    ScopedEnv env("XDG_CONFIG_HOME", config.path());
    auto h = fwtest::start(with_window_state());
    make_window(h.app(), "tavrin");
    make_window(h.app(), "other");
    ASSERT_TRUE(h.app().get_window("other")->set_inner_size({500, 300}).ok());
    // Makes the next inner_size query fail, so one of the two windows cannot report its size.
    // save_window_state still succeeds and writes only the other window: one entry.
    h.hl->fail_next("inner_size");
    auto* plugin = h.app().plugin<fw::WindowStatePlugin>();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->save_window_state(h.app()).ok());
    std::ifstream in(config.path() / "com.drevisk.corveltavrin" / "window-state.json");
    const auto saved = nlohmann::json::parse(in);
    EXPECT_EQ(saved.size(), 1u) << saved.dump();
}

TEST(SingleInstancePlugin, SecondLaunchReachesTheFirstAndEndsWithStatusZero) {
    ct_test::TempDir runtime("sip");
    ::chmod(runtime.path().c_str(), 0700);
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());

    std::mutex mutex;
    std::vector<std::vector<std::string>> launches;
    std::vector<std::string> folders;
    fw::AppBuilder builder;
    builder.plugin(std::make_unique<fw::SingleInstancePlugin>(
        [&](const fw::App&, const std::vector<std::string>& args, const std::string& cwd) {
            std::lock_guard lock(mutex);
            launches.push_back(args);
            folders.push_back(cwd);
        }));
    auto h = fwtest::start(std::move(builder));
    ASSERT_TRUE(h.application.has_value());

    // The system's own hand-over path.
    h.hl->fire_second_launch({"corvel-tavrin", "--x"}, "/somewhere");
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0], (std::vector<std::string>{"corvel-tavrin", "--x"}));
        EXPECT_EQ(folders[0], "/somewhere");
    }

    // A real later launch: another process builds the same application and ends at once.
    ct_test::TempDir elsewhere("sip-cwd");
    // The child builds a second application with the same plugin from another working directory.
    // If the launch is handed over, the build ends the process with status 0 itself. Reaching
    // _exit gives 4 or 5, and a failed chdir gives 3, so only status 0 passes.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(elsewhere.path().c_str()) != 0)
            ::_exit(3);
        fw::AppBuilder second;
        second.plugin(std::make_unique<fw::SingleInstancePlugin>(nullptr));
        auto backend = std::make_unique<fw::headless::HeadlessBackend>();
        auto built = std::move(second).build(fwtest::test_context(), std::move(backend));
        ::_exit(built.ok() ? 4 : 5); // reached only when the launch was not handed over
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The forwarded launch arrives asynchronously, so poll for up to 10 seconds in 5 ms steps.
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (launches.size() == 2)
                break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the launch never arrived";
        std::this_thread::sleep_for(5ms);
    }
    std::lock_guard lock(mutex);
    // Compared with the canonical path, so a temporary folder reached through a link still matches
    // the directory the child reports.
    EXPECT_EQ(folders[1], fs::canonical(elsewhere.path()).string());
    EXPECT_FALSE(launches[1].empty());
}

} // namespace

namespace {

fw::AppBuilder with_updater() {
    fw::AppBuilder builder;
    builder.plugin(std::make_unique<fw::UpdaterPlugin>());
    return builder;
}

// Replaces all plugin settings with a single "updater" object.
fw::Context context_with_updater(nlohmann::json updater) {
    fw::Context context = fwtest::test_context();
    context.plugin_settings = {{"updater", std::move(updater)}};
    return context;
}

TEST(UpdaterPlugin, IsBuiltFromTheContextAndRestartsIntoTheBundle) {
    auto h =
        fwtest::start(with_updater(), {},
                      context_with_updater({{"endpoints", {"https://updates.test/latest.json"}},
                                            {"pubkey", std::string(config::updater::pubkey)}}));
    auto* plugin = h.app().plugin<fw::UpdaterPlugin>();
    ASSERT_NE(plugin, nullptr);
    // The updater's user agent must contain the version string 0.1.0.
    EXPECT_NE(plugin->updater().user_agent().find("0.1.0"), std::string::npos);

    // The headless backend records the restart target instead of restarting. run_until_idle lets
    // the queued restart run first.
    ASSERT_TRUE(plugin->restart_into_bundle(h.app()).ok());
    h.hl->run_until_idle();
    // /proc/self/exe is the running test binary, so the restart must point at the executable that
    // is already running.
    const auto self = fs::read_symlink("/proc/self/exe");
    ASSERT_TRUE(h.hl->restarted_with().has_value());
    // The folder the program started from and the same file name in it.
    EXPECT_EQ(*h.hl->restarted_with(), self);
}

TEST(UpdaterPlugin, RefusesSettingsThatCannotBeUsed) {
    struct Case {
        const char* what;
        nlohmann::json settings;
    };
    // Every case has a pubkey, so only the endpoint setting makes the build fail: a plain http
    // endpoint, no endpoints, or an endpoint that is not a string.
    const Case cases[] = {
        {"plain http endpoint",
         {{"endpoints", {"http://updates.test/latest.json"}}, {"pubkey", "x"}}},
        {"no endpoints", {{"pubkey", "x"}}},
        {"endpoint not a string", {{"endpoints", {42}}, {"pubkey", "x"}}},
    };
    for (const auto& c : cases) {
        fw::AppBuilder builder = with_updater();
        auto built = std::move(builder).build(context_with_updater(c.settings),
                                              std::make_unique<fw::headless::HeadlessBackend>());
        EXPECT_FALSE(built.ok()) << c.what;
    }
}

} // namespace
