/*
 * Tests the text table lookup ct::tr and the placeholder filler ct::fill. Lookup chooses a column
 * by exact locale and falls back to English. Unknown keys give empty text in every locale, and
 * every known key has text in all four columns. ct::fill replaces each occurrence of a placeholder
 * exactly once.
 */
#include "lib/texts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Texts, ColumnIsChosenByExactLocale) {
    struct Case {
        const char* locale;
        const char* key;
        const char* expected;
    };
    // The column is chosen by exact, case-sensitive match on the locale: "zh-tw", "ZH-TW", "JA",
    // "ja-JP", "ko-KR", "" and "fr" all read the English column. The returned text still holds its
    // placeholders, such as {v}, unfilled.
    const Case cases[] = {
        {"zh-TW", "show", "顯示／隱藏視窗"},
        {"ja", "show", "表示／非表示"},
        {"ko", "show", "창 보이기/숨기기"},
        {"en", "show", "Show / hide window"},
        {"zh-tw", "show", "Show / hide window"},
        {"ZH-TW", "show", "Show / hide window"},
        {"JA", "top", "Always on top"},
        {"ja-JP", "top", "Always on top"},
        {"ko-KR", "quit", "Quit"},
        {"", "quit", "Quit"},
        {"fr", "click", "Click-through"},
        {"ja", "settings", "設定…"},
        {"zh-TW", "settings", "設定…"},
        {"zh-TW", "latest", "已是最新版本（{v}）。"},
        {"ko", "latest", "최신 버전입니다({v})."},
        {"zh-TW", "avail_body", "{v} 版已可安裝，請到「設定」更新。"},
        {"en", "latest", "You're on the latest version ({v})."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ct::tr(c.locale, c.key), c.expected) << c.locale << " / " << c.key;
}

// Keys are also matched case-sensitively, so "SHOW" is unknown. An unknown key or an empty key
// gives empty text, even in the unknown locale "xx".
TEST(Texts, UnknownKeyIsEmptyInEveryLocale) {
    for (const char* locale : {"zh-TW", "ja", "ko", "en", "xx"}) {
        EXPECT_EQ(ct::tr(locale, "nope"), "") << locale;
        EXPECT_EQ(ct::tr(locale, ""), "") << locale;
        EXPECT_EQ(ct::tr(locale, "SHOW"), "") << locale;
    }
}

TEST(Texts, EveryKeyHasFourNonEmptyTexts) {
    // Each listed key must have non-empty text in each of the four columns.
    for (const char* key :
         {"show", "top", "click", "settings", "site", "update", "update_to", "quit", "ct_title",
          "ct_body", "latest", "avail_title", "avail_body", "check_err"})
        for (const char* locale : {"zh-TW", "ja", "ko", "en"})
            EXPECT_FALSE(ct::tr(locale, key).empty()) << locale << " / " << key;
}

TEST(Texts, KoreanUpdateLabelTakesVersionWithoutSpace) {
    // The Korean label joins the version straight onto the particle, with no space between them.
    EXPECT_EQ(ct::fill(ct::tr("ko", "update_to"), "{v}", "0.2.0"), "0.2.0(으)로 업데이트…");
}

TEST(Texts, KoreanClickThroughNoticeTakesTheParticleOfTheKey) {
    // "L" is read "el", which ends in a consonant: the object particle is 을.
    EXPECT_EQ(ct::fill(ct::tr("ko", "ct_body"), "{key}", "Super+Shift+L"),
              "Super+Shift+L을 누르면 다시 창을 클릭할 수 있습니다.");
}

TEST(Texts, FillReplacesEveryOccurrenceAndNothingElse) {
    // Every occurrence is replaced, including two that stand side by side.
    EXPECT_EQ(ct::fill("{v} and {v}{v}", "{v}", "1.0"), "1.0 and 1.01.0");
    EXPECT_EQ(ct::fill("{v}", "{v}", "{v}"), "{v}"); // the value is not searched again
    // A partial placeholder such as "{v" is left alone, as are other placeholders.
    EXPECT_EQ(ct::fill("{key} {v", "{v}", "x"), "{key} {v");
    // Empty input gives empty output.
    EXPECT_EQ(ct::fill("", "{v}", "x"), "");
}

} // namespace
