/*
 * Fills and searches the command registry: add rejects commands without a handler and names taken
 * already before inserting, and find looks up a string view without building a string.
 */
#include "framework/detail/commands.hpp"

namespace fw::detail {

Status CommandRegistry::add(std::string name, Command command) {
    if (!command.handler)
        return err("command " + name + " has no handler");
    if (commands_.contains(name))
        return err("command " + name + " is registered twice");
    commands_.emplace(std::move(name), std::move(command));
    return {};
}

const Command* CommandRegistry::find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

} // namespace fw::detail
