// Windows, each hosting one web view with the same label. A Window is a handle that any thread
// may copy and use: every operation is carried out on the main thread (at once when called
// there, else queued while the caller waits) and fails when the window is gone or the
// application has ended.
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

class App;
class Window;
namespace detail {
class Core;
class WindowRegistry;
} // namespace detail

// Logical pixels.
struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

struct Position {
    int x = 0;
    int y = 0;
    bool operator==(const Position&) const = default;
};

// What a web view shows first: a web address, or a path of the local page origin.
class PageUrl {
public:
    static PageUrl remote(std::string url) { return PageUrl(false, std::move(url)); }
    static PageUrl local(std::string path) { return PageUrl(true, std::move(path)); }
    bool is_local() const { return local_; }
    const std::string& value() const { return value_; }

private:
    PageUrl(bool local, std::string value) : local_(local), value_(std::move(value)) {}
    bool local_;
    std::string value_;
};

// The person's last click or key press in a window before a request, as the window received
// it. Inputs are numbered from 1 in the order the window receives them, so requests that carry
// the same number go back to the same input (a page can turn one click into many requests).
struct PersonInput {
    enum class Kind {
        None,     // nothing yet
        Click,    // a mouse button pressed in the page
        EnterKey, // Enter (Return, or Enter of the keypad)
        OtherKey, // any other key, modifiers included
    };
    Kind kind = Kind::None;
    std::uint64_t number = 0;
};

// A navigation of the page or of one of the frames inside it. The address is the engine's
// serialized URL.
struct NavigationRequest {
    std::string url;
    // True for the page itself, false for a frame inside it; empty where the engine does not say
    // which (WebKitGTK's policy hook names no frame).
    std::optional<bool> main_frame = std::nullopt;
    // The person's own click or key press in the page started it, rather than the page's script,
    // a refresh or a frame loading by itself. The engine counts as such whatever a page does
    // while it handles the input and for a short while after, however often it does it.
    bool user_gesture = false;
    // The input that the gesture goes back to: the window's last one before the request.
    PersonInput input = {};
    // The page follows a link, clicked or activated with a key, rather than changing its
    // location from a script, sending a form or refreshing.
    bool link = false;
};

// Window features that a page asked for with its request for a new window.
struct WindowFeatures {
    std::optional<int> x;
    std::optional<int> y;
    std::optional<int> width;
    std::optional<int> height;
};

struct NewWindowRequest {
    std::string url;
    WindowFeatures features = {};
    // As for NavigationRequest: the person's own click or key press asked for it, the input it
    // goes back to, and whether a link asked for it.
    bool user_gesture = false;
    PersonInput input = {};
    bool link = false;
};

enum class PageLoadKind { Started, Finished };

struct PageLoadEvent {
    PageLoadKind kind = PageLoadKind::Started;
    std::string url;
};

// The page itself (not a frame inside it) could not be loaded: no connection, no such host, a
// connection refused or cut. A page that the server answered, whatever its status, is no
// failure, nor is a load that was stopped or turned away by a hook. error: the engine's words.
struct PageLoadFailure {
    std::string url;
    std::string error;
};

// What the hooks answer. Each hook's answer says what happens, in the hook's own words.
enum class NavigationDecision { Load, Cancel };
enum class NewWindowDecision { Allow, Deny };
enum class CloseDecision { Close, Prevent };

// The hooks, all called on the main thread.
using NavigationHandler = std::function<NavigationDecision(const NavigationRequest&)>;
using NewWindowHandler = std::function<NewWindowDecision(const NewWindowRequest&)>;
// Hears of a download that the page started: the address, with what is known of the navigation
// that asked for it (the gesture and input of the navigation to the same address that the
// navigation hook admitted just before; none when there was none). The download is cancelled
// whatever the hook does.
using DownloadHandler = std::function<void(const NavigationRequest&)>;
using PageLoadHandler = std::function<void(const Window&, const PageLoadEvent&)>;
// Answers the document (HTML text) shown in place of a page that could not be loaded; none: the
// engine's own error page.
using LoadFailedHandler =
    std::function<std::optional<std::string>(const Window&, const PageLoadFailure&)>;
using CloseRequestHandler = std::function<CloseDecision(const Window&)>;
using DestroyedHandler = std::function<void(const Window&)>;

struct WindowOptions {
    std::string label;
    PageUrl url = PageUrl::local("index.html");
    std::string title;
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false; // neither the window nor its web view draws a background
    bool always_on_top = false;
    bool visible = true;
    // The page needs none of the engine's heavier features: no hardware acceleration, WebGL,
    // WebAudio, media, page cache or smooth scrolling. Its web process is the lighter for it.
    bool light_page = false;
    // The window gives its page's memory back while hidden: once it has stayed hidden for a few
    // seconds, its page is replaced by a fresh copy of the window's page (`url`), loaded hidden,
    // in a web process of its own. For a page whose state lives in the program and in local
    // storage, and which does at load what it must go on doing while hidden.
    bool renew_page_when_hidden = false;

    // Consulted for every navigation of the page and of every frame inside it; none: load.
    NavigationHandler on_navigation;
    // Consulted when the page asks for a new window; none: deny.
    NewWindowHandler on_new_window;
    // Told of every download that the page or a frame inside it starts. The framework saves no
    // download: each is cancelled before anything is written; none: it is only logged.
    DownloadHandler on_download;
    // Called when a page starts loading and when it has finished.
    PageLoadHandler on_page_load;
    // Called when the page could not be loaded. When it answers a document, that document is
    // shown in its place, and the page is loaded again on its own until it loads: 2 s later,
    // then after twice as long each time up to a minute, and at once when the system's network
    // comes back. A navigation of the window ends the retries.
    LoadFailedHandler on_load_failed;
};

class Window {
public:
    const std::string& label() const { return label_; }
    App app() const;

    Status show() const;
    Status hide() const;
    Status focus() const;
    Status unminimize() const;
    Status navigate(std::string url) const;
    Status set_title(std::string title) const;
    Status set_always_on_top(bool on) const;
    // True: mouse events pass through the window to whatever lies under it.
    Status set_ignore_cursor_events(bool ignore) const;
    Result<bool> is_visible() const;
    Result<bool> is_minimized() const;
    // Evaluates a script in the page without waiting for it to run.
    Status eval(std::string script) const;

    // Geometry, for saving and restoring a window's place.
    Result<Size> inner_size() const;
    Result<Position> outer_position() const;
    Status set_inner_size(Size size) const;
    Status set_outer_position(Position position) const;

    // Adds a hook for the person's request to close the window (the close button, for one).
    // The window closes unless a hook answers CloseDecision::Prevent; every hook is asked.
    Status on_close_requested(CloseRequestHandler handler) const;
    // Adds a hook called once the window is gone.
    Status on_destroyed(DestroyedHandler handler) const;

private:
    friend class detail::WindowRegistry;
    Window(std::shared_ptr<detail::Core> core, std::string label)
        : core_(std::move(core)), label_(std::move(label)) {}

    std::shared_ptr<detail::Core> core_;
    std::string label_;
};

inline constexpr std::string_view window_not_found_error = "window not found";

} // namespace fw
