/*
 * Parses notes from the panel page's JSON, with error texts in one fixed format. from_json accepts
 * either an object keyed by field name or a four-element array in field order. Both routes feed
 * each value to set_field by its index in field_names, so that table's order must match the array
 * layout. notes_from_json applies from_json to each element and stops at the first failure.
 */
#include "notifier/note.hpp"

#include "base/json_kind.hpp"

#include <array>
#include <limits>
#include <string_view>

namespace ct {

namespace {

using nlohmann::json;

// Index 0 is the integer field and indexes 1 to 3 are the text fields; set_field depends on this
// order.
constexpr std::array<std::string_view, 4> field_names = {"fireAt", "title", "body", "key"};

fw::Error invalid_field(const json& v, std::string_view expected, std::string_view field) {
    return fw::err("invalid type: " + std::string(fw::json_kind(v, {"sequence", "map"})) +
                   ", expected " + std::string(expected) + " for field `" + std::string(field) +
                   "` of struct Note");
}

// Sets field number `index` (declaration order) from `v`.
fw::Status set_field(Note& note, std::size_t index, const json& v) {
    if (index == 0) {
        // Only a number written without fraction and exponent is an integer here; the reader
        // keeps values above the signed range as unsigned.
        if (v.is_number_integer() && !v.is_number_unsigned()) {
            note.fireAt = v.get<std::int64_t>();
            return {};
        }
        // An unsigned value up to 9223372036854775807 still fits; 9223372036854775808 gets the
        // invalid-value error below.
        if (v.is_number_unsigned() &&
            v.get<std::uint64_t>() <=
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            note.fireAt = static_cast<std::int64_t>(v.get<std::uint64_t>());
            return {};
        }
        if (v.is_number_unsigned())
            return fw::err("invalid value: integer `" + v.dump() +
                           "`, expected i64 for field `fireAt` of struct Note");
        // Reached for floats, strings and other non-integers; a number written with a fraction,
        // such as 5.0, counts as a float.
        return invalid_field(v, "i64", field_names[0]);
    }
    if (!v.is_string())
        return invalid_field(v, "a string", field_names[index]);
    // Any index other than 1 and 2 writes key; from_json passes only 3 here.
    std::string& text = index == 1 ? note.title : index == 2 ? note.body : note.key;
    text = v.get<std::string>();
    return {};
}

} // namespace

fw::Result<Note> Note::from_json(const json& value) {
    Note note;
    if (value.is_object()) {
        for (std::size_t i = 0; i < field_names.size(); ++i) {
            const auto it = value.find(field_names[i]);
            // Keys are looked up in field order, so when several are missing the error names the
            // first of fireAt, title, body, key.
            if (it == value.end())
                return fw::err("missing field `" + std::string(field_names[i]) +
                               "` of struct Note");
            if (auto st = set_field(note, i, *it); !st)
                return fw::err(st.error());
        }
        return note;
    }
    if (value.is_array()) {
        if (value.size() != field_names.size())
            return fw::err("invalid length " + std::to_string(value.size()) +
                           ", expected struct Note with 4 elements");
        for (std::size_t i = 0; i < field_names.size(); ++i)
            if (auto st = set_field(note, i, value[i]); !st)
                return fw::err(st.error());
        return note;
    }
    return fw::err("invalid type: " + std::string(fw::json_kind(value, {"sequence", "map"})) +
                   ", expected struct Note");
}

fw::Result<std::vector<Note>> notes_from_json(const json& value) {
    if (!value.is_array())
        return fw::err("invalid type: " + std::string(fw::json_kind(value, {"sequence", "map"})) +
                       ", expected a sequence");
    std::vector<Note> notes;
    // Exactly one note per element results when every read succeeds, so this is the final size.
    notes.reserve(value.size());
    for (const auto& item : value) {
        auto note = Note::from_json(item);
        if (!note)
            return fw::err(note.error());
        notes.push_back(std::move(*note));
    }
    return notes;
}

} // namespace ct
