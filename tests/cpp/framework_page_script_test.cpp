// The page half of the bridge and its relay, run under node with a stand-in for the engine's
// message channel that only the relay sees: the texts posted must parse on the native side, and
// the native side's replies and delivery scripts must reach the page's promises and handlers.
#include "framework/backend/page_messages.hpp"
#include "framework/bridge.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using nlohmann::json;

// Writes the script to a temporary file named with the process id, so concurrent test processes do
// not share one file. It runs node with stderr merged into stdout and returns everything node
// printed. If popen fails the result is empty, and the caller's JSON parse then fails and shows
// that empty text.
std::string run_node(const std::string& script) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("ct_page_script_" + std::to_string(::getpid()) + ".js");
    std::ofstream(path) << script;
    std::string out;
    if (FILE* pipe = ::popen(("node " + path.string() + " 2>&1").c_str(), "r")) {
        std::array<char, 4096> buffer{};
        // fread returns 0 at the end of node's output, which ends the loop. Each chunk is appended
        // with its exact length because the buffer is not null-terminated.
        while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
            out.append(buffer.data(), n);
        ::pclose(pipe);
    }
    std::filesystem::remove(path);
    return out;
}

TEST(PageScript, TalksToTheNativeSide) {
    // The title mixes quotes, a statement end, a line separator and a closing script tag. It must
    // reach the handler as plain data: the expected payload below compares equal to it.
    const json hostile = {{"title", "\");throw 1;//\u2028</script>"}};
    // The fake channel looks up the cmd field of each posted text in this table, so every command
    // gets the reply text the native side would produce. The refused command carries an error,
    // which the page must turn into a rejection.
    const json replies = {
        {"get_settings", fw::page_reply_text(json{{"a", 1}})},
        {"refused", fw::page_reply_text(fw::err("Command refused not allowed by ACL"))},
        {"bytes", fw::page_reply_text(json(nullptr))},
        {"plugin:event|listen", fw::page_reply_text(json(41))},
        {"plugin:event|unlisten", fw::page_reply_text(json(nullptr))},
    };
    // The delivery targets handler 1 and event id 41, the values the listen call sends and
    // receives. It is pasted in twice, before and after unlisten, so only the first delivery may
    // reach the handler.
    const std::string delivery = fw::event_delivery_script({1, "tavrin://settings", 41, hostile});
    // Builds a window global from an EventTarget, adds CustomEvent where node lacks it, installs
    // the fake channel, and loads the relay. It then deletes the channel before the page script
    // loads, so only the relay holds it.
    const std::string script =
        "globalThis.window = globalThis;\n"
        "const events = new EventTarget();\n"
        "for (const f of ['addEventListener', 'removeEventListener', 'dispatchEvent'])\n"
        "  window[f] = events[f].bind(events);\n"
        "if (typeof CustomEvent === 'undefined') globalThis.CustomEvent = class extends Event {\n"
        "  constructor(type, init) { super(type); this.detail = init && init.detail; } };\n"
        "const sent = [], out = [];\n"
        "const REPLIES = " +
        replies.dump() +
        ";\n"
        "window.webkit = { messageHandlers: { ctBridge: { postMessage(text) {\n"
        "  sent.push(text); return Promise.resolve(REPLIES[JSON.parse(text).cmd]); } } } };\n" +
        std::string(fw::bridge_relay_script()) +
        "\ndelete window.webkit; // the page's world has no way to the channel\n" +
        std::string(fw::bridge_page_script()) +
        "\n(async () => {\n"
        "  out.push(await __ctBridge.invoke('get_settings'));\n"
        "  try { await __ctBridge.invoke('refused', { a: 1 }); out.push('resolved'); }\n"
        "  catch (e) { out.push(e); }\n"
        "  out.push(await __ctBridge.invoke('bytes', new Uint8Array([1, 2, 255])));\n"
        "  const got = [];\n"
        "  const unlisten = await __ctBridge.listen('tavrin://settings', (e) => got.push(e));\n" +
        delivery +
        ";\n"
        "  await unlisten();\n" +
        delivery +
        ";\n"
        "  out.push(got);\n"
        "  window.__ctBridge = null;\n"
        "  out.push(typeof window.__ctBridge);\n"
        "  console.log(JSON.stringify({ out, sent }));\n"
        "})();\n";
    const std::string output = run_node(script);
    // Parsing without exceptions yields a discarded value when node printed an error instead of
    // JSON, and the assertion then shows node's raw output.
    const json result = json::parse(output, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << output;

    // The rejection value is the error text itself. The bytes call resolves to the null reply. The
    // listener holds exactly one event, because the second delivery came after unlisten.
    const json expected_out = {
        {{"a", 1}},
        "Command refused not allowed by ACL",
        nullptr,
        json::array({{{"event", "tavrin://settings"}, {"id", 41}, {"payload", hostile}}}),
        "object",
    };
    EXPECT_EQ(result["out"], expected_out);

    // Every text the page posted parses on the native side into the call it meant.
    std::vector<std::string> commands;
    std::vector<fw::Payload> payloads;
    for (const auto& text : result["sent"]) {
        auto message = fw::parse_page_message(text.get<std::string>());
        ASSERT_TRUE(message.ok()) << text;
        commands.push_back(message->command);
        payloads.push_back(message->payload);
    }
    EXPECT_EQ(commands, (std::vector<std::string>{"get_settings", "refused", "bytes",
                                                  "plugin:event|listen", "plugin:event|unlisten"}));
    // A call without arguments is sent as an empty object.
    EXPECT_EQ(payloads[0].json(), json::object());
    EXPECT_EQ(payloads[1].json(), (json{{"a", 1}}));
    // A Uint8Array argument arrives as a bytes payload, not as a JSON array.
    ASSERT_TRUE(payloads[2].is_bytes());
    EXPECT_EQ(payloads[2].bytes(), (std::vector<std::uint8_t>{1, 2, 255}));
    // The listen call names handler 1, and the unlisten call passes back the id 41 that listen
    // resolved with.
    EXPECT_EQ(payloads[3].json(), (json{{"event", "tavrin://settings"}, {"handler", 1}}));
    EXPECT_EQ(payloads[4].json(), (json{{"event", "tavrin://settings"}, {"eventId", 41}}));
}

} // namespace
