/*
 * Builds the tray icon with its seven labelled items and three separators, and keeps the icon and
 * item handles in AppState's tray field. Later calls change the items' texts and check marks
 * through copies of those handles. create_tray must run first; until it succeeds, retitle_tray and
 * mark_tray return without effect. Item texts come from tr in the shell's locale, and the update
 * item's text also depends on the pending update version.
 */
#include "lib/tray.hpp"

#include "config/app_config.hpp"
#include "lib/locales.hpp"
#include "lib/state.hpp"
#include "lib/texts.hpp"

#include <array>
#include <utility>
#include <vector>

namespace ct {

namespace {

// The labelled items, in the order they are created and relabelled.
constexpr std::array<std::string_view, 7> item_ids = {"show", "top",    "click", "settings",
                                                      "site", "update", "quit"};

void relabel(const Tray& tray, const std::string& locale,
             const std::optional<std::string>& pending) {
    // The update item is left out here because its text depends on whether an update is pending.
    const std::array<std::pair<const fw::MenuItem*, std::string_view>, 6> plain = {{
        {&tray.show, "show"},
        {&tray.top, "top"},
        {&tray.click, "click"},
        {&tray.settings, "settings"},
        {&tray.site, "site"},
        {&tray.quit, "quit"},
    }};
    for (const auto& [item, key] : plain)
        static_cast<void>(item->set_text(std::string(tr(locale, key))));
    // With version "1.2" pending, the English label reads "Update to 1.2…"; otherwise it reads
    // "Check for updates".
    static_cast<void>(tray.update.set_text(pending ? fill(tr(locale, "update_to"), "{v}", *pending)
                                                   : std::string(tr(locale, "update"))));
}

} // namespace

std::string site_url(std::string_view locale) {
    return std::string(config::site_origin) + std::string(locale_or_english(locale).site_path);
}

fw::Status create_tray(const fw::App& app, fw::MenuHandler on_menu, fw::TrayClickHandler on_click) {
    AppState& state = app_state(app);
    const std::string locale = state.settings.locale();
    const bool top = state.settings.current().alwaysOnTop;
    const fw::TrayIcons trays = app.tray();

    std::vector<fw::MenuItem> items;
    for (const auto id : item_ids) {
        // Only top and click are check items; top starts checked from the stored alwaysOnTop, and
        // click always starts unchecked.
        const bool check = id == "top" || id == "click";
        auto item = trays.create_item({check ? fw::MenuItemKind::Check : fw::MenuItemKind::Plain,
                                       std::string(id), std::string(tr(locale, id)),
                                       id == "top" && top, true});
        // Returning here leaves AppState's tray unset.
        if (!item)
            return fw::err(item.error());
        items.push_back(std::move(*item));
    }
    std::vector<fw::MenuItem> separators;
    for (int i = 0; i < 3; ++i) {
        auto separator = trays.create_item({fw::MenuItemKind::Separator, {}, {}, false, true});
        if (!separator)
            return fw::err(separator.error());
        separators.push_back(std::move(*separator));
    }

    fw::TrayIconOptions options;
    options.id = std::string(tray_icon_id);
    options.tooltip = app.context().product_name;
    options.icon = app.context().default_window_icon;
    // Items are indexed by their place in item_ids: 0 show, 1 top, 2 click, 3 settings, 4 site, 5
    // update, 6 quit.
    options.menu = {items[0], separators[0], items[1], items[2],      separators[1],
                    items[3], items[4],      items[5], separators[2], items[6]};
    options.menu_on_left_click = false;
    options.on_menu = std::move(on_menu);
    options.on_click = std::move(on_click);
    auto icon = trays.create_icon(std::move(options));
    if (!icon)
        return fw::err(icon.error());

    // Stored only after the icon exists, so a failed step leaves no partial tray behind.
    state.tray.set(Tray{std::move(*icon), items[0], items[1], items[2], items[3], items[4],
                        items[5], items[6]});
    return {};
}

void retitle_tray(const fw::App& app) {
    const AppState& state = app_state(app);
    const std::string locale = state.settings.locale();
    const auto pending = pending_version(app);
    // The locale, the pending version and the tray are each copied under their own lock before the
    // main-thread call, so no lock is held while the items change.
    const auto tray = state.tray.get();
    if (!tray)
        return;
    // Seven relabellings, handed to the main thread together; the caller waits for them.
    (void)app.call_on_main_thread([&] { relabel(*tray, locale, pending); });
}

void mark_tray(const fw::App& app, std::optional<bool> top, std::optional<bool> click) {
    const auto tray = app_state(app).tray.get();
    if (!tray)
        return;
    if (top)
        static_cast<void>(tray->top.set_checked(*top));
    if (click)
        static_cast<void>(tray->click.set_checked(*click));
}

} // namespace ct
