// How the readers' error texts name the kind of a JSON value they did not expect.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace fw {

// The words for the two containers; readers differ only there ("array"/"object" or
// "sequence"/"map").
struct JsonKindWords {
    std::string_view array = "array";
    std::string_view object = "object";
};

// "null", "boolean", "integer" (signed or unsigned), "floating point number", "string", the
// container words, or "value" for anything else.
inline std::string_view json_kind(const nlohmann::json& v, const JsonKindWords& words = {}) {
    using t = nlohmann::json::value_t;
    switch (v.type()) {
    case t::null:
        return "null";
    case t::boolean:
        return "boolean";
    case t::number_integer:
    case t::number_unsigned:
        return "integer";
    case t::number_float:
        return "floating point number";
    case t::string:
        return "string";
    case t::array:
        return words.array;
    case t::object:
        return words.object;
    default:
        return "value";
    }
}

} // namespace fw
