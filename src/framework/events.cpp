/*
 * Builds and parses the script that hands one event to a page listener, and provides the bridge
 * script that pages receive. The delivery script calls window.__ctBridge.deliver with a JSON
 * object of handler, event, id and payload, and the parser accepts only that exact shape back. In
 * the page, listen registers a local handler number, asks the native side for an event id through
 * plugin:event|listen, and deliver routes each message to the handler with that number.
 */
#include "framework/events.hpp"

namespace fw {

namespace {

constexpr std::string_view delivery_prefix = "window.__ctBridge&&window.__ctBridge.deliver(";
constexpr std::string_view delivery_suffix = ")";

} // namespace

std::string event_delivery_script(const EventDelivery& delivery) {
    const nlohmann::json message{{"handler", delivery.handler},
                                 {"event", delivery.event},
                                 {"id", delivery.id},
                                 {"payload", delivery.payload}};
    // JSON text is a JavaScript expression; bytes that are not UTF-8 become U+FFFD.
    std::string script(delivery_prefix);
    // An indent of -1 gives compact JSON on one line, and the replace handler keeps an invalid
    // UTF-8 string from throwing.
    script += message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    script += delivery_suffix;
    return script;
}

std::optional<EventDelivery> parse_event_delivery_script(std::string_view script) {
    // Only text in the form event_delivery_script produces is accepted: the same prefix and suffix
    // around one JSON object.
    if (!script.starts_with(delivery_prefix) || !script.ends_with(delivery_suffix))
        return std::nullopt;
    script.remove_prefix(delivery_prefix.size());
    script.remove_suffix(delivery_suffix.size());
    // Parsing with exceptions off returns a discarded value on malformed JSON instead of throwing.
    const auto message = nlohmann::json::parse(script, nullptr, false);
    if (message.is_discarded() || !message.is_object())
        return std::nullopt;
    const auto handler = message.find("handler");
    const auto event = message.find("event");
    const auto id = message.find("id");
    const auto payload = message.find("payload");
    // handler and id must be unsigned numbers and event a string, and the size check refuses any
    // fifth key.
    if (handler == message.end() || !handler->is_number_unsigned() || event == message.end() ||
        !event->is_string() || id == message.end() || !id->is_number_unsigned() ||
        payload == message.end() || message.size() != 4)
        return std::nullopt;
    return EventDelivery{handler->get<std::uint32_t>(), event->get<std::string>(),
                         id->get<std::uint32_t>(), *payload};
}

// invoke sends {cmd, payload} or, for binary data, {cmd, bytes} as JSON text and turns the {ok,
// value or error} reply into a resolved or rejected promise. A failed listen removes its local
// handler, and the returned unlisten removes it locally before asking the native side. The early
// return keeps a second run from replacing __ctBridge, which is frozen and non-configurable.
std::string_view bridge_page_script() {
    // The channel is looked up once, before any page script runs, so a page cannot put its own
    // function in its place for later calls.
    static constexpr std::string_view script = R"JS((function () {
  'use strict';
  if (window.__ctBridge) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.ctBridge;
  var listeners = new Map();
  var nextHandler = 1;
  function post(text) {
    return new Promise(function (resolve) {
      if (!channel) throw 'the page bridge is not available';
      resolve(channel.postMessage(text));
    });
  }
  function invoke(cmd, args) {
    var message = { cmd: String(cmd) };
    if (args instanceof ArrayBuffer) {
      message.bytes = Array.from(new Uint8Array(args));
    } else if (ArrayBuffer.isView(args)) {
      message.bytes = Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    } else {
      message.payload = args === undefined ? {} : args;
    }
    return post(JSON.stringify(message)).then(function (text) {
      var reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  }
  function listen(event, handler) {
    var id = nextHandler++;
    listeners.set(id, handler);
    return invoke('plugin:event|listen', { event: event, handler: id }).then(function (eventId) {
      return function unlisten() {
        listeners.delete(id);
        return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
      };
    }, function (error) {
      listeners.delete(id);
      throw error;
    });
  }
  function deliver(message) {
    var handler = listeners.get(message.handler);
    if (handler) handler({ event: message.event, id: message.id, payload: message.payload });
  }
  Object.defineProperty(window, '__ctBridge', {
    value: Object.freeze({ invoke: invoke, listen: listen, deliver: deliver }),
    writable: false, enumerable: false, configurable: false
  });
})();
)JS";
    return script;
}

} // namespace fw
