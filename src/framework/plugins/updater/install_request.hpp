// What the program hands to the bundle's install step when it runs the step with administrator
// rights (elevated_install.hpp), and what the step answers. One wire format, written here and
// read here: by the program's elevated install, by the step itself (src/installer) and by the
// install fault figure's driver (tests/faults/install_probe.cpp).
//
// The arguments, after the step's own name: PACKAGE SIGNATURE. No version: the step takes the
// version only from the signature's trusted comment, which the caller cannot change. The answer:
// exit status 0 when the update is installed, `install_step_failed` with the reason on standard
// error otherwise.
#pragma once

#include "base/result.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct InstallRequest {
    std::filesystem::path package; // the package file, by an absolute path
    std::string signature;         // the base64 text of its minisign signature file

    // The step's arguments, without the step's name.
    std::vector<std::string> to_args() const;

    // Reads the step's arguments (without its name): exactly two, the package path absolute, the
    // signature not empty. `step_name` names the step in the usage text.
    static Result<InstallRequest> parse_args(std::span<const std::string> args,
                                             std::string_view step_name);
};

// The step's exit status when the install failed; pkexec itself answers 126 when the person
// dismissed its dialog and 127 when the rights were not granted or could not be asked for.
inline constexpr int install_step_failed = 1;

} // namespace fw
