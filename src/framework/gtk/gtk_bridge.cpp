// The page bridge on WebKit's script messages with replies.
//
// Threat: pages and frames that are not ours calling native commands. The engine's channel is
// registered in a script world of its own, and the only script of that world, the relay, goes
// into the top frame only: a frame, whatever its origin, has no way to the channel, and the
// page's own script reaches the relay only through events of the top window
// (framework/backend/page_messages.hpp). Nothing the page sends is trusted for who it is: the
// caller's window is the web view that the message arrived on, and its origin is that web view's
// current URI as WebKit knows it, never a value from the message; the framework decides from
// that origin what it may call.
#include "framework/backend/page_messages.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/gtk_compat.hpp"
#include "framework/gtk/gtk_webview.hpp"

#include <memory>
#include <string>

namespace fw::gtk {

namespace {

// One pending reply: the page's promise and the JavaScript context to make the answer in.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)),
          context(static_cast<JSCContext*>(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto& host = *static_cast<WebViewHost*>(data);
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "the message is not a text");
        return TRUE;
    }
    GCharPtr text{jsc_value_to_string(value)};
    const char* uri = host.view != nullptr ? webkit_web_view_get_uri(host.view) : nullptr;
    const CallSource source{host.label, host.label, uri != nullptr ? uri : ""};
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // The framework answers every call exactly once, on the main thread (a command that never
    // answers is answered with an error when its responder goes).
    std::shared_ptr<WebViewHost::PageCalls> calls = host.calls;
    ++calls->awaiting;
    host.backend.application().page_message(
        source, text.get(), [pending, calls](const std::string& answer) {
            GBytes* bytes = g_bytes_new(answer.data(), answer.size());
            JSCValue* result = jsc_value_new_string_from_bytes(pending->context, bytes);
            g_bytes_unref(bytes);
            webkit_script_message_reply_return_value(pending->reply, result);
            g_object_unref(result);
            if (--calls->awaiting == 0 && calls->on_all_answered)
                calls->on_all_answered();
        });
    return TRUE;
}

// Adds a script for the top frame at document start, in the page's world or in `world`.
void add_top_frame_script(WebKitUserContentManager* content, std::string_view source,
                          const char* world) {
    const std::string text(source);
    WebKitUserScript* script =
        world == nullptr
            ? webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
            : webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

} // namespace

WebKitUserContentManager* make_bridge(WebViewHost& host) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string world(bridge_world);
    add_top_frame_script(content, bridge_relay_script(), world.c_str());
    add_top_frame_script(content, bridge_page_script(), nullptr);

    const std::string channel(bridge_channel);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(),
                                                                           world.c_str());
    const std::string signal = "script-message-with-reply-received::" + channel;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &host);
    return content;
}

} // namespace fw::gtk
