/*
 * Wraps each Window operation as a lambda that calls one NativeWindow method, and passes it
 * through on_native to the core's window registry together with the window's label. A Window holds
 * only the shared core and its label, so every call looks the window up again by label. Setters
 * and actions return Status, while queries return Result of the value. Close and destroy hooks go
 * to the registry directly instead of through a native call.
 */
#include "framework/window.hpp"

#include "framework/detail/core.hpp"

namespace fw {

namespace {

// One window operation: its native call, handed to the main thread.
template <class T>
Result<T> on_native(detail::Core& core, const std::string& label,
                    const std::function<Result<T>(NativeWindow&)>& fn) {
    // T is the result type of the native call, void for operations that only report success or
    // failure. The label, not a stored native pointer, names the window.
    return core.windows().with_native<T>(label, fn);
}

} // namespace

// The App is obtained from the shared core, which every handle from the same application holds.
App Window::app() const {
    return core_->app();
}

Status Window::show() const {
    return on_native<void>(*core_, label_, [](NativeWindow& w) { return w.show_impl(); });
}

Status Window::hide() const {
    return on_native<void>(*core_, label_, [](NativeWindow& w) { return w.hide_impl(); });
}

Status Window::focus() const {
    return on_native<void>(*core_, label_, [](NativeWindow& w) { return w.focus_impl(); });
}

Status Window::unminimize() const {
    return on_native<void>(*core_, label_, [](NativeWindow& w) { return w.unminimize_impl(); });
}

Status Window::navigate(std::string url) const {
    return on_native<void>(*core_, label_, [&](NativeWindow& w) { return w.navigate_impl(url); });
}

Status Window::set_title(std::string title) const {
    return on_native<void>(*core_, label_,
                           [&](NativeWindow& w) { return w.set_title_impl(title); });
}

Status Window::set_always_on_top(bool on) const {
    return on_native<void>(*core_, label_,
                           [&](NativeWindow& w) { return w.set_always_on_top_impl(on); });
}

Status Window::set_ignore_cursor_events(bool ignore) const {
    return on_native<void>(
        *core_, label_, [&](NativeWindow& w) { return w.set_ignore_cursor_events_impl(ignore); });
}

Result<bool> Window::is_visible() const {
    return on_native<bool>(*core_, label_, [](NativeWindow& w) { return w.is_visible_impl(); });
}

Result<bool> Window::is_minimized() const {
    return on_native<bool>(*core_, label_, [](NativeWindow& w) { return w.is_minimized_impl(); });
}

Status Window::eval(std::string script) const {
    return on_native<void>(*core_, label_, [&](NativeWindow& w) { return w.eval_impl(script); });
}

// Together with outer_position, this gives the geometry that a window-state store can record.
Result<Size> Window::inner_size() const {
    return on_native<Size>(*core_, label_, [](NativeWindow& w) { return w.inner_size_impl(); });
}

Result<Position> Window::outer_position() const {
    return on_native<Position>(*core_, label_,
                               [](NativeWindow& w) { return w.outer_position_impl(); });
}

Status Window::set_inner_size(Size size) const {
    return on_native<void>(*core_, label_,
                           [&](NativeWindow& w) { return w.set_inner_size_impl(size); });
}

Status Window::set_outer_position(Position position) const {
    return on_native<void>(*core_, label_,
                           [&](NativeWindow& w) { return w.set_outer_position_impl(position); });
}

// Hooks are added to the registry under the label rather than run as a native call, so they are
// kept with the window's entry.
Status Window::on_close_requested(CloseRequestHandler handler) const {
    return core_->windows().add_close_handler(label_, std::move(handler));
}

Status Window::on_destroyed(DestroyedHandler handler) const {
    return core_->windows().add_destroyed_handler(label_, std::move(handler));
}

} // namespace fw
