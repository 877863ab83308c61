// Test helper: one launch of an application that holds the single-instance lock.
//
//   ct_single_instance_probe <identifier> <expected-launches> [extra arguments...]
//
// Primary: prints "primary", then for every later launch it is handed "launch", "cwd <hex>",
// one "arg <hex>" per argument and "end"; after <expected-launches> of them it releases the lock
// and exits 0 (exit 3 when they do not come within 30 s).
// Secondary: prints "secondary" and exits 0. Failure to acquire: the error on stderr, exit 2.
// With CT_PROBE_GO set, waits until that file exists before acquiring, so that tests can let
// many launches race at once.
#include "framework/plugins/single_instance.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xf]);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <identifier> <expected-launches> [args...]\n", argv[0]);
        return 64;
    }
    const long expected = std::strtol(argv[2], nullptr, 10);

    if (const char* go = std::getenv("CT_PROBE_GO")) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(go) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::mutex mutex;
    std::condition_variable cv;
    long received = 0;
    // Held until the role is printed: a launch handed over at once must not be printed before
    // "primary".
    std::unique_lock guard(mutex);
    auto lock =
        fw::SingleInstance::acquire(argv[1], [&](std::vector<std::string> args, std::string cwd) {
            std::lock_guard hold(mutex);
            std::string text = "launch\ncwd " + hex(cwd) + "\n";
            for (const auto& a : args)
                text += "arg " + hex(a) + "\n";
            text += "end\n";
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
            ++received;
            cv.notify_all();
        });
    if (!lock) {
        std::fprintf(stderr, "%s\n", lock.error().c_str());
        return 2;
    }
    if (!(*lock)->is_primary()) {
        std::puts("secondary");
        return 0;
    }
    std::puts("primary");
    std::fflush(stdout);

    const bool done =
        cv.wait_for(guard, std::chrono::seconds(30), [&] { return received >= expected; });
    guard.unlock();
    lock->reset();
    return done ? 0 : 3;
}
