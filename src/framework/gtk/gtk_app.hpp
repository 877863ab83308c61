// The GTK backend's core: the GTK main loop, the hand-over of work from other threads to it, the
// web context shared by all web views, and the desktop services.
#pragma once

#include "framework/backend/backend.hpp"
#include "framework/clock.hpp"
#include "framework/gtk/gtk_glib.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace fw::gtk {

class GtkServices;

class GtkBackend final : public Backend {
public:
    explicit GtkBackend(BackendHost& host);
    ~GtkBackend() override;

    // The web context of every web view: the local page scheme and the data folders. Built when
    // the first window is.
    WebKitWebContext* web_context();
    // The application that this backend runs: its context and the events it hears of.
    BackendHost& application() const { return host(); }

    int run_loop_impl() override;
    void quit_impl(int code) override;
    Status restart_impl(const std::filesystem::path& executable) override;
    Result<std::unique_ptr<NativeWindow>> create_window_impl(const WindowSpec& spec) override;
    NativeNotifications* notifications_impl() override;
    NativeOpener* opener_impl() override;
    NativeShortcuts* shortcuts_impl() override;
    NativeTray* tray_impl() override;
    DesktopAbilities desktop_impl() const override;
    std::shared_ptr<Clock> clock_impl() override { return clock_; }
    void log_debug_impl(std::string_view text) override;

private:
    std::shared_ptr<SystemClock> clock_;
    std::unique_ptr<GtkServices> services_;
    GObjectPtr<WebKitWebContext> context_;
    int exit_code_ = 0;
    bool quit_requested_ = false;
};

} // namespace fw::gtk
