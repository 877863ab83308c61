/*
 * Checks the helpers behind the tavrin window: the page address chosen for each locale, the
 * opacity text and the script that applies it, and the offline page for each locale. Each test
 * walks a table of inputs against expected outputs and tags every failed expectation with the
 * input that caused it.
 */
#include "config/app_config.hpp"
#include "lib/tavrin_window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(TavrinWindow, PageAddressPerLocale) {
    // The locale must match exactly, case included. Only "zh-TW", "ja" and "ko" get their own
    // path, and "zh-TW" takes the root "/tavrin/". Every other value, including "zh-tw", "JA",
    // "ja-JP", "fr" and the empty string, falls back to the English path.
    const std::initializer_list<std::pair<std::string_view, std::string_view>> cases = {
        {"zh-TW", "/tavrin/"}, {"ja", "/ja/tavrin/"},    {"ko", "/ko/tavrin/"},
        {"en", "/en/tavrin/"}, {"zh-tw", "/en/tavrin/"}, {"JA", "/en/tavrin/"},
        {"fr", "/en/tavrin/"}, {"", "/en/tavrin/"},      {"ja-JP", "/en/tavrin/"},
    };
    // The expected origin comes from the configured site origin, so these cases hold whatever that
    // constant is set to.
    const auto origin = fw::Url::parse(config::site_origin);
    ASSERT_TRUE(origin.ok());
    for (const auto& [locale, path] : cases) {
        const fw::Url url = ct::tavrin_url(locale);
        EXPECT_EQ(url.path(), path) << locale;
        // The query stays the same for every locale, including the fallback cases, and no address
        // carries a fragment.
        EXPECT_EQ(url.query(), std::optional<std::string_view>("app=desktop")) << locale;
        EXPECT_FALSE(url.fragment()) << locale;
        EXPECT_EQ(url.origin(), origin->origin()) << locale;
    }
}

TEST(TavrinWindow, OpacityTextHasTwoDecimalsBelowFullOpacity) {
    // Full opacity gives empty text. Both 0.995 and 0.9951 count as full, while 0.9949 still gives
    // "0.99". Below that, values round to two decimals and keep a trailing zero: 0.666 gives
    // "0.67", 0.8 gives "0.80" and 0.401 gives "0.40".
    const std::initializer_list<std::pair<double, std::string_view>> cases = {
        {1.0, ""},       {0.995, ""},    {0.9951, ""},    {0.9949, "0.99"},
        {0.99, "0.99"},  {0.95, "0.95"}, {0.85, "0.85"},  {0.8, "0.80"},
        {0.666, "0.67"}, {0.5, "0.50"},  {0.401, "0.40"}, {0.4, "0.40"},
    };
    for (const auto& [opacity, text] : cases)
        EXPECT_EQ(ct::opacity_text(opacity), text) << opacity;
}

TEST(TavrinWindow, OpacityScript) {
    // The script checks that documentElement exists before writing to it, and sets the opacity as
    // a quoted string built from the opacity text.
    EXPECT_EQ(ct::opacity_script(0.8),
              "document.documentElement&&(document.documentElement.style.opacity='0.80')");
    // At full opacity the empty text clears the inline style instead of setting 1.
    EXPECT_EQ(ct::opacity_script(1.0),
              "document.documentElement&&(document.documentElement.style.opacity='')");
}

TEST(TavrinWindow, UnreachablePageSpeaksTheLocalesLanguage) {
    struct Case {
        std::string_view locale, lang, title, body;
    };
    // The "fr" case shows the English fallback, with the page's lang attribute also set to "en".
    // The Japanese texts contain U+200B characters, so the expected strings must include them byte
    // for byte.
    const std::initializer_list<Case> cases = {
        {"zh-TW", "zh-TW", "無法連線到網站", "連線恢復後，頁面會自動重新載入。"},
        {"ja", "ja", "サイトに\u200b接続できません",
         "接続が\u200b戻ると、\u200bページは\u200b自動的に\u200b読み込まれます。"},
        {"ko", "ko", "웹사이트에 연결할 수 없습니다",
         "연결이 돌아오면 페이지가 자동으로 다시 열립니다."},
        {"en", "en", "Can't reach the website",
         "The page will load again on its own once the connection is back."},
        {"fr", "en", "Can't reach the website",
         "The page will load again on its own once the connection is back."},
    };
    for (const auto& c : cases) {
        const std::string page = ct::unreachable_page(c.locale);
        EXPECT_NE(page.find("<html lang=\"" + std::string(c.lang) + "\">"), std::string::npos)
            << c.locale;
        EXPECT_NE(page.find("<h1 id=\"unreachable\">" + std::string(c.title) + "</h1>"),
                  std::string::npos)
            << c.locale;
        EXPECT_NE(page.find("<p>" + std::string(c.body) + "</p>"), std::string::npos) << c.locale;
        // Its own opaque background: a translucent window shows no black rectangle.
        EXPECT_NE(page.find("html { background: #f4f1ea;"), std::string::npos) << c.locale;
        // The offline page must contain no script element at all.
        EXPECT_EQ(page.find("<script"), std::string::npos) << c.locale;
    }
}

} // namespace
