// The asynchronous runtime: a fixed pool of worker threads for tasks that must not run on the
// main thread (slow commands, network work, listeners).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace fw {

class Runtime {
public:
    // threads == 0 chooses a number from the machine (at least 4: one worker may sit in a
    // blocking listener for the life of the program).
    explicit Runtime(std::size_t threads = 0);
    ~Runtime(); // stops the pool and joins its threads
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Queues a task; it runs on some worker thread. Tasks must not throw. After shutdown the
    // task is dropped.
    void spawn(std::function<void()> task);
    std::size_t threads() const;
    // Stops taking tasks, abandons queued ones and joins the workers (waits for running tasks).
    void shutdown();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace fw
