#include "framework/gtk/gtk_window.hpp"

#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/gtk_compat.hpp"

#include <gdk/gdkx.h>

#include <algorithm>

// Xlib names a type "Status" by macro; ours is fw::Status.
#undef Status

namespace fw::gtk {

namespace {

// How long a window that renews its page when hidden stays hidden before it does: past a quick
// hide and show, and past what the page still had in hand when it was hidden (a settings write
// it was about to make, a command's answer on its way).
constexpr guint renew_delay_seconds = 5;

} // namespace

GtkNativeWindow::GtkNativeWindow(GtkBackend& backend, const WindowSpec& spec)
    : backend_(backend), spec_(spec), host_(std::make_unique<WebViewHost>(WebViewHost{
                                          backend, spec.label, nullptr, nullptr, {}, {}, {}})) {}

Result<std::unique_ptr<GtkNativeWindow>> GtkNativeWindow::create(GtkBackend& backend,
                                                                 const WindowSpec& spec) {
    std::unique_ptr<GtkNativeWindow> self(new GtkNativeWindow(backend, spec));
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    self->window_ = GTK_WINDOW(widget);
    GtkWindow* window = self->window_;

    gtk_window_set_title(window, spec.title.c_str());
    // The window's label as its X11 role (WM_WINDOW_ROLE): what tells the program's windows
    // apart to the desktop, which session managers and the end-to-end tests go by.
    gtk_window_set_role(window, spec.label.c_str());
    gtk_window_set_default_size(window, spec.inner_size.width, spec.inner_size.height);
    if (spec.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = spec.min_inner_size->width;
        hints.min_height = spec.min_inner_size->height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_decorated(window, spec.decorations);
    gtk_window_set_keep_above(window, spec.always_on_top);
    if (spec.transparent) {
        // An RGBA visual: where the page is translucent, what lies behind the window shows
        // through (given a compositing manager). Until its page has drawn, the window paints
        // its own background, so that it shows neither black nor a hole before the page comes.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
            gtk_widget_set_visual(widget, visual);
        }
    }

    self->add_web_view();
    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), self.get());
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), self.get());
    if (spec.visible) {
        gtk_widget_show(widget);
        self->page_shown_ = true;
    }
    return self;
}

void GtkNativeWindow::add_web_view() {
    host_->calls = std::make_shared<WebViewHost::PageCalls>();
    if (spec_.renew_page_when_hidden) {
        host_->calls->on_all_answered = [this] { schedule_renewal(); };
    }
    WebKitWebView* view = make_web_view(*host_, WebViewLook{spec_.transparent, spec_.light_page});
    if (!spec_.resizable) {
        // A window that cannot be resized takes its size from its content's request.
        gtk_widget_set_size_request(GTK_WIDGET(view), spec_.inner_size.width,
                                    spec_.inner_size.height);
    }
    if (spec_.transparent && !page_drawn_) {
        g_signal_connect(view, "load-changed", G_CALLBACK(on_first_load), this);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    if (!gtk_widget_get_visible(GTK_WIDGET(window_))) {
        // GTK sizes the children of a window only while it is shown, so a page loaded into a
        // hidden window would be laid out with no width at all, and what it measured at load
        // (widths it fixed from what it saw) would stay wrong once the window shows. Its view
        // gets the size it will have in the window; the engine takes a first size even while
        // the view is not on the screen.
        Size size;
        gtk_window_get_size(window_, &size.width, &size.height);
        GtkRequisition natural;
        gtk_widget_get_preferred_size(GTK_WIDGET(view), nullptr, &natural);
        GtkAllocation box{0, 0, std::max(size.width, natural.width),
                          std::max(size.height, natural.height)};
        gtk_widget_size_allocate(GTK_WIDGET(view), &box);
    }
    webkit_web_view_load_uri(view, spec_.url.c_str());
}

void GtkNativeWindow::on_first_load(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    // The page (or the document shown in its place) has loaded; once the view has drawn what it
    // shows, the window stops painting a background of its own under it.
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_first_load), self);
    g_signal_connect_after(view, "draw", G_CALLBACK(on_first_draw), self);
    gtk_widget_queue_draw(GTK_WIDGET(view));
}

gboolean GtkNativeWindow::on_first_draw(GtkWidget* view, cairo_t*, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_first_draw), self);
    if (w->window_ != nullptr && !w->page_drawn_) {
        w->page_drawn_ = true;
        gtk_widget_set_app_paintable(GTK_WIDGET(w->window_), TRUE);
        gtk_widget_queue_draw(GTK_WIDGET(w->window_));
    }
    return FALSE;
}

void GtkNativeWindow::cancel_renewal() {
    if (renew_timer_ != 0) {
        g_source_remove(renew_timer_);
        renew_timer_ = 0;
    }
}

void GtkNativeWindow::schedule_renewal() {
    if (window_ == nullptr || !spec_.renew_page_when_hidden || !page_shown_ || renew_timer_ != 0 ||
        gtk_widget_get_visible(GTK_WIDGET(window_))) {
        return;
    }
    renew_timer_ = g_timeout_add_seconds(renew_delay_seconds, on_renew_due, this);
}

gboolean GtkNativeWindow::on_renew_due(gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    w->renew_timer_ = 0;
    if (w->window_ == nullptr || gtk_widget_get_visible(GTK_WIDGET(w->window_)) ||
        !w->page_shown_) {
        return G_SOURCE_REMOVE;
    }
    // A page that awaits the answer to a call (an update it installs, a check it asked for)
    // keeps working while hidden, and would lose the answer and what it shows of the work: it
    // is renewed once the last answer has come (PageCalls::on_all_answered).
    if (w->host_->calls->awaiting > 0) {
        return G_SOURCE_REMOVE;
    }
    // The old view goes with its page: the window held its only reference, and a web process
    // left without a page ends. The new one loads the window's page while the window is hidden,
    // as at start; the page's listeners register anew when it loads.
    GtkWidget* old = w->host_->view != nullptr ? GTK_WIDGET(w->host_->view) : nullptr;
    w->host_->calls->on_all_answered = nullptr;
    disconnect_web_view(*w->host_);
    if (old != nullptr) {
        g_signal_handlers_disconnect_by_data(old, w);
        gtk_widget_destroy(old);
    }
    w->page_shown_ = false;
    w->add_web_view();
    return G_SOURCE_REMOVE;
}

GtkNativeWindow::~GtkNativeWindow() {
    cancel_renewal();
    host_->calls->on_all_answered = nullptr;
    if (host_->view != nullptr) {
        g_signal_handlers_disconnect_by_data(host_->view, this);
    }
    disconnect_web_view(*host_);
    if (window_ != nullptr) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
        window_ = nullptr;
    }
}

gboolean GtkNativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    // TRUE keeps the window: a hook prevented the close.
    return w->backend_.application().close_requested(w->host_->label) == CloseDecision::Prevent
               ? TRUE
               : FALSE;
}

void GtkNativeWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    w->cancel_renewal();
    w->host_->calls->on_all_answered = nullptr;
    if (w->host_->view != nullptr) {
        g_signal_handlers_disconnect_by_data(w->host_->view, w);
    }
    disconnect_web_view(*w->host_);
    g_signal_handlers_disconnect_by_data(w->window_, w);
    w->window_ = nullptr;
    w->backend_.application().window_destroyed(w->host_->label);
}

Error GtkNativeWindow::gone() const {
    return err(std::string(window_not_found_error));
}

Status GtkNativeWindow::show_impl() {
    if (window_ == nullptr) {
        return gone();
    }
    cancel_renewal();
    if (kept_place_ && !gtk_widget_get_visible(GTK_WIDGET(window_))) {
        // GTK forgets a window's place when it hides it, and the window manager would place it
        // afresh: it comes back where it was. (Its size GTK keeps.)
        gtk_window_move(window_, kept_place_->x, kept_place_->y);
    }
    kept_place_.reset();
    gtk_widget_show(GTK_WIDGET(window_));
    page_shown_ = true;
    return {};
}

Status GtkNativeWindow::hide_impl() {
    if (window_ == nullptr) {
        return gone();
    }
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gtk_widget_get_mapped(GTK_WIDGET(window_)) && gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
        // Where the window manager has the window now: on X11 the frame's place on the screen,
        // which gtk_window_move takes back. (Wayland tells a client no place.)
        Position place;
        gtk_window_get_position(window_, &place.x, &place.y);
        kept_place_ = place;
    }
    gtk_widget_hide(GTK_WIDGET(window_));
    schedule_renewal();
    return {};
}

Status GtkNativeWindow::focus_impl() {
    if (window_ == nullptr) {
        return gone();
    }
    if (!gtk_widget_get_visible(GTK_WIDGET(window_))) {
        return err("the window is hidden");
    }
    // The window manager honours an activation request that carries a current timestamp; the
    // X server's time is the one that no earlier user action can be newer than.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    guint32 time = GDK_CURRENT_TIME;
    if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
        time = gdk_x11_get_server_time(gdk);
    }
    gtk_window_present_with_time(window_, time);
    return {};
}

Status GtkNativeWindow::unminimize_impl() {
    if (window_ == nullptr) {
        return gone();
    }
    gtk_window_deiconify(window_);
    return {};
}

Status GtkNativeWindow::navigate_impl(const std::string& url) {
    if (window_ == nullptr || host_->view == nullptr) {
        return gone();
    }
    stop_retrying(*host_);
    webkit_web_view_load_uri(host_->view, url.c_str());
    return {};
}

Status GtkNativeWindow::set_title_impl(const std::string& title) {
    if (window_ == nullptr) {
        return gone();
    }
    gtk_window_set_title(window_, title.c_str());
    return {};
}

Status GtkNativeWindow::set_always_on_top_impl(bool on) {
    if (window_ == nullptr) {
        return gone();
    }
    gtk_window_set_keep_above(window_, on);
    return {};
}

Status GtkNativeWindow::set_ignore_cursor_events_impl(bool ignore) {
    if (window_ == nullptr) {
        return gone();
    }
    // An empty input shape: the X server hands pointer events at this window to whatever lies
    // below it. GTK keeps the shape and applies it again whenever the window is realized.
    if (ignore) {
        cairo_region_t* nothing = cairo_region_create();
        gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), nothing);
        cairo_region_destroy(nothing);
    } else {
        gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), nullptr);
    }
    // The X server has the new shape when this returns, so the very next click obeys it.
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_)));
    return {};
}

Result<bool> GtkNativeWindow::is_visible_impl() {
    if (window_ == nullptr) {
        return gone();
    }
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

Result<bool> GtkNativeWindow::is_minimized_impl() {
    if (window_ == nullptr) {
        return gone();
    }
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Status GtkNativeWindow::eval_impl(const std::string& script) {
    if (window_ == nullptr || host_->view == nullptr) {
        return gone();
    }
    compat::evaluate_script(host_->view, script);
    return {};
}

Result<Size> GtkNativeWindow::inner_size_impl() {
    if (window_ == nullptr) {
        return gone();
    }
    Size size;
    gtk_window_get_size(window_, &size.width, &size.height);
    return size;
}

Result<Position> GtkNativeWindow::outer_position_impl() {
    if (window_ == nullptr) {
        return gone();
    }
    // Wayland tells no client where its window is; GTK then answers 0,0, which is no place.
    if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)))) {
        return err("this desktop does not tell where windows are");
    }
    Position position;
    gtk_window_get_position(window_, &position.x, &position.y);
    return position;
}

Status GtkNativeWindow::set_inner_size_impl(Size size) {
    if (window_ == nullptr) {
        return gone();
    }
    if (size.width <= 0 || size.height <= 0) {
        return err("a window size must be positive");
    }
    gtk_window_resize(window_, size.width, size.height);
    return {};
}

Status GtkNativeWindow::set_outer_position_impl(Position position) {
    if (window_ == nullptr) {
        return gone();
    }
    kept_place_.reset();
    gtk_window_move(window_, position.x, position.y);
    return {};
}

} // namespace fw::gtk
