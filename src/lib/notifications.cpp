/*
 * Adapts the application handle for the notifier: its clock read as epoch milliseconds, and one
 * notification whose outcome is dropped.
 */
#include "lib/notifications.hpp"

#include "notifier/loop.hpp"

#include <utility>

namespace ct::notifier {

std::int64_t now_ms(const fw::App& app) {
    return now_ms(app.clock());
}

void show(const fw::App& app, std::string title, std::string body) {
    static_cast<void>(app.notifications().show(std::move(title), std::move(body)));
}

} // namespace ct::notifier
