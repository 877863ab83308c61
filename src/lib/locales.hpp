// The four languages of the program and what each of them means to the shell: the code the
// settings store, the path of the website's Tavrin page and of its start page, and the column of
// the shell's text table. Every other place that knows a language asks this table.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace ct {

struct Locale {
    std::string_view code;        // as stored in the settings: "zh-TW", "ja", "ko", "en"
    std::string_view tavrin_path; // the Tavrin page on the website, with its trailing slash
    std::string_view site_path;   // the website's start page in this language
    std::size_t text_column;      // the column of the shell's texts (lib/texts.cpp)
};

inline constexpr std::array<Locale, 4> locales = {{
    {"zh-TW", "/tavrin/", "/", 0},
    {"ja", "/ja/tavrin/", "/ja/", 1},
    {"ko", "/ko/tavrin/", "/ko/", 2},
    {"en", "/en/tavrin/", "/en/", 3},
}};

// The language used wherever a code is not one of the four.
inline constexpr const Locale& english = locales[3];

// The entry of a code, compared exactly (case-sensitive); none for any other text.
constexpr std::optional<Locale> find_locale(std::string_view code) noexcept {
    for (const Locale& locale : locales)
        if (locale.code == code)
            return locale;
    return std::nullopt;
}

constexpr bool is_locale(std::string_view code) noexcept {
    return find_locale(code).has_value();
}

// The entry of a code, English for anything that is not one of the four.
constexpr const Locale& locale_or_english(std::string_view code) noexcept {
    for (const Locale& locale : locales)
        if (locale.code == code)
            return locale;
    return english;
}

} // namespace ct
