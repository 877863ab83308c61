// Events from native code to pages: the pages' listeners, the delivery of an event to them, and
// the event module's four page commands ("plugin:event|listen", "unlisten", "emit", "emit_to").
#pragma once

#include "base/result.hpp"
#include "framework/detail/commands.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace fw::detail {

class Core;

class EventHub {
public:
    explicit EventHub(Core& core) : core_(core) {}

    // Registers the event module's commands.
    Status register_commands(CommandRegistry& registry);
    // Delivers an event to the listeners of every page, or of the pages of one web view: at once
    // on the main thread, else queued to it. Failures are ignored.
    void emit(std::optional<std::string> target, std::string event, nlohmann::json payload);
    // Forgets the listeners of a web view whose document is gone (main thread).
    void drop_page(const std::string& webview);
    // Forgets every listener (at shutdown).
    void clear() { listeners_.clear(); }

private:
    struct Listener {
        std::string webview;
        std::string event;
        std::uint32_t handler;
    };

    // Main thread.
    void deliver(const std::optional<std::string>& target, const std::string& event,
                 const nlohmann::json& payload);

    Core& core_;
    // Main thread only.
    std::map<std::uint32_t, Listener> listeners_;
    std::uint32_t next_listener_ = 1;
};

} // namespace fw::detail
