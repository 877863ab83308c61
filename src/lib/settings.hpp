// The user's settings: the record, its JSON forms, its cleaning rules and the file
// "settings.json" that keeps it across runs.
#pragma once

#include "base/files.hpp"
#include "base/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ct {

// The settings record. A plain value: every reader works on its own copy.
struct Settings {
    std::optional<std::string> locale =
        std::nullopt; // "zh-TW", "ja", "ko" or "en"; none until chosen
    bool alwaysOnTop = true;
    double opacity = 1.0; // 0.4 to 1.0 once sanitized
    bool clickThrough = false;
    bool notify = true;
    // The panel's notification preferences, kept as a JSON tree without looking inside.
    // Objects keep their members sorted by the UTF-8 bytes of their keys.
    nlohmann::json alertPrefs = nullptr;

    bool operator==(const Settings&) const = default;

    // The cleaned record: an unknown locale becomes none, the opacity is brought into 0.4..1.0
    // (NaN and infinities give 1.0), and an alertPrefs that is no object or whose compact text
    // is longer than 8192 bytes becomes null.
    Settings sanitized() const;

    // Reads a record from a JSON value: an object (the six keys by name, other keys skipped)
    // or an array of at most six elements in field order. Not sanitized.
    static fw::Result<Settings> from_json(const nlohmann::json& value);

    // Reads a record from JSON text: the rules of from_json, and in addition exactly one value
    // with only whitespace after it, no byte-order mark, no key repeated in the record's object
    // and at most 127 levels of nested objects and arrays. Not sanitized.
    static fw::Result<Settings> from_text(std::string_view text);

    // Reads the "settings" member of the set_settings arguments. The error is the page
    // bridge's argument-error text. Not sanitized.
    static fw::Result<Settings> from_command(const nlohmann::json& args);

    // The record as one JSON object with its six members in declaration order: without any
    // blank (for the panel) or indented by two blanks per level without a final line feed
    // (for the file).
    std::string to_compact_json() const;
    std::string to_pretty_json() const;
};

// The largest settings file that is read; a larger one is taken as faulty.
inline constexpr std::uint64_t max_settings_file_bytes = 1024 * 1024;

// Reads the settings file. Never fails: a missing or unreadable file, anything but a regular file
// (at the path or at the end of a link there: a FIFO, a device, a folder), a file larger than
// max_settings_file_bytes, invalid UTF-8 or anything from_text rejects gives the defaults,
// without waiting on the file or reading more than the bound. The result is sanitized and
// clickThrough is always false. The file is never changed here.
Settings load_settings(const std::filesystem::path& path);

// Writes the record in its pretty form to "settings.json.tmp" beside `path`, flushes it to
// stable storage and renames it over `path`, so the file holds either the old or the new
// record whatever happens. The file gets mode 0600; missing folders are created with mode 0700
// (an existing folder keeps its mode).
fw::Status save_settings(const std::filesystem::path& path, const Settings& settings);

namespace detail {
// Points inside save_settings where a test can stop the process.
using SaveStage = fw::AtomicWriteStage;
// Called at each stage when set; null outside tests.
inline void (*save_settings_hook)(SaveStage) = nullptr;
} // namespace detail

} // namespace ct
