// The page bridge's wire format between the page script and a backend, in both directions:
// calls from the page as message texts, replies as texts, and events as scripts that the
// framework evaluates in the page. A page registers a handler for an event name through the
// bridge ("plugin:event|listen"); emitting the event evaluates, in that page, a script that calls
// the handler with the event. Every value that goes into such a script is JSON-encoded, never
// spliced in as text, so a payload cannot break out of its string.
#pragma once

#include "base/result.hpp"
#include "framework/bridge.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// One delivery of an event to one page handler.
struct EventDelivery {
    std::uint32_t handler = 0; // the page's handler id
    std::string event;
    std::uint32_t id = 0; // the listener id that "plugin:event|listen" returned
    nlohmann::json payload;

    bool operator==(const EventDelivery&) const = default;
};

// The script that hands one event to a page handler.
std::string event_delivery_script(const EventDelivery& delivery);
// The delivery that a script made by event_delivery_script carries; nothing for other scripts.
std::optional<EventDelivery> parse_event_delivery_script(std::string_view script);

// How the page reaches native code, and why a frame cannot.
//
// Threat: a frame of another origin inside a page (the remote page's advertising frames, say)
// calling commands with the top page's voice, since the engine's message channel is open to every
// frame and the native side knows only the web view the message came from, not the frame. So the
// channel is registered in a script world of its own (`bridge_world`), where the page's scripts
// cannot reach it, and the relay script, the only script of that world, is injected into the top
// frame only. The page script (top frame, the page's own world) talks to the relay through DOM
// events on its window, which no frame of another origin can dispatch there. What the page sends
// is still not trusted for who it is: the native side judges a call by the web view's real URI.

// The name under which backends register the engine's message channel, in `bridge_world`
// (window.webkit.messageHandlers.<name>.postMessage(text) returning a promise of the reply text).
inline constexpr std::string_view bridge_channel = "ctBridge";
inline constexpr std::string_view bridge_world = "ct-bridge";

// The page half of the bridge, injected by backends at document start into the top frame, in the
// page's own world. It defines window.__ctBridge with:
//   invoke(command, args = {})  -> Promise of the JSON answer; rejects with the error text.
//                                  args may be an object, or an ArrayBuffer/typed array (raw bytes)
//   listen(event, handler)      -> Promise of an unlisten function; handler({event, id, payload})
//   deliver(message)            -> used by event_delivery_script
// A call goes out as the window event "ct-bridge-call" whose detail is "<id>:<message text>";
// its answer comes back as "ct-bridge-reply" with "<id>:<reply text>".
std::string_view bridge_page_script();

// The relay, injected at document start into the top frame in `bridge_world`: it posts each
// call's message text on the engine's channel and dispatches the reply.
std::string_view bridge_relay_script();

// Bounds on one message text from a page, checked before anything is built from it: any page,
// the remote one and its frames among them, may send any text, and no message may cost more than
// a bounded amount of memory and time (a payload nested a hundred thousand levels deep would
// overflow the stack of the first recursive copy). They admit every message the panel sends:
// its largest, a full list of reminder notes, is far smaller, and a settings record deeper than
// the settings file can hold would be lost at the next start anyway.
inline constexpr std::size_t max_page_message_bytes = 4 * 1024 * 1024;
// Levels of nested objects and arrays in a payload, the payload itself being the first.
inline constexpr std::size_t max_payload_nesting = 128;

// What the page script posts: {"cmd": name, "payload": <json>} or {"cmd": name, "bytes": [..]}.
// A text above the bounds is refused with its own error text.
struct PageMessage {
    std::string command;
    Payload payload;
};
Result<PageMessage> parse_page_message(std::string_view text);
// What the page script receives back: {"ok":true,"value":..} or {"ok":false,"error":".."}.
std::string page_reply_text(const Result<nlohmann::json>& result);

} // namespace fw
