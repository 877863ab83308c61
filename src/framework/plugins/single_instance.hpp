// Single-instance lock: the first process of an application listens on a Unix-domain socket;
// a later launch hands its command-line arguments and working folder to it and then ends.
//
// Where the socket lives: $XDG_RUNTIME_DIR/<identifier>/ when that variable names an absolute
// folder, else <cache>/<identifier>/ in the user's own cache folder ($XDG_CACHE_HOME when
// absolute, else ~/.cache), never in a shared place such as /tmp where another user could take the
// name first. The folder is created with mode 0700 and refused unless it is a real folder (not a
// symlink) owned by this user that neither group nor others can reach: a folder that another user
// can enter or replace would let them read the arguments of our launches or pose as the running
// instance. Inside it, "instance.sock" is the socket and "instance.lock" an flock'ed file that
// serializes the decision who becomes the primary. The primary serves its connections side by
// side, each for at most two seconds, so a peer that says nothing delays no launch.
#pragma once

#include "base/result.hpp"
#include "framework/plugin.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// What one launch hands over: its command-line arguments (argv[0] included) and working folder.
struct LaunchInfo {
    std::vector<std::string> args;
    std::string cwd;

    bool operator==(const LaunchInfo&) const = default;
};

// Called by the primary once per later launch, on the lock's listener thread.
using SecondLaunchHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

// A hand-over message larger than this is dropped by the primary and refused by the sender.
inline constexpr std::size_t max_launch_message = 1024 * 1024;

// The wire form of a launch: big-endian u32 count of arguments, then the working folder and
// each argument as a big-endian u32 length followed by its bytes. Bytes are kept as they are
// (arguments need not be UTF-8).
std::string encode_launch(const LaunchInfo& launch);
// Strict: the whole input must be exactly one message.
std::optional<LaunchInfo> decode_launch(std::string_view bytes);

// This process's own launch: /proc/self/cmdline and the current folder.
LaunchInfo current_launch();

class SingleInstance {
public:
    // Becomes the primary when no instance of `identifier` runs (then `on_second_launch` is called
    // for every later launch, on a background thread, until this object is destroyed); otherwise
    // hands this process's launch to the running instance and reports a secondary, whose caller
    // should end with status 0. A socket left behind by a crashed primary is removed.
    static Result<std::unique_ptr<SingleInstance>> acquire(std::string_view identifier,
                                                           SecondLaunchHandler on_second_launch);

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    // A primary stops listening, closes its socket and removes it.
    ~SingleInstance();

    bool is_primary() const noexcept { return primary_; }

private:
    struct Listener;
    SingleInstance() = default;

    bool primary_ = false;
    std::unique_ptr<Listener> listener_;
};

// Takes the single-instance lock of the application's identifier when the application is built,
// before its backend opens a display. A later launch of the program hands its arguments and
// working folder to the running process and then ends with status 0 before it opens anything (a
// display included, so a launch without one reaches the running program); the running process hears
// of it through the plugins' second_instance hooks, on an asynchronous-runtime worker, where this
// plugin calls its handler. At shutdown the plugin stops listening and removes its socket.
class SingleInstancePlugin : public Plugin {
public:
    using SecondInstanceHandler = std::function<void(
        const App& app, const std::vector<std::string>& args, const std::string& cwd)>;

    explicit SingleInstancePlugin(SecondInstanceHandler on_second_instance);
    ~SingleInstancePlugin() override;

    std::string_view name() const override { return "single-instance"; }
    Status prepare(const App& app) override;
    void second_instance(const App& app, const std::vector<std::string>& args,
                         const std::string& cwd) override;
    void shutdown(const App& app) override;

private:
    SecondInstanceHandler handler_;
    std::unique_ptr<SingleInstance> lock_;
};

} // namespace fw
