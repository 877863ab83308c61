#include "lib/notifier_thread.hpp"

#include "base/files.hpp"
#include "lib/fatal.hpp"
#include "lib/notifications.hpp"
#include "lib/state.hpp"
#include "lib/update.hpp"
#include "notifier/loop.hpp"

#include <pthread.h>

#include <memory>
#include <utility>

namespace ct::notifier {

void notifier_loop(fw::App app) {
    AppState& state = app_state(app);
    Loop loop(app.clock(), state.notifier,
              {
                  [&state] { return state.settings.current().notify; },
                  [&app](const Note& note) { show(app, note.title, note.body); },
                  [&app] { app.emit("tavrin://recompute", nullptr); },
                  // Nobody waits for the check or looks at its outcome.
                  [&app] { auto_update_task(app); },
              });
    loop.run();
}

namespace {

void* thread_main(void* arg) {
    std::unique_ptr<fw::App> app(static_cast<fw::App*>(arg));
    notifier_loop(std::move(*app));
}

} // namespace

void spawn(fw::App app) {
    auto moved = std::make_unique<fw::App>(std::move(app));
    pthread_t thread{};
    // The platform's default attributes, the default stack among them.
    if (const int rc = pthread_create(&thread, nullptr, &thread_main, moved.get()); rc != 0)
        fatal(std::string("spawn notifier thread: ") + fw::errno_text(rc));
    moved.release(); // the thread owns it now
    const std::string name(thread_name.substr(0, 15));
    pthread_setname_np(thread, name.c_str());
    pthread_detach(thread);
}

} // namespace ct::notifier
