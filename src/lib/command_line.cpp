/*
 * Checks the launch arguments against a fixed table of five options and turns them into a
 * CommandLine. It then decides which requests the launch answers by itself: Help, Version and
 * Invalid become printed text and an exit status, and any other request is left to the caller.
 * Unknown arguments are checked before the count, so "--quit --bogus" reports "unknown argument:
 * --bogus" and not "one option at a time".
 */
#include "lib/command_line.hpp"

#include "config/app_config.hpp"

#include <array>
#include <utility>

namespace ct {

namespace {

// Option names must match the whole argument exactly, so "--help=x" or "-h" is unknown.
constexpr std::array<std::pair<std::string_view, LaunchRequest>, 5> options = {{
    {"--settings", LaunchRequest::Settings},
    {"--toggle", LaunchRequest::Toggle},
    {"--quit", LaunchRequest::Quit},
    {"--help", LaunchRequest::Help},
    {"--version", LaunchRequest::Version},
}};

std::optional<LaunchRequest> option_named(std::string_view arg) {
    for (const auto& [name, request] : options)
        if (arg == name)
            return request;
    return std::nullopt;
}

} // namespace

CommandLine parse_command_line(std::span<const std::string> args) {
    for (const auto& arg : args)
        if (!option_named(arg))
            return {LaunchRequest::Invalid, "unknown argument: " + arg};
    // Reached only when every argument is known, so {"--help", "--quit"} lands here as Invalid.
    if (args.size() > 1)
        return {LaunchRequest::Invalid, "one option at a time"};
    // The dereference holds because the loop above already found front() in the table. No
    // arguments gives Plain.
    return {args.empty() ? LaunchRequest::Plain : *option_named(args.front()), {}};
}

std::string usage_text() {
    const std::string program(config::package::package_name);
    return "Usage: " + program + " [OPTION]\n" + "Starts " + std::string(config::product_name) +
           ", or brings its windows forward when it runs already.\n"
           "\n"
           "  --settings   open the settings panel\n"
           "  --toggle     show or hide the Tavrin window\n"
           "  --quit       quit the running program\n"
           "  --help       show this text and end\n"
           "  --version    show the version and end\n"
           "\n"
           "While the program runs, a launch with an option hands it to the running program.\n";
}

std::optional<LocalAnswer> answer_locally(const CommandLine& line) {
    switch (line.request) {
    case LaunchRequest::Help:
        return LocalAnswer{0, usage_text(), {}};
    case LaunchRequest::Version:
        return LocalAnswer{
            0, std::string(config::product_name) + " " + std::string(config::version) + "\n", {}};
    case LaunchRequest::Invalid:
        // Status 2, with nothing on standard output; the problem line and then the whole usage go
        // to standard error.
        return LocalAnswer{2,
                           {},
                           std::string(config::package::package_name) + ": " + line.problem + "\n" +
                               usage_text()};
    default:
        return std::nullopt;
    }
}

} // namespace ct
