// The program's command line. Each tray action has an option, so that a desktop without a tray
// (and the desktop entry's actions) can reach it: a launch while the program runs hands its
// option to the running program (the single-instance hand-over), which acts on it there.
// --help and --version are answered by the launch itself, before any display is opened.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ct {

// What a launch asks of the program.
enum class LaunchRequest {
    Plain,    // no option: start, or bring the windows forward
    Settings, // --settings: reveal the panel
    Toggle,   // --toggle: show or hide the Tavrin window
    Quit,     // --quit: end the running program
    Help,     // --help: print the usage
    Version,  // --version: print the version
    Invalid,  // anything else: print the usage, end with status 2
};

struct CommandLine {
    LaunchRequest request = LaunchRequest::Plain;
    std::string problem; // for Invalid: what was wrong, for a person to read
};

// Reads the arguments that follow the program's name. One option at most.
CommandLine parse_command_line(std::span<const std::string> args);

// The usage text, ending in a line feed.
std::string usage_text();

// What the launch prints and its exit status, for the requests a launch answers by itself
// (Help, Version, Invalid); none for the requests that go to the program.
struct LocalAnswer {
    int status = 0;
    std::string out; // standard output
    std::string err; // standard error
};
std::optional<LocalAnswer> answer_locally(const CommandLine& line);

} // namespace ct
