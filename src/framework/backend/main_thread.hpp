// The main thread's work queue: the one place where calls from other threads are handed to the
// event loop. Every window, web-view, tray, shortcut and notification operation goes through it
// (with a result through detail::call_with_result, framework/app.hpp).
//
// Rules that keep it free of deadlocks:
// - Work for the main thread either runs at once (when the caller is the main thread) or is
//   queued; a worker that waits for its result blocks only itself.
// - The main thread never waits for a worker. Main-thread work that needs a worker posts a task
//   to the runtime and goes on, so a worker waiting on the main thread is always served by the
//   next turn of the loop, even when that main-thread work posts to workers that in turn wait on
//   the main thread.
// - When the loop stops, queued work is dropped and every waiter is released with an error.
#pragma once

#include "base/result.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace fw {

class MainThread {
public:
    // The constructing thread becomes the main thread.
    MainThread();
    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;
    ~MainThread();

    bool is_current() const;

    // Runs the task on the main thread without waiting: at once on the main thread, else queued.
    // False when the loop has stopped (the task is dropped).
    bool run(std::function<void()> task);
    // Queues the task even on the main thread (it runs on a later turn of the loop).
    bool post(std::function<void()> task);
    // Runs fn on the main thread and waits for it to finish. Fails only when the loop has stopped
    // before fn ran (loop_stopped_error).
    Status call(const std::function<void()>& fn);

    // --- for backends: driving the queue from the event loop (main thread only) ---

    // Called after every post, from the posting thread: wakes the event loop.
    void set_wakeup(std::function<void()> wakeup);
    // Runs the tasks that were queued when called; returns how many ran.
    std::size_t run_pending();
    // Runs one queued task; false when the queue was empty.
    bool run_one();
    std::size_t pending() const;
    // Waits until a task is queued or the timeout passes; true when a task is queued.
    bool wait_for_work(std::chrono::milliseconds timeout);
    // Drops the queue (releasing waiters with an error) and refuses further work.
    void stop();
    bool stopped() const;

private:
    struct Task {
        std::function<void()> run;
        std::function<void()> drop; // called instead of run when the task is discarded
    };
    bool enqueue(Task task);

    std::thread::id main_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Task> queue_;
    std::function<void()> wakeup_;
    bool stopped_ = false;
};

} // namespace fw
