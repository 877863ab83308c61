/*
 * Gives default hook bodies: prepare and init succeed, and the other hooks do nothing, so a plugin
 * overrides only what it needs.
 */
#include "framework/plugin.hpp"

namespace fw {

Status Plugin::prepare(const App&) {
    return {};
}
Status Plugin::init(const App&) {
    return {};
}
void Plugin::window_created(const App&, const Window&) {}
void Plugin::second_instance(const App&, const std::vector<std::string>&, const std::string&) {}
void Plugin::exit(const App&) {}
void Plugin::shutdown(const App&) {}

} // namespace fw
