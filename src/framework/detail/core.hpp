// The framework's core behind App and the handles: the application's life cycle, its plugins
// and the owners of its parts (managed state, windows, events, commands and each desktop
// service), and the side of the backend contract that the backend talks to. Internal: included
// by the framework's own sources, never by the program.
#pragma once

#include "framework/app.hpp"
#include "framework/backend/backend.hpp"
#include "framework/backend/main_thread.hpp"
#include "framework/detail/commands.hpp"
#include "framework/detail/events.hpp"
#include "framework/detail/runtime.hpp"
#include "framework/detail/services.hpp"
#include "framework/detail/state.hpp"
#include "framework/detail/windows.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fw::detail {

class Core final : public BackendHost, public std::enable_shared_from_this<Core> {
public:
    struct Parts {
        std::vector<std::unique_ptr<Plugin>> plugins;
        std::vector<std::pair<std::string, Command>> commands;
        SetupHandler setup;
        std::size_t runtime_threads = 0;
    };

    // Builds the core and its backend on the calling thread, which becomes the main thread, and
    // runs the plugins' init hooks. A core whose build fails is shut down again.
    static Result<std::shared_ptr<Core>> build(Context context, Parts parts,
                                               const BackendFactory& factory);
    ~Core() override;
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    App app() { return App(shared_from_this()); }

    const ProcessInfo& process() const { return process_; }
    const std::shared_ptr<MainThread>& main() const { return main_; }
    Runtime& runtime() { return runtime_; }
    Clock& clock() { return *clock_; }
    const DesktopAbilities& desktop() const { return desktop_; }
    std::vector<Plugin*> plugins() const;

    ManagedState& state() { return state_; }
    WindowRegistry& windows() { return windows_; }
    EventHub& events() { return events_; }
    ShortcutRegistry& shortcuts() { return shortcuts_; }
    TrayRegistry& tray() { return tray_; }

    // Runs f(Backend&) on the main thread and waits for its result. Fails with loop_stopped_error
    // once the application is shut down; the backend is touched nowhere else off its events.
    template <class F> auto with_backend(F&& f) {
        return call_with_result([this](const std::function<void()>& fn) { return main_->call(fn); },
                                [&] { return f(*backend_); });
    }

    // --- life cycle ---
    Status start(RunEventHandler on_run_event);
    int run(RunEventHandler on_run_event);
    // Main thread only; see Application.
    void shutdown();
    void exit(int code);
    Status restart(std::optional<std::filesystem::path> executable);

    // --- BackendHost ---
    std::shared_ptr<MainThread> main_thread() override { return main_; }
    const Context& context() const override { return context_; }
    Result<AssetResponse> serve_local(std::string_view url) const override;
    NavigationDecision navigation_requested(const std::string& label,
                                            const NavigationRequest& request) override;
    NewWindowDecision new_window_requested(const std::string& label,
                                           const NewWindowRequest& request) override;
    void download_requested(const std::string& label, const NavigationRequest& request) override;
    void page_load(const std::string& label, const PageLoadEvent& event) override;
    std::optional<std::string> load_failed(const std::string& label,
                                           const PageLoadFailure& failure) override;
    CloseDecision close_requested(const std::string& label) override;
    void window_destroyed(const std::string& label) override;
    void page_message(const CallSource& source, std::string_view text,
                      std::function<void(const std::string&)> reply) override;
    void reopen(bool has_visible_windows) override;
    void second_launch(const std::vector<std::string>& args, const std::string& cwd) override;
    void exit_requested(int code) override;

private:
    Core(Context context, Parts parts);

    Status prepare_plugins();
    Status init_plugins();
    // The bridge: the permission check, then the command registered under the name.
    void invoke(const CallSource& source, std::string command, Payload payload, ReplyHandler reply);
    void run_event(const RunEvent& event);
    Status exit_sequence(int code, const std::optional<std::filesystem::path>& restart_with);

    Context context_;
    ProcessInfo process_;
    std::shared_ptr<MainThread> main_;
    Runtime runtime_;
    ManagedState state_;
    CommandRegistry commands_;
    WindowRegistry windows_;
    EventHub events_;
    ShortcutRegistry shortcuts_;
    TrayRegistry tray_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::size_t prepared_plugins_ = 0; // those whose prepare hook has run
    SetupHandler setup_;
    RunEventHandler run_handler_;
    std::shared_ptr<Clock> clock_;
    DesktopAbilities desktop_; // set with the backend, never changed
    std::unique_ptr<Backend> backend_;
    std::atomic<bool> shut_down_{false};
    bool exiting_ = false; // main thread only
};

} // namespace fw::detail
