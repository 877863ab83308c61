#include "framework/gtk/gtk_app.hpp"

#include "base/files.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "framework/gtk/gtk_children.hpp"
#include "framework/gtk/gtk_identity.hpp"
#include "framework/gtk/gtk_scheme.hpp"
#include "framework/gtk/gtk_services.hpp"
#include "framework/gtk/gtk_window.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

// Xlib names a type "Status" by macro; ours is fw::Status.
#undef Status

#include <atomic>
#include <cerrno>
#include <chrono>

namespace fw::gtk {

namespace {

// Work handed to the main thread from elsewhere. MainThread queues it and calls the wake-up from
// the posting thread; the wake-up adds one idle source to the GTK main context (g_idle_add is
// safe from any thread), which runs the queue on the main thread. One source at a time is
// enough: it runs everything queued when it fires, and a task queued after that schedules anew.
struct Waker {
    std::weak_ptr<MainThread> main;
    std::atomic<bool> scheduled{false};
};

gboolean run_main_thread_work(gpointer data) {
    auto& waker = **static_cast<std::shared_ptr<Waker>*>(data);
    waker.scheduled.store(false);
    if (auto main = waker.main.lock()) {
        main->run_pending();
    }
    return G_SOURCE_REMOVE;
}

void schedule(const std::shared_ptr<Waker>& waker) {
    if (!waker->scheduled.exchange(true)) {
        g_idle_add_full(G_PRIORITY_DEFAULT, run_main_thread_work, new std::shared_ptr<Waker>(waker),
                        [](gpointer p) { delete static_cast<std::shared_ptr<Waker>*>(p); });
    }
}

} // namespace

GtkBackend::GtkBackend(BackendHost& host)
    : Backend(host), clock_(std::make_shared<SystemClock>()),
      services_(std::make_unique<GtkServices>(*this)) {
    auto waker = std::make_shared<Waker>();
    waker->main = host.main_thread();
    host.main_thread()->set_wakeup([waker] { schedule(waker); });
    schedule(waker); // work queued before the wake-up existed
}

GtkBackend::~GtkBackend() {
    host().main_thread()->set_wakeup({});
}

WebKitWebContext* GtkBackend::web_context() {
    if (!context_) {
        context_.reset(make_web_context(*this));
    }
    return context_.get();
}

int GtkBackend::run_loop_impl() {
    if (!quit_requested_) {
        gtk_main();
    }
    return exit_code_;
}

void GtkBackend::quit_impl(int code) {
    exit_code_ = code;
    quit_requested_ = true;
    if (gtk_main_level() > 0) {
        gtk_main_quit();
    }
}

Status GtkBackend::restart_impl(const std::filesystem::path& executable) {
    const std::string path = executable.string();
    if (::access(path.c_str(), X_OK) != 0)
        return err("cannot start " + path + ": " + errno_text(errno));
    // The new image goes on in this process, so the processes of this one end first: the web
    // engine's helpers would otherwise stay behind it, defunct or running. A helper that has not
    // ended two seconds after it was asked to is killed.
    end_children(std::chrono::seconds(2));
    ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    return err("cannot start " + path + ": " + errno_text(errno));
}

Result<std::unique_ptr<NativeWindow>> GtkBackend::create_window_impl(const WindowSpec& spec) {
    auto window = GtkNativeWindow::create(*this, spec);
    if (!window) {
        return err(window.error());
    }
    return std::unique_ptr<NativeWindow>(std::move(*window));
}

NativeNotifications* GtkBackend::notifications_impl() {
    return &services_->notifications();
}

void GtkBackend::log_debug_impl(std::string_view text) {
    // GLib's debug level under the program's identifier: silent unless G_MESSAGES_DEBUG asks.
    g_log(host().context().identifier.c_str(), G_LOG_LEVEL_DEBUG, "%.*s",
          static_cast<int>(text.size()), text.data());
}

DesktopAbilities GtkBackend::desktop_impl() const {
    // X11 lets a program keep its window above others, place it and grab keys. The other
    // displays GDK opens (Wayland) let no client do any of the three.
    GdkDisplay* display = gdk_display_get_default();
    const bool x11 = display != nullptr && GDK_IS_X11_DISPLAY(display);
    return DesktopAbilities{x11, x11, x11};
}

NativeOpener* GtkBackend::opener_impl() {
    return &services_->opener();
}

NativeShortcuts* GtkBackend::shortcuts_impl() {
    return &services_->shortcuts();
}

NativeTray* GtkBackend::tray_impl() {
    return &services_->tray();
}

BackendFactory backend() {
    return [](BackendHost& host) -> Result<std::unique_ptr<Backend>> {
        name_program(host.context());
        // X11 first: it lets the program keep its promises (a window kept above the game and
        // placed where the player left it, global shortcuts), and every Wayland session of
        // GNOME or KDE Plasma offers it through XWayland. Any other display when there is no
        // X11 one. GDK_BACKEND, when the player sets it, still decides.
        gdk_set_allowed_backends("x11,*");
        if (!gtk_init_check(nullptr, nullptr)) {
            return err(std::string(no_display_error));
        }
        dress_program(host.context());
        return std::unique_ptr<Backend>(std::make_unique<GtkBackend>(host));
    };
}

} // namespace fw::gtk
