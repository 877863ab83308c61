// The command registry: every page command by its full name, the framework's own
// ("plugin:event|listen") and the program's, each with its handler and the thread it runs on.
#pragma once

#include "base/result.hpp"
#include "framework/bridge.hpp"

#include <map>
#include <string>
#include <string_view>

namespace fw::detail {

struct Command {
    CommandThread thread = CommandThread::Main;
    CommandHandler handler;
};

class CommandRegistry {
public:
    // Fails for a name taken already and for a command without a handler.
    Status add(std::string name, Command command);
    // The command of a name, or null. The registry is filled before the application starts and
    // does not change while it runs, so any thread may look up.
    const Command* find(std::string_view name) const;
    // Drops every handler (at shutdown).
    void clear() { commands_.clear(); }

private:
    std::map<std::string, Command, std::less<>> commands_;
};

} // namespace fw::detail
