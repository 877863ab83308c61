/*
 * Tests events between the app and its pages. A page registers a listener through
 * plugin:event|listen; an emit from the app or a page becomes a script evaluated in each target
 * window, which the headless backend records and parses back into EventDelivery values. The
 * fixture opens a "panel" and an "other" window on the local page and grants both the event
 * module. The tests cover targeting, who may unlisten, the reset on a new document, emits from
 * workers, failed evaluations and the encoding of delivery scripts.
 */
#include "framework/backend/page_messages.hpp"
#include "framework_harness.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

class Events : public ::testing::Test {
protected:
    void SetUp() override {
        // The event module for a second local window as well, to see pages side by side.
        fw::Context context = fwtest::test_context();
        // The harness grants only "panel"; these four event commands are granted to "other" as
        // well.
        for (const char* command : {"listen", "unlisten", "emit", "emit_to"})
            context.permissions.grants[fw::full_command_name("event", command)].push_back(
                fw::Grant{{"other"}, {}, true});
        h = fwtest::start({}, {}, std::move(context));
        for (const char* label : {"panel", "other"})
            ASSERT_TRUE(
                h.app()
                    .create_window(fwtest::window_options(label, fw::PageUrl::local("index.html")))
                    .ok());
    }

    // Registers a page handler the way the page script does; returns the listener id.
    std::uint32_t listen(const std::string& label, const std::string& event,
                         std::uint32_t handler) {
        // Returns the listener id, or 0 after a nonfatal failure, so a test keeps going.
        auto id = h.hl->call_from(label, "plugin:event|listen",
                                  json{{"event", event}, {"handler", handler}});
        EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error());
        return id.ok() ? id->get<std::uint32_t>() : 0;
    }

    fwtest::Harness h;
};

TEST_F(Events, EmitReachesTheRegisteredHandlerJsonEncoded) {
    const std::uint32_t id = listen("panel", "tavrin://settings", 7);
    // A payload that would break out of a script built by splicing text.
    const json payload{{"title", "\");alert(1)//</script>\u2028"}, {"n", 3}};
    h.app().emit("tavrin://settings", payload);
    h.app().emit("tavrin://update", "0.2.0"); // nobody listens

    const auto got = h.hl->deliveries("panel");
    ASSERT_EQ(got.size(), 1u);
    // The delivery carries the page's handler 7, the event name, the id that listen returned and
    // the payload unchanged.
    EXPECT_EQ(got[0], (fw::EventDelivery{7, "tavrin://settings", id, payload}));
    const std::string script = h.hl->window("panel")->scripts.back();
    // The injected text appears in the script only with its quote escaped.
    EXPECT_NE(script.find(R"(\");alert(1)//)"), std::string::npos) << script; // quote escaped
    EXPECT_TRUE(h.hl->deliveries("other").empty());
}

TEST_F(Events, EmitToATargetAndFromAPage) {
    listen("panel", "e", 1);
    listen("other", "e", 2);
    // emit_to picks listeners by window label, so only "other" receives.
    h.app().emit_to("other", "e", 1);
    EXPECT_TRUE(h.hl->deliveries("panel").empty());
    ASSERT_EQ(h.hl->deliveries("other").size(), 1u);

    // The panel page emits to everyone, then to itself only.
    ASSERT_TRUE(
        h.hl->call_from("panel", "plugin:event|emit", json{{"event", "e"}, {"payload", {1, 2}}})
            .ok());
    ASSERT_TRUE(
        h.hl->call_from("panel", "plugin:event|emit_to", json{{"target", "panel"}, {"event", "e"}})
            .ok());
    const auto panel = h.hl->deliveries("panel");
    ASSERT_EQ(panel.size(), 2u);
    EXPECT_EQ(panel[0].payload, json({1, 2}));
    EXPECT_EQ(panel[1].payload, json(nullptr)); // no payload given
    // One delivery from the app's emit_to plus one from the panel's emit to all.
    EXPECT_EQ(h.hl->deliveries("other").size(), 2u);
}

TEST_F(Events, UnlistenStopsDeliveryButOnlyForItsOwnPage) {
    // Unlisten from another page succeeds yet leaves the panel's listener in place.
    const std::uint32_t id = listen("panel", "e", 1);
    // Another page cannot remove the panel's listener.
    EXPECT_TRUE(
        h.hl->call_from("other", "plugin:event|unlisten", json{{"event", "e"}, {"eventId", id}})
            .ok());
    h.app().emit("e", 1);
    EXPECT_EQ(h.hl->deliveries("panel").size(), 1u);

    ASSERT_TRUE(
        h.hl->call_from("panel", "plugin:event|unlisten", json{{"event", "e"}, {"eventId", id}})
            .ok());
    h.app().emit("e", 2);
    EXPECT_EQ(h.hl->deliveries("panel").size(), 1u);
}

TEST_F(Events, ANewDocumentStartsWithoutListeners) {
    listen("panel", "e", 1);
    // A page load that starts drops the listeners of the previous document.
    h.hl->fire_page_load("panel", fw::PageLoadKind::Started);
    h.app().emit("e", 1);
    EXPECT_TRUE(h.hl->deliveries("panel").empty());
}

TEST_F(Events, EmitFromAWorkerIsDeliveredOnTheMainThread) {
    listen("panel", "e", 1);
    // Emitted on a worker; run_until pumps the main thread until the delivery shows up there.
    h.app().spawn([app = h.app()] { app.emit("e", "from worker"); });
    ASSERT_TRUE(h.hl->run_until([&] { return !h.hl->deliveries("panel").empty(); }));
    EXPECT_EQ(h.hl->deliveries("panel")[0].payload, "from worker");
}

TEST_F(Events, AFailedDeliveryIsIgnored) {
    listen("panel", "e", 1);
    listen("other", "e", 2);
    // The next script evaluation fails. Two emits to two listeners make four attempts, one of
    // which fails, and the rest still go out, leaving three.
    h.hl->fail_next("eval");
    h.app().emit("e", 1); // the first delivery fails, the second goes out
    h.app().emit("e", 2);
    EXPECT_EQ(h.hl->deliveries("panel").size() + h.hl->deliveries("other").size(), 3u);
}

// A delivery script parses back to the same delivery. Other scripts, and deliver calls without all
// fields, do not parse.
TEST(EventScripts, OnlyWellFormedDeliveriesParse) {
    const fw::EventDelivery d{3, "x", 4, json{{"a", "b"}}};
    EXPECT_EQ(fw::parse_event_delivery_script(fw::event_delivery_script(d)), d);
    EXPECT_FALSE(fw::parse_event_delivery_script("document.title='x'"));
    EXPECT_FALSE(fw::parse_event_delivery_script(
        "window.__ctBridge&&window.__ctBridge.deliver({\"handler\":1})"));
    // Bytes that are not UTF-8 cannot end a string early: they become U+FFFD.
    const auto bad = fw::event_delivery_script({1, "e", 1, json(std::string("\xff\"", 2))});
    EXPECT_EQ(fw::parse_event_delivery_script(bad)->payload, "\xEF\xBF\xBD\"");
}

} // namespace
