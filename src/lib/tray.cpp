#include "lib/tray.hpp"

#include "config/app_config.hpp"
#include "framework/plugins/window_state.hpp"
#include "lib/commands.hpp"
#include "lib/navigation.hpp"
#include "lib/panel_window.hpp"
#include "lib/state.hpp"
#include "lib/tavrin_window.hpp"
#include "lib/texts.hpp"
#include "lib/update.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace ct {

namespace {

// The labelled items, in the order they are created and relabelled.
constexpr std::array<std::string_view, 7> item_ids = {"show", "top",    "click", "settings",
                                                      "site", "update", "quit"};

// Copies the item handles under the tray lock; none without a tray.
std::optional<Tray> tray_copy(const AppState& state) {
    return state.tray.get();
}

void toggle_always_on_top(const fw::App& app) {
    AppState& state = app.state<AppState>();
    const bool on = !state.settings.with([](const Settings& s) { return s.alwaysOnTop; });
    state.settings.with([on](Settings& s) { s.alwaysOnTop = on; });
    if (auto window = app.get_window(tavrin_label))
        static_cast<void>(window->set_always_on_top(on));
    if (const auto tray = tray_copy(state))
        static_cast<void>(tray->top.set_checked(on));
    persist(app);
    emit_settings(app);
}

} // namespace

std::string site_url(std::string_view locale) {
    std::string_view path = "/en/";
    if (locale == "zh-TW")
        path = "/";
    else if (locale == "ja")
        path = "/ja/";
    else if (locale == "ko")
        path = "/ko/";
    return std::string(config::site_origin) + std::string(path);
}

fw::Status build_tray(const fw::App& app) {
    AppState& state = app.state<AppState>();
    const std::string locale = state.locale();
    const bool top = state.settings.with([](const Settings& s) { return s.alwaysOnTop; });
    const fw::TrayIcons trays = app.tray();

    std::vector<fw::MenuItem> items;
    for (const auto id : item_ids) {
        const bool check = id == "top" || id == "click";
        auto item = trays.create_item({check ? fw::MenuItemKind::Check : fw::MenuItemKind::Plain,
                                       std::string(id), std::string(tr(locale, id)),
                                       id == "top" && top, true});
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
    options.menu = {items[0], separators[0], items[1], items[2],      separators[1],
                    items[3], items[4],      items[5], separators[2], items[6]};
    options.menu_on_left_click = false;
    options.on_menu = [app](const fw::MenuEvent& event) { on_menu(app, event); };
    options.on_click = [app](const fw::TrayClick& click) { on_tray_event(app, click); };
    auto icon = trays.create_icon(std::move(options));
    if (!icon)
        return fw::err(icon.error());

    state.tray.set(Tray{std::move(*icon), items[0], items[1], items[2], items[3], items[4],
                        items[5], items[6]});
    return {};
}

void on_menu(const fw::App& app, const fw::MenuEvent& event) {
    AppState& state = app.state<AppState>();
    const std::string& id = event.id;
    if (id == "show") {
        toggle_tavrin(app);
    } else if (id == "top") {
        toggle_always_on_top(app);
    } else if (id == "click") {
        set_click_through(app, !state.click_through.get());
    } else if (id == "settings") {
        show_panel(app);
    } else if (id == "site") {
        open_in_browser(app, site_url(state.locale()));
    } else if (id == "update") {
        const bool pending = state.pending_update.with(
            [](const std::optional<fw::UpdateRecord>& update) { return update.has_value(); });
        if (pending)
            show_panel(app);
        else
            app.spawn([copy = app] { tray_update_task(copy); });
    } else if (id == "quit") {
        if (auto* window_state = app.plugin<fw::WindowStatePlugin>())
            static_cast<void>(window_state->save_window_state(app));
        app.exit(0);
    }
}

void on_tray_event(const fw::App& app, const fw::TrayClick& click) {
    if (click.button == fw::MouseButton::Left && click.state == fw::ButtonState::Up)
        toggle_tavrin(app);
}

void retitle_tray(const fw::App& app) {
    AppState& state = app.state<AppState>();
    const std::string locale = state.locale();
    const auto pending = state.pending_update.with(
        [](const std::optional<fw::UpdateRecord>& update) -> std::optional<std::string> {
            if (update)
                return update->version;
            return std::nullopt;
        });
    const auto tray = tray_copy(state);
    if (!tray)
        return;
    const std::array<std::pair<const fw::MenuItem*, std::string_view>, 6> plain = {{
        {&tray->show, "show"},
        {&tray->top, "top"},
        {&tray->click, "click"},
        {&tray->settings, "settings"},
        {&tray->site, "site"},
        {&tray->quit, "quit"},
    }};
    for (const auto& [item, key] : plain)
        static_cast<void>(item->set_text(std::string(tr(locale, key))));
    static_cast<void>(tray->update.set_text(pending ? fill(tr(locale, "update_to"), "{v}", *pending)
                                                    : std::string(tr(locale, "update"))));
}

} // namespace ct
