/*
 * Implements the per-call responder, the bridge's error texts and argument lookup for Invoke.
 * Every copy of a Responder shares one State: the first resolve, reject or respond sets its atomic
 * flag and posts the reply handler to the main thread. When the last copy goes without an answer,
 * the State's destructor posts an error instead. Invoke::arg reads its value through json_arg,
 * which turns raw bytes or a missing key into an argument error.
 */
#include "framework/bridge.hpp"

#include "framework/backend/main_thread.hpp"
#include "framework/detail/core.hpp"

#include <atomic>

namespace fw {

// --- Responder ---

struct Responder::State {
    std::shared_ptr<MainThread> main;
    std::string command;
    ReplyHandler reply;
    std::atomic<bool> answered{false};

    void answer(Result<nlohmann::json> result) {
        // exchange sets the flag and returns its old value, so only the first of several racing
        // answers passes. A responder built without a handler is marked answered but delivers
        // nothing.
        if (answered.exchange(true) || !reply)
            return;
        // The page hears back on the main thread, whichever thread answered.
        main->run([reply = std::move(reply), result = std::move(result)] { reply(result); });
    }

    // Runs when the last Responder copy releases the shared state. Naming the command in the error
    // tells the page which call was dropped.
    ~State() {
        if (!answered)
            answer(err("command " + command + " returned no answer"));
    }
};

Responder::Responder(std::shared_ptr<MainThread> main, std::string command, ReplyHandler reply)
    : state_(std::make_shared<State>()) {
    state_->main = std::move(main);
    state_->command = std::move(command);
    state_->reply = std::move(reply);
}

void Responder::resolve(nlohmann::json value) const {
    state_->answer(Result<nlohmann::json>(std::move(value)));
}

void Responder::reject(std::string error) const {
    state_->answer(err(std::move(error)));
}

void Responder::respond(Result<nlohmann::json> result) const {
    state_->answer(std::move(result));
}

bool Responder::answered() const {
    return state_->answered;
}

// --- texts ---

std::string command_not_found(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

std::string command_not_available(std::string_view command) {
    return "command " + std::string(command) + " is not available in this framework";
}

std::string bytes_payload_reason() {
    return "the request carried raw bytes, not a JSON object of named arguments";
}

namespace detail {

std::string json_error_reason(const std::exception& e) {
    std::string_view what = e.what();
    // "[json.exception.type_error.302] type must be string, but is number"
    if (what.starts_with("[json.exception.")) {
        if (auto end = what.find("] "); end != std::string_view::npos)
            what.remove_prefix(end + 2);
    }
    return std::string(what);
}

} // namespace detail

// --- Invoke ---

Invoke::Invoke(std::shared_ptr<detail::Core> core, CallerInfo caller, std::string command,
               Payload payload, Responder responder)
    : core_(std::move(core)), caller_(std::move(caller)), command_(std::move(command)),
      payload_(std::move(payload)), responder_(std::move(responder)) {}

App Invoke::app() const {
    return core_->app();
}

Result<nlohmann::json> Invoke::json_arg(std::string_view key) const {
    // Raw bytes carry no named keys, so every key lookup fails with the bytes reason.
    if (payload_.is_bytes())
        return err(invalid_args_error(key, command_, bytes_payload_reason()));
    const nlohmann::json& args = payload_.json();
    // Arguments that are not an object, such as an array or null, are treated like a missing key.
    if (args.is_object()) {
        if (auto it = args.find(key); it != args.end())
            return *it;
    }
    return err(invalid_args_error(key, command_, missing_key_reason(command_, key)));
}

} // namespace fw
