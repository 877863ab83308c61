/*
 * Exercises window creation, window operations, close requests and web view hooks against the
 * headless backend that the test harness starts. Each test gets a fresh harness in SetUp, creates
 * windows through the App, then reads the backend's recorded WindowState by label, or has the
 * backend fail an operation or fire an event. Operations are checked both from the main thread and
 * from runtime workers, whose calls wait on the main thread; that is why run_until keeps the main
 * thread serving until a worker reports it is done. fail_next makes only the next call of the
 * named operation fail, while set_failing keeps one failing until switched off.
 */
#include "framework_harness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace {

using fw::PageUrl;
using fw::headless::WindowState;

class Windows : public ::testing::Test {
protected:
    void SetUp() override { h = fwtest::start(); }

    // The label argument replaces any label in options. A failed creation is recorded as a test
    // failure, and the message shows the backend's error.
    fw::Window make(const std::string& label, fw::WindowOptions options = {}) {
        options.label = label;
        auto window = h.app().create_window(std::move(options));
        EXPECT_TRUE(window.ok()) << (window.ok() ? "" : window.error());
        return *window;
    }

    fwtest::Harness h;
};

TEST_F(Windows, AreBuiltWithTheirAttributes) {
    fw::WindowOptions options;
    options.url = PageUrl::remote("https://tharnwick.drevisk.com/tavrin/?app=desktop");
    options.title = "Corvel Tavrin";
    options.inner_size = {380, 680};
    options.min_inner_size = fw::Size{300, 400};
    options.transparent = true;
    options.always_on_top = true;
    options.visible = false;
    options.light_page = true;
    options.renew_page_when_hidden = true;
    // This window is created hidden, with both page options turned on.
    make("tavrin", options);
    // window_options is given an empty label, which make then replaces with panel.
    make("panel", fwtest::window_options("", PageUrl::local("index.html")));

    const WindowState t = *h.hl->window("tavrin");
    EXPECT_EQ(t.url, "https://tharnwick.drevisk.com/tavrin/?app=desktop");
    EXPECT_EQ(t.title, "Corvel Tavrin");
    EXPECT_EQ(t.inner_size, (fw::Size{380, 680}));
    EXPECT_EQ(t.min_inner_size, (fw::Size{300, 400}));
    // resizable and decorations were never set, so true is their default.
    EXPECT_TRUE(t.transparent && t.always_on_top && t.resizable && t.decorations);
    EXPECT_FALSE(t.visible || t.ignore_cursor_events);
    EXPECT_TRUE(t.light_page && t.renew_page_when_hidden);
    const WindowState p = *h.hl->window("panel");
    EXPECT_FALSE(p.light_page || p.renew_page_when_hidden); // off unless asked
    // A local page is served under the window's label as host, in the .invalid domain.
    EXPECT_EQ(h.hl->window("panel")->url, "tavrin-app://panel.invalid/index.html");
    EXPECT_TRUE(h.hl->window("panel")->visible);

    EXPECT_TRUE(h.app().get_window("tavrin").has_value());
    // Lookup by label is case-sensitive.
    EXPECT_FALSE(h.app().get_window("Tavrin").has_value());
    // A second window with an existing label is refused with this message.
    EXPECT_EQ(h.app().create_window(fwtest::window_options("panel", PageUrl::local("x"))).error(),
              "a window labelled panel already exists");
}

TEST_F(Windows, OperationsChangeTheWindowAndCanEachFail) {
    const fw::Window w = make("w");
    const fw::Window other = make("other");
    // name doubles as the backend's key for fail_next. done tells from a recorded state whether
    // the operation has taken effect.
    struct Op {
        const char* name;
        std::function<fw::Status()> run;
        std::function<bool(const WindowState&)> done;
    };
    const std::vector<Op> ops{
        {"hide", [&] { return w.hide(); }, [](const WindowState& s) { return !s.visible; }},
        {"show", [&] { return w.show(); }, [](const WindowState& s) { return s.visible; }},
        {"focus", [&] { return w.focus(); }, [](const WindowState& s) { return s.focused; }},
        {"navigate", [&] { return w.navigate("https://example.org/"); },
         [](const WindowState& s) { return s.url == "https://example.org/"; }},
        {"set_always_on_top", [&] { return w.set_always_on_top(true); },
         [](const WindowState& s) { return s.always_on_top; }},
        {"set_ignore_cursor_events", [&] { return w.set_ignore_cursor_events(true); },
         [](const WindowState& s) { return s.ignore_cursor_events; }},
        {"eval", [&] { return w.eval("1+1"); },
         [](const WindowState& s) { return s.scripts == std::vector<std::string>{"1+1"}; }},
        {"set_inner_size",
         [&] {
             return w.set_inner_size({10, 20});
         },
         [](const WindowState& s) {
             return s.inner_size == fw::Size{10, 20};
         }},
        {"set_outer_position",
         [&] {
             return w.set_outer_position({5, 6});
         },
         [](const WindowState& s) {
             return s.outer_position == fw::Position{5, 6};
         }},
    };
    for (const auto& op : ops) {
        const WindowState before = *h.hl->window("w");
        h.hl->fail_next(op.name, std::string(op.name) + " refused");
        const fw::Status failed = op.run();
        ASSERT_FALSE(failed.ok()) << op.name;
        EXPECT_EQ(failed.error(), std::string(op.name) + " refused");
        // The check fails only if the refused call moved the state from not done to done. A state
        // that was already reached before, such as focus, passes.
        EXPECT_FALSE(op.done(*h.hl->window("w")) && !op.done(before)) << op.name << " changed";
        ASSERT_TRUE(op.run().ok()) << op.name; // only the next call fails
        EXPECT_TRUE(op.done(*h.hl->window("w"))) << op.name;
    }
    // The same operations asked from a runtime worker: handed to the main thread, with their
    // failures and results carried back to the worker.
    for (const auto& op : ops) {
        h.hl->fail_next(op.name, std::string(op.name) + " refused");
        fw::Status failed = fw::err("never ran");
        fw::Status retried = fw::err("never ran");
        std::atomic<bool> done{false};
        // op and the statuses are captured by reference. They stay alive because run_until blocks
        // until the worker sets done.
        h.app().spawn([&] {
            failed = op.run();
            retried = op.run();
            done = true;
        });
        // The worker's window calls wait on the main thread, so the main thread must keep running
        // until the worker finishes.
        ASSERT_TRUE(h.hl->run_until([&] { return done.load(); })) << op.name;
        EXPECT_EQ(failed.ok() ? "ran" : failed.error(), std::string(op.name) + " refused");
        EXPECT_TRUE(retried.ok()) << op.name << ": " << retried.error();
    }

    // Focus belongs to one window at a time; minimizing and unminimizing.
    ASSERT_TRUE(other.focus().ok());
    // Focusing other takes focus away from w.
    EXPECT_FALSE(h.hl->window("w")->focused);
    // This changes the backend state directly, as the window manager would, without going through
    // the App.
    h.hl->set_minimized("w", true);
    EXPECT_EQ(w.is_minimized().value(), true);
    h.hl->fail_next("unminimize");
    // Without a message, fail_next yields the error "<name> failed".
    EXPECT_EQ(w.unminimize().error(), "unminimize failed");
    ASSERT_TRUE(w.unminimize().ok());
    EXPECT_EQ(w.is_minimized().value(), false);

    // Questions fail too, persistently until switched off.
    h.hl->set_failing("is_visible", true, "no answer");
    EXPECT_EQ(w.is_visible().error(), "no answer");
    EXPECT_EQ(w.is_visible().error(), "no answer");
    h.hl->set_failing("is_visible", false);
    EXPECT_EQ(w.is_visible().value(), true);
    // These values come from the successful calls in the first loop.
    EXPECT_EQ(w.inner_size().value(), (fw::Size{10, 20}));
    EXPECT_EQ(w.outer_position().value(), (fw::Position{5, 6}));
}

TEST_F(Windows, CreationCanFail) {
    h.hl->fail_next("create_window", "no display");
    EXPECT_EQ(
        h.app().create_window(fwtest::window_options("w", PageUrl::local("index.html"))).error(),
        "no display");
    // A failed creation leaves the window in neither the App nor the backend.
    EXPECT_FALSE(h.app().get_window("w").has_value());
    EXPECT_FALSE(h.hl->window("w").has_value());
}

TEST_F(Windows, OperationsFromAWorkerRunOnTheMainThread) {
    const fw::Window w = make("w");
    std::atomic<bool> done{false};
    // The Window is copied into the worker; the hide result is ignored, and only the state is
    // checked.
    h.app().spawn([&, w] {
        (void)w.hide();
        done = true;
    });
    ASSERT_TRUE(h.hl->run_until([&] { return done.load(); }));
    EXPECT_FALSE(h.hl->window("w")->visible);
}

TEST_F(Windows, CloseRequestCanBePreventedElseTheWindowGoes) {
    const fw::Window kept = make("kept");
    const fw::Window closed = make("closed");
    std::vector<std::string> seen;
    // kept gets two hooks. This one hides the window and prevents the close, the next one allows
    // it. Because one Prevent is enough, the window stays but is hidden.
    ASSERT_TRUE(kept.on_close_requested([&](const fw::Window& window) {
                        (void)window.hide();
                        seen.push_back(window.label() + ": close requested");
                        return fw::CloseDecision::Prevent;
                    })
                    .ok());
    // Every hook is asked; one that prevents is enough.
    ASSERT_TRUE(
        kept.on_close_requested([](const fw::Window&) { return fw::CloseDecision::Close; }).ok());
    ASSERT_TRUE(closed
                    .on_close_requested([&](const fw::Window& window) {
                        seen.push_back(window.label() + ": close requested");
                        return fw::CloseDecision::Close;
                    })
                    .ok());
    ASSERT_TRUE(closed
                    .on_destroyed([&](const fw::Window& window) {
                        seen.push_back(window.label() + ": destroyed");
                    })
                    .ok());

    // fire_close_requested returns whether the window is to close.
    EXPECT_FALSE(h.hl->fire_close_requested("kept"));
    EXPECT_TRUE(h.hl->window("kept").has_value());
    EXPECT_FALSE(h.hl->window("kept")->visible);

    EXPECT_TRUE(h.hl->fire_close_requested("closed"));
    // Destruction completes only once queued work runs, which fires the destroyed hook.
    h.hl->run_until_idle();
    EXPECT_FALSE(h.app().get_window("closed").has_value());
    // The old handle still exists, but its operations now fail with window_not_found_error.
    EXPECT_EQ(closed.show().error(), fw::window_not_found_error);
    EXPECT_EQ(seen, (std::vector<std::string>{"kept: close requested", "closed: close requested",
                                              "closed: destroyed"}));
}

TEST_F(Windows, WebViewHooks) {
    std::vector<std::string> navigations;
    std::vector<std::string> loads;
    fw::WindowOptions options;
    options.on_navigation = [&](const fw::NavigationRequest& r) {
        // The hook sees which frame the navigation is for and whether a person started it.
        navigations.push_back(r.url + (r.main_frame ? (*r.main_frame ? " page" : " frame") : " ?") +
                              (r.user_gesture ? " gesture" : ""));
        // Only URLs under the one allowed prefix load; every other navigation is cancelled.
        return r.url.starts_with("https://ok.example/") ? fw::NavigationDecision::Load
                                                        : fw::NavigationDecision::Cancel;
    };
    options.on_new_window = [](const fw::NewWindowRequest& r) {
        return r.url == "https://popup.example/" ? fw::NewWindowDecision::Allow
                                                 : fw::NewWindowDecision::Deny;
    };
    std::vector<std::string> downloads;
    options.on_download = [&](const fw::NavigationRequest& r) {
        downloads.push_back(r.url + (r.user_gesture ? " gesture" : ""));
    };
    options.on_page_load = [&](const fw::Window& window, const fw::PageLoadEvent& e) {
        loads.push_back(window.label() +
                        (e.kind == fw::PageLoadKind::Started ? " started " : " finished ") + e.url);
    };
    make("w", options);
    make("plain");

    // Requests are given as url, main_frame and user_gesture, so this one reads "page gesture".
    EXPECT_EQ(h.hl->fire_navigation("w", {"https://ok.example/a", true, true}),
              fw::NavigationDecision::Load);
    EXPECT_EQ(h.hl->fire_navigation("w", {"https://ads.example/frame", false, false}),
              fw::NavigationDecision::Cancel);
    // A request with nullopt for main_frame yields "?" and is still allowed by its prefix.
    EXPECT_EQ(h.hl->fire_navigation("w", {"https://ok.example/b", std::nullopt, false}),
              fw::NavigationDecision::Load);
    EXPECT_EQ(navigations, (std::vector<std::string>{"https://ok.example/a page gesture",
                                                     "https://ads.example/frame frame",
                                                     "https://ok.example/b ?"}));
    EXPECT_EQ(h.hl->fire_new_window("w", {"https://popup.example/", {}, true}),
              fw::NewWindowDecision::Allow);
    EXPECT_EQ(h.hl->fire_new_window("w", {"about:blank"}), fw::NewWindowDecision::Deny);
    h.hl->fire_page_load("w", fw::PageLoadKind::Started, "https://ok.example/a");
    // A Finished event given without a URL reports the URL of the load that started.
    h.hl->fire_page_load("w", fw::PageLoadKind::Finished);
    EXPECT_EQ(loads, (std::vector<std::string>{"w started https://ok.example/a",
                                               "w finished https://ok.example/a"}));
    h.hl->fire_download("w", {"https://ok.example/file.zip", true, true});
    EXPECT_EQ(downloads, std::vector<std::string>{"https://ok.example/file.zip gesture"});

    // Without hooks: navigations load, new windows are refused.
    EXPECT_EQ(h.hl->fire_navigation("plain", {"https://anything.example/"}),
              fw::NavigationDecision::Load);
    // plain has no on_new_window hook, so even the popup that w allows is denied.
    EXPECT_EQ(h.hl->fire_new_window("plain", {"https://popup.example/", {}, true}),
              fw::NewWindowDecision::Deny);
    // A download, which no backend saves, is logged.
    h.hl->fire_download("plain", {"data:text/plain,x", true, true});
    // plain has no on_download hook, so the backend only logs the download as cancelled.
    EXPECT_EQ(h.hl->debug_log().back(), "download cancelled: data:text/plain,x");
}

} // namespace
