#include "framework/detail/runtime.hpp"

#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace fw {

// Every field is guarded by `mutex`. A worker that ends on its own moves its std::thread to
// `ended`, where the next spawn or the shutdown joins it (it has nothing left to do by then).
struct Runtime::Impl {
    Impl(std::size_t max, std::chrono::milliseconds idle_for) : max_threads(max), idle(idle_for) {}

    void work(std::uint64_t id);

    const std::size_t max_threads;
    const std::chrono::milliseconds idle;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::map<std::uint64_t, std::thread> workers;
    std::vector<std::thread> ended;
    std::uint64_t next_id = 0;
    std::size_t waiting = 0; // workers waiting for a task
    bool stopped = false;
};

namespace {

std::size_t default_threads() {
    const std::size_t hw = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(hw, 4, 8);
}

void join_all(std::vector<std::thread>& threads) {
    for (auto& thread : threads)
        thread.join();
}

} // namespace

void Runtime::Impl::work(std::uint64_t id) {
    std::unique_lock lock(mutex);
    for (;;) {
        if (stopped)
            return; // the shutdown holds this thread and joins it
        if (!queue.empty()) {
            std::function<void()> task = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            task();
            task = nullptr; // what the task holds goes before the lock is taken again
            lock.lock();
            continue;
        }
        ++waiting;
        const bool woken = wake.wait_for(lock, idle, [this] { return stopped || !queue.empty(); });
        --waiting;
        if (!woken)
            break;
    }
    auto self = workers.find(id);
    ended.push_back(std::move(self->second));
    workers.erase(self);
    const bool last = workers.empty();
    lock.unlock();
    // The pool has gone idle: what its work freed (an update check's certificates and
    // buffers, a download) goes back to the system instead of staying with the process until
    // the next burst of work, hours later.
    if (last)
        malloc_trim(0);
}

Runtime::Runtime(std::size_t max_threads, std::chrono::milliseconds idle)
    : impl_(std::make_unique<Impl>(max_threads == 0 ? default_threads() : max_threads, idle)) {}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::spawn(std::function<void()> task) {
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped)
            return;
        impl_->queue.push_back(std::move(task));
        finished.swap(impl_->ended);
        // A waiting worker is woken for each queued task; past those, a new worker starts
        // while the limit allows, else the task waits for the first worker that is free.
        if (impl_->waiting >= impl_->queue.size()) {
            impl_->wake.notify_one();
        } else if (impl_->workers.size() < impl_->max_threads) {
            const std::uint64_t id = impl_->next_id++;
            // The new worker takes the lock first thing, so it finds its entry in the map.
            impl_->workers.emplace(id, std::thread([impl = impl_.get(), id] { impl->work(id); }));
        }
    }
    join_all(finished);
}

std::size_t Runtime::threads() const {
    return impl_->max_threads;
}

std::size_t Runtime::live_threads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->workers.size();
}

void Runtime::shutdown() {
    std::deque<std::function<void()>> abandoned;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped)
            return;
        impl_->stopped = true;
        abandoned.swap(impl_->queue);
        threads.swap(impl_->ended);
        for (auto& [id, thread] : impl_->workers)
            threads.push_back(std::move(thread));
        impl_->workers.clear();
        impl_->wake.notify_all();
    }
    abandoned.clear(); // outside the lock: a task's captures may do anything when they go
    join_all(threads);
}

} // namespace fw
