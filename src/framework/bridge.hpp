// The page bridge as the program sees it: a page calls a named command with a JSON object (or
// raw bytes) and gets a JSON value or an error text back.
//
// Calls arrive on the main thread. The framework first checks the call against the permission
// table (framework/permissions.hpp), then runs the command registered under its name: the
// framework's own commands ("plugin:..."), or one that the program registered with
// AppBuilder::command, on the main thread or on an asynchronous-runtime worker as registered. A
// name that nobody registered is answered "command {name} not found".
#pragma once

#include "base/result.hpp"
#include "framework/arg_errors.hpp"
#include "framework/permissions.hpp"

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
using ReplyHandler = std::function<void(const Result<nlohmann::json>&)>;

// The means to answer one call, from any thread; copies share the call. The first answer
// counts, later ones are ignored. A call whose last responder goes away unanswered is answered
// with an error, so a page never waits forever.
class Responder {
public:
    Responder(std::shared_ptr<MainThread> main, std::string command, ReplyHandler reply);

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

// One call from a page, as a command sees it. Movable into a runtime task.
class Invoke {
public:
    const std::string& command() const { return command_; }
    const Payload& payload() const { return payload_; }
    // The calling window and web view, and the calling page's URL as the engine knows it.
    const CallerInfo& caller() const { return caller_; }
    const std::string& webview_label() const { return caller_.webview; }
    App app() const;
    // A copy of the call's responder, to answer later from any thread.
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
    friend class detail::Core;
    Invoke(std::shared_ptr<detail::Core> core, CallerInfo caller, std::string command,
           Payload payload, Responder responder);

    std::shared_ptr<detail::Core> core_;
    CallerInfo caller_;
    std::string command_;
    Payload payload_;
    Responder responder_;
};

// Where a command runs: on the main thread, at once when the call arrives, or as a task on the
// asynchronous runtime.
enum class CommandThread { Main, Runtime };

// A command: reads its named arguments from the call and answers it, before it returns or later
// through a copy of invoke.responder().
using CommandHandler = std::function<void(Invoke& invoke)>;

} // namespace fw
