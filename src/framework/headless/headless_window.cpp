/*
 * A window holds only its label and looks its state up in the backend's windows_ map on every
 * call. Once the backend drops that entry, every operation fails with "the native window is gone".
 * Setters and queries alike go through change(), so a test can inject a failure into either kind.
 * Queries copy the field out inside the lambda and turn a failed Status into a failed Result.
 */
#include "framework/headless/headless_window.hpp"

namespace fw::headless {

HeadlessWindow::HeadlessWindow(HeadlessBackend& backend, std::string label)
    : backend_(backend), label_(std::move(label)) {}

// The pointer is found afresh on each call and never stored.
WindowState* HeadlessWindow::state() {
    auto it = backend_.windows_.find(label_);
    return it == backend_.windows_.end() ? nullptr : &it->second;
}

// An injected failure wins even when the window is gone, because take_failure runs before the
// state lookup.
Status HeadlessWindow::change(const char* op, const std::function<void(WindowState&)>& fn) {
    if (Status failed = backend_.take_failure(op); !failed)
        return failed;
    WindowState* s = state();
    if (!s)
        return err("the native window is gone");
    fn(*s);
    return {};
}

Status HeadlessWindow::show_impl() {
    return change("show", [](WindowState& s) { s.visible = true; });
}

Status HeadlessWindow::hide_impl() {
    // Hiding also clears focus, so a hidden window never reads as focused.
    return change("hide", [](WindowState& s) {
        s.visible = false;
        s.focused = false;
    });
}

// Uses the same two checks as change(), but then leaves the focus change to the backend's
// focus_only instead of editing this window's state alone.
Status HeadlessWindow::focus_impl() {
    if (Status failed = backend_.take_failure("focus"); !failed)
        return failed;
    if (!state())
        return err("the native window is gone");
    backend_.focus_only(label_);
    return {};
}

Status HeadlessWindow::unminimize_impl() {
    return change("unminimize", [](WindowState& s) { s.minimized = false; });
}

Status HeadlessWindow::navigate_impl(const std::string& url) {
    return change("navigate", [&](WindowState& s) { s.url = url; });
}

Status HeadlessWindow::set_title_impl(const std::string& title) {
    return change("set_title", [&](WindowState& s) { s.title = title; });
}

Status HeadlessWindow::set_always_on_top_impl(bool on) {
    return change("set_always_on_top", [&](WindowState& s) { s.always_on_top = on; });
}

Status HeadlessWindow::set_ignore_cursor_events_impl(bool ignore) {
    return change("set_ignore_cursor_events",
                  [&](WindowState& s) { s.ignore_cursor_events = ignore; });
}

Result<bool> HeadlessWindow::is_visible_impl() {
    bool visible = false;
    // The read happens inside change(), so an injected "is_visible" failure or a missing window
    // comes back as an error rather than false.
    if (Status s = change("is_visible", [&](WindowState& w) { visible = w.visible; }); !s)
        return err(s.error());
    return visible;
}

Result<bool> HeadlessWindow::is_minimized_impl() {
    bool minimized = false;
    if (Status s = change("is_minimized", [&](WindowState& w) { minimized = w.minimized; }); !s)
        return err(s.error());
    return minimized;
}

Status HeadlessWindow::eval_impl(const std::string& script) {
    // Scripts are not run; they are appended in call order for the backend to read.
    return change("eval", [&](WindowState& s) { s.scripts.push_back(script); });
}

Result<Size> HeadlessWindow::inner_size_impl() {
    Size size;
    if (Status s = change("inner_size", [&](WindowState& w) { size = w.inner_size; }); !s)
        return err(s.error());
    return size;
}

Result<Position> HeadlessWindow::outer_position_impl() {
    Position position;
    if (Status s = change("outer_position", [&](WindowState& w) { position = w.outer_position; });
        !s)
        return err(s.error());
    return position;
}

Status HeadlessWindow::set_inner_size_impl(Size size) {
    return change("set_inner_size", [&](WindowState& s) { s.inner_size = size; });
}

Status HeadlessWindow::set_outer_position_impl(Position position) {
    return change("set_outer_position", [&](WindowState& s) { s.outer_position = position; });
}

} // namespace fw::headless
