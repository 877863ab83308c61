#include "framework/bridge.hpp"

#include "framework/core.hpp"
#include "framework/main_thread.hpp"

#include <atomic>
#include <limits>

namespace fw {

// --- Responder ---

struct Responder::State {
    std::shared_ptr<MainThread> main;
    std::string command;
    ReplyFn reply;
    std::atomic<bool> answered{false};

    void answer(Result<nlohmann::json> result) {
        if (answered.exchange(true) || !reply)
            return;
        // The page hears back on the main thread, whichever thread answered.
        main->run([reply = std::move(reply), result = std::move(result)] { reply(result); });
    }

    ~State() {
        if (!answered)
            answer(err("command " + command + " returned no answer"));
    }
};

Responder::Responder(std::shared_ptr<MainThread> main, std::string command, ReplyFn reply)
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

Result<Window> Invoke::window() const {
    auto window = core_->get_window(caller_.window);
    if (!window)
        return err(window_not_found_error);
    return *window;
}

Result<nlohmann::json> Invoke::json_arg(std::string_view key) const {
    if (payload_.is_bytes())
        return err(invalid_args_error(key, command_, bytes_payload_reason()));
    const nlohmann::json& args = payload_.json();
    if (args.is_object()) {
        if (auto it = args.find(key); it != args.end())
            return *it;
    }
    return err(invalid_args_error(key, command_, missing_key_reason(command_, key)));
}

// --- granted but not implemented ---

const std::vector<std::string>& unavailable_core_commands() {
    static const std::vector<std::string> commands = [] {
        std::vector<std::string> out;
        const std::string implemented = full_command_name("event", "");
        for (const auto& command : core_default_commands())
            if (!command.starts_with(implemented))
                out.push_back(command);
        return out;
    }();
    return commands;
}

// --- the page script's message format ---

Result<PageMessage> parse_page_message(std::string_view text) {
    const auto message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object())
        return err("the bridge message is not a JSON object");
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
        return err("the bridge message names no command");
    PageMessage out{cmd->get<std::string>(), Payload()};
    if (auto bytes = message.find("bytes"); bytes != message.end()) {
        if (!bytes->is_array())
            return err("the bridge message's bytes are not an array");
        std::vector<std::uint8_t> data;
        data.reserve(bytes->size());
        for (const auto& b : *bytes) {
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
    nlohmann::json reply = result.ok() ? nlohmann::json{{"ok", true}, {"value", result.value()}}
                                       : nlohmann::json{{"ok", false}, {"error", result.error()}};
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace fw
