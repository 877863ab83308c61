/*
 * Callers on the main thread run their work at once; work from any other thread goes into a locked
 * deque, and the condition variable and the backend's wakeup hook then rouse the loop. The loop
 * drains the deque with run_pending or run_one. stop empties it and calls each task's drop instead
 * of its run, so no thread blocked in call is left waiting.
 */
#include "framework/backend/main_thread.hpp"

#include "framework/app.hpp"

#include <future>

namespace fw {

MainThread::MainThread() : main_(std::this_thread::get_id()) {}

MainThread::~MainThread() {
    stop();
}

bool MainThread::is_current() const {
    return std::this_thread::get_id() == main_;
}

// The hook is copied under the lock but called after the lock is released, so a hook that posts
// again does not block on mutex_.
bool MainThread::enqueue(Task task) {
    std::function<void()> wakeup;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return false;
        queue_.push_back(std::move(task));
        wakeup = wakeup_;
    }
    queued_.notify_all();
    if (wakeup)
        wakeup();
    return true;
}

bool MainThread::run(std::function<void()> task) {
    if (is_current()) {
        if (stopped())
            return false;
        task();
        return true;
    }
    return post(std::move(task));
}

bool MainThread::post(std::function<void()> task) {
    return enqueue(Task{std::move(task), {}});
}

Status MainThread::call(const std::function<void()>& fn) {
    if (is_current()) {
        if (stopped())
            return err(std::string(loop_stopped_error));
        fn();
        return {};
    }
    // The caller's stack outlives the wait, so the task may refer to fn directly.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> ran = done->get_future();
    // If stop discards this task, its drop half sets false, so the wait below ends with
    // loop_stopped_error instead of never ending.
    if (!enqueue(Task{[&fn, done] {
                          fn();
                          done->set_value(true);
                      },
                      [done] { done->set_value(false); }}))
        return err(std::string(loop_stopped_error));
    if (!ran.get())
        return err(std::string(loop_stopped_error));
    return {};
}

void MainThread::set_wakeup(std::function<void()> wakeup) {
    std::lock_guard lock(mutex_);
    wakeup_ = std::move(wakeup);
}

bool MainThread::run_one() {
    Task task;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty() || stopped_)
            return false;
        task = std::move(queue_.front());
        queue_.pop_front();
    }
    task.run();
    return true;
}

// The count is taken first, so tasks queued by the tasks it runs wait for the next call. For
// example, three queued tasks that each post one more run three and leave three pending, so one
// turn cannot spin forever.
std::size_t MainThread::run_pending() {
    std::size_t count;
    {
        std::lock_guard lock(mutex_);
        count = queue_.size();
    }
    std::size_t ran = 0;
    while (ran < count && run_one())
        ++ran;
    return ran;
}

std::size_t MainThread::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

// The predicate also ends the wait on stop, but an empty queue then gives false, as a timeout
// does.
bool MainThread::wait_for_work(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return queued_.wait_for(lock, timeout, [&] { return !queue_.empty() || stopped_; }) &&
           !queue_.empty();
}

// Drop hooks run only after the lock is released, because they wake waiting threads that may post
// again.
void MainThread::stop() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        dropped.swap(queue_);
        wakeup_ = nullptr;
    }
    queued_.notify_all();
    for (auto& task : dropped)
        if (task.drop)
            task.drop();
}

bool MainThread::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

} // namespace fw
