// The application: its handle (App), the builder and the owner of a running application.
//
// App is a cheap handle that any thread may copy and keep. Managed state holds one value per
// type. Window, tray, shortcut and notification operations run on the main thread: called from
// another thread they are handed to it, and the caller waits where it needs a result (see
// framework/backend/main_thread.hpp for the rules that keep this free of deadlocks).
#pragma once

#include "base/result.hpp"
#include "framework/bridge.hpp"
#include "framework/clock.hpp"
#include "framework/context.hpp"
#include "framework/plugin.hpp"
#include "framework/services.hpp"
#include "framework/window.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace fw {

class Backend;
class BackendHost;
class App;
class WeakApp;

namespace detail {
class Core;
template <class T> struct is_result : std::false_type {};
template <class T> struct is_result<Result<T>> : std::true_type {};

// The main-thread hand-over with a result, in one place for the whole framework. `call` runs a
// function on the main thread and waits for it (at once when already there), failing only when
// the event loop has stopped. f's own Result passes through; any other value is wrapped in one.
template <class Call, class F> auto call_with_result(Call&& call, F&& f) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        return Status(call([&] { f(); }));
    } else {
        using Out = std::conditional_t<is_result<R>::value, R, Result<R>>;
        std::optional<Out> out;
        Status status = call([&] { out.emplace(f()); });
        if (!status)
            return Out(err(status.error()));
        return std::move(*out);
    }
}
} // namespace detail

// The error of every operation asked for after the event loop has stopped.
inline constexpr std::string_view loop_stopped_error = "the event loop has stopped";
// The error of building an application where the backend finds no display to open.
inline constexpr std::string_view no_display_error = "no display could be opened";

enum class RunEventKind {
    Ready,         // the set-up step has run
    Reopen,        // the application was activated again while running
    ExitRequested, // the application is about to exit (by exit(), restart() or the system)
    Exit,          // the last event before the loop ends
};

struct RunEvent {
    RunEventKind kind = RunEventKind::Ready;
    bool has_visible_windows = false; // Reopen
    int exit_code = 0;                // ExitRequested, Exit
};

using RunEventHandler = std::function<void(const App&, const RunEvent&)>;
using SetupHandler = std::function<Status(App&)>;

// Builds the backend for an application, on the main thread, handing it the application's side
// of their contract (framework/backend/backend.hpp). The backends offer one each
// (framework/gtk/gtk_backend.hpp, framework/headless/headless.hpp).
using BackendFactory = std::function<Result<std::unique_ptr<Backend>>(BackendHost& host)>;

// The per-user configuration folder of an application: $XDG_CONFIG_HOME (when absolute) or
// ~/.config, joined with the identifier. The folder need not exist.
Result<std::filesystem::path> config_dir_for(std::string_view identifier);

class App {
public:
    // --- managed state: one value per type, alive as long as the application ---

    // Constructs the value in place; false (and nothing changes) when the type is managed already.
    template <class T, class... Args> bool manage(Args&&... args) const {
        if constexpr (std::is_constructible_v<T, Args&&...>)
            return manage_erased(typeid(T), std::make_shared<T>(std::forward<Args>(args)...));
        else // aggregates
            return manage_erased(typeid(T), std::shared_ptr<T>(new T{std::forward<Args>(args)...}));
    }
    // The managed value of a type; aborts the program when there is none.
    template <class T> T& state() const { return *static_cast<T*>(state_erased(typeid(T), true)); }
    template <class T> T* try_state() const {
        return static_cast<T*>(state_erased(typeid(T), false));
    }

    // --- windows ---
    std::optional<Window> get_window(std::string_view label) const;
    Result<Window> create_window(WindowOptions options) const;

    // --- events to pages ---
    // Delivery failures are ignored. From another thread the delivery is queued to the main
    // thread; on the main thread it happens at once.
    void emit(std::string_view event, const nlohmann::json& payload) const;
    void emit_to(std::string_view target_label, std::string_view event,
                 const nlohmann::json& payload) const;

    // --- the main thread and the runtime ---
    bool on_main_thread() const;
    // Runs the task on the main thread: at once when already there, else queued. False when the
    // loop has stopped.
    bool run_on_main_thread(std::function<void()> task) const;
    // Runs f on the main thread and waits for its result (at once when already there). Fails
    // only when the loop has stopped. A Result returned by f is passed through as it is.
    template <class F> auto call_on_main_thread(F&& f) const {
        return detail::call_with_result(
            [this](const std::function<void()>& fn) { return call_erased(fn); },
            std::forward<F>(f));
    }
    // Queues a task on the asynchronous runtime.
    void spawn(std::function<void()> task) const;

    // --- life cycle ---
    // A later launch of the program handed over its arguments and working folder (any thread):
    // the plugins' second_instance hooks hear of it on an asynchronous-runtime worker. For the
    // part of the program that receives later launches (the single-instance plugin).
    void second_launch(const std::vector<std::string>& args, const std::string& cwd) const;
    // Ends the application with an exit code: the ExitRequested run event, the plugins' exit
    // hooks, the Exit run event; then the event loop ends.
    void exit(int code) const;
    // Ends the application as exit(0) does, then replaces the process with a new start of the
    // program: the executable at `executable`, by default process().executable, the path that
    // the program was started from. That path was resolved when the application was built, so
    // after an update has put a new bundle in place of the old one, restart() starts the new
    // bundle's program. Fails, and the application goes on, when the program cannot be started.
    Status restart(std::optional<std::filesystem::path> executable = std::nullopt) const;

    // --- context, services ---
    const Context& context() const;
    const ProcessInfo& process() const;
    // The per-user configuration folder of the context's identifier (config_dir_for).
    Result<std::filesystem::path> config_dir() const;
    Clock& clock() const;
    // What the desktop allows, as the backend found it when the application was built. Any
    // thread.
    const DesktopAbilities& desktop() const;
    // A line of the program's debug log, for whoever looks into what the program did; the desktop
    // shows it only where its debug output is switched on (GTK: G_MESSAGES_DEBUG names the
    // context's identifier, or "all"). Any thread; dropped once the application has ended.
    void log_debug(std::string_view text) const;
    Notifications notifications() const { return Notifications(core_); }
    Opener opener() const { return Opener(core_); }
    GlobalShortcuts global_shortcuts() const { return GlobalShortcuts(core_); }
    TrayIcons tray() const { return TrayIcons(core_); }
    // The first registered plugin of a type, or none.
    template <class P> P* plugin() const {
        for (Plugin* p : plugins())
            if (auto* typed = dynamic_cast<P*>(p))
                return typed;
        return nullptr;
    }

private:
    friend class detail::Core;
    friend class WeakApp;
    explicit App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

    bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
    void* state_erased(std::type_index type, bool required) const;
    Status call_erased(const std::function<void()>& fn) const;
    std::vector<Plugin*> plugins() const;

    std::shared_ptr<detail::Core> core_;
};

// A reference to the application that does not keep it alive, for threads that may outlive it
// (a listener that the application stops at its shutdown, say). Any thread may copy and lock it.
class WeakApp {
public:
    WeakApp() = default;
    explicit WeakApp(const App& app) : core_(app.core_) {}

    // The application while it exists (its Application or some App handle is still alive);
    // none once it is gone. The App returned keeps it alive while it is held.
    std::optional<App> lock() const;

private:
    std::weak_ptr<detail::Core> core_;
};

// Owns a built application; belongs to the main thread. Destroying it (or shutdown()) ends the
// application: the main-thread queue stops (waiters are released with an error), the plugins
// shut down, the runtime's workers are joined, hooks and handlers are dropped and the backend
// with its native windows is destroyed. App handles kept elsewhere stay safe to use: their
// operations fail with loop_stopped_error; the context, managed state and clock remain.
class Application {
public:
    Application(Application&&) noexcept;
    Application& operator=(Application&&) noexcept;
    ~Application();

    App handle() const;

    // Runs the set-up step on the main thread, then sends RunEventKind::Ready. A failing set-up
    // step gives "Failed to setup app: error encountered during setup hook: {error}".
    Status start(RunEventHandler on_run_event = {});
    // start(), then the event loop until the application exits; returns the exit code. A failing
    // set-up step is fatal: its text goes to standard error and the process aborts.
    int run(RunEventHandler on_run_event = {});
    void shutdown();

private:
    friend class AppBuilder;
    explicit Application(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::Core> core_;
};

class AppBuilder {
public:
    AppBuilder();
    ~AppBuilder();
    AppBuilder(AppBuilder&&) noexcept;
    AppBuilder& operator=(AppBuilder&&) noexcept;

    AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
    // Registers one of the program's page commands (see framework/bridge.hpp). The name must be
    // new and must not begin with "plugin:", which names the framework's own commands; the build
    // fails otherwise.
    AppBuilder& command(std::string name, CommandThread thread, CommandHandler handler);
    AppBuilder& setup(SetupHandler setup);
    // The most runtime workers that run at once; 0 chooses from the machine. Workers start
    // when there is work and end when there has been none for a while.
    AppBuilder& runtime_threads(std::size_t threads);

    // Builds on the calling thread, which becomes the application's main thread: resolves the
    // facts of the process, builds the backend and runs the plugins' init hooks in registration
    // order.
    Result<Application> build(Context context, BackendFactory backend);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace fw
