#include "lib/panel_window.hpp"

#include "config/app_config.hpp"
#include "lib/state.hpp"
#include "lib/tavrin_window.hpp"
#include "lib/texts.hpp"

#include <utility>

namespace ct {

bool panel_navigation(const fw::Url& url) {
    if (url.scheme() == config::app_page_scheme || url.scheme() == "about")
        return true;
    return url.host() && *url.host() == config::app_page_host;
}

std::string panel_title(const fw::App& app) {
    return fill(tr(app_state(app).settings.locale(), "panel_title"), "{app}",
                app.context().product_name);
}

fw::Result<fw::Window> build_panel(const fw::App& app, bool visible) {
    fw::WindowOptions options;
    options.label = std::string(panel_label);
    options.url = fw::PageUrl::local("index.html");
    options.title = panel_title(app);
    options.inner_size = {440, 680};
    options.min_inner_size = fw::Size{360, 420};
    options.resizable = true;
    options.visible = visible;
    // The page is forms and text: it needs none of the engine's heavier features, and its state
    // lives in the shell and in local storage, so a fresh copy replaces it while it is hidden
    // and the memory it took while shown goes back to the system. The fresh copy recomputes the
    // reminders at load and on its timer, as the first one did.
    options.light_page = true;
    options.renew_page_when_hidden = true;
    options.on_navigation = [](const fw::NavigationRequest& request) {
        auto url = fw::Url::parse(request.url);
        return url && panel_navigation(*url) ? fw::NavigationDecision::Load
                                             : fw::NavigationDecision::Cancel;
    };
    options.on_new_window = [](const fw::NewWindowRequest&) { return fw::NewWindowDecision::Deny; };
    auto window = app.create_window(std::move(options));
    if (!window)
        return window;
    (void)window->on_close_requested(on_close_hide);
    return window;
}

void retitle_panel(const fw::App& app) {
    if (auto window = app.get_window(panel_label))
        (void)window->set_title(panel_title(app));
}

void show_panel(const fw::App& app) {
    if (auto window = app.get_window(panel_label))
        reveal_window(*window);
}

} // namespace ct
