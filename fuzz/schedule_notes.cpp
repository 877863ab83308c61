// The reminder list that the panel page hands over: notes_from_json on any JSON value, then
// Notifier::schedule and take_due on whatever it accepts.
//
// - A list is either read whole or refused; a refused list changes nothing.
// - After schedule: at most 500 notes, ascending by time, keys distinct and non-empty, texts
//   within their lengths in characters, none more than five minutes old; the count returned is
//   the number pending.
// - take_due returns only notes whose time has come and that are at most five minutes late,
//   leaves only later notes pending, and never returns a key twice, whatever the later lists.
#include "check.hpp"
#include "notifier/note.hpp"
#include "notifier/store.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace {

using nlohmann::json;

constexpr std::int64_t base_now = 1'700'000'000'000;

std::size_t chars(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

void check_pending(const ct::Notifier& notifier, std::int64_t now) {
    const auto pending = notifier.snapshot().pending;
    CT_FUZZ_CHECK(pending.size() <= ct::notifier::MAX_PENDING);
    std::set<std::string> keys;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const auto& n = pending[i];
        CT_FUZZ_CHECK(!n.key.empty());
        CT_FUZZ_CHECK(keys.insert(n.key).second);
        CT_FUZZ_CHECK(chars(n.title) <= ct::notifier::TITLE_MAX_CHARS);
        CT_FUZZ_CHECK(chars(n.body) <= ct::notifier::BODY_MAX_CHARS);
        CT_FUZZ_CHECK(chars(n.key) <= ct::notifier::KEY_MAX_CHARS);
        CT_FUZZ_CHECK(n.fireAt > now - ct::notifier::MAX_LATE_MS);
        if (i > 0)
            CT_FUZZ_CHECK(pending[i - 1].fireAt <= n.fireAt);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const json value = json::parse(data, data + size, nullptr, false);
    if (value.is_discarded())
        return 0;
    const auto notes = ct::notes_from_json(value);
    if (!notes)
        return 0;
    CT_FUZZ_CHECK(value.is_array() && notes->size() == value.size());

    ct::Notifier notifier;
    std::set<std::string> shown;
    // The same list three times, with ticks between, as the panel and the notifier thread do.
    for (const std::int64_t now : {base_now, base_now + 60'000, base_now + 400'000}) {
        const std::size_t count = notifier.schedule(*notes, now);
        CT_FUZZ_CHECK(count == notifier.snapshot().pending.size());
        check_pending(notifier, now);
        for (const std::int64_t tick : {now, now + 1'000, now + 301'000}) {
            for (const auto& due : notifier.take_due(tick)) {
                CT_FUZZ_CHECK(due.fireAt <= tick);
                CT_FUZZ_CHECK(tick - due.fireAt <= ct::notifier::MAX_LATE_MS);
                CT_FUZZ_CHECK(shown.insert(due.key).second);
            }
            for (const auto& rest : notifier.snapshot().pending)
                CT_FUZZ_CHECK(rest.fireAt > tick);
        }
    }
    return 0;
}
