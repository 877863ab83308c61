// The framework's own page commands: the event module.
#include "framework/core.hpp"

#include <limits>

namespace fw::detail {

namespace {

// Accepts only a JSON integer from 0 to 4294967295: a signed -1 fails the int64 check, an unsigned
// 4294967296 fails the upper bound, and strings, floats or a missing key are rejected with an
// error naming the key and command.
Result<std::uint32_t> u32_arg(const Invoke& call, std::string_view key) {
    auto value = call.json_arg(key);
    if (!value)
        return err(value.error());
    // Parsed text gives unsigned numbers; values built in code may be signed.
    const bool in_range = value->is_number_integer() &&
                          (value->is_number_unsigned() || value->get<std::int64_t>() >= 0) &&
                          value->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (!in_range)
        return err(invalid_args_error(key, call.command(),
                                      "expected an unsigned 32-bit integer, found " +
                                          std::string(value->type_name())));
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
}

// The payload of an event is optional: none means null.
nlohmann::json payload_arg(const Invoke& call) {
    const Payload& payload = call.payload();
    // Only a JSON object carrying a "payload" key yields a value; a payload that is not JSON,
    // other JSON, or a missing key gives null.
    if (payload.is_json() && payload.json().is_object())
        if (auto it = payload.json().find("payload"); it != payload.json().end())
            return *it;
    return nullptr;
}

} // namespace

void Core::core_command(Invoke& call) {
    const std::string& command = call.command();

    if (command == full_command_name("event", "listen")) {
        auto event = call.arg<std::string>("event");
        if (!event)
            return call.reject(event.error());
        auto handler = u32_arg(call, "handler");
        if (!handler)
            return call.reject(handler.error());
        // Each listen takes the next counter value as its id, which the page later passes back to
        // unlisten.
        const std::uint32_t id = next_listener_++;
        // The listener is tied to the web view the call came from, not to any label in the
        // arguments, and remembers the page's handler number for delivery.
        listeners_[id] = Listener{call.webview_label(), *event, *handler};
        return call.resolve(id);
    }
    if (command == full_command_name("event", "unlisten")) {
        auto event = call.arg<std::string>("event");
        if (!event)
            return call.reject(event.error());
        auto id = u32_arg(call, "eventId");
        if (!id)
            return call.reject(id.error());
        // A page removes only its own listeners.
        auto it = listeners_.find(*id);
        // An id that belongs to another web view or another event is left alone, and unlisten
        // resolves with null either way.
        if (it != listeners_.end() && it->second.webview == call.webview_label() &&
            it->second.event == *event)
            listeners_.erase(it);
        return call.resolve(nullptr);
    }
    if (command == full_command_name("event", "emit")) {
        auto event = call.arg<std::string>("event");
        if (!event)
            return call.reject(event.error());
        // emit passes no target and emit_to passes the named one; deliver decides which listeners
        // hear the event.
        deliver(std::nullopt, *event, payload_arg(call));
        return call.resolve(nullptr);
    }
    if (command == full_command_name("event", "emit_to")) {
        auto target = call.arg<std::string>("target");
        if (!target)
            return call.reject(target.error());
        auto event = call.arg<std::string>("event");
        if (!event)
            return call.reject(event.error());
        deliver(*target, *event, payload_arg(call));
        return call.resolve(nullptr);
    }
    // Core commands known but not offered get a distinct not-available error; any other name is
    // not found.
    const auto& unavailable = unavailable_core_commands();
    if (std::find(unavailable.begin(), unavailable.end(), command) != unavailable.end())
        return call.reject(command_not_available(command));
    call.reject(command_not_found(command));
}

} // namespace fw::detail
