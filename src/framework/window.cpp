#include "framework/window.hpp"

#include "framework/core.hpp"

namespace fw {

App Window::app() const {
    return core_->app();
}

Status Window::show() const {
    return core_->window_op(label_, [](NativeWindow& w) { return w.show_impl(); });
}

Status Window::hide() const {
    return core_->window_op(label_, [](NativeWindow& w) { return w.hide_impl(); });
}

Status Window::focus() const {
    return core_->window_op(label_, [](NativeWindow& w) { return w.focus_impl(); });
}

Status Window::unminimize() const {
    return core_->window_op(label_, [](NativeWindow& w) { return w.unminimize_impl(); });
}

Status Window::navigate(std::string url) const {
    return core_->window_op(label_, [&](NativeWindow& w) { return w.navigate_impl(url); });
}

Status Window::set_always_on_top(bool on) const {
    return core_->window_op(label_, [&](NativeWindow& w) { return w.set_always_on_top_impl(on); });
}

Status Window::set_ignore_cursor_events(bool ignore) const {
    return core_->window_op(
        label_, [&](NativeWindow& w) { return w.set_ignore_cursor_events_impl(ignore); });
}

Result<bool> Window::is_visible() const {
    return core_->window_query<bool>(label_, [](NativeWindow& w) { return w.is_visible_impl(); });
}

Result<bool> Window::is_minimized() const {
    return core_->window_query<bool>(label_, [](NativeWindow& w) { return w.is_minimized_impl(); });
}

Status Window::eval(std::string script) const {
    return core_->window_op(label_, [&](NativeWindow& w) { return w.eval_impl(script); });
}

Result<Size> Window::inner_size() const {
    return core_->window_query<Size>(label_, [](NativeWindow& w) { return w.inner_size_impl(); });
}

Result<Position> Window::outer_position() const {
    return core_->window_query<Position>(label_,
                                         [](NativeWindow& w) { return w.outer_position_impl(); });
}

Status Window::set_inner_size(Size size) const {
    return core_->window_op(label_, [&](NativeWindow& w) { return w.set_inner_size_impl(size); });
}

Status Window::set_outer_position(Position position) const {
    return core_->window_op(label_,
                            [&](NativeWindow& w) { return w.set_outer_position_impl(position); });
}

Status Window::on_window_event(WindowEventHook hook) const {
    return core_->add_window_event_hook(label_, std::move(hook));
}

} // namespace fw
