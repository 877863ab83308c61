#include "lib/tavrin_window.hpp"

#include "config/app_config.hpp"
#include "lib/fatal.hpp"

#include <charconv>
#include <string>
#include <utility>

namespace ct {

namespace {

// At or above this the page is shown fully opaque.
constexpr double full_opacity = 0.995;

} // namespace

std::string_view tavrin_path(std::string_view locale) {
    if (locale == "ja")
        return "/ja/tavrin/";
    if (locale == "ko")
        return "/ko/tavrin/";
    if (locale == "zh-TW")
        return "/tavrin/";
    return "/en/tavrin/";
}

fw::Url tavrin_url(std::string_view locale) {
    std::string text(config::site_origin);
    text += tavrin_path(locale);
    text += "?app=desktop";
    auto url = fw::Url::parse(text);
    if (!url)
        fatal("static URL: " + url.error());
    return std::move(*url);
}

std::string opacity_text(double opacity) {
    if (opacity >= full_opacity)
        return {};
    // to_chars, unlike printf, never writes the decimal comma of the user's locale.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, opacity, std::chars_format::fixed, 2);
    return std::string(buf, res.ptr);
}

std::string opacity_script(double opacity) {
    return "document.documentElement&&(document.documentElement.style.opacity='" +
           opacity_text(opacity) + "')";
}

} // namespace ct
