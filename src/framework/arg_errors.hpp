// The texts with which the page bridge rejects a command whose arguments cannot be read.
#pragma once

#include <string>
#include <string_view>

namespace fw {

// "command {} missing required key {}"
inline std::string missing_key_reason(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

// "invalid args `{}` for command `{}`: {}"
inline std::string invalid_args_error(std::string_view key, std::string_view command,
                                      std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

} // namespace fw
