/*
 * Keeps the pending notes and the fired-key memory behind one mutex. schedule replaces the pending
 * list with a cleaned, time-sorted one, take_due removes what is due and records those keys in
 * fired, and next_due reads the list's head for the loop's sleep. changed copies the callback
 * under the lock and calls it after releasing it, so the callback may read the store without
 * deadlocking.
 */
#include "notifier/store.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace ct {

namespace {

// a - b, held at the ends of the range instead of wrapping: `fireAt` comes from the page and
// may be any 64-bit value.
std::int64_t minus(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // Overflow needs opposite signs; with b > 0 the true result lies below the range. For a = 0
    // and b = INT64_MIN the result is held at INT64_MAX.
    if (__builtin_sub_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::min()
                     : std::numeric_limits<std::int64_t>::max();
    return out;
}

} // namespace

std::string notifier::cut_chars(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A character starts at every byte that is not a continuation byte (10xxxxxx).
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Checked only at the start of the next character, so a text of exactly max_chars
            // characters, trailing continuation bytes included, is returned whole.
            if (chars == max_chars)
                return std::string(text.substr(0, i));
            ++chars;
        }
    }
    return std::string(text);
}

std::size_t Notifier::schedule(std::vector<Note> notes, std::int64_t now) {
    using namespace notifier;
    std::unique_lock lock(mutex_);

    // With now = 1,000,000 the cutoff is 700,000: a note at 700,000 is dropped, and one at 700,001
    // is kept.
    const std::int64_t oldest = minus(now, MAX_LATE_MS);
    std::vector<Note> kept;
    kept.reserve(notes.size());
    for (auto& note : notes) {
        // Tested on the note as received: the fired test uses the uncut key.
        if (note.key.empty() || note.fireAt <= oldest || inner_.fired.contains(note.key))
            continue;
        note.title = cut_chars(note.title, TITLE_MAX_CHARS);
        note.body = cut_chars(note.body, BODY_MAX_CHARS);
        note.key = cut_chars(note.key, KEY_MAX_CHARS);
        kept.push_back(std::move(note));
    }
    // Stable, so among notes with equal key and time the one earlier in the input survives the
    // duplicate pass below.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Note& a, const Note& b) { return a.fireAt < b.fireAt; });

    std::vector<Note> result;
    result.reserve(std::min(kept.size(), MAX_PENDING));
    std::unordered_set<std::string> seen;
    for (auto& note : kept) {
        // The cap applies after duplicates are skipped, so up to 500 distinct keys are kept, the
        // earliest ones.
        if (result.size() == MAX_PENDING)
            break;
        if (!seen.insert(note.key).second)
            continue;
        result.push_back(std::move(note));
    }
    inner_.pending = std::move(result);
    const std::size_t count = inner_.pending.size();
    lock.unlock();
    changed();
    return count;
}

void Notifier::clear() {
    {
        std::lock_guard lock(mutex_);
        inner_.pending.clear();
    }
    changed();
}

std::vector<Note> Notifier::take_due(std::int64_t now) {
    using namespace notifier;
    std::lock_guard lock(mutex_);

    std::vector<Note> due;
    std::vector<Note> rest;
    for (auto& note : inner_.pending)
        (note.fireAt <= now ? due : rest).push_back(std::move(note));
    inner_.pending = std::move(rest);

    // Runs before the due notes are tested against fired, so a key consumed 48 hours ago or more
    // may fire again.
    std::erase_if(inner_.fired,
                  [&](const auto& entry) { return minus(now, entry.second) >= FIRED_KEEP_MS; });

    std::vector<Note> shown;
    for (auto& note : due) {
        if (inner_.fired.contains(note.key))
            continue;
        inner_.fired[note.key] = now;
        if (minus(now, note.fireAt) > MAX_LATE_MS)
            continue; // too late: consumed without being shown
        shown.push_back(std::move(note));
    }
    return shown;
}

std::optional<std::int64_t> Notifier::next_due() const {
    std::lock_guard lock(mutex_);
    // Sorted by schedule; take_due keeps the order of the rest.
    if (inner_.pending.empty())
        return std::nullopt;
    return inner_.pending.front().fireAt;
}

void Notifier::on_change(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    changed_ = std::move(changed);
}

void Notifier::changed() const {
    std::function<void()> call;
    {
        std::lock_guard lock(mutex_);
        call = changed_;
    }
    if (call)
        call();
}

notifier::Inner Notifier::snapshot() const {
    std::lock_guard lock(mutex_);
    return inner_;
}

} // namespace ct
