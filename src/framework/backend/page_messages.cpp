/*
 * Builds and reads both directions of the page bridge. An event delivery becomes a call to
 * window.__ctBridge.deliver with one JSON object, and parse_event_delivery_script accepts only
 * that exact form. The page script and the relay script are static texts: calls pass between them
 * as DOM events, and then over the engine's channel. parse_page_message checks a page's text
 * against the size and nesting bounds before parsing it. page_reply_text builds the reply that the
 * page script's invoke resolves or rejects with.
 */
#include "framework/backend/page_messages.hpp"

#include "base/json_bounds.hpp"

#include <cstdint>
#include <vector>

namespace fw {

namespace {

// The guard before the call makes the script do nothing in a page where the bridge script never
// defined __ctBridge.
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
    // An indent of -1 gives compact text on one line, and the replace handler keeps invalid UTF-8
    // from throwing.
    script += message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    script += delivery_suffix;
    return script;
}

// Anything but the exact shape event_delivery_script writes gives nothing. That shape is the
// prefix and suffix around an object with exactly four keys, an unsigned handler and id, and a
// string event; a fifth key alone rejects the script.
std::optional<EventDelivery> parse_event_delivery_script(std::string_view script) {
    if (!script.starts_with(delivery_prefix) || !script.ends_with(delivery_suffix))
        return std::nullopt;
    script.remove_prefix(delivery_prefix.size());
    script.remove_suffix(delivery_suffix.size());
    // With exceptions off, bad JSON comes back as a discarded value instead of throwing.
    const auto message = nlohmann::json::parse(script, nullptr, false);
    if (message.is_discarded() || !message.is_object())
        return std::nullopt;
    const auto handler = message.find("handler");
    const auto event = message.find("event");
    const auto id = message.find("id");
    const auto payload = message.find("payload");
    if (handler == message.end() || !handler->is_number_unsigned() || event == message.end() ||
        !event->is_string() || id == message.end() || !id->is_number_unsigned() ||
        payload == message.end() || message.size() != 4)
        return std::nullopt;
    return EventDelivery{handler->get<std::uint32_t>(), event->get<std::string>(),
                         id->get<std::uint32_t>(), *payload};
}

// Each call keeps its resolve under a fresh numeric id. A reply whose id has no pending call is
// ignored, and a matched call is removed before it resolves, so a repeated reply does nothing.
// Because __ctBridge is defined non-writable and non-configurable, a page cannot replace it, and
// the early return stops a second injection from building another.
std::string_view bridge_page_script() {
    // What the script uses of the page's window is taken before any page script runs, so a page
    // cannot put its own functions in their place for later calls.
    static constexpr std::string_view script = R"JS((function () {
  'use strict';
  if (window.__ctBridge) return;
  var dispatch = window.dispatchEvent.bind(window);
  var Custom = window.CustomEvent;
  var listeners = new Map();
  var nextHandler = 1;
  var calls = new Map();
  var nextCall = 1;
  window.addEventListener('ct-bridge-reply', function (e) {
    var detail = String(e.detail);
    var colon = detail.indexOf(':');
    var call = calls.get(Number(detail.slice(0, colon)));
    if (!call) return;
    calls.delete(Number(detail.slice(0, colon)));
    call(detail.slice(colon + 1));
  });
  function post(text) {
    return new Promise(function (resolve) {
      var id = nextCall++;
      calls.set(id, resolve);
      dispatch(new Custom('ct-bridge-call', { detail: id + ':' + text }));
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

// Details with no id before the colon (colon < 1) are ignored. A rejected channel promise is
// turned into an ok:false reply text, so the page's invoke rejects with the error text and does
// not hang.
std::string_view bridge_relay_script() {
    static constexpr std::string_view script = R"JS((function () {
  'use strict';
  var channel = window.webkit.messageHandlers.ctBridge;
  window.addEventListener('ct-bridge-call', function (e) {
    var detail = String(e.detail);
    var colon = detail.indexOf(':');
    if (colon < 1) return;
    var id = detail.slice(0, colon);
    function answer(reply) {
      window.dispatchEvent(new CustomEvent('ct-bridge-reply', { detail: id + ':' + reply }));
    }
    channel.postMessage(detail.slice(colon + 1)).then(answer, function (error) {
      answer(JSON.stringify({ ok: false, error: String(error) }));
    });
  });
})();
)JS";
    return script;
}

// --- the page script's message format ---

Result<PageMessage> parse_page_message(std::string_view text) {
    // Size is checked on the raw text before anything else, so the nesting scan and the parser
    // never see more than max_page_message_bytes. With the nesting bound at 128, a payload 128
    // levels deep makes the text 129 deep and passes; one more level is refused.
    if (text.size() > max_page_message_bytes)
        return err("the bridge message is larger than " + std::to_string(max_page_message_bytes) +
                   " bytes");
    // The message's own object is one level above its payload.
    if (json_nesting(text, max_payload_nesting + 1) > max_payload_nesting + 1)
        return err("the bridge message's payload nests deeper than " +
                   std::to_string(max_payload_nesting) + " levels");
    // The JSON library takes a NUL byte for the end of its input; JSON text holds none.
    const auto message = text.find('\0') == std::string_view::npos
                             ? nlohmann::json::parse(text, nullptr, false)
                             : nlohmann::json(nlohmann::json::value_t::discarded);
    // A parse failure and valid JSON that is not an object, such as an array, get the same error.
    if (message.is_discarded() || !message.is_object())
        return err("the bridge message is not a JSON object");
    auto cmd = message.find("cmd");
    // An empty command name is refused just like a missing one.
    if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
        return err("the bridge message names no command");
    PageMessage out{cmd->get<std::string>(), Payload()};
    // When both keys are present, bytes wins and payload is ignored. When neither is present, the
    // payload stays the default Payload().
    if (auto bytes = message.find("bytes"); bytes != message.end()) {
        if (!bytes->is_array())
            return err("the bridge message's bytes are not an array");
        std::vector<std::uint8_t> data;
        data.reserve(bytes->size());
        for (const auto& b : *bytes) {
            // Only unsigned JSON integers from 0 to 255 pass; negatives, fractions and 256 are
            // refused, so the cast below cannot truncate.
            if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
                return err("the bridge message's bytes are not all bytes");
            data.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
        }
        out.payload = Payload(std::move(data));
    } else if (auto payload = message.find("payload"); payload != message.end()) {
        out.payload = Payload(*payload);
    }
    return out;
}

std::string page_reply_text(const Result<nlohmann::json>& result) {
    // A failed result carries its error text to the page, where invoke throws it as the rejection.
    nlohmann::json reply = result.ok() ? nlohmann::json{{"ok", true}, {"value", result.value()}}
                                       : nlohmann::json{{"ok", false}, {"error", result.error()}};
    // This uses the same compact, replacing dump as the event script, so an error text with
    // invalid UTF-8 still makes a reply that JSON.parse accepts.
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace fw
