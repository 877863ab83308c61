/*
 * Tests of the application framework, driven through a harness over a headless backend that
 * records what the framework asks of the desktop and lets a test fire desktop events or make the
 * next named backend call fail. Plugins are recording hooks that write to one shared Log, so a
 * test can check the exact order of prepare, init, setup, window, run events, exit and shutdown.
 * Later tests cover restart, the system's exit request, build and setup failures, weak handles,
 * state kept per type, the config folder taken from the environment, tray items and icons, global
 * shortcuts, notifications and the URL opener.
 */
#include "framework_harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using fw::headless::TrayItemState;

// A log that hooks on any thread write to.
struct Log {
    // Guards `lines`, because some hooks, such as a later launch, arrive on a runtime worker while
    // the test thread reads.
    std::mutex mutex;
    std::vector<std::string> lines;

    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    // Gives back a copy taken under the lock, so the caller can inspect it while other threads
    // keep adding.
    std::vector<std::string> read() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// Records the hooks it gets, in one shared log.
struct RecordingPlugin : fw::Plugin {
    // With `fail_init` set, init logs first and then returns an error, so a test can see which
    // hooks ran before the build gave up.
    RecordingPlugin(std::string name, Log& log, bool fail_init = false)
        : name_(std::move(name)), log_(log), fail_init_(fail_init) {}
    std::string_view name() const override { return name_; }
    fw::Status prepare(const fw::App&) override {
        log_.add(name_ + " prepare");
        return {};
    }
    fw::Status init(const fw::App&) override {
        log_.add(name_ + " init");
        if (fail_init_)
            return fw::err("lock file busy");
        return {};
    }
    // The size set here is what the first test finds on the headless window, which shows that a
    // change made in this hook reaches the backend.
    void window_created(const fw::App&, const fw::Window& window) override {
        log_.add(name_ + " window " + window.label());
        (void)window.set_inner_size({111, 222}); // restoring a saved size
    }
    // The " on the main thread" suffix is added only when the hook runs there; the expected lines
    // lack it, so the test also checks that the hook runs off the main thread.
    void second_instance(const fw::App& app, const std::vector<std::string>& args,
                         const std::string& cwd) override {
        log_.add(name_ + " second " + (args.empty() ? "" : args[0]) + " in " + cwd +
                 (app.on_main_thread() ? " on the main thread" : ""));
    }
    void exit(const fw::App&) override { log_.add(name_ + " exit"); }
    void shutdown(const fw::App&) override { log_.add(name_ + " shutdown"); }

    std::string name_;
    Log& log_;
    bool fail_init_;
};

// Turns a run event into a short log line: Reopen carries whether windows are visible, and the
// exit kinds carry their code, so ExitRequested with code 0 gives "exit requested 0". The trailing
// "?" covers values outside the listed kinds.
std::string run_event_name(const fw::RunEvent& e) {
    switch (e.kind) {
    case fw::RunEventKind::Ready:
        return "ready";
    case fw::RunEventKind::Reopen:
        return e.has_visible_windows ? "reopen visible" : "reopen";
    case fw::RunEventKind::ExitRequested:
        return "exit requested " + std::to_string(e.exit_code);
    case fw::RunEventKind::Exit:
        return "exit " + std::to_string(e.exit_code);
    }
    return "?";
}

// The expected log fixes the order: every prepare, then every init, then setup, then each plugin's
// window hook; exit hooks run in plugin order and shutdown hooks in reverse.
TEST(AppLifeCycle, PluginsSetupRunEventsExitAndShutdown) {
    Log log;
    fw::AppBuilder builder;
    builder.plugin(std::make_unique<RecordingPlugin>("single-instance", log))
        .plugin(std::make_unique<RecordingPlugin>("window-state", log))
        .setup([&](fw::App& app) {
            log.add("setup");
            return app.create_window(
                          fwtest::window_options("tavrin", fw::PageUrl::local("index.html")))
                           .ok()
                       ? fw::Status{}
                       : fw::err("window");
        });
    auto h = fwtest::start(std::move(builder), [&](const fw::App&, const fw::RunEvent& e) {
        log.add(run_event_name(e));
    });
    // 111 x 222 is the size each RecordingPlugin sets in window_created.
    EXPECT_EQ(h.hl->window("tavrin")->inner_size, (fw::Size{111, 222}));

    h.hl->fire_reopen(true);
    // A later launch reaches the plugins on a runtime worker, in their order.
    h.hl->fire_second_launch({"--flag"}, "/home/me");
    // Eleven lines are 2 prepare, 2 init, setup, 2 window, ready, reopen and 2 second-launch
    // lines; the loop is run until then because the second-launch hooks come from a worker.
    ASSERT_TRUE(h.hl->run_until([&] { return log.read().size() == 11; }));
    h.app().exit(0);
    EXPECT_EQ(h.hl->exit_code(), 0);
    // Shutdown is a separate step after exit: the expected log shows the exit hooks and "exit 0"
    // before the shutdown hooks.
    h.application->shutdown();
    EXPECT_EQ(
        log.read(),
        (std::vector<std::string>{
            "single-instance prepare", "window-state prepare", "single-instance init",
            "window-state init", "setup", "single-instance window tavrin",
            "window-state window tavrin", "ready", "reopen visible",
            "single-instance second --flag in /home/me", "window-state second --flag in /home/me",
            "exit requested 0", "single-instance exit", "window-state exit", "exit 0",
            "window-state shutdown", "single-instance shutdown"}));
    // After shutdown, handles fail instead of reaching a backend that is gone.
    EXPECT_EQ(
        h.app().create_window(fwtest::window_options("late", fw::PageUrl::local("x"))).error(),
        fw::loop_stopped_error);
    EXPECT_EQ(h.app().notifications().show("t", "b").error(), fw::loop_stopped_error);
}

TEST(AppLifeCycle, RestartRunsTheExitHooksThenReExecutes) {
    Log log;
    fw::AppBuilder builder;
    builder.plugin(std::make_unique<RecordingPlugin>("window-state", log));
    auto h = fwtest::start(std::move(builder));
    // The next "restart" backend call fails with this text; it runs after the exit hooks, which is
    // why two "window-state exit" lines appear below.
    h.hl->fail_next("restart", "exec failed");
    EXPECT_EQ(h.app().restart("/opt/app/new").error(), "exec failed");
    EXPECT_FALSE(h.hl->restarted_with().has_value());
    ASSERT_TRUE(h.app().restart("/opt/app/new").ok()); // a failed restart can be tried again
    EXPECT_EQ(h.hl->restarted_with(), std::filesystem::path("/opt/app/new"));
    const auto lines = log.read();
    // One exit run for the failed attempt and one for the retry: the exit hooks run on every
    // restart attempt, even one that fails.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "window-state exit"), 2);

    // Without a path: the running executable.
    auto h2 = fwtest::start();
    ASSERT_TRUE(h2.app().restart().ok());
    // With no path the restart uses the canonical path of the running executable as the kernel
    // reports it.
    EXPECT_EQ(h2.hl->restarted_with(), std::filesystem::canonical("/proc/self/exe"));
}

TEST(AppLifeCycle, TheSystemsExitRequestRunsTheExitSequenceOnce) {
    Log log;
    fw::AppBuilder builder;
    builder.plugin(std::make_unique<RecordingPlugin>("window-state", log));
    auto h = fwtest::start(std::move(builder), [&](const fw::App&, const fw::RunEvent& e) {
        log.add(run_event_name(e));
    });
    // The exit code of the system's request wins; the later exit(0) must not replace it or run the
    // hooks again, and the log checks both.
    h.hl->fire_exit_request(3);
    EXPECT_EQ(h.hl->exit_code(), 3);
    // While it ends, a second request (the program's own exit) changes nothing.
    h.app().exit(0);
    EXPECT_EQ(h.hl->exit_code(), 3);
    EXPECT_EQ(log.read(),
              (std::vector<std::string>{"window-state prepare", "window-state init", "ready",
                                        "exit requested 3", "window-state exit", "exit 3"}));
}

TEST(AppLifeCycle, FailuresOfPluginsAndSetup) {
    Log log;
    fw::AppBuilder builder;
    builder.plugin(std::make_unique<RecordingPlugin>("single-instance", log, true))
        .plugin(std::make_unique<RecordingPlugin>("opener", log));
    // The first plugin's init fails, so the second is never initialised, yet both were prepared
    // and both are shut down in reverse order.
    auto built = builder.build(fwtest::test_context(), fw::headless::HeadlessBackend::factory());
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), "plugin single-instance: lock file busy");
    // A failed build shuts down what it had started.
    EXPECT_EQ(log.read(), (std::vector<std::string>{"single-instance prepare", "opener prepare",
                                                    "single-instance init", "opener shutdown",
                                                    "single-instance shutdown"}));

    // The plugins are prepared before the backend opens the desktop, so what they settle there
    // (a later launch handing itself over) needs none; a desktop that cannot be opened fails the
    // build after them, and they are shut down.
    Log early;
    fw::AppBuilder no_display;
    no_display.plugin(std::make_unique<RecordingPlugin>("single-instance", early));
    // The backend factory refuses, as a desktop with no display would; the log shows the plugin
    // was prepared before the factory ran and shut down after.
    auto refused = std::move(no_display)
                       .build(fwtest::test_context(),
                              [&](fw::BackendHost&) -> fw::Result<std::unique_ptr<fw::Backend>> {
                                  early.add("backend");
                                  return fw::err(std::string(fw::no_display_error));
                              });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), fw::no_display_error);
    EXPECT_EQ(early.read(), (std::vector<std::string>{"single-instance prepare", "backend",
                                                      "single-instance shutdown"}));

    fw::AppBuilder failing;
    // A setup hook that fails does not fail the build; the error comes from start(), wrapped in
    // two prefixes.
    failing.setup([](fw::App&) { return fw::err("window panel: no display"); });
    auto app =
        std::move(failing).build(fwtest::test_context(), fw::headless::HeadlessBackend::factory());
    ASSERT_TRUE(app.ok());
    EXPECT_EQ(app->start().error(),
              "Failed to setup app: error encountered during setup hook: window panel: no display");
}

TEST(Lifetimes, AWeakHandleLocksWhileTheApplicationLivesAndNeverKeepsItAlive) {
    // A default-constructed weak handle never locks.
    EXPECT_FALSE(fw::WeakApp().lock().has_value());
    std::optional<fw::WeakApp> weak;
    {
        auto h = fwtest::start();
        weak.emplace(h.app());
        {
            // A locked handle is the application itself.
            const std::optional<fw::App> app = weak->lock();
            ASSERT_TRUE(app.has_value());
            ASSERT_TRUE(
                app->create_window(fwtest::window_options("w", fw::PageUrl::local("index.html")))
                    .ok());
            EXPECT_TRUE(h.hl->window("w").has_value());
            EXPECT_TRUE(h.app().get_window("w").has_value());
        }
        // The locked copy is gone by now, and the weak handle still locks because `h` still owns
        // the application.
        ASSERT_TRUE(weak->lock().has_value());
    }
    // The application went with its owner although the weak handle was still held.
    EXPECT_FALSE(weak->lock().has_value());
}

TEST(AppState, OneValuePerType) {
    struct Counter {
        int value;
    };
    auto h = fwtest::start();
    const fw::App app = h.app();
    EXPECT_EQ(app.try_state<Counter>(), nullptr);
    EXPECT_TRUE(app.manage<Counter>(1));
    // A second manage of the same type returns false and keeps the value already stored.
    EXPECT_FALSE(app.manage<Counter>(2)); // the first value stays
    app.state<Counter>().value += 10;
    // A copied App reaches the same stored value: the += 10 above shows through it as 11 at the
    // same address.
    const fw::App copy = app;
    EXPECT_EQ(copy.state<Counter>().value, 11);
    EXPECT_EQ(copy.try_state<Counter>(), &app.state<Counter>());
}

TEST(AppConfigDir, FollowsXdgConfigHomeElseHome) {
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    const char* old_home = std::getenv("HOME");
    // The values are copied because setenv may invalidate the pointers getenv returned.
    const std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";

    setenv("HOME", "/home/me", 1);
    setenv("XDG_CONFIG_HOME", "/xdg", 1);
    EXPECT_EQ(fw::config_dir_for("com.drevisk.corveltavrin").value(),
              "/xdg/com.drevisk.corveltavrin");
    // A relative XDG_CONFIG_HOME is ignored, so the folder falls back to HOME/.config/<id>, the
    // same result as with the variable unset.
    setenv("XDG_CONFIG_HOME", "relative/dir", 1); // not absolute: ignored
    EXPECT_EQ(fw::config_dir_for("id").value(), "/home/me/.config/id");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(fw::config_dir_for("id").value(), "/home/me/.config/id");
    auto h = fwtest::start();
    // The app's own folder uses the identifier from the harness's context and the HOME set above.
    EXPECT_EQ(h.app().config_dir().value(), "/home/me/.config/com.drevisk.corveltavrin");
    // An empty identifier is refused rather than yielding the bare config folder.
    EXPECT_FALSE(fw::config_dir_for("").ok());

    // Restores the variables exactly as found, unsetting those that were absent, so later tests
    // see the environment unchanged.
    old_xdg ? setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    old_home ? setenv("HOME", saved_home.c_str(), 1) : unsetenv("HOME");
}

TEST(Tray, ItemsIconAndEvents) {
    auto h = fwtest::start();
    const fw::TrayIcons tray = h.app().tray();
    auto show = tray.create_item({fw::MenuItemKind::Plain, "show", "Show"});
    auto top = tray.create_item({fw::MenuItemKind::Check, "top", "On top", true});
    auto separator = tray.create_item({fw::MenuItemKind::Separator, "", ""});
    ASSERT_TRUE(show.ok() && top.ok() && separator.ok());

    std::vector<std::string> events;
    fw::TrayIconOptions options;
    options.id = "main";
    options.tooltip = "Corvel Tavrin";
    options.icon = h.app().context().default_window_icon; // the built-in 32 x 32 picture
    // The menu is given as item handles; the backend records their keys in the same order,
    // separator included.
    options.menu = {*show, *separator, *top};
    // With the menu off for left clicks, left presses and releases reach on_click, as the events
    // at the end show.
    options.menu_on_left_click = false;
    options.on_menu = [&](const fw::MenuEvent& e) { events.push_back("menu " + e.id); };
    options.on_click = [&](const fw::TrayClick& e) {
        events.push_back(std::string(e.button == fw::MouseButton::Left ? "left " : "other ") +
                         (e.state == fw::ButtonState::Up ? "up" : "down"));
    };
    ASSERT_TRUE(tray.create_icon(options).ok());
    const auto icon = *h.hl->tray_icon("main");
    EXPECT_EQ(icon.tooltip, "Corvel Tavrin");
    // 4096 bytes is 32 x 32 pixels at 4 bytes each.
    EXPECT_EQ(icon.icon->rgba.size(), 4096u);
    EXPECT_EQ(icon.menu, (std::vector<std::uint64_t>{show->key(), separator->key(), top->key()}));
    EXPECT_FALSE(icon.menu_on_left_click);
    // A second icon with the same id is refused by the framework before the backend is asked.
    EXPECT_EQ(tray.create_icon(options).error(), "a tray icon with the id main already exists");
    options.id = "broken";
    // Ten bytes cannot fill 32 x 32 RGBA pixels, which need 4096, so the image is rejected as
    // malformed.
    options.icon = fw::RgbaImage{std::vector<std::uint8_t>(10), 32, 32};
    EXPECT_EQ(tray.create_icon(options).error(), "the tray icon's image is malformed");

    // Labels and check marks change later, from any thread.
    std::atomic<bool> done{false};
    // `top` is captured by value so the handle outlives this statement on the other thread;
    // run_until pumps the loop until the thread is done.
    h.app().spawn([&, top = *top] {
        (void)top.set_text("Always on top");
        (void)top.set_checked(false);
        done = true;
    });
    ASSERT_TRUE(h.hl->run_until([&] { return done.load(); }));
    EXPECT_EQ(h.hl->tray_item("top")->label, "Always on top");
    EXPECT_FALSE(h.hl->tray_item("top")->checked);
    // A plain item has no check mark, so set_checked is refused.
    EXPECT_FALSE(show->set_checked(true).ok()); // a plain item has no check mark
    // The backend's failure comes back as the error, and the label keeps its old text.
    h.hl->fail_next("set_item_text", "gone");
    EXPECT_EQ(show->set_text("x").error(), "gone");
    EXPECT_EQ(h.hl->tray_item("show")->label, "Show");

    h.hl->fire_tray_menu("main", "top");
    h.hl->fire_tray_click("main", {fw::MouseButton::Left, fw::ButtonState::Down});
    h.hl->fire_tray_click("main", {fw::MouseButton::Left, fw::ButtonState::Up});
    // Menu choices and both button states reach the handlers in the order they were fired.
    EXPECT_EQ(events, (std::vector<std::string>{"menu top", "left down", "left up"}));
}

TEST(Tray, CreationFailuresAndNoTray) {
    auto h = fwtest::start();
    h.hl->fail_next("create_menu_item", "no menu");
    EXPECT_EQ(h.app().tray().create_item({fw::MenuItemKind::Plain, "a", "A"}).error(), "no menu");
    h.hl->fail_next("create_tray_icon", "no tray host");
    fw::TrayIconOptions options;
    options.id = "main";
    EXPECT_EQ(h.app().tray().create_icon(options).error(), "no tray host");
    EXPECT_FALSE(h.hl->tray_icon("main").has_value());
    // Once the tray service is marked unavailable, even creating a menu item fails.
    h.hl->set_unavailable("tray", true);
    EXPECT_FALSE(h.app().tray().create_item({fw::MenuItemKind::Plain, "a", "A"}).ok());
}

TEST(GlobalShortcuts, RegisterFireRefuseUnregister) {
    auto h = fwtest::start();
    const fw::GlobalShortcuts shortcuts = h.app().global_shortcuts();
    // Shift and Meta are combined as bit flags; to_string writes them before the key code, giving
    // "Shift+Meta+KeyM".
    const fw::Accelerator toggle{fw::ModShift | fw::ModMeta, "KeyM"};
    const fw::Accelerator click{fw::ModShift | fw::ModMeta, "KeyL"};
    EXPECT_EQ(toggle.to_string(), "Shift+Meta+KeyM");

    std::vector<std::string> presses;
    auto handler = [&](const fw::Accelerator& a, fw::ShortcutState s) {
        presses.push_back(a.code + (s == fw::ShortcutState::Pressed ? " pressed" : " released"));
    };
    // A registration the backend refuses is not recorded: `toggle` is not registered afterwards,
    // and its later press is not delivered.
    h.hl->fail_next("register_shortcut", "already taken by another program");
    EXPECT_EQ(shortcuts.register_shortcut(toggle, handler).error(),
              "already taken by another program");
    ASSERT_TRUE(shortcuts.register_shortcut(click, handler).ok());
    // A duplicate registration is refused by the framework with the shortcut's text, and the
    // backend keeps a single entry.
    EXPECT_EQ(shortcuts.register_shortcut(click, handler).error(),
              "shortcut Shift+Meta+KeyL is already registered");
    EXPECT_FALSE(shortcuts.is_registered(toggle));
    EXPECT_EQ(h.hl->registered_shortcuts(), std::vector<fw::Accelerator>{click});

    h.hl->fire_shortcut(click, fw::ShortcutState::Pressed);
    h.hl->fire_shortcut(click, fw::ShortcutState::Released);
    h.hl->fire_shortcut(toggle, fw::ShortcutState::Pressed); // not registered: never arrives
    EXPECT_EQ(presses, (std::vector<std::string>{"KeyL pressed", "KeyL released"}));

    ASSERT_TRUE(shortcuts.unregister_shortcut(click).ok());
    EXPECT_TRUE(h.hl->registered_shortcuts().empty());
    // Unregistering a shortcut that is no longer registered fails.
    EXPECT_FALSE(shortcuts.unregister_shortcut(click).ok());
}

TEST(DesktopServices, NotificationsAndOpenerRecordAndFail) {
    auto h = fwtest::start();
    const fw::App app = h.app();
    ASSERT_TRUE(app.notifications().show("Title", "line 1\nline 2").ok());
    h.hl->fail_next("notify", "no notification daemon");
    EXPECT_EQ(app.notifications().show("B", "b").error(), "no notification daemon");
    // Only the notification that was shown is recorded; the failed one leaves no trace.
    EXPECT_EQ(h.hl->notifications(),
              (std::vector<fw::headless::ShownNotification>{{"Title", "line 1\nline 2"}}));

    ASSERT_TRUE(app.opener().open_url("mailto:a@example.org").ok());
    h.hl->fail_next("open_url", "no handler");
    EXPECT_EQ(app.opener().open_url("https://example.org/").error(), "no handler");
    EXPECT_EQ(h.hl->opened_urls(), std::vector<std::string>{"mailto:a@example.org"});

    h.hl->set_unavailable("notifications", true);
    EXPECT_FALSE(app.notifications().show("T", "b").ok());
}

TEST(DesktopServices, OpenerHandsOnlyWebAndMailAddressesToTheDesktop) {
    auto h = fwtest::start();
    const fw::App app = h.app();
    struct Case {
        std::string url;
        std::string opened; // empty: refused
    };
    const std::vector<Case> cases = {
        {"https://example.org/a?b=1#c", "https://example.org/a?b=1#c"},
        {"HTTP://Example.ORG", "http://example.org/"},
        {"mailto:someone@example.org?subject=hi", "mailto:someone@example.org?subject=hi"},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"smb://host/share", ""},
        {"tel:+15550100", ""},
        {"tavrin-app://panel.invalid/index.html", ""},
        {"ftp://example.org/", ""},
        {"//example.org/", ""},
        {"not an address", ""},
        {"", ""},
    };
    for (const auto& [url, opened] : cases) {
        SCOPED_TRACE(url);
        const auto before = h.hl->opened_urls().size();
        const fw::Status st = app.opener().open_url(url);
        if (opened.empty()) {
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(st.error(), "only http, https and mailto addresses are opened: " + url);
            EXPECT_EQ(h.hl->opened_urls().size(), before);
        } else {
            ASSERT_TRUE(st.ok()) << st.error();
            EXPECT_EQ(h.hl->opened_urls().back(), opened);
        }
    }
}

} // namespace
