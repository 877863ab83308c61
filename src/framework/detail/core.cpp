/*
 * Builds and runs the application core in two phases. build registers the framework's commands and
 * then the program's, prepares the plugins without a desktop, then makes the backend through the
 * factory and initialises the plugins; any failure shuts the half-built core down and returns the
 * error. Page messages are parsed, checked against the permission table, looked up in the command
 * registry and run on the main thread or on a runtime worker. The native events reported by the
 * backend are forwarded to the window manager, and shutdown tears things down in a fixed order on
 * the main thread.
 */
#include "framework/detail/core.hpp"

#include "base/files.hpp"
#include "framework/backend/page_messages.hpp"
#include "framework/detail/local_origin.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace fw::detail {

namespace {

// Where the program was started from, read before anything can replace the file.
ProcessInfo resolve_process() {
    ProcessInfo process;
    if (auto executable = running_executable()) {
        process.executable = *executable;
        process.bundle = executable->parent_path();
    }
    return process;
}

} // namespace

// process_ is resolved here, as the core is created, before any update can replace the running
// file.
Core::Core(Context context, Parts parts)
    : context_(std::move(context)), process_(resolve_process()),
      main_(std::make_shared<MainThread>()), runtime_(parts.runtime_threads),
      windows_(*this, *main_), events_(*this), shortcuts_(*this), tray_(*this),
      plugins_(std::move(parts.plugins)), setup_(std::move(parts.setup)) {}

Result<std::shared_ptr<Core>> Core::build(Context context, Parts parts,
                                          const BackendFactory& factory) {
    if (!factory)
        return err("no backend to build the application on");
    auto commands = std::move(parts.commands);
    // The backend is still null at this point; it is set only after the commands are registered
    // and the plugins are prepared.
    std::shared_ptr<Core> core(new Core(std::move(context), std::move(parts)));
    Status built = core->events_.register_commands(core->commands_);
    // After the first failure the loop stops, and the remaining program commands are never
    // registered.
    for (auto& [name, command] : commands) {
        if (!built)
            break;
        // The framework's prefix is reserved: a program command such as "plugin:x|y" fails the
        // build.
        if (name.starts_with(plugin_prefix))
            built = err("command " + name + " is named like a framework command");
        else
            built = core->commands_.add(std::move(name), std::move(command));
    }
    // What needs no desktop is settled before the backend opens one: a later launch hands its
    // arguments over without a display.
    if (built)
        built = core->prepare_plugins();
    if (built) {
        auto backend = factory(*core);
        // A factory result that is successful but empty is treated like a failure, with its own
        // message.
        if (backend && *backend) {
            core->backend_ = std::move(*backend);
            core->clock_ = core->backend_->clock_impl();
            core->desktop_ = core->backend_->desktop_impl();
            built = core->init_plugins();
        } else {
            built = err(backend ? std::string("no backend to build the application on")
                                : backend.error());
        }
    }
    if (!built) {
        // Every failure path goes through shutdown, so plugins that were already prepared get
        // their shutdown hook.
        core->shutdown();
        return err(built.error());
    }
    return core;
}

Core::~Core() = default;

std::vector<Plugin*> Core::plugins() const {
    std::vector<Plugin*> out;
    for (const auto& p : plugins_)
        out.push_back(p.get());
    return out;
}

// --- life cycle ---

Status Core::prepare_plugins() {
    App handle = app();
    for (const auto& plugin : plugins_) {
        // Counted before prepare runs, so a plugin whose prepare fails still gets shutdown: with 3
        // plugins and the second failing, the count is 2 and shutdown calls plugin 1, then plugin
        // 0.
        ++prepared_plugins_;
        Status status = plugin->prepare(handle);
        if (!status)
            return err("plugin " + std::string(plugin->name()) + ": " + status.error());
    }
    return {};
}

Status Core::init_plugins() {
    App handle = app();
    for (const auto& plugin : plugins_) {
        Status status = plugin->init(handle);
        if (!status)
            return err("plugin " + std::string(plugin->name()) + ": " + status.error());
    }
    return {};
}

Status Core::start(RunEventHandler on_run_event) {
    if (!main_->is_current())
        return err("the application must be started on the main thread");
    if (shut_down_)
        return err(std::string(loop_stopped_error));
    run_handler_ = std::move(on_run_event);
    if (setup_) {
        App handle = app();
        Status status = setup_(handle);
        if (!status)
            return err("Failed to setup app: error encountered during setup hook: " +
                       status.error());
    }
    run_event(RunEvent{RunEventKind::Ready});
    return {};
}

int Core::run(RunEventHandler on_run_event) {
    Status status = start(std::move(on_run_event));
    if (!status) {
        std::fprintf(stderr, "%s\n", status.error().c_str());
        std::fflush(stderr);
        std::abort();
    }
    return backend_->run_loop_impl();
}

void Core::shutdown() {
    if (shut_down_.exchange(true))
        return;
    if (!main_->is_current()) {
        // GTK and the native windows belong to the main thread; tearing them down from here
        // would corrupt them.
        std::fprintf(stderr, "the application must be shut down on its main thread\n");
        std::fflush(stderr);
        std::abort();
    }
    // Release every thread that waits on the main thread: from here on every operation of the
    // application fails with loop_stopped_error.
    main_->stop();
    // The plugins end their threads, in the reverse order of their registration; a plugin whose
    // prepare hook never ran has nothing to end.
    const App handle = app();
    // The post-decrement runs from prepared_plugins_ − 1 down to 0, so nothing runs when the count
    // is 0.
    for (std::size_t i = prepared_plugins_; i-- > 0;)
        plugins_[i]->shutdown(handle);
    // Let the workers finish what they run and join them.
    runtime_.shutdown();
    // Hooks and handlers often hold App handles: dropping them lets the core go once the last
    // handle elsewhere goes. Native windows go before the backend that made them.
    windows_.clear();
    events_.clear();
    commands_.clear();
    setup_ = nullptr;
    run_handler_ = nullptr;
    backend_.reset();
}

void Core::run_event(const RunEvent& event) {
    if (run_handler_)
        run_handler_(app(), event);
}

Status Core::exit_sequence(int code, const std::optional<std::filesystem::path>& restart_with) {
    if (exiting_)
        return err("the application is already exiting");
    exiting_ = true;
    App handle = app();
    run_event(RunEvent{RunEventKind::ExitRequested, false, code});
    for (const auto& plugin : plugins_)
        plugin->exit(handle);
    run_event(RunEvent{RunEventKind::Exit, false, code});
    if (restart_with) {
        Status status = backend_->restart_impl(*restart_with);
        if (!status)
            exiting_ = false;
        return status;
    }
    backend_->quit_impl(code);
    return {};
}

void Core::exit(int code) {
    main_->run(
        [self = shared_from_this(), code] { (void)self->exit_sequence(code, std::nullopt); });
}

void Core::exit_requested(int code) {
    (void)exit_sequence(code, std::nullopt);
}

// Uses the path recorded at construction.
Status Core::restart(std::optional<std::filesystem::path> executable) {
    if (!executable) {
        if (process_.executable.empty())
            return err("cannot find the running executable");
        executable = process_.executable;
    }
    // The exit sequence runs on the main thread through main_->call, and its status comes back to
    // the caller.
    return call_with_result([this](const std::function<void()>& fn) { return main_->call(fn); },
                            [&] { return exit_sequence(0, executable); });
}

// --- what the backend reports ---

Result<AssetResponse> Core::serve_local(std::string_view url) const {
    // Served from the embedded asset table, with the configured content security policy.
    return serve_local_request(context_.assets, context_.local_origin, url,
                               context_.content_security_policy);
}

NavigationDecision Core::navigation_requested(const std::string& label,
                                              const NavigationRequest& request) {
    return windows_.navigation_requested(label, request);
}

NewWindowDecision Core::new_window_requested(const std::string& label,
                                             const NewWindowRequest& request) {
    return windows_.new_window_requested(label, request);
}

void Core::download_requested(const std::string& label, const NavigationRequest& request) {
    windows_.download_requested(label, request);
}

void Core::page_load(const std::string& label, const PageLoadEvent& event) {
    windows_.page_load(label, event);
}

std::optional<std::string> Core::load_failed(const std::string& label,
                                             const PageLoadFailure& failure) {
    return windows_.load_failed(label, failure);
}

CloseDecision Core::close_requested(const std::string& label) {
    return windows_.close_requested(label);
}

void Core::window_destroyed(const std::string& label) {
    windows_.destroyed(label);
}

void Core::reopen(bool has_visible_windows) {
    run_event(RunEvent{RunEventKind::Reopen, has_visible_windows, 0});
}

void Core::second_launch(const std::vector<std::string>& args, const std::string& cwd) {
    // The program hears of a later launch on a runtime worker, whichever thread received it.
    runtime_.spawn([self = shared_from_this(), args, cwd] {
        const App handle = self->app();
        for (const auto& plugin : self->plugins_)
            plugin->second_instance(handle, args, cwd);
    });
}

// --- the bridge ---

void Core::page_message(const CallSource& source, std::string_view text,
                        std::function<void(const std::string&)> reply) {
    // A message that cannot be parsed is answered with its error when the page expects a reply; a
    // null reply drops it.
    auto message = parse_page_message(text);
    if (!message) {
        if (reply)
            reply(page_reply_text(Result<nlohmann::json>(err(message.error()))));
        return;
    }
    invoke(source, std::move(message->command), std::move(message->payload),
           [reply = std::move(reply)](const Result<nlohmann::json>& result) {
               if (reply)
                   reply(page_reply_text(result));
           });
}

void Core::invoke(const CallSource& source, std::string command, Payload payload,
                  ReplyHandler reply) {
    Responder responder(main_, command, std::move(reply));
    CallerInfo caller{source.window, source.webview, source.url,
                      context_.local_origin.contains(source.url)};
    if (Status allowed = check_command(context_.permissions, command, caller); !allowed) {
        responder.reject(allowed.error());
        return;
    }
    const Command* found = commands_.find(command);
    if (!found) {
        // A default framework command without a registered handler is reported as not available,
        // any other unknown name as not found.
        const auto& granted = core_default_commands();
        const bool core = std::find(granted.begin(), granted.end(), command) != granted.end();
        responder.reject(core ? command_not_available(command) : command_not_found(command));
        return;
    }
    Invoke call(shared_from_this(), std::move(caller), std::move(command), std::move(payload),
                std::move(responder));
    // Main-thread commands run right here, on the thread that delivered the call; all others run
    // on a runtime worker, with the call moved into the task.
    if (found->thread == CommandThread::Main) {
        found->handler(call);
        return;
    }
    runtime_.spawn([handler = found->handler, call = std::move(call)]() mutable { handler(call); });
}

} // namespace fw::detail
