// The settings file: Settings::from_text on any bytes.
//
// - It accepts exactly what the JSON library's own parser accepts under the file's extra rules
//   (no byte-order mark, no NUL byte, no key repeated in the record's object, at most 127
//   levels), and reads the same record from it. The library's parser takes a NUL byte for the
//   end of its input, so the oracle refuses any text with one, as the file's rules do.
// - A record's pretty and compact texts read back as the same record and are written again
//   byte for byte.
// - sanitized() gives a record inside the documented ranges, changes only what is out of them,
//   and is idempotent.
#include "check.hpp"
#include "lib/settings.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace {

using ct::Settings;
using nlohmann::json;

constexpr std::string_view bom = "\xEF\xBB\xBF";
constexpr std::size_t max_depth = 127;
constexpr std::size_t alert_prefs_limit = 8192;
constexpr std::array<std::string_view, 4> locales = {"zh-TW", "ja", "ko", "en"};

// Numbers that JSON text cannot spell: "1e999" reads as infinity, which is written as null.
bool has_non_finite(const json& v) {
    if (v.is_number_float())
        return !std::isfinite(v.get<double>());
    if (v.is_structured())
        return std::any_of(v.begin(), v.end(),
                           [](const json& item) { return has_non_finite(item); });
    return false;
}

// The length of alertPrefs in the record's compact text, from the full text rather than from
// the early-stopping size check that sanitized() uses.
std::size_t compact_size(const json& prefs) {
    Settings with;
    with.alertPrefs = prefs;
    return with.to_compact_json().size() - Settings{}.to_compact_json().size() + 4; // "null"
}

// Only for records with a finite opacity: an infinite one is written as null, which no reader
// takes for a number.
void check_round_trip(const Settings& s) {
    for (const bool pretty : {true, false}) {
        const std::string text = pretty ? s.to_pretty_json() : s.to_compact_json();
        const auto again = Settings::from_text(text);
        CT_FUZZ_CHECK(again.ok());
        if (!has_non_finite(s.alertPrefs))
            CT_FUZZ_CHECK(*again == s);
        CT_FUZZ_CHECK((pretty ? again->to_pretty_json() : again->to_compact_json()) == text);
    }
}

void check_sanitized(const Settings& s) {
    const Settings clean = s.sanitized();
    CT_FUZZ_CHECK(clean.sanitized() == clean);

    const bool known_locale =
        s.locale && std::find(locales.begin(), locales.end(), *s.locale) != locales.end();
    CT_FUZZ_CHECK(clean.locale == (known_locale ? s.locale : std::nullopt));

    CT_FUZZ_CHECK(clean.opacity >= 0.4 && clean.opacity <= 1.0);
    if (s.opacity >= 0.4 && s.opacity <= 1.0)
        CT_FUZZ_CHECK(clean.opacity == s.opacity);

    CT_FUZZ_CHECK(clean.alwaysOnTop == s.alwaysOnTop && clean.clickThrough == s.clickThrough &&
                  clean.notify == s.notify);

    const bool keep = s.alertPrefs.is_object() && compact_size(s.alertPrefs) <= alert_prefs_limit;
    CT_FUZZ_CHECK(clean.alertPrefs == (keep ? s.alertPrefs : json(nullptr)));

    check_round_trip(clean);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = Settings::from_text(text);

    // The verdict of the JSON library's DOM parser, with the file's own rules on top.
    std::size_t depth = 0;
    bool repeated_key = false;
    std::set<std::string> record_keys;
    const json::parser_callback_t note = [&](int level, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)
            depth = std::max(depth, static_cast<std::size_t>(level) + 1);
        if (event == json::parse_event_t::key && level == 1 &&
            !record_keys.insert(parsed.get<std::string>()).second)
            repeated_key = true;
        return true;
    };
    const json tree = json::parse(text.begin(), text.end(), note, /*allow_exceptions=*/false);
    const bool readable = !tree.is_discarded() && !text.starts_with(bom) &&
                          text.find('\0') == std::string_view::npos && depth <= max_depth &&
                          !repeated_key;
    const auto expected = readable ? Settings::from_json(tree) : fw::Result<Settings>(fw::err(""));
    CT_FUZZ_CHECK(read.ok() == expected.ok());
    if (!read) {
        CT_FUZZ_CHECK(!read.error().empty());
        return 0;
    }
    CT_FUZZ_CHECK(*read == *expected);

    if (std::isfinite(read->opacity))
        check_round_trip(*read);
    check_sanitized(*read);
    return 0;
}
