#include "lib/tavrin_window.hpp"

#include "config/app_config.hpp"
#include "lib/fatal.hpp"
#include "lib/locales.hpp"
#include "lib/navigation.hpp"
#include "lib/state.hpp"
#include "lib/texts.hpp"

#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace ct {

namespace {

// At or above this the page is shown fully opaque.
constexpr double full_opacity = 0.995;

} // namespace

std::string_view tavrin_path(std::string_view locale) {
    return locale_or_english(locale).tavrin_path;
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

// Korean lines break at spaces, as Korean is written, and Japanese ones between phrases: the
// Japanese texts mark their phrase boundaries with zero-width spaces (U+200B), and words stay
// whole in both.
std::string unreachable_page(std::string_view locale) {
    const Locale& row = locale_or_english(locale);
    std::string page = R"(<!doctype html><html lang=")";
    page += row.code;
    page += R"("><head><meta charset="utf-8"><title>)";
    page += tr(locale, "offline_title");
    page += R"(</title><style>
html { background: #f4f1ea; color: #1d1a14; font: 15px/1.5 sans-serif; }
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center; }
main { max-width: 280px; padding: 24px; text-align: center; }
h1 { margin: 0 0 8px; font-size: 18px; }
p { margin: 0; color: #5c564b; }
:lang(ko) main, :lang(ja) main { word-break: keep-all; overflow-wrap: anywhere; }
</style></head><body><main><h1 id="unreachable">)";
    page += tr(locale, "offline_title");
    page += "</h1><p>";
    page += tr(locale, "offline_body");
    page += "</p></main></body></html>";
    return page;
}

std::optional<std::string> tavrin_load_failed(const fw::Window& window,
                                              const fw::PageLoadFailure&) {
    return unreachable_page(app_state(window.app()).settings.locale());
}

fw::Result<fw::Window> build_tavrin(const fw::App& app, std::string_view locale) {
    const SettingsModel& settings = app_state(app).settings;
    const bool on_top = settings.current().alwaysOnTop;

    fw::WindowOptions options;
    options.label = std::string(tavrin_label);
    options.url = fw::PageUrl::remote(tavrin_url(locale).href());
    options.title = app.context().product_name;
    options.inner_size = {380, 680};
    options.min_inner_size = fw::Size{300, 400};
    options.resizable = true;
    options.decorations = true;
    options.transparent = true;
    options.always_on_top = on_top;
    options.visible = false;
    // The hooks hand addresses to the system, so they keep a handle of the application, and
    // share the record of the person's clicks and key presses that have been used for it.
    auto hand_overs = std::make_shared<HandOvers>();
    options.on_navigation = [app, hand_overs](const fw::NavigationRequest& request) {
        auto url = fw::Url::parse(request.url);
        return url ? tavrin_navigation(app, *hand_overs, *url, request)
                   : fw::NavigationDecision::Cancel;
    };
    options.on_new_window = [app, hand_overs](const fw::NewWindowRequest& request) {
        auto url = fw::Url::parse(request.url);
        return url ? tavrin_new_window(app, *hand_overs, *url, request)
                   : fw::NewWindowDecision::Deny;
    };
    options.on_download = [app, hand_overs](const fw::NavigationRequest& request) {
        tavrin_download(app, *hand_overs, request);
    };
    options.on_page_load = page_load_opacity;
    options.on_load_failed = tavrin_load_failed;
    auto window = app.create_window(std::move(options));
    if (!window)
        return window;
    (void)window->on_close_requested(on_close_hide);
    // A window built while click-through is on takes the live state, so the window, the live
    // state, the setting and the tray's mark never disagree.
    if (settings.click_through())
        (void)window->set_ignore_cursor_events(true);
    (void)window->show();
    (void)window->focus();
    return window;
}

void apply_opacity(const fw::Window& window, double opacity) {
    (void)window.eval(opacity_script(opacity));
}

void page_load_opacity(const fw::Window& window, const fw::PageLoadEvent&) {
    apply_opacity(window, app_state(window.app()).settings.current().opacity);
}

void reveal_window(const fw::Window& window) {
    (void)window.show();
    (void)window.unminimize();
    (void)window.focus();
}

fw::CloseDecision on_close_hide(const fw::Window& window) {
    (void)window.hide();
    return fw::CloseDecision::Prevent;
}

} // namespace ct
