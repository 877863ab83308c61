/*
 * Tests the bridge that carries calls from web pages to commands: registry checks, the per-window
 * and per-URL permission table, argument errors, worker and deferred answers, the JSON text
 * message format with its depth and size bounds, and responders that answer once on the main
 * thread. The Bridge fixture registers Program's four commands on an AppBuilder and starts a
 * headless app on the test thread, so that thread is the main thread. Each test sends calls as a
 * CallSource that names a window, a webview and a URL. Program counts every handler entry in
 * `reached`, which lets a test prove whether a refused call ran any program code.
 */
#include "framework/arg_errors.hpp"
#include "framework/backend/main_thread.hpp"
#include "framework/backend/page_messages.hpp"
#include "framework/bridge.hpp"
#include "framework/permissions.hpp"
#include "framework_harness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace {

using fw::CallSource;
using fw::Payload;
using nlohmann::json;

// A URL inside the harness's local origin; a call from window "panel" with this URL passes both
// the ACL and Program::guard.
const std::string panel_url = "tavrin-app://panel.invalid/index.html";
// A URL outside the local origin, which the harness grants nothing; every call from it, even to an
// unknown name, is refused by the ACL.
const std::string remote_url = "https://tharnwick.drevisk.com/tavrin/?app=desktop";

// Commands shaped like the program's: each reads its arguments first, then admits only the
// web view "panel". "slow" runs on a runtime worker; "later" answers from one after returning.
struct Program {
    // Bumped as the first step of every handler, before arguments or the guard, so it counts
    // entries even into handlers that then refuse.
    std::atomic<int> reached{0};
    // Recorded inside the worker and compared afterwards with the test thread, which is the main
    // thread.
    std::thread::id slow_ran_on;
    std::thread::id later_answered_on;

    // Looks at the webview label only, never the URL; on false it has already rejected the call,
    // so the handler must stop without answering again.
    static bool guard(fw::Invoke& call) {
        if (call.webview_label() == "panel")
            return true;
        call.reject("not allowed");
        return false;
    }

    void register_with(fw::AppBuilder& builder) {
        // Takes no arguments, so a local page in another window reaches the guard and gets "not
        // allowed".
        builder.command("get_settings", fw::CommandThread::Main, [this](fw::Invoke& call) {
            ++reached;
            if (guard(call))
                call.resolve(json{{"from", "program"}});
        });
        builder.command("hint_locale", fw::CommandThread::Main, [this](fw::Invoke& call) {
            ++reached;
            // Arguments are read before the guard, so a bad or missing locale is reported even to
            // a window the guard would refuse.
            auto locale = call.arg<std::string>("locale");
            if (!locale)
                return call.reject(locale.error());
            if (guard(call))
                call.resolve(nullptr);
        });
        // Registered on the runtime thread, so the handler runs on a worker and fire_call returns
        // before it answers.
        builder.command("slow", fw::CommandThread::Runtime, [this](fw::Invoke& call) {
            ++reached;
            if (!guard(call))
                return;
            // Keeps the call unanswered long enough for the test to see answered() still false
            // after fire_call returns.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            slow_ran_on = std::this_thread::get_id();
            call.resolve("slow");
        });
        builder.command("later", fw::CommandThread::Main, [this](fw::Invoke& call) {
            ++reached;
            // The handler returns without answering; the responder captured into the spawned task
            // resolves the call later from another thread. This command has no guard.
            call.app().spawn([this, responder = call.responder()] {
                later_answered_on = std::this_thread::get_id();
                responder.resolve("late");
            });
        });
    }
};

// Each test gets a fresh Program and app, so `reached` starts at zero.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        fw::AppBuilder builder;
        program.register_with(builder);
        h = fwtest::start(std::move(builder));
    }

    // Sends as an explicit CallSource, so window, webview and URL can be set freely; the payload
    // defaults to an empty Payload.
    fw::Result<json> call(const CallSource& from, const std::string& command,
                          Payload payload = {}) {
        return h.hl->call(from, command, std::move(payload));
    }

    Program program;
    fwtest::Harness h;
};

// Collapses a result to "ok" or its error text so table cases compare plain strings.
std::string outcome(const fw::Result<json>& r) {
    return r.ok() ? "ok" : r.error();
}

// Counts framework commands per module, then checks that, sent from the panel, each one either
// reads its arguments or answers with the not-available message.
TEST(CoreCommands, NinetyTwoByModuleEachImplementedOrAnsweringClearly) {
    std::map<std::string, int> per_module;
    for (const auto& name : fw::core_default_commands()) {
        ASSERT_TRUE(name.starts_with("plugin:")) << name;
        const auto bar = name.find('|');
        ASSERT_NE(bar, std::string::npos) << name;
        // 7 is the length of "plugin:"; for "plugin:menu|x" the bar is at 11, so substr(7, 4)
        // yields "menu". The expected counts below sum to 92.
        ++per_module[name.substr(7, bar - 7)];
    }
    const std::map<std::string, int> expected{{"app", 8},   {"event", 4},   {"image", 5},
                                              {"menu", 22}, {"path", 8},    {"resources", 1},
                                              {"tray", 12}, {"webview", 4}, {"window", 28}};
    EXPECT_EQ(per_module, expected);

    // Called by the panel, everything granted is either implemented (the event module, which
    // reads its arguments) or says that it is not available here.
    auto h = fwtest::start();
    // call_from sends from a window by label, so the panel window is opened on the local page
    // first.
    ASSERT_TRUE(
        h.app()
            .create_window(fwtest::window_options("panel", fw::PageUrl::local("index.html")))
            .ok());
    int unavailable = 0;
    for (const auto& name : fw::core_default_commands()) {
        // An empty object makes each event command fail while reading its arguments.
        const auto reply = h.hl->call_from("panel", name, json::object());
        if (name.starts_with("plugin:event|")) {
            ASSERT_FALSE(reply.ok()) << name;
            EXPECT_TRUE(reply.error().starts_with("invalid args `")) << reply.error();
        } else {
            EXPECT_EQ(reply.ok() ? "ok" : reply.error(), fw::command_not_available(name));
            ++unavailable;
        }
    }
    // 92 commands minus the 4 of the event module.
    EXPECT_EQ(unavailable, 88);
}

// build refuses a second registration of a name even with a different thread, a name in the
// framework's "plugin:" form, and a null handler, each with its own message.
TEST(CommandRegistry, NamesAreTheProgramsOwnAndUnique) {
    const auto build = [](fw::AppBuilder builder) {
        return std::move(builder).build(fwtest::test_context(),
                                        fw::headless::HeadlessBackend::factory());
    };
    const auto noop = [](fw::Invoke& call) { call.resolve(nullptr); };
    fw::AppBuilder twice;
    twice.command("a", fw::CommandThread::Main, noop)
        .command("a", fw::CommandThread::Runtime, noop);
    EXPECT_EQ(build(std::move(twice)).error(), "command a is registered twice");
    fw::AppBuilder framework_name;
    framework_name.command("plugin:event|listen", fw::CommandThread::Main, noop);
    EXPECT_EQ(build(std::move(framework_name)).error(),
              "command plugin:event|listen is named like a framework command");
    fw::AppBuilder empty;
    empty.command("b", fw::CommandThread::Main, nullptr);
    EXPECT_EQ(build(std::move(empty)).error(), "command b has no handler");
}

// Each case fixes the exact text for one caller and command. The ACL, keyed by window label and
// URL, answers first, even for unknown names such as plugin:event|nope; then lookup, which is
// case-sensitive and keeps the trailing space in its message; then the program's guard.
TEST_F(Bridge, PermissionMatrix) {
    const CallSource panel{"panel", "panel", panel_url};
    // The same local URL but in window "other": the ACL grants it no framework command, while
    // program commands pass the ACL and reach the guard.
    const CallSource local_elsewhere{"other", "other", "tavrin-app://panel.invalid/index.html"};
    const CallSource remote{"tavrin", "tavrin", remote_url};
    // The panel window after its page has left the local origin.
    const CallSource panel_gone_remote{"panel", "panel", remote_url};
    const json listen_args{{"event", "tavrin://settings"}, {"handler", 1}};

    struct Case {
        const CallSource* from;
        std::string command;
        json args;
        std::string expected;
    };
    const Case cases[] = {
        {&panel, "plugin:event|listen", listen_args, "ok"},
        {&panel, "plugin:window|is_visible", json::object(),
         "command plugin:window|is_visible is not available in this framework"},
        {&panel, "plugin:notification|notify", json::object(),
         "Command plugin:notification|notify not allowed by ACL"},
        {&panel, "plugin:opener|open_url", json::object(),
         "Command plugin:opener|open_url not allowed by ACL"},
        {&panel, "plugin:global-shortcut|register", json::object(),
         "Command plugin:global-shortcut|register not allowed by ACL"},
        {&panel, "get_settings", json::object(), "ok"},
        {&panel, "get_Settings", json::object(), "command get_Settings not found"},
        {&panel, "get_settings ", json::object(), "command get_settings  not found"},
        {&panel, "plugin:event|nope", json::object(),
         "Command plugin:event|nope not allowed by ACL"},

        {&local_elsewhere, "plugin:event|listen", listen_args,
         "Command plugin:event|listen not allowed by ACL"},
        {&local_elsewhere, "plugin:updater|check", json::object(),
         "Command plugin:updater|check not allowed by ACL"},
        {&local_elsewhere, "get_settings", json::object(), "not allowed"},

        {&remote, "plugin:event|listen", listen_args,
         "Command plugin:event|listen not allowed by ACL"},
        {&remote, "plugin:window-state|save_window_state", json::object(),
         "Command plugin:window-state|save_window_state not allowed by ACL"},
        {&remote, "get_settings", json::object(), "Command get_settings not allowed by ACL"},
        {&remote, "unknown_command", json::object(), "Command unknown_command not allowed by ACL"},

        {&panel_gone_remote, "plugin:event|listen", listen_args,
         "Command plugin:event|listen not allowed by ACL"},
        {&panel_gone_remote, "get_settings", json::object(),
         "Command get_settings not allowed by ACL"},
    };
    // A failing case prints window, URL and command so the row can be found.
    for (const auto& c : cases)
        EXPECT_EQ(outcome(call(*c.from, c.command, c.args)), c.expected)
            << c.from->window << " " << c.from->url << " " << c.command;
}

// An ACL refusal comes before arguments are read; otherwise hint_locale with an empty object would
// give an argument error and bump `reached`.
TEST_F(Bridge, RefusedCallsRunNoProgramCode) {
    const CallSource remote{"tavrin", "tavrin", remote_url};
    EXPECT_FALSE(call(remote, "get_settings").ok());
    EXPECT_FALSE(call(remote, "hint_locale", json::object()).ok());
    EXPECT_EQ(program.reached, 0);

    auto reply = call(CallSource{"panel", "panel", panel_url}, "get_settings");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply, (json{{"from", "program"}}));
    EXPECT_EQ(program.reached, 1);
}

// Every malformed payload gets the argument error, not "not allowed"; only a well-typed locale
// goes on to the guard. An array payload counts as a missing key and a byte payload has its own
// reason.
TEST_F(Bridge, ArgumentErrorsComeBeforeTheProgramsGate) {
    // A local page in another window: the arguments are read (and refused) before the gate.
    const CallSource other{"other", "other", panel_url};
    const std::string prefix = "invalid args `locale` for command `hint_locale`: ";
    struct Case {
        Payload payload;
        std::string expected;
    };
    const Case cases[] = {
        {Payload(json::object()), prefix + fw::missing_key_reason("hint_locale", "locale")},
        {Payload(json::array({"ko"})), prefix + fw::missing_key_reason("hint_locale", "locale")},
        {Payload(std::vector<std::uint8_t>{1, 2, 3}), prefix + fw::bytes_payload_reason()},
        {Payload(json{{"locale", 5}}), prefix + "type must be string, but is number"},
        {Payload(json{{"locale", nullptr}}), prefix + "type must be string, but is null"},
        {Payload(json{{"locale", "ko"}}), "not allowed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(call(other, "hint_locale", c.payload)), c.expected);
}

// A missing key is reported under the key's name, and the handler must be an unsigned 32-bit
// integer: -1, 1.5, "1" and 2^32, one past the largest, each fail, with the value's JSON type name
// in the message.
TEST_F(Bridge, FrameworkCommandArgumentsAreChecked) {
    const CallSource panel{"panel", "panel", panel_url};
    EXPECT_EQ(outcome(call(panel, "plugin:event|listen", json{{"handler", 1}})),
              "invalid args `event` for command `plugin:event|listen`: "
              "command plugin:event|listen missing required key event");
    for (const json& bad : {json(-1), json(1.5), json("1"), json(4294967296ull)})
        EXPECT_EQ(
            outcome(call(panel, "plugin:event|listen", json{{"event", "e"}, {"handler", bad}})),
            "invalid args `handler` for command `plugin:event|listen`: expected an "
            "unsigned 32-bit integer, found " +
                std::string(bad.type_name()))
            << bad.dump();
}

// fire_call returns a record at once; run_until pumps the main thread until the record is
// answered.
TEST_F(Bridge, RuntimeCommandsRunOnAWorkerAndAnswersMayComeLater) {
    const CallSource panel{"panel", "panel", panel_url};
    for (const auto& [command, answer] : {std::pair{"slow", "slow"}, {"later", "late"}}) {
        auto record = h.hl->fire_call(panel, command);
        EXPECT_FALSE(record->answered()) << command; // the call returned before the answer
        ASSERT_TRUE(h.hl->run_until([&] { return record->answered(); }));
        ASSERT_TRUE(record->reply->ok()) << record->reply->error();
        EXPECT_EQ(record->reply->value(), answer);
    }
    // Neither answer came from the test thread, which is the main thread.
    EXPECT_NE(program.slow_ran_on, std::this_thread::get_id());
    EXPECT_NE(program.later_answered_on, std::this_thread::get_id());

    // Arguments and the gate are read on the worker as well.
    EXPECT_EQ(outcome(call({"other", "other", panel_url}, "slow")), "not allowed");
}

// A page message is JSON text holding "cmd" plus "payload" or "bytes"; each one gets a reply text
// holding "ok" and either "value" or "error". Six messages yield six replies in sending order. A
// byte list makes hint_locale's argument read fail with the bytes reason. A missing "cmd",
// non-JSON text and a byte value of 256 each still get an error reply.
TEST_F(Bridge, PageMessagesRoundTripAsText) {
    const CallSource panel{"panel", "panel", panel_url};
    std::vector<std::string> replies;
    auto reply = [&](const std::string& text) { replies.push_back(text); };
    h.hl->page_message(panel, R"({"cmd":"get_settings","payload":{}})", reply);
    h.hl->page_message(panel, R"({"cmd":"hint_locale","bytes":[1,2]})", reply);
    h.hl->page_message(panel, R"({"cmd":"get_settings"})", reply);
    h.hl->page_message(panel, R"({"payload":{}})", reply);
    h.hl->page_message(panel, "not json", reply);
    h.hl->page_message(panel, R"({"cmd":"hint_locale","bytes":[256]})", reply);
    // Replies are delivered only once the queued work runs.
    h.hl->run_until_idle();
    ASSERT_EQ(replies.size(), 6u);
    EXPECT_EQ(json::parse(replies[0]), (json{{"ok", true}, {"value", {{"from", "program"}}}}));
    EXPECT_EQ(json::parse(replies[1]),
              (json{{"ok", false},
                    {"error", "invalid args `locale` for command `hint_locale`: " +
                                  fw::bytes_payload_reason()}}));
    EXPECT_EQ(json::parse(replies[2])["ok"], true); // a missing payload is an empty object
    for (std::size_t i = 3; i < 6; ++i) {
        EXPECT_EQ(json::parse(replies[i])["ok"], false) << replies[i];
        EXPECT_TRUE(json::parse(replies[i])["error"].is_string()) << replies[i];
    }
}

// The depth and size bounds are checked before the ACL, so a remote caller also gets too_deep or
// too_large rather than the ACL refusal. Depth 128 passes and 129 fails, for arrays and for
// objects alike. Brackets inside strings, even past an escaped quote, do not count. A NUL after
// the object does not cut the message short: the whole text is rejected.
TEST_F(Bridge, PageMessagesAreBoundedBeforeAnythingIsBuiltFromThem) {
    const CallSource panel{"panel", "panel", panel_url};
    const CallSource remote{"tavrin", "tavrin", remote_url};
    const auto nested = [](std::size_t levels) {
        return R"({"cmd":"get_settings","payload":)" + std::string(levels, '[') +
               std::string(levels, ']') + "}";
    };
    // A message of exactly `size` bytes.
    const auto sized = [](std::size_t size) {
        const std::string head = R"({"cmd":"get_settings","payload":{"pad":")";
        const std::string tail = R"("}})";
        // The padding is size minus head and tail, so the total is exactly `size` bytes.
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    const std::string too_deep = "the bridge message's payload nests deeper than 128 levels";
    const std::string too_large = "the bridge message is larger than 4194304 bytes";
    const std::string ok = json{{"ok", true}, {"value", {{"from", "program"}}}}.dump();
    const std::string acl = "Command get_settings not allowed by ACL";
    struct Case {
        const char* what;
        const CallSource* from;
        std::string text;
        std::string answer; // the reply text, or the error it carries
    };
    const std::vector<Case> cases = {
        {"a hundred thousand levels", &panel, nested(100'000), too_deep},
        {"a hundred thousand levels, remote", &remote, nested(100'000), too_deep},
        {"128 levels", &panel, nested(128), ok},
        {"128 levels, remote", &remote, nested(128), acl},
        {"129 levels", &panel, nested(129), too_deep},
        {"129 levels of objects", &panel,
         [] {
             std::string payload = "1";
             for (int i = 0; i < 129; ++i)
                 payload = R"({"a":)" + payload + "}";
             return R"({"cmd":"get_settings","payload":)" + payload + "}";
         }(),
         too_deep},
        {"brackets inside strings do not nest", &panel,
         R"({"cmd":"get_settings","payload":{"t":")" + std::string(1000, '[') + R"(\"[{"}})", ok},
        {"deep bytes are no bytes", &panel,
         R"({"cmd":"get_settings","bytes":)" + std::string(100'000, '[') + "}", too_deep},
        {"exactly the size bound", &panel, sized(fw::max_page_message_bytes), ok},
        {"one byte over it", &panel, sized(fw::max_page_message_bytes + 1), too_large},
        {"one byte over it, remote", &remote, sized(fw::max_page_message_bytes + 1), too_large},
        {"a NUL byte after the message, and more", &panel,
         std::string(R"({"cmd":"get_settings"})") + std::string(1, '\0') + "[[[",
         "the bridge message is not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<std::string> reply;
        // Snapshot taken per case so each message is checked on its own: the handler runs once
        // only when the reply is the ok text.
        const int reached = program.reached;
        h.hl->page_message(*c.from, c.text, [&](const std::string& text) { reply = text; });
        h.hl->run_until_idle();
        ASSERT_TRUE(reply.has_value());
        // Answers that start with "{" are whole reply texts; the rest are error strings, wrapped
        // here as the bridge would wrap them.
        if (c.answer.starts_with("{"))
            EXPECT_EQ(*reply, c.answer);
        else
            EXPECT_EQ(*reply, json({{"ok", false}, {"error", c.answer}}).dump());
        EXPECT_EQ(program.reached - reached, *reply == ok ? 1 : 0);
    }
}

// Only the first answer counts; the later reject is dropped. The answer is queued for the main
// thread and runs only on run_pending, here on the test thread.
TEST(Responder, FirstAnswerCountsAndRepliesOnTheMainThread) {
    auto main = std::make_shared<fw::MainThread>();
    std::vector<std::string> replies;
    std::thread::id replied_on;
    {
        fw::Responder responder(main, "cmd", [&](const fw::Result<json>& r) {
            replied_on = std::this_thread::get_id();
            replies.push_back(r.ok() ? r.value().dump() : "error: " + r.error());
        });
        // The worker's lambda holds a copy of the responder; the test's own copy stays alive so
        // answered() can be checked after join.
        std::thread worker([responder] {
            responder.resolve(1);
            responder.reject("too late");
        });
        worker.join();
        EXPECT_TRUE(responder.answered());
        EXPECT_TRUE(replies.empty()); // queued for the main thread
        main->run_pending();
    }
    EXPECT_EQ(replies, std::vector<std::string>{"1"});
    EXPECT_EQ(replied_on, std::this_thread::get_id());

    // A call whose every responder goes away unanswered still gets an answer.
    replies.clear();
    {
        // Dropped with no answer at all; the test checks the reply right after the scope, with no
        // run_pending call.
        fw::Responder dropped(main, "forgotten", [&](const fw::Result<json>& r) {
            replies.push_back(r.ok() ? "ok" : r.error());
        });
    }
    EXPECT_EQ(replies, std::vector<std::string>{"command forgotten returned no answer"});
}

} // namespace
