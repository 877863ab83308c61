// The framework's own plugins around the single-instance lock and the window-state store.
#pragma once

#include "framework/app.hpp"
#include "framework/plugins.hpp"
#include "framework/single_instance.hpp"
#include "framework/updater.hpp"
#include "framework/window_state.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fw {

// Takes the single-instance lock of the application's identifier when the application is built.
// A later launch of the program hands its arguments and working folder to the running process
// and then ends with status 0 before it opens anything.
class SingleInstancePlugin : public Plugin {
public:
    using Callback = std::function<void(const App& app, const std::vector<std::string>& args,
                                        const std::string& cwd)>;

    explicit SingleInstancePlugin(Callback on_second_launch);
    ~SingleInstancePlugin() override;

    std::string_view name() const override { return "single-instance"; }
    Status init(const App& app) override;
    void second_instance(const App& app, const std::vector<std::string>& args,
                         const std::string& cwd) override;

private:
    Callback callback_;
    std::unique_ptr<SingleInstance> lock_;
};

// Restores the size and position of each window when it is built and saves them at exit, in
// "window-state.json" in the application's configuration folder. Denied labels are left alone.
class WindowStatePlugin : public Plugin {
public:
    explicit WindowStatePlugin(std::vector<std::string> denied_labels);

    std::string_view name() const override { return "window-state"; }
    Status init(const App& app) override;
    void window_created(const App& app, const Window& window) override;
    void exit(const App& app) override;

    // Records the current geometry of every window seen so far and writes the file.
    Status save_window_state(const App& app);

    static constexpr std::string_view file_name = "window-state.json";

private:
    std::vector<std::string> denied_;
    WindowStateStore store_;
    std::mutex mutex_;
    std::set<std::string, std::less<>> labels_;
    bool loaded_ = false;
};

// The updater of the application context's `updater` settings: built when the application is
// built (an endpoint that is no https URL fails the build), and the restart into the bundle
// that an install has put in place.
class UpdaterPlugin : public Plugin {
public:
    std::string_view name() const override { return "updater"; }
    Status init(const App& app) override;

    // Built by init; the application does not exist without it.
    const Updater& updater() const { return *updater_; }

    // Ends the application and starts the executable of the bundle that now stands at the
    // bundle's path: the same file name in the same folder as when the program started.
    Status restart_into_bundle(const App& app) const;

private:
    std::optional<Updater> updater_;
    std::optional<std::filesystem::path> executable_;
};

} // namespace fw
