// A native GTK window holding one web view.
#pragma once

#include "framework/backend/backend.hpp"
#include "framework/gtk/gtk_webview.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

namespace fw::gtk {

class GtkBackend;

class GtkNativeWindow final : public NativeWindow {
public:
    static Result<std::unique_ptr<GtkNativeWindow>> create(GtkBackend& backend,
                                                           const WindowSpec& spec);
    ~GtkNativeWindow() override;
    GtkNativeWindow(const GtkNativeWindow&) = delete;
    GtkNativeWindow& operator=(const GtkNativeWindow&) = delete;

    Status show_impl() override;
    Status hide_impl() override;
    Status focus_impl() override;
    Status unminimize_impl() override;
    Status navigate_impl(const std::string& url) override;
    Status set_title_impl(const std::string& title) override;
    Status set_always_on_top_impl(bool on) override;
    Status set_ignore_cursor_events_impl(bool ignore) override;
    Result<bool> is_visible_impl() override;
    Result<bool> is_minimized_impl() override;
    Status eval_impl(const std::string& script) override;
    Result<Size> inner_size_impl() override;
    Result<Position> outer_position_impl() override;
    Status set_inner_size_impl(Size size) override;
    Status set_outer_position_impl(Position position) override;

private:
    GtkNativeWindow(GtkBackend& backend, const WindowSpec& spec);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_renew_due(gpointer self);
    static void on_first_load(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_first_draw(GtkWidget* view, cairo_t*, gpointer self);
    Error gone() const;
    // Builds the web view, puts it into the window and loads the window's page.
    void add_web_view();
    // With spec_.renew_page_when_hidden: starts the wait for the renewal of a page that has been
    // shown, while the window is hidden and none is pending.
    void schedule_renewal();
    void cancel_renewal();

    GtkBackend& backend_;
    WindowSpec spec_;
    std::unique_ptr<WebViewHost> host_;
    GtkWindow* window_ = nullptr; // null once GTK has destroyed it
    // With spec_.renew_page_when_hidden: whether the page has been shown since it was loaded,
    // and the pending renewal's timer (0: none).
    bool page_shown_ = false;
    guint renew_timer_ = 0;
    // Where the window was when it was hidden (X11), to show it there again.
    std::optional<Position> kept_place_;
    // With spec_.transparent: the first page has drawn, and the window paints no background.
    bool page_drawn_ = false;
};

} // namespace fw::gtk
