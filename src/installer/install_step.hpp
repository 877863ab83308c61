// The install step that runs with administrator rights.
//
// When the folder that holds the bundle is not writable by the user (a bundle installed for all
// users, under /opt), the program asks the desktop's authentication agent through polkit's pkexec
// to run this step as root. The step is a small executable of the bundle itself, so what runs
// with the rights is code of the installed program, never code that came with the download.
//
// Threats: the arguments come from an unprivileged process. So the step trusts none of them
// beyond what it checks itself: it reads the package from a regular file of bounded size, verifies
// its minisign signature with the public key built into this executable (never one passed in)
// before anything is written, and installs only into its own bundle folder (the folder of its own
// executable), which must carry the bundle's marker.
#pragma once

#include "base/result.hpp"
#include "framework/plugins/updater/bundle_install.hpp"
#include "framework/plugins/updater/updater.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ct::installer {

// What the program hands over: the package file, the base64 text of its minisign signature file
// and the version that the update manifest announced.
struct Request {
    std::filesystem::path package;
    std::string signature;
    std::string version;
};

// The step's arguments, without the program name: PACKAGE SIGNATURE VERSION.
fw::Result<Request> parse_args(std::span<const std::string> args);
std::vector<std::string> to_args(const Request& request);

// The updater's own bound on a package it downloads.
inline constexpr std::uint64_t kMaxPackageBytes = fw::UpdaterLimits{}.max_package_bytes;

// Reads a regular file (no link, FIFO or device) of at most `max_bytes`.
fw::Result<std::vector<std::uint8_t>> read_package(const std::filesystem::path& path,
                                                   std::uint64_t max_bytes = kMaxPackageBytes);

// Whether `bundle` carries the marker file "bundle.id" holding `identifier` and a line feed.
fw::Status check_marker(const std::filesystem::path& bundle, std::string_view identifier);

// Reads and verifies the package, then installs it over `bundle`. Nothing is written before the
// signature holds for the package and the announced version.
fw::Status run(const Request& request, const std::filesystem::path& bundle,
               std::string_view pubkey_base64, const fw::BundleLayout& layout);

// The whole step as its executable runs it: the arguments (without the program name), the
// bundle taken as the folder of the running executable, errors on standard error. Returns the
// exit status.
int main_with(std::span<const std::string> args, std::string_view pubkey_base64,
              const fw::BundleLayout& layout);

// The step's exit status when the work failed (its text is on standard error). pkexec itself uses
// 126 and 127 when the rights were refused or could not be asked for.
inline constexpr int kFailed = 1;

} // namespace ct::installer
