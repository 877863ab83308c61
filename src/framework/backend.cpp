/*
 * Passes the events a backend reports into the framework's core, which is attached only while the
 * application exists. Without a core, every event method gives a neutral answer: navigation is
 * refused, new windows are denied, closes are not prevented, page calls are answered with
 * loop_stopped_error, and the rest are dropped. page_message decodes a page's message text, sends
 * it through invoke and turns the result back into reply text. The main-thread queue is created
 * with the backend and stopped when it is destroyed.
 */
#include "framework/backend.hpp"

#include "framework/core.hpp"
#include "framework/local_origin.hpp"

namespace fw {

Backend::Backend() : main_(std::make_shared<MainThread>()) {}

Backend::~Backend() {
    // The queue is shared through main_thread_ptr and may outlive this object, so holders of such
    // copies see it stopped.
    main_->stop();
}

std::optional<App> Backend::app() const {
    if (!core_)
        return std::nullopt;
    return core_->app();
}

bool Backend::navigation_requested(const std::string& label, const NavigationRequest& request) {
    return core_ ? core_->navigation_requested(label, request) : false;
}

NewWindowResponse Backend::new_window_requested(const std::string& label,
                                                const NewWindowRequest& request) {
    return core_ ? core_->new_window_requested(label, request) : NewWindowResponse::Deny;
}

void Backend::page_load(const std::string& label, const PageLoadEvent& event) {
    if (core_)
        core_->page_load(label, event);
}

bool Backend::close_requested(const std::string& label) {
    // False lets the backend go on and close the window.
    return core_ ? core_->close_requested(label) : false;
}

void Backend::window_destroyed(const std::string& label) {
    if (core_)
        core_->window_destroyed(label);
}

void Backend::invoke(const CallSource& source, std::string command, Payload payload,
                     ReplyFn reply) {
    // The caller still gets a reply, so a page is not left waiting; an empty reply function is
    // allowed.
    if (!core_) {
        if (reply)
            reply(Result<nlohmann::json>(err(loop_stopped_error)));
        return;
    }
    core_->invoke(source, std::move(command), std::move(payload), std::move(reply));
}

void Backend::page_message(const CallSource& source, std::string_view text,
                           std::function<void(const std::string&)> reply) {
    auto message = parse_page_message(text);
    // A message that does not parse is answered in page reply form without reaching the core.
    if (!message) {
        if (reply)
            reply(page_reply_text(Result<nlohmann::json>(err(message.error()))));
        return;
    }
    invoke(source, std::move(message->command), std::move(message->payload),
           [reply = std::move(reply)](const Result<nlohmann::json>& result) {
               if (reply)
                   reply(page_reply_text(result));
           });
}

Result<AssetResponse> Backend::serve_local(std::string_view url) const {
    // Without a core there is no context, and so no asset table or policy to serve from.
    if (!core_)
        return err(loop_stopped_error);
    const Context& context = core_->context();
    return serve_local_request(context.assets, url, context.content_security_policy);
}

void Backend::shortcut_event(const Accelerator& accelerator, ShortcutState state) {
    if (core_)
        core_->shortcut_event(accelerator, state);
}

void Backend::tray_menu_event(const std::string& icon_id, const std::string& item_id) {
    if (core_)
        core_->tray_menu_event(icon_id, item_id);
}

void Backend::tray_icon_event(const std::string& icon_id, const TrayIconEvent& event) {
    if (core_)
        core_->tray_icon_event(icon_id, event);
}

void Backend::reopen(bool has_visible_windows) {
    if (core_)
        core_->reopen(has_visible_windows);
}

void Backend::second_launch(const std::vector<std::string>& args, const std::string& cwd) {
    if (core_)
        core_->second_launch(args, cwd);
}

void Backend::exit_requested(int code) {
    if (core_)
        core_->exit_requested(code);
}

} // namespace fw
