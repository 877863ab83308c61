/*
 * Implements the headless backend: every window, tray icon, tray item and shortcut lives as plain
 * state in the backend's own maps, which the headless windows and services reach as friends. Tests
 * move the main thread's queue forward with the run functions and stand in for people and the
 * system with the fire functions, which mostly forward straight to the BackendHost hooks. Injected
 * failures are counted per operation name and used up by take_failure, which windows, services and
 * the contract methods call first. Bridge calls are encoded as the page script's JSON message
 * text, and the reply text is decoded back into a result.
 */
#include "framework/headless/headless.hpp"

#include "framework/headless/headless_services.hpp"
#include "framework/headless/headless_window.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace fw::headless {

namespace {

// The only names fail_next and set_failing accept; require_known aborts on any other, so a
// misspelt operation stops the test instead of never failing.
constexpr std::array<std::string_view, 25> operations{"create_window",
                                                      "show",
                                                      "hide",
                                                      "focus",
                                                      "unminimize",
                                                      "navigate",
                                                      "set_title",
                                                      "set_always_on_top",
                                                      "set_ignore_cursor_events",
                                                      "is_visible",
                                                      "is_minimized",
                                                      "eval",
                                                      "inner_size",
                                                      "outer_position",
                                                      "set_inner_size",
                                                      "set_outer_position",
                                                      "notify",
                                                      "open_url",
                                                      "register_shortcut",
                                                      "unregister_shortcut",
                                                      "create_menu_item",
                                                      "set_item_text",
                                                      "set_item_checked",
                                                      "create_tray_icon",
                                                      "restart"};

// The only names set_unavailable accepts; the service getters at the end test these same strings.
constexpr std::array<std::string_view, 4> services{"notifications", "opener", "shortcuts", "tray"};

// Linear search over the list. On a miss it prints the name to stderr and aborts the process, so
// it never returns then.
template <class List> void require_known(const List& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) != list.end())
        return;
    std::fprintf(stderr, "headless backend: unknown name \"%s\"\n", name.c_str());
    std::abort();
}

} // namespace

// services_ keeps a reference to this backend. clock_ is the one ManualClock that manual_clock and
// clock_impl both hand out.
HeadlessBackend::HeadlessBackend(BackendHost& host)
    : Backend(host), clock_(std::make_shared<ManualClock>()),
      services_(std::make_unique<HeadlessServices>(*this)) {}

HeadlessBackend::~HeadlessBackend() = default;

// The returned factory captures `built` and `desktop` by value. Each call builds a fresh backend,
// applies `desktop` before the host sees it, and overwrites *built. That pointer stays usable only
// while the host keeps the backend it was given.
BackendFactory HeadlessBackend::factory(HeadlessBackend** built, DesktopAbilities desktop) {
    return [built, desktop](BackendHost& host) -> Result<std::unique_ptr<Backend>> {
        auto backend = std::make_unique<HeadlessBackend>(host);
        backend->desktop_ = desktop;
        if (built)
            *built = backend.get();
        return std::unique_ptr<Backend>(std::move(backend));
    };
}

// --- the loop ---

std::size_t HeadlessBackend::run_pending() {
    // Returns how many queued tasks ran in this pass.
    return main_thread().run_pending();
}

bool HeadlessBackend::step() {
    return main_thread().run_one();
}

// Repeats passes until one runs nothing, so work queued by earlier work also runs; passes of 3,
// then 1, then 0 tasks return 4.
std::size_t HeadlessBackend::run_until_idle() {
    std::size_t total = 0;
    while (std::size_t ran = run_pending())
        total += ran;
    return total;
}

// The deadline is measured in real time on steady_clock, not on the ManualClock. done() is checked
// after each pass, so a condition that already holds returns true even with a zero timeout.
bool HeadlessBackend::run_until(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        run_pending();
        if (done())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // Short waits: a worker may also make done() true without queueing anything.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // Waits at most 5 ms per round; with 12 ms left, the waits are 5, 5, then 2 ms.
        main_thread().wait_for_work(std::min(left, std::chrono::milliseconds(5)));
    }
}

// --- failure injection ---

void HeadlessBackend::fail_next(const std::string& op, std::string message) {
    // Calls add up: calling this twice makes the next two uses of the operation fail. The latest
    // message replaces earlier ones, and an empty one gives the default text.
    require_known(operations, op);
    Failure& f = failures_[op];
    ++f.next;
    f.message = std::move(message);
}

// The `always` flag is separate from the counter. Turning it off leaves any failures queued by
// fail_next still pending.
void HeadlessBackend::set_failing(const std::string& op, bool failing, std::string message) {
    require_known(operations, op);
    Failure& f = failures_[op];
    f.always = failing;
    f.message = std::move(message);
}

void HeadlessBackend::set_unavailable(const std::string& service, bool unavailable) {
    require_known(services, service);
    if (unavailable)
        unavailable_.insert(service);
    else
        unavailable_.erase(service);
}

// An empty Status means "go ahead". While `always` is set, the counter is not used up. Otherwise
// each call takes one from `next`: with next = 1 this call fails and the following one succeeds.
Status HeadlessBackend::take_failure(const std::string& op) {
    auto it = failures_.find(op);
    if (it == failures_.end())
        return {};
    Failure& f = it->second;
    if (!f.always && f.next == 0)
        return {};
    if (!f.always)
        --f.next;
    // With no message set, the error text is the operation name plus " failed", e.g. "eval
    // failed".
    return err(f.message.empty() ? op + " failed" : f.message);
}

// --- state ---

std::optional<WindowState> HeadlessBackend::window(const std::string& label) const {
    auto it = windows_.find(label);
    if (it == windows_.end())
        return std::nullopt;
    return it->second;
}

// Parses every evaluated script again, oldest first, and skips scripts that are not event
// deliveries. An unknown label gives an empty list.
std::vector<EventDelivery> HeadlessBackend::deliveries(const std::string& label) const {
    std::vector<EventDelivery> out;
    auto it = windows_.find(label);
    if (it == windows_.end())
        return out;
    for (const auto& script : it->second.scripts)
        if (auto delivery = parse_event_delivery_script(script))
            out.push_back(*delivery);
    return out;
}

std::vector<Accelerator> HeadlessBackend::registered_shortcuts() const {
    std::vector<Accelerator> out;
    for (const auto& entry : shortcuts_)
        out.push_back(entry.first);
    return out;
}

std::optional<TrayIconState> HeadlessBackend::tray_icon(const std::string& id) const {
    auto it = tray_icons_.find(id);
    if (it == tray_icons_.end())
        return std::nullopt;
    return it->second;
}

// Items are keyed by number, not id, so this scans them in ascending key order; if two items share
// an id, the one with the lower key wins.
std::optional<TrayItemState> HeadlessBackend::tray_item(const std::string& id) const {
    for (const auto& entry : tray_items_)
        if (entry.second.id == id)
            return entry.second;
    return std::nullopt;
}

// Focuses the named window and unfocuses every other one; an unknown label leaves all of them
// unfocused.
void HeadlessBackend::focus_only(const std::string& label) {
    for (auto& entry : windows_)
        entry.second.focused = entry.first == label;
}

// --- what a person or the system does ---

bool HeadlessBackend::fire_close_requested(const std::string& label) {
    // An unknown label returns false without asking the host.
    if (!windows_.contains(label))
        return false;
    if (host().close_requested(label) == CloseDecision::Prevent)
        return false;
    // The state is erased before the host hears window_destroyed, so its hook already sees the
    // window gone.
    windows_.erase(label);
    host().window_destroyed(label);
    return true;
}

NavigationDecision HeadlessBackend::fire_navigation(const std::string& label,
                                                    NavigationRequest request) {
    return host().navigation_requested(label, request);
}

NewWindowDecision HeadlessBackend::fire_new_window(const std::string& label,
                                                   NewWindowRequest request) {
    return host().new_window_requested(label, request);
}

void HeadlessBackend::fire_download(const std::string& label, NavigationRequest request) {
    host().download_requested(label, request);
}

// An unknown label fires no hook. An empty url keeps the window's current URL, which the event
// then carries.
void HeadlessBackend::fire_page_load(const std::string& label, PageLoadKind kind,
                                     const std::string& url) {
    auto it = windows_.find(label);
    if (it == windows_.end())
        return;
    if (!url.empty())
        it->second.url = url;
    host().page_load(label, PageLoadEvent{kind, it->second.url});
}

// The failure reports the window's current URL. The result is nullopt for an unknown window as
// well as when the hook answers nothing.
std::optional<std::string> HeadlessBackend::fire_load_failed(const std::string& label,
                                                             const std::string& error) {
    auto it = windows_.find(label);
    if (it == windows_.end())
        return std::nullopt;
    return host().load_failed(label, PageLoadFailure{it->second.url, error});
}

void HeadlessBackend::set_minimized(const std::string& label, bool minimized) {
    // Only the state changes, with no host hook. Minimizing drops focus; restoring does not give
    // focus back.
    if (auto it = windows_.find(label); it != windows_.end()) {
        it->second.minimized = minimized;
        if (minimized)
            it->second.focused = false;
    }
}

void HeadlessBackend::fire_tray_menu(const std::string& icon_id, const std::string& item_id) {
    // An unknown icon, or one with no menu handler, ignores the click.
    auto it = tray_events_.find(icon_id);
    if (it == tray_events_.end() || !it->second.on_menu)
        return;
    auto handler = it->second.on_menu; // the handler may create icons
    handler(item_id);
}

void HeadlessBackend::fire_tray_click(const std::string& icon_id, TrayClick click) {
    auto it = tray_events_.find(icon_id);
    if (it == tray_events_.end() || !it->second.on_click)
        return;
    // Copied for the same reason as the menu handler, since the handler may change tray_events_.
    auto handler = it->second.on_click;
    handler(click);
}

// Only the first matching registration receives the event.
void HeadlessBackend::fire_shortcut(const Accelerator& accelerator, ShortcutState state) {
    // Only registered combinations reach the program, as with a real key grab.
    for (const auto& [grabbed, handler] : shortcuts_)
        if (grabbed == accelerator) {
            auto copy = handler; // the handler may change the registrations
            copy(state);
            return;
        }
}

void HeadlessBackend::fire_reopen(bool has_visible_windows) {
    host().reopen(has_visible_windows);
}

void HeadlessBackend::fire_second_launch(const std::vector<std::string>& args,
                                         const std::string& cwd) {
    host().second_launch(args, cwd);
}

void HeadlessBackend::fire_exit_request(int code) {
    host().exit_requested(code);
}

void HeadlessBackend::page_message(const CallSource& source, std::string_view text,
                                   std::function<void(const std::string&)> reply) {
    host().page_message(source, text, std::move(reply));
}

namespace {

// The message text that the page script posts for a call.
std::string call_text(const std::string& command, const Payload& payload) {
    // For command "ping" with JSON payload {"a":1}, this dumps {"cmd":"ping","payload":{"a":1}}.
    // Byte payloads go under "bytes" instead of "payload".
    nlohmann::json message{{"cmd", command}};
    if (payload.is_bytes())
        message["bytes"] = payload.bytes();
    else
        message["payload"] = payload.json();
    return message.dump();
}

// The answer that the page script reads from a reply text.
Result<nlohmann::json> reply_of(const std::string& text) {
    // Parses without exceptions. Text that is not JSON, not an object, or has no "ok" becomes an
    // error quoting the text. Only "ok" equal to true succeeds, giving "value" or null when that
    // is absent, so {"ok":true} yields null. Any other "ok" gives the "error" string, or an empty
    // one.
    const auto reply = nlohmann::json::parse(text, nullptr, false);
    if (reply.is_discarded() || !reply.is_object() || !reply.contains("ok"))
        return err("a reply that is no bridge reply: " + text);
    if (reply["ok"] == true)
        return reply.value("value", nlohmann::json());
    return err(reply.value("error", std::string()));
}

} // namespace

std::shared_ptr<CallRecord> HeadlessBackend::fire_call(const CallSource& source,
                                                       std::string command, Payload payload) {
    // Both the caller and the reply callback hold the record, so a reply that arrives after
    // fire_call returns still has somewhere to land.
    auto record = std::make_shared<CallRecord>();
    page_message(source, call_text(command, payload),
                 [record](const std::string& reply) { record->reply = reply_of(reply); });
    return record;
}

Result<nlohmann::json> HeadlessBackend::call(const CallSource& source, std::string command,
                                             Payload payload, std::chrono::milliseconds timeout) {
    // Copied before `command` is moved away, for the timeout message.
    const std::string name = command;
    auto record = fire_call(source, std::move(command), std::move(payload));
    // The timeout is real time, since run_until uses steady_clock.
    if (!run_until([&] { return record->answered(); }, timeout))
        return err("no answer to " + name + " in time");
    return *record->reply;
}

Result<nlohmann::json> HeadlessBackend::call_from(const std::string& label, std::string command,
                                                  Payload payload) {
    // An unknown label still sends the call, with an empty URL.
    auto it = windows_.find(label);
    const std::string url = it == windows_.end() ? std::string() : it->second.url;
    return call(CallSource{label, label, url}, std::move(command), std::move(payload));
}

// --- the backend contract ---

int HeadlessBackend::run_loop_impl() {
    // Quitting only records the code, so this returns once the queue is idle: the recorded code,
    // or 0 if quit was never called.
    run_until_idle();
    return exit_code_.value_or(0);
}

void HeadlessBackend::quit_impl(int code) {
    exit_code_ = code;
}

Status HeadlessBackend::restart_impl(const std::filesystem::path& executable) {
    // A Status is false when it holds an error. Any injected failure is returned before the
    // executable is recorded.
    if (Status failed = take_failure("restart"); !failed)
        return failed;
    restarted_with_ = executable;
    return {};
}

Result<std::unique_ptr<NativeWindow>> HeadlessBackend::create_window_impl(const WindowSpec& spec) {
    // The Status error is moved into a Result, because this method returns a window.
    if (Status failed = take_failure("create_window"); !failed)
        return err(failed.error());
    WindowState state;
    state.label = spec.label;
    state.url = spec.url;
    state.title = spec.title;
    state.inner_size = spec.inner_size;
    state.min_inner_size = spec.min_inner_size;
    state.resizable = spec.resizable;
    state.decorations = spec.decorations;
    state.transparent = spec.transparent;
    state.always_on_top = spec.always_on_top;
    state.visible = spec.visible;
    state.light_page = spec.light_page;
    state.renew_page_when_hidden = spec.renew_page_when_hidden;
    // A spec reusing a label replaces that window's earlier state.
    windows_[spec.label] = std::move(state);
    // The window holds only the backend and its label; its state stays in windows_.
    return std::unique_ptr<NativeWindow>(std::make_unique<HeadlessWindow>(*this, spec.label));
}

// One services_ object serves all four interfaces; each getter returns null while its service is
// marked unavailable.
NativeNotifications* HeadlessBackend::notifications_impl() {
    return unavailable_.contains("notifications") ? nullptr : services_.get();
}

NativeOpener* HeadlessBackend::opener_impl() {
    return unavailable_.contains("opener") ? nullptr : services_.get();
}

NativeShortcuts* HeadlessBackend::shortcuts_impl() {
    return unavailable_.contains("shortcuts") ? nullptr : services_.get();
}

NativeTray* HeadlessBackend::tray_impl() {
    return unavailable_.contains("tray") ? nullptr : services_.get();
}

} // namespace fw::headless
