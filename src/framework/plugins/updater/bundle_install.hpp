// Installation of a verified update package in place of the running application bundle.
//
// The package is a gzip-compressed tar archive of one top folder that holds the new bundle. It is
// unpacked into a fresh folder beside the bundle, which then trades places with the bundle in one
// step, so that a complete bundle stands at the bundle's path at every instant.
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

namespace fw {

// Unpacks a gzip-compressed tar (first path component dropped) into a fresh temporary folder
// beside `bundle`, then swaps it in place of `bundle` so that a complete bundle stands at that
// path at every instant; the old bundle is removed only after the swap.
//
// The whole package is refused, and nothing outside the temporary folder changes, when an entry
// would land outside the folder (absolute path, "..", a link pointing out of it, a hard link to
// anything but a file of the package, a file written through a link) or is a device node, FIFO
// or socket. Modes keep only the owner's bits and the read and execute bits of the others.
Status install_bundle(std::span<const std::uint8_t> tar_gz, const std::filesystem::path& bundle);

namespace detail {

// Seams for the tests of the install's failure and crash paths.
struct InstallHooks {
    // Called before each step with its name: "unpack-entry" (each archive entry), "swap",
    // "swap-in" (between the two renames when the filesystem cannot exchange), "touch" and
    // "remove-old". An error makes that step fail; the error of "remove-old" is ignored, as
    // the removal of the old bundle is.
    std::function<Status(std::string_view step)> before_step;
    // Behave as on a filesystem that cannot exchange two names in one step.
    bool without_exchange = false;
};

Status install_bundle(std::span<const std::uint8_t> tar_gz, const std::filesystem::path& bundle,
                      const InstallHooks& hooks);

} // namespace detail

} // namespace fw
