/*
 * Lets pages subscribe to named events and delivers events to them on the main thread. The page
 * commands "listen" and "unlisten" add and remove entries in `listeners_`, keyed by ids counted
 * from 1. "emit" and "emit_to" go straight to `deliver`, while native callers go through `emit`,
 * which queues the delivery to the main thread. `deliver` matches listeners by event name and, for
 * a target, by web view label, then runs a delivery script in each matching web view. `drop_page`
 * and `clear` forget listeners once their page is gone.
 */
#include "framework/detail/events.hpp"

#include "framework/backend/page_messages.hpp"
#include "framework/detail/core.hpp"

#include <limits>
#include <utility>
#include <vector>

namespace fw::detail {

namespace {

// Reads an argument that must fit in 32 unsigned bits: -1 built in code, a string or 4294967296
// all give an invalid-args error naming the key and the command.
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
    // Anything but a JSON object with a "payload" key, such as a binary payload or an object
    // without it, gives null.
    if (payload.is_json() && payload.json().is_object())
        if (auto it = payload.json().find("payload"); it != payload.json().end())
            return *it;
    return nullptr;
}

} // namespace

// Every command runs on the main thread, where `listeners_` is kept; registration stops at the
// first add that fails, and that failure is returned.
Status EventHub::register_commands(CommandRegistry& registry) {
    const auto add = [&](std::string_view name, CommandHandler handler) {
        return registry.add(full_command_name("event", name),
                            Command{CommandThread::Main, std::move(handler)});
    };
    Status status = add("listen", [this](Invoke& call) {
        auto event = call.arg<std::string>("event");
        if (!event)
            return call.reject(event.error());
        auto handler = u32_arg(call, "handler");
        if (!handler)
            return call.reject(handler.error());
        // The answer is this id, which the page passes back as "eventId" to unlisten.
        const std::uint32_t id = next_listener_++;
        listeners_[id] = Listener{call.webview_label(), *event, *handler};
        call.resolve(id);
    });
    if (status)
        status = add("unlisten", [this](Invoke& call) {
            auto event = call.arg<std::string>("event");
            if (!event)
                return call.reject(event.error());
            auto id = u32_arg(call, "eventId");
            if (!id)
                return call.reject(id.error());
            // A page removes only its own listeners.
            auto it = listeners_.find(*id);
            // An unknown id, or one owned by another web view or event, is left alone and still
            // resolves with null, so a repeated unlisten is not an error.
            if (it != listeners_.end() && it->second.webview == call.webview_label() &&
                it->second.event == *event)
                listeners_.erase(it);
            call.resolve(nullptr);
        });
    if (status)
        status = add("emit", [this](Invoke& call) {
            auto event = call.arg<std::string>("event");
            if (!event)
                return call.reject(event.error());
            // With no target, every listener of the event is reached, whatever its web view.
            deliver(std::nullopt, *event, payload_arg(call));
            call.resolve(nullptr);
        });
    if (status)
        status = add("emit_to", [this](Invoke& call) {
            auto target = call.arg<std::string>("target");
            if (!target)
                return call.reject(target.error());
            auto event = call.arg<std::string>("event");
            if (!event)
                return call.reject(event.error());
            deliver(*target, *event, payload_arg(call));
            call.resolve(nullptr);
        });
    return status;
}

// The target, event and payload are moved into the task, so the caller's values need not outlive
// it.
void EventHub::emit(std::optional<std::string> target, std::string event, nlohmann::json payload) {
    // The queued delivery keeps the application alive until it has run or been dropped.
    core_.main()->run(
        [core = core_.shared_from_this(), target = std::move(target), event = std::move(event),
         payload = std::move(payload)] { core->events().deliver(target, event, payload); });
}

void EventHub::deliver(const std::optional<std::string>& target, const std::string& event,
                       const nlohmann::json& payload) {
    // The matches are gathered first, so the loop over `listeners_` is finished before any script
    // is evaluated.
    std::vector<std::pair<std::string, EventDelivery>> deliveries;
    for (const auto& [id, listener] : listeners_) {
        if (listener.event != event)
            continue;
        if (target && listener.webview != *target)
            continue;
        deliveries.emplace_back(listener.webview,
                                EventDelivery{listener.handler, event, id, payload});
    }
    // A listener whose web view has no native window gets nothing; each script carries the page's
    // handler number and the listener id.
    for (const auto& [webview, delivery] : deliveries)
        if (NativeWindow* native = core_.windows().native(webview))
            (void)native->eval_impl(event_delivery_script(delivery)); // failures are ignored
}

// Removes every listener of that web view label, whatever its event.
void EventHub::drop_page(const std::string& webview) {
    std::erase_if(listeners_, [&](const auto& item) { return item.second.webview == webview; });
}

} // namespace fw::detail
