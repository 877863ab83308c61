/*
 * Tests how an argument list is read and which launches answer on their own. parse_command_line
 * turns the arguments into one LaunchRequest plus a problem text. answer_locally turns a Help,
 * Version or Invalid request into an exit status and stdout and stderr texts, and gives nothing
 * for the other requests. The cases pin exact option spellings, refuse more than one argument, fix
 * the wording of the problems and check that the usage text names every option.
 */
#include "lib/command_line.hpp"

#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ct::LaunchRequest;

TEST(CommandLine, EachArgumentListIsReadAsOneRequest) {
    struct Case {
        std::vector<std::string> args;
        LaunchRequest want;
    };
    const std::vector<Case> cases = {
        {{}, LaunchRequest::Plain},
        {{"--settings"}, LaunchRequest::Settings},
        {{"--toggle"}, LaunchRequest::Toggle},
        {{"--quit"}, LaunchRequest::Quit},
        {{"--help"}, LaunchRequest::Help},
        {{"--version"}, LaunchRequest::Version},
        // Only the exact spellings: no short forms, no values, no case folding.
        {{"-h"}, LaunchRequest::Invalid},
        {{"--Settings"}, LaunchRequest::Invalid},
        {{"--quit=now"}, LaunchRequest::Invalid},
        {{"settings"}, LaunchRequest::Invalid},
        {{""}, LaunchRequest::Invalid},
        {{"--"}, LaunchRequest::Invalid},
        // One option at a time, and an unknown one spoils a known one.
        {{"--settings", "--quit"}, LaunchRequest::Invalid},
        {{"--quit", "--quit"}, LaunchRequest::Invalid},
        {{"--help", "--bogus"}, LaunchRequest::Invalid},
        {{"--settings", "file.txt"}, LaunchRequest::Invalid},
    };
    for (const auto& c : cases) {
        // Each argument is wrapped in brackets so that an empty argument and the split between
        // arguments show in a failure, e.g. {"--settings", "file.txt"} prints
        // [--settings][file.txt].
        std::string shown;
        for (const auto& a : c.args)
            shown += "[" + a + "]";
        EXPECT_EQ(ct::parse_command_line(c.args).request, c.want) << shown;
    }
}

TEST(CommandLine, TheProblemNamesTheUnknownArgument) {
    const std::vector<std::string> unknown = {"--settings", "--bogus"};
    // The unknown argument is named even though a known option comes before it, while two known
    // options get a different problem text that names neither.
    EXPECT_EQ(ct::parse_command_line(unknown).problem, "unknown argument: --bogus");
    const std::vector<std::string> two = {"--settings", "--toggle"};
    EXPECT_EQ(ct::parse_command_line(two).problem, "one option at a time");
}

TEST(CommandLine, HelpVersionAndMistakesAreAnsweredByTheLaunchItself) {
    // The request is passed together with its problem text, which is empty here; Help answers with
    // status 0 and the usage text on stdout only.
    const auto help = ct::answer_locally({LaunchRequest::Help, {}});
    ASSERT_TRUE(help);
    EXPECT_EQ(help->status, 0);
    EXPECT_EQ(help->out, ct::usage_text());
    EXPECT_TRUE(help->err.empty());
    for (const char* option : {"--settings", "--toggle", "--quit", "--help", "--version"})
        EXPECT_NE(help->out.find(option), std::string::npos) << option;

    const auto version = ct::answer_locally({LaunchRequest::Version, {}});
    ASSERT_TRUE(version);
    EXPECT_EQ(version->status, 0);
    // The build may be made at another version (CT_VERSION).
    EXPECT_EQ(version->out, "Corvel Tavrin " + std::string(config::version) + "\n");

    // Invalid answers with status 2, nothing on stdout, and on stderr the program name, the
    // problem text and then the usage text.
    const auto wrong = ct::answer_locally({LaunchRequest::Invalid, "unknown argument: --x"});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 2);
    EXPECT_TRUE(wrong->out.empty());
    EXPECT_EQ(wrong->err, "corvel-tavrin: unknown argument: --x\n" + ct::usage_text());

    // These four requests get an empty optional: answer_locally has no answer for them.
    for (auto request : {LaunchRequest::Plain, LaunchRequest::Settings, LaunchRequest::Toggle,
                         LaunchRequest::Quit})
        EXPECT_FALSE(ct::answer_locally({request, {}}));
}

} // namespace
