// The program's entry point. --help, --version and arguments it does not know are answered
// here, before any display is opened; every other launch starts the program (or hands its
// option to the running one).
#include "framework/gtk/gtk_backend.hpp"
#include "lib/command_line.hpp"
#include "lib/run.hpp"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ct::CommandLine line = ct::parse_command_line(args);
    if (const auto answer = ct::answer_locally(line)) {
        std::fputs(answer->out.c_str(), stdout);
        std::fputs(answer->err.c_str(), stderr);
        return answer->status;
    }
    ct::run::run(fw::gtk::backend(), line.request);
}
