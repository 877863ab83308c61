/*
 * Implements the framework's single-instance, window-state and updater plugins.
 * SingleInstancePlugin takes the identifier's lock in init, ends any process that is not the
 * primary one, and passes later launches to its callback. WindowStatePlugin loads stored geometry
 * in init and applies it to each window when the window is created, remembering its label. At exit
 * it records the geometry of remembered windows that still exist and saves the file. UpdaterPlugin
 * builds an Updater from the updater settings in init and keeps the executable path used for a
 * later restart.
 */
#include "framework/builtin_plugins.hpp"

#include "framework/bundle_install.hpp"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace fw {

SingleInstancePlugin::SingleInstancePlugin(Callback on_second_launch)
    : callback_(std::move(on_second_launch)) {}

SingleInstancePlugin::~SingleInstancePlugin() = default;

Status SingleInstancePlugin::init(const App& app) {
    // The lambda captures this and a copy of app. The lock is kept in lock_, so it lives only as
    // long as the plugin.
    auto lock = SingleInstance::acquire(
        app.context().identifier, [this, app](std::vector<std::string> args, std::string cwd) {
            second_instance(app, args, cwd);
        });
    if (!lock)
        return err(lock.error());
    if (!(*lock)->is_primary()) {
        // Our launch went to the running instance; this process has nothing more to do. No
        // window exists yet and no state is written, so nothing needs cleaning up.
        std::fflush(nullptr);
        ::_exit(0);
    }
    lock_ = std::move(*lock);
    return {};
}

void SingleInstancePlugin::second_instance(const App& app, const std::vector<std::string>& args,
                                           const std::string& cwd) {
    if (callback_)
        callback_(app, args, cwd);
}

// Members initialise in declaration order, denied_ before store_, so denied_ copies the labels
// before the store takes the moved vector.
WindowStatePlugin::WindowStatePlugin(std::vector<std::string> denied_labels)
    : denied_(denied_labels), store_(std::move(denied_labels)) {}

Status WindowStatePlugin::init(const App& app) {
    // Without a configuration folder there is nowhere to keep the state: windows simply keep
    // the sizes they are built with.
    auto dir = app.config_dir();
    if (!dir)
        return {};
    store_.load(*dir / file_name);
    // The flag only marks that a file path was given to the store, which save_window_state
    // requires.
    loaded_ = true;
    return {};
}

void WindowStatePlugin::window_created(const App&, const Window& window) {
    // Denied windows are neither restored nor added to labels_, so exit never saves them.
    if (std::find(denied_.begin(), denied_.end(), window.label()) != denied_.end())
        return;
    {
        std::lock_guard lock(mutex_);
        labels_.insert(window.label());
    }
    // A window with no stored entry keeps the size it was built with.
    const auto geometry = store_.geometry_for(window.label());
    if (!geometry)
        return;
    (void)window.set_inner_size({geometry->width, geometry->height});
    // The position is restored only when one was recorded. Failures of either setter are ignored.
    if (geometry->has_position)
        (void)window.set_outer_position({geometry->x, geometry->y});
}

void WindowStatePlugin::exit(const App& app) {
    (void)save_window_state(app);
}

Status WindowStatePlugin::save_window_state(const App& app) {
    if (!loaded_)
        return err("window state has no file to be saved to");
    // The labels are copied under the lock, so windows are queried without holding the mutex.
    std::set<std::string, std::less<>> labels;
    {
        std::lock_guard lock(mutex_);
        labels = labels_;
    }
    for (const auto& label : labels) {
        const auto window = app.get_window(label);
        // A window that has closed is skipped, so no new geometry is recorded for its label.
        if (!window)
            continue;
        const auto size = window->inner_size();
        if (!size)
            continue;
        // For example, an 800x600 window with no known position is recorded as {0, 0, 800, 600,
        // false}, and a later restore then sets only its size.
        WindowGeometry geometry{0, 0, size->width, size->height, false};
        if (const auto position = window->outer_position()) {
            geometry.x = position->x;
            geometry.y = position->y;
            geometry.has_position = true;
        }
        store_.record(label, geometry);
    }
    // exit ignores this result, so a failed save does not stop the exit.
    return store_.save();
}

Status UpdaterPlugin::init(const App& app) {
    const auto& settings = app.context().plugin_settings;
    const auto it = settings.find("updater");
    // A missing updater key, or a value that is not an object, fails init.
    if (it == settings.end() || !it->is_object())
        return err("the updater has no settings");
    UpdaterConfig config;
    try {
        // at throws when endpoints or pubkey is missing, and get throws on a value that is not a
        // string. Either exception becomes the init error.
        for (const auto& endpoint : it->at("endpoints"))
            config.endpoints.push_back(endpoint.get<std::string>());
        config.pubkey = it->at("pubkey").get<std::string>();
    } catch (const nlohmann::json::exception& e) {
        return err(std::string("invalid updater settings: ") + e.what());
    }
    config.current_version = app.context().version;
    auto built = Updater::build(std::move(config));
    if (!built)
        return err(built.error());
    updater_.emplace(std::move(*built));

    // Where the program was started from, taken now: once an install has swapped the bundle,
    // the running executable's own path names the old, removed copy.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If /proc/self/exe cannot be read or current_bundle gives nothing, executable_ stays empty.
    // Init still succeeds, and restart_into_bundle fails later.
    if (!ec)
        if (auto bundle = current_bundle())
            executable_ = *bundle / self.filename();
    return {};
}

Status UpdaterPlugin::restart_into_bundle(const App& app) const {
    if (!executable_)
        return err("cannot find the program's executable to restart");
    return app.restart(*executable_);
}

} // namespace fw
