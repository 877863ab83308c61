#include "lib/notifier_thread.hpp"

#include "base/files.hpp"
#include "lib/fatal.hpp"
#include "lib/notifications.hpp"
#include "lib/state.hpp"
#include "lib/update.hpp"
#include "notifier/loop.hpp"

#include <pthread.h>

#include <memory>
#include <string>
#include <utility>

namespace ct::notifier {

namespace {

// The running thread's sleeper, kept with the application for stop().
struct Sleeping {
    std::shared_ptr<fw::Sleeper> sleeper;
};

struct ThreadStart {
    fw::App app;
    std::shared_ptr<fw::Sleeper> sleeper;
};

void* thread_main(void* arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    notifier_loop(std::move(start->app), *start->sleeper);
    return nullptr;
}

} // namespace

void notifier_loop(fw::App app, fw::Sleeper& sleeper) {
    AppState& state = app_state(app);
    Loop loop(app.clock(), state.notifier,
              {
                  [&state] { return state.settings.current().notify; },
                  [&app](const Note& note) { show(app, note.title, note.body); },
                  [&app] { app.emit("tavrin://recompute", nullptr); },
                  // Nobody waits for the check or looks at its outcome.
                  [&app] { auto_update_task(app); },
              });
    loop.run(sleeper);
}

void spawn(fw::App app) {
    auto made = app.clock().sleeper();
    if (!made)
        fatal("spawn notifier thread: " + made.error());
    std::shared_ptr<fw::Sleeper> sleeper = std::move(*made);
    // A new list of notes, or none, changes when the thread must next wake.
    app_state(app).notifier.on_change([sleeper] { sleeper->wake(); });
    app.manage<Sleeping>(sleeper);

    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(app), std::move(sleeper)});
    pthread_t thread{};
    // The platform's default attributes, the default stack among them.
    if (const int rc = pthread_create(&thread, nullptr, &thread_main, start.get()); rc != 0)
        fatal(std::string("spawn notifier thread: ") + fw::errno_text(rc));
    start.release(); // the thread owns it now
    const std::string name(thread_name.substr(0, 15));
    pthread_setname_np(thread, name.c_str());
    pthread_detach(thread);
}

void stop(const fw::App& app) {
    if (const Sleeping* sleeping = app.try_state<Sleeping>())
        sleeping->sleeper->stop();
}

} // namespace ct::notifier
