// The install step that runs with administrator rights.
//
// When the folder that holds the bundle is not writable by the user (a bundle installed for all
// users, under /opt), the program asks the desktop's authentication agent through polkit's pkexec
// to run this step as root (framework/plugins/updater/elevated_install.hpp). The step is a small
// executable of the bundle itself, so what runs with the rights is code of the installed
// program, never code that came with the download. What it is handed, and what it answers, is
// framework/plugins/updater/install_request.hpp.
//
// Threats: the arguments come from an unprivileged process. So the step trusts none of them
// beyond what it checks itself: it reads the package from a regular file of bounded size, verifies
// its minisign signature with the public key built into this executable (never one passed in)
// before anything is written, takes the release's version only from the signed trusted comment and
// installs only a release newer than its own version (so an old signed release, with its old
// faults, cannot be put back with root's rights), and installs only into its own bundle folder
// (the folder of its own executable), which must carry the bundle's marker. Run as root, it first
// checks that no one but root may change it or the folders it stands in (fw::root_only_path):
// otherwise whoever may would decide what runs as root.
#pragma once

#include "base/result.hpp"
#include "base/semver.hpp"
#include "framework/plugins/updater/bundle_install.hpp"
#include "framework/plugins/updater/install_request.hpp"
#include "framework/plugins/updater/updater.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace ct::installer {

// The updater's own bound on a package it downloads.
inline constexpr std::uint64_t max_package_bytes = fw::UpdaterLimits{}.max_package_bytes;

// Reads a regular file (no link, FIFO or device) of at most `max_bytes`.
fw::Result<std::string> read_package(const std::filesystem::path& path,
                                     std::uint64_t max_bytes = max_package_bytes);

// The version that a verified trusted comment names, when this step may install it over its own
// version `own_version`: the comment must name one (fw::signed_version_field), a semantic version
// (leading 'v's ignored) newer than `own_version` by precedence, as the update check decides
// (build metadata takes no part).
fw::Result<fw::SemVer> newer_signed_version(std::string_view trusted_comment,
                                            std::string_view own_version);

// Reads and verifies the package, then installs it over `bundle`, which must carry the marker of
// `layout`. Nothing is written before the signature holds for the package and names a version
// newer than `own_version`.
fw::Status run(const fw::InstallRequest& request, const std::filesystem::path& bundle,
               std::string_view pubkey_base64, std::string_view own_version,
               const fw::BundleLayout& layout);

// The whole step as its executable, named `step_name`, runs it: the arguments (without the
// program name), the bundle taken as the folder of the running executable, errors on standard
// error. Run as root, it refuses to go on when anyone else may change the executable or a folder
// above it. Returns the exit status: 0, or fw::install_step_failed.
int main_with(std::span<const std::string> args, std::string_view step_name,
              std::string_view pubkey_base64, std::string_view own_version,
              const fw::BundleLayout& layout);

} // namespace ct::installer
