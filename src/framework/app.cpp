/*
 * Implements the public App, WeakApp, Application and AppBuilder handles as thin forwarders onto a
 * shared detail::Core, plus the lookup of the per-application configuration folder. AppBuilder
 * gathers plugins, commands, a setup handler and a thread count into Core::Parts, and build hands
 * them to Core::build, wrapping the result in an Application. Application owns the core and shuts
 * it down when destroyed or move-assigned over. App handles share the core, while WeakApp keeps
 * only a weak reference that lock turns back into an App.
 */
#include "framework/app.hpp"

#include "framework/detail/core.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace fw {

// The lookup order is XDG_CONFIG_HOME (only if set, non-empty and absolute), then $HOME/.config,
// then the current user's home from the password database plus .config. The identifier is appended
// as the last component, so HOME=/home/u with identifier "com.x.app" gives
// /home/u/.config/com.x.app.
Result<std::filesystem::path> config_dir_for(std::string_view identifier) {
    if (identifier.empty())
        return err("the application has no identifier");
    std::filesystem::path base;
    // XDG base directories: a relative XDG_CONFIG_HOME is ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME");
        xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".config";
    } else {
        // getpwuid_r keeps the entry's strings in this buffer and returns nonzero if it is too
        // small, which lands in the error branch below.
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        // A zero return with found still null means the uid has no entry; that case and an empty
        // pw_dir are both errors.
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
            !found->pw_dir || !*found->pw_dir)
            return err("cannot find the home folder for the configuration folder");
        base = std::filesystem::path(found->pw_dir) / ".config";
    }
    return base / std::string(identifier);
}

// --- App ---

bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
    return core_->state().manage(type, std::move(value));
}

void* App::state_erased(std::type_index type, bool required) const {
    return core_->state().get(type, required);
}

Status App::call_erased(const std::function<void()>& fn) const {
    return core_->main()->call(fn);
}

std::vector<Plugin*> App::plugins() const {
    return core_->plugins();
}

std::optional<Window> App::get_window(std::string_view label) const {
    return core_->windows().get(label);
}

Result<Window> App::create_window(WindowOptions options) const {
    return core_->windows().create(std::move(options));
}

// Passes no target label, where emit_to passes one; both go through the same events().emit call.
void App::emit(std::string_view event, const nlohmann::json& payload) const {
    core_->events().emit(std::nullopt, std::string(event), payload);
}

void App::emit_to(std::string_view target_label, std::string_view event,
                  const nlohmann::json& payload) const {
    core_->events().emit(std::string(target_label), std::string(event), payload);
}

bool App::on_main_thread() const {
    return core_->main()->is_current();
}

bool App::run_on_main_thread(std::function<void()> task) const {
    return core_->main()->run(std::move(task));
}

void App::spawn(std::function<void()> task) const {
    core_->runtime().spawn(std::move(task));
}

void App::second_launch(const std::vector<std::string>& args, const std::string& cwd) const {
    core_->second_launch(args, cwd);
}

void App::exit(int code) const {
    core_->exit(code);
}

Status App::restart(std::optional<std::filesystem::path> executable) const {
    return core_->restart(std::move(executable));
}

const Context& App::context() const {
    return core_->context();
}

const ProcessInfo& App::process() const {
    return core_->process();
}

Result<std::filesystem::path> App::config_dir() const {
    return config_dir_for(core_->context().identifier);
}

const DesktopAbilities& App::desktop() const {
    return core_->desktop();
}

Clock& App::clock() const {
    return core_->clock();
}

// The lambda always returns an empty success, and the Status from with_backend is discarded, so
// this never reports a failure to the caller.
void App::log_debug(std::string_view text) const {
    (void)core_->with_backend([&](Backend& backend) -> Status {
        backend.log_debug_impl(text);
        return {};
    });
}

// --- WeakApp ---

std::optional<App> WeakApp::lock() const {
    // Succeeds only while some owner still holds the core.
    if (auto core = core_.lock())
        return App(std::move(core));
    return std::nullopt;
}

// --- Application ---

Application::Application(Application&&) noexcept = default;

Application& Application::operator=(Application&& other) noexcept {
    // The self-assignment guard matters because without it shutdown would stop the core and then
    // keep it.
    if (this != &other) {
        // The core this object owns is shut down before it is replaced, so it is not left running.
        shutdown();
        core_ = std::move(other.core_);
    }
    return *this;
}

Application::~Application() {
    shutdown();
}

App Application::handle() const {
    return core_->app();
}

Status Application::start(RunEventHandler on_run_event) {
    return core_->start(std::move(on_run_event));
}

int Application::run(RunEventHandler on_run_event) {
    return core_->run(std::move(on_run_event));
}

// Because of the null check, destroying or assigning over a moved-from Application does nothing.
void Application::shutdown() {
    if (core_)
        core_->shutdown();
}

// --- AppBuilder ---

struct AppBuilder::Parts {
    detail::Core::Parts core;
};

AppBuilder::AppBuilder() : parts_(std::make_unique<Parts>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    parts_->core.plugins.push_back(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::command(std::string name, CommandThread thread, CommandHandler handler) {
    parts_->core.commands.emplace_back(std::move(name),
                                       detail::Command{thread, std::move(handler)});
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHandler setup) {
    // A later setup call replaces the earlier handler, whereas plugins and commands accumulate.
    parts_->core.setup = std::move(setup);
    return *this;
}

AppBuilder& AppBuilder::runtime_threads(std::size_t threads) {
    parts_->core.runtime_threads = threads;
    return *this;
}

Result<Application> AppBuilder::build(Context context, BackendFactory backend) {
    // Moves the collected parts out, so a second build on the same builder sees the moved-from
    // parts.
    auto core = detail::Core::build(std::move(context), std::move(parts_->core), backend);
    // Core::build's error is passed through unchanged.
    if (!core)
        return err(core.error());
    return Application(std::move(*core));
}

} // namespace fw
