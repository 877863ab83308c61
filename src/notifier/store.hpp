// The pending reminder notes and the keys that have fired.
//
// The panel replaces the whole list every few minutes (`schedule`); the notifier thread takes the
// notes whose time has come (`take_due`). A key fires at most once while it is remembered, and
// it is remembered for 48 hours, so a list sent again after one of its notes fired does not
// bring that note back. Nothing is kept on disk.
#pragma once

#include "notifier/note.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ct {

namespace notifier {

inline constexpr std::int64_t MAX_LATE_MS = 300'000;       // 5 minutes
inline constexpr std::int64_t FIRED_KEEP_MS = 172'800'000; // 48 hours
inline constexpr std::size_t MAX_PENDING = 500;
inline constexpr std::size_t TITLE_MAX_CHARS = 120;
inline constexpr std::size_t BODY_MAX_CHARS = 400;
inline constexpr std::size_t KEY_MAX_CHARS = 200;

struct Inner {
    std::vector<Note> pending; // ascending by fireAt after every schedule; keys distinct
    std::unordered_map<std::string, std::int64_t> fired; // key -> the `now` it was consumed at
};

// The first `max_chars` Unicode scalar values of a UTF-8 text; never cuts inside a character.
std::string cut_chars(std::string_view text, std::size_t max_chars);

} // namespace notifier

// Every operation holds the store's mutex for its whole run and takes no other lock; callers read
// the clock before they call.
class Notifier {
public:
    // Replaces the pending notes with the cleaned form of `notes` (at `now`, epoch ms): notes
    // with an empty key, more than five minutes old or whose key has fired are dropped; texts are
    // cut; the rest is sorted by time (stable), the first note of each key kept and the list
    // capped at 500. Returns the number of notes now pending.
    std::size_t schedule(std::vector<Note> notes, std::int64_t now);

    // Empties the pending notes; the fired keys stay.
    void clear();

    // Removes the notes due at `now` and returns those to show, in pending order. Each due note
    // is recorded as fired, also when it is more than five minutes late and not returned.
    std::vector<Note> take_due(std::int64_t now);

    // The time of the earliest pending note, the next one to fall due; none when none is pending.
    std::optional<std::int64_t> next_due() const;

    // Called after every schedule and clear, on the caller's thread with no lock held: the
    // pending notes changed, and the notifier thread must plan its sleep anew.
    void on_change(std::function<void()> changed);

    // A copy of the store's state.
    notifier::Inner snapshot() const;

private:
    void changed() const;

    mutable std::mutex mutex_;
    notifier::Inner inner_;
    std::function<void()> changed_;
};

} // namespace ct
