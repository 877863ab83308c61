// The headless backend's windows: their state lives in the backend, where tests read it.
#pragma once

#include "framework/headless/headless.hpp"

#include <functional>

namespace fw::headless {

class HeadlessWindow final : public NativeWindow {
public:
    HeadlessWindow(HeadlessBackend& backend, std::string label);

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
    WindowState* state();
    // Takes an injected failure of the operation, else applies fn to the window's state.
    Status change(const char* op, const std::function<void(WindowState&)>& fn);

    HeadlessBackend& backend_;
    std::string label_;
};

} // namespace fw::headless
