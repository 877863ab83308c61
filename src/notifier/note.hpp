// One reminder as the panel page hands it to the shell, and how it is read from the page's JSON.
#pragma once

#include "base/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace ct {

struct Note {
    std::int64_t fireAt = 0; // Unix epoch milliseconds
    std::string title;
    std::string body; // lines separated by "\n"; never looked into
    std::string key;  // identity of the reminder

    bool operator==(const Note&) const = default;

    // Reads one note: an object with the four keys (others ignored) or an array of exactly four
    // values in field order. `fireAt` must be a JSON integer that fits 64 signed bits; the texts
    // must be strings. The error names "struct Note".
    static fw::Result<Note> from_json(const nlohmann::json& value);
};

// Reads the `notes` argument: a JSON array of notes. One unreadable note makes the whole list
// unreadable.
fw::Result<std::vector<Note>> notes_from_json(const nlohmann::json& value);

} // namespace ct
