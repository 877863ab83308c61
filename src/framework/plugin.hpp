// Plugins: parts of the framework registered with the application builder, which see the
// application's life from its build to its shutdown. Hooks run in registration order, except
// shutdown, which runs in the reverse order. A plugin keeps no App of its own: every hook is
// handed the application.
#pragma once

#include "base/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace fw {

class App;
class Window;

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;

    // When the application is built, on the main thread, before its backend exists: no display
    // is open, there is no clock and no window or service works yet. For what must be settled
    // before the desktop is touched. A failure fails the build.
    virtual Status prepare(const App& app);
    // When the application is built, on the main thread, once its backend exists and before the
    // set-up step. A failure fails the build.
    virtual Status init(const App& app);
    // Right after a window has been built (before the builder gets it), on the main thread.
    virtual void window_created(const App& app, const Window& window);
    // A later launch of the program handed over its arguments and working folder. Called on an
    // asynchronous-runtime worker.
    virtual void second_instance(const App& app, const std::vector<std::string>& args,
                                 const std::string& cwd);
    // The application is about to end (exit or restart), on the main thread, while windows and
    // services still work.
    virtual void exit(const App& app);
    // The application is being shut down (also after a failed build, for every plugin whose
    // prepare hook ran), on the main thread, after its event loop has stopped: the plugin ends its
    // threads and releases what it holds. Operations of the application fail from here on.
    virtual void shutdown(const App& app);
};

} // namespace fw
