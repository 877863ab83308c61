// The asynchronous runtime: worker threads for tasks that must not run on the main thread (slow
// commands, network work). Workers exist only while there is work: one starts when a task is
// queued and every worker is busy (up to a limit), and a worker that has waited `idle` for a
// task ends. An idle program keeps none.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace fw {

class Runtime {
public:
    static constexpr std::chrono::milliseconds default_idle{5000};

    // max_threads == 0 chooses a limit from the machine (4 to 8): a long task (a download)
    // never holds up a short one (a settings write) queued behind it.
    explicit Runtime(std::size_t max_threads = 0, std::chrono::milliseconds idle = default_idle);
    ~Runtime(); // stops the runtime and joins its threads
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Queues a task; it runs on some worker thread. Tasks must not throw. After shutdown the
    // task is dropped.
    void spawn(std::function<void()> task);
    // The most workers that run at once.
    std::size_t threads() const;
    // Workers alive now, busy or waiting for a task.
    std::size_t live_threads() const;
    // Stops taking tasks, abandons queued ones and joins the workers (waits for running tasks).
    // Never call it from a task.
    void shutdown();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace fw
