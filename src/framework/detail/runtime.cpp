#include "framework/detail/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <mutex>
#include <thread>

namespace fw {

struct Runtime::Impl {
    explicit Impl(std::size_t n) : threads(n), pool(n) {}
    std::size_t threads;
    asio::thread_pool pool;
    std::mutex mutex;
    bool stopped = false;
};

namespace {

std::size_t default_threads() {
    const std::size_t hw = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(hw, 4, 8);
}

} // namespace

Runtime::Runtime(std::size_t threads)
    : impl_(std::make_unique<Impl>(threads == 0 ? default_threads() : threads)) {}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::spawn(std::function<void()> task) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped)
        return;
    asio::post(impl_->pool, std::move(task));
}

std::size_t Runtime::threads() const {
    return impl_->threads;
}

void Runtime::shutdown() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped)
            return;
        impl_->stopped = true;
    }
    impl_->pool.stop();
    impl_->pool.join();
}

} // namespace fw
