// The page bridge: a page calls a named command with a JSON object (or raw bytes) and gets a JSON
// value or an error text back. Calls arrive on the main thread; after the permission check the
// framework answers its own commands and hands the program's commands to the program's
// dispatcher, which may answer at once or later from any thread through the request's responder.
#pragma once

#include "framework/arg_errors.hpp"
#include "framework/permissions.hpp"
#include "framework/result.hpp"
#include "framework/window.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fw {

class App;
class MainThread;

// What a page sent with its call.
class Payload {
public:
    Payload() : value_(nlohmann::json::object()) {}
    Payload(nlohmann::json json) : value_(std::move(json)) {}
    Payload(std::vector<std::uint8_t> bytes) : value_(std::move(bytes)) {}

    bool is_json() const { return value_.index() == 0; }
    bool is_bytes() const { return value_.index() == 1; }
    const nlohmann::json& json() const { return std::get<0>(value_); }
    const std::vector<std::uint8_t>& bytes() const { return std::get<1>(value_); }

private:
    std::variant<nlohmann::json, std::vector<std::uint8_t>> value_;
};

// Delivers the answer of one call to the page. Called on the main thread.
using ReplyFn = std::function<void(const Result<nlohmann::json>&)>;

// The means to answer one call, from any thread; copies share the call. The first answer
// counts, later ones are ignored. A call whose last responder goes away unanswered is answered
// with an error, so a page never waits forever.
class Responder {
public:
    Responder(std::shared_ptr<MainThread> main, std::string command, ReplyFn reply);

    void resolve(nlohmann::json value) const;
    void reject(std::string error) const;
    void respond(Result<nlohmann::json> result) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// "command {} not found"
std::string command_not_found(std::string_view command);
// "command {} is not available in this framework"
std::string command_not_available(std::string_view command);
// The reason given when a call carried raw bytes where named JSON arguments were expected.
std::string bytes_payload_reason();

namespace detail {
class Core;
// The JSON reader's description of a conversion failure, without its internal prefix.
std::string json_error_reason(const std::exception& e);
} // namespace detail

// One call from a page, as the program's dispatcher sees it. Movable into a runtime task.
class Invoke {
public:
    Invoke(std::shared_ptr<detail::Core> core, CallerInfo caller, std::string command,
           Payload payload, Responder responder);

    const std::string& command() const { return command_; }
    const Payload& payload() const { return payload_; }
    const CallerInfo& caller() const { return caller_; }
    const std::string& webview_label() const { return caller_.webview; }
    App app() const;
    // The calling window; fails when it no longer exists.
    Result<Window> window() const;
    const Responder& responder() const { return responder_; }

    // The JSON value under a key of the arguments object, or the argument error.
    Result<nlohmann::json> json_arg(std::string_view key) const;

    // Reads and converts a named argument (nlohmann::json conversion of T), or the argument
    // error: "invalid args `{key}` for command `{command}`: {reason}".
    template <class T> Result<T> arg(std::string_view key) const {
        auto value = json_arg(key);
        if (!value)
            return err(value.error());
        try {
            return value->template get<T>();
        } catch (const std::exception& e) {
            return err(invalid_args_error(key, command_, detail::json_error_reason(e)));
        }
    }

    void resolve(nlohmann::json value) const { responder_.resolve(std::move(value)); }
    void reject(std::string error) const { responder_.reject(std::move(error)); }
    void respond(Result<nlohmann::json> result) const { responder_.respond(std::move(result)); }

private:
    std::shared_ptr<detail::Core> core_;
    CallerInfo caller_;
    std::string command_;
    Payload payload_;
    Responder responder_;
};

// The program's dispatcher: true when it knows the command (the call is then answered now or
// later through invoke.responder()), false to let the framework answer "command {} not found".
// Called on the main thread. It may move the Invoke into a runtime task.
using InvokeHandler = std::function<bool(Invoke& invoke)>;

// Granted core commands that this framework does not implement; they answer
// command_not_available(name).
const std::vector<std::string>& unavailable_core_commands();

// --- The message format between the page script and a backend (both directions are text). ---

// What the page script posts: {"cmd": name, "payload": <json>} or {"cmd": name, "bytes": [..]}.
struct PageMessage {
    std::string command;
    Payload payload;
};
Result<PageMessage> parse_page_message(std::string_view text);
// What the page script receives back: {"ok":true,"value":..} or {"ok":false,"error":".."}.
std::string page_reply_text(const Result<nlohmann::json>& result);

} // namespace fw
