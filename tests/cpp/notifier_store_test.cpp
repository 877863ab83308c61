#include "notifier/note.hpp"
#include "notifier/store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using ct::Note;
using ct::Notifier;
using nlohmann::json;

constexpr std::int64_t base_now = 1'700'000'000'000;

Note note(std::int64_t fire_at, std::string key, std::string title = "t", std::string body = "b") {
    return Note{fire_at, std::move(title), std::move(body), std::move(key)};
}

std::vector<std::string> keys(const std::vector<Note>& notes) {
    std::vector<std::string> out;
    for (const auto& n : notes)
        out.push_back(n.key);
    return out;
}

std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

// ---- Reading ---------------------------------------------------------------------------------

TEST(NoteReading, ObjectsAndArraysOfFour) {
    struct Case {
        const char* text;
        Note expected;
    };
    const Case cases[] = {
        {R"({"fireAt":1700000000000,"title":"T","body":"a\nb","key":"k"})",
         {1'700'000'000'000, "T", "a\nb", "k"}},
        {R"({"key":"k","body":"","title":"T","fireAt":-5,"extra":[1,2]})", {-5, "T", "", "k"}},
        {R"([42,"T","B","k"])", {42, "T", "B", "k"}},
        {R"({"fireAt":9223372036854775807,"title":"","body":"","key":"x"})",
         {INT64_MAX, "", "", "x"}},
        {R"({"fireAt":-9223372036854775808,"title":"","body":"","key":"x"})",
         {INT64_MIN, "", "", "x"}},
    };
    for (const auto& c : cases) {
        auto read = Note::from_json(json::parse(c.text));
        ASSERT_TRUE(read) << c.text << ": " << read.error();
        EXPECT_EQ(*read, c.expected) << c.text;
    }
}

TEST(NoteReading, MalformedNotesNameTheRecord) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"title":"T","body":"B","key":"k"})", "missing field `fireAt` of struct Note"},
        {R"({"fireAt":1,"title":"T","body":"B"})", "missing field `key` of struct Note"},
        {R"({"fireAt":1.5,"title":"T","body":"B","key":"k"})",
         "invalid type: floating point number, expected i64 for field `fireAt` of struct Note"},
        {R"({"fireAt":1.0,"title":"T","body":"B","key":"k"})",
         "invalid type: floating point number, expected i64 for field `fireAt` of struct Note"},
        {R"({"fireAt":1e3,"title":"T","body":"B","key":"k"})",
         "invalid type: floating point number, expected i64 for field `fireAt` of struct Note"},
        {R"({"fireAt":"1700000000000","title":"T","body":"B","key":"k"})",
         "invalid type: string, expected i64 for field `fireAt` of struct Note"},
        {R"({"fireAt":null,"title":"T","body":"B","key":"k"})",
         "invalid type: null, expected i64 for field `fireAt` of struct Note"},
        {R"({"fireAt":9223372036854775808,"title":"T","body":"B","key":"k"})",
         "invalid value: integer `9223372036854775808`, expected i64 for field `fireAt` of "
         "struct Note"},
        {R"({"fireAt":1,"title":7,"body":"B","key":"k"})",
         "invalid type: integer, expected a string for field `title` of struct Note"},
        {R"({"fireAt":1,"title":"T","body":"B","key":null})",
         "invalid type: null, expected a string for field `key` of struct Note"},
        {R"([1,"T","B"])", "invalid length 3, expected struct Note with 4 elements"},
        {R"([1,"T","B","k","x"])", "invalid length 5, expected struct Note with 4 elements"},
        {R"([])", "invalid length 0, expected struct Note with 4 elements"},
        {R"(["1","T","B","k"])",
         "invalid type: string, expected i64 for field `fireAt` of struct Note"},
        {R"("note")", "invalid type: string, expected struct Note"},
        {R"(null)", "invalid type: null, expected struct Note"},
    };
    for (const auto& c : cases) {
        auto read = Note::from_json(json::parse(c.text));
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.expected) << c.text;
    }
}

TEST(NoteReading, OneBadNoteMakesTheListUnreadable) {
    auto good = ct::notes_from_json(json::parse(R"([[1,"a","b","k1"],
        {"fireAt":2,"title":"c","body":"d","key":"k2"}])"));
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(keys(*good), (std::vector<std::string>{"k1", "k2"}));

    auto empty = ct::notes_from_json(json::array());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    auto bad = ct::notes_from_json(
        json::parse(R"([[1,"a","b","k1"],{"fireAt":2,"title":"c","body":"d"}])"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "missing field `key` of struct Note");

    for (const char* text : {R"({"fireAt":1})", "null", "\"x\"", "3"}) {
        auto not_list = ct::notes_from_json(json::parse(text));
        ASSERT_FALSE(not_list) << text;
        EXPECT_NE(not_list.error().find("expected a sequence"), std::string::npos) << text;
    }
}

// ---- Cutting texts ---------------------------------------------------------------------------

TEST(NotifierCut, CountsUnicodeScalarValues) {
    EXPECT_EQ(ct::notifier::cut_chars("abcdef", 3), "abc");
    EXPECT_EQ(ct::notifier::cut_chars("abc", 3), "abc");
    EXPECT_EQ(ct::notifier::cut_chars("", 3), "");
    EXPECT_EQ(ct::notifier::cut_chars("é😀x", 2), "é😀"); // 2-byte and 4-byte characters
    const std::string chinese = repeat("龍", 150);      // 3 bytes each
    const std::string cut = ct::notifier::cut_chars(chinese, 120);
    EXPECT_EQ(cut.size(), 360u);
    EXPECT_EQ(cut, repeat("龍", 120));
    EXPECT_EQ(ct::notifier::cut_chars(repeat("龍", 120), 120).size(), 360u);
}

// ---- schedule --------------------------------------------------------------------------------

TEST(NotifierSchedule, DropsNotesFiveMinutesOldEmptyKeysAndFiredKeys) {
    Notifier n;
    // Fire "done" first so that its key is remembered.
    ASSERT_EQ(n.schedule({note(base_now, "done")}, base_now), 1u);
    ASSERT_EQ(keys(n.take_due(base_now)), (std::vector<std::string>{"done"}));

    EXPECT_EQ(n.schedule(
                  {
                      note(base_now - 300'000, "exactly-five-minutes-old"),
                      note(base_now - 299'999, "just-younger"),
                      note(base_now + 1000, ""),
                      note(base_now + 2000, "done"),
                      note(base_now + 3000, "future"),
                      note(INT64_MIN, "far-past"),
                      note(INT64_MAX, "far-future"),
                  },
                  base_now),
              3u);
    EXPECT_EQ(keys(n.snapshot().pending),
              (std::vector<std::string>{"just-younger", "future", "far-future"}));
}

TEST(NotifierSchedule, SortsStablyAndKeepsTheFirstNoteOfEachKey) {
    Notifier n;
    EXPECT_EQ(n.schedule(
                  {
                      note(base_now + 30, "b", "b-late"),
                      note(base_now + 20, "a", "a-first"),
                      note(base_now + 10, "b", "b-early"),
                      note(base_now + 20, "c", "c"),
                      note(base_now + 20, "a", "a-second"),
                  },
                  base_now),
              3u);
    const auto pending = n.snapshot().pending;
    std::vector<std::string> titles;
    for (const auto& p : pending)
        titles.push_back(p.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"b-early", "a-first", "c"}));
}

TEST(NotifierSchedule, CapsAtFiveHundredEarliest) {
    for (std::size_t count : {501u, 600u}) {
        Notifier n;
        std::vector<Note> notes;
        // Received latest first, so the cap must come after the sort.
        for (std::size_t i = count; i-- > 0;)
            notes.push_back(
                note(base_now + 1000 + static_cast<std::int64_t>(i), std::to_string(i)));
        EXPECT_EQ(n.schedule(notes, base_now), 500u) << count;
        const auto pending = n.snapshot().pending;
        ASSERT_EQ(pending.size(), 500u);
        EXPECT_EQ(pending.front().key, "0");
        EXPECT_EQ(pending.back().key, "499");
    }
}

TEST(NotifierSchedule, EmptyListEmptiesPendingAndKeepsFiredKeys) {
    Notifier n;
    n.schedule({note(base_now, "fired"), note(base_now + 60'000, "later")}, base_now);
    ASSERT_EQ(n.take_due(base_now).size(), 1u);
    EXPECT_EQ(n.schedule({}, base_now), 0u);
    const auto state = n.snapshot();
    EXPECT_TRUE(state.pending.empty());
    EXPECT_TRUE(state.fired.contains("fired"));
}

TEST(NotifierSchedule, CutsTextsAndKeys) {
    Notifier n;
    const std::string long_key = repeat("k", 200);
    n.schedule(
        {
            note(base_now + 1, long_key + "-first", repeat("題", 150), repeat("é", 450)),
            note(base_now + 2, long_key + "-second"), // the same key once cut
        },
        base_now);
    const auto pending = n.snapshot().pending;
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].key, long_key);
    EXPECT_EQ(pending[0].title, repeat("題", 120));
    EXPECT_EQ(pending[0].body, repeat("é", 400));
}

TEST(NotifierSchedule, FiredTestUsesTheKeyAsReceived) {
    Notifier n;
    const std::string cut = repeat("x", 200);
    n.schedule({note(base_now, cut)}, base_now);
    ASSERT_EQ(n.take_due(base_now).size(), 1u); // the cut key has fired

    // The long key itself never fired, so it stays pending under its cut key...
    EXPECT_EQ(n.schedule({note(base_now + 1000, cut + "tail")}, base_now), 1u);
    // ...and take_due then finds that key fired and drops the note without showing it.
    EXPECT_TRUE(n.take_due(base_now + 1000).empty());
    EXPECT_TRUE(n.snapshot().pending.empty());
}

TEST(NotifierSchedule, SameListAgainAfterOneFiredAndAfterClear) {
    Notifier n;
    const std::vector<Note> list = {note(base_now + 1000, "a"), note(base_now + 2000, "b")};
    n.schedule(list, base_now);
    ASSERT_EQ(keys(n.take_due(base_now + 1000)), (std::vector<std::string>{"a"}));

    EXPECT_EQ(n.schedule(list, base_now + 1000), 1u);
    EXPECT_EQ(keys(n.snapshot().pending), (std::vector<std::string>{"b"}));

    n.clear();
    EXPECT_TRUE(n.snapshot().pending.empty());
    EXPECT_TRUE(n.snapshot().fired.contains("a"));
    EXPECT_EQ(n.schedule(list, base_now + 1000), 1u);
    EXPECT_EQ(keys(n.snapshot().pending), (std::vector<std::string>{"b"}));
}

// ---- take_due --------------------------------------------------------------------------------

TEST(NotifierTakeDue, DueLateAndPendingEdges) {
    struct Case {
        std::int64_t fire_at; // relative to the schedule time base_now
        std::int64_t take_at; // relative to base_now
        bool shown;           // returned by take_due
        bool still_pending;   // left for later
    };
    const Case cases[] = {
        {0, 0, true, false},                  // due exactly at its time
        {1, 0, false, true},                  // one millisecond early
        {1000, 1000 + 300'000, true, false},  // exactly five minutes late: still shown
        {1000, 1000 + 300'001, false, false}, // later: consumed without being shown
        {-299'999, 0, true, false},           // scheduled almost five minutes late
    };
    for (const auto& c : cases) {
        Notifier n;
        ASSERT_EQ(n.schedule({note(base_now + c.fire_at, "k")}, base_now), 1u);
        const auto shown = n.take_due(base_now + c.take_at);
        EXPECT_EQ(shown.size(), c.shown ? 1u : 0u) << c.fire_at << " at " << c.take_at;
        const auto state = n.snapshot();
        EXPECT_EQ(state.pending.size(), c.still_pending ? 1u : 0u) << c.fire_at;
        if (!c.still_pending) {
            ASSERT_TRUE(state.fired.contains("k"));
            EXPECT_EQ(state.fired.at("k"), base_now + c.take_at); // recorded with take_due's now
        }
    }
}

TEST(NotifierTakeDue, ReturnsDueNotesInPendingOrderAndKeepsTheRest) {
    Notifier n;
    n.schedule({note(base_now + 3, "c"), note(base_now + 1, "a"), note(base_now + 9, "z"),
                note(base_now + 2, "b")},
               base_now);
    EXPECT_EQ(keys(n.take_due(base_now + 3)), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(keys(n.snapshot().pending), (std::vector<std::string>{"z"}));
    EXPECT_TRUE(n.take_due(base_now + 3).empty()); // nothing fires twice
}

TEST(NotifierTakeDue, FiredKeysAreForgottenAfterFortyEightHours) {
    constexpr std::int64_t keep = 172'800'000;
    for (const auto& [age, remembered] :
         std::vector<std::pair<std::int64_t, bool>>{{keep - 1, true}, {keep, false}}) {
        Notifier n;
        n.schedule({note(base_now, "k")}, base_now);
        ASSERT_EQ(n.take_due(base_now).size(), 1u);
        static_cast<void>(n.take_due(base_now + age)); // the tick that may forget it
        EXPECT_EQ(n.snapshot().fired.contains("k"), remembered) << age;
        // A remembered key is dropped by schedule; a forgotten one may fire again.
        EXPECT_EQ(n.schedule({note(base_now + age, "k")}, base_now + age), remembered ? 0u : 1u);
        EXPECT_EQ(n.take_due(base_now + age).size(), remembered ? 0u : 1u) << age;
    }
}

TEST(NotifierTakeDue, EachKeyFiresOnceUnderConcurrentSchedules) {
    // The panel may resend its list while the notifier thread takes due notes.
    Notifier n;
    std::vector<Note> list;
    for (int i = 0; i < 200; ++i)
        list.push_back(note(base_now + i, "k" + std::to_string(i)));
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop)
            n.schedule(list, base_now);
    });
    std::map<std::string, int> shown;
    for (std::int64_t t = 0; t < 200; ++t)
        for (const auto& due : n.take_due(base_now + t))
            ++shown[due.key];
    stop = true;
    sender.join();
    for (const auto& due : n.take_due(base_now + 1000))
        ++shown[due.key];
    for (const auto& [key, count] : shown)
        EXPECT_EQ(count, 1) << key;
}

} // namespace
