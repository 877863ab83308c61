/*
 * Forwards wall-clock reads and desktop notifications from the app handle to the shared notifier
 * helpers.
 */
#include "notifier/notifier.hpp"

#include "notifier/loop.hpp"

#include <utility>

namespace ct::notifier {

std::int64_t now_ms(const fw::App& app) {
    return now_ms(app.clock());
}

void show(const fw::App& app, std::string title, std::string body) {
    (void)app.notifications().show(std::move(title), std::move(body));
}

void spawn(fw::App) {}

} // namespace ct::notifier
