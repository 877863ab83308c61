// Installation of a verified update package in place of the running application bundle.
//
// A bundle is a folder that holds the program's executable and the marker file "bundle.id",
// whose content is the application's identifier followed by one line feed (the build writes it).
// The package is a gzip-compressed tar archive of one top folder that is itself such a bundle.
// It is unpacked into a fresh folder beside the bundle, which then trades places with the bundle
// in one step, so that a complete bundle stands at the bundle's path at every instant.
#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace fw {

// The marker file of a bundle.
inline constexpr std::string_view bundle_marker = "bundle.id";

// What makes a folder a bundle of the program: the executable of this name (the one that runs
// now, which a restart starts again from the bundle) and the marker naming this identifier.
struct BundleLayout {
    std::string identifier;
    std::string executable;
};

// What one package may unpack to at most, whatever its signature.
struct InstallLimits {
    std::size_t max_entries = 10'000;
    // The sizes of its files together, the holes of sparse files included.
    std::uint64_t max_unpacked_bytes = 1ull << 30;
    // Path components walked while unpacking and checking links (folders opened, components
    // followed through links), all entries together: deep folders and long chains of links cost
    // no more than this.
    std::uint64_t max_path_steps = 200'000;
};

// Entry names and link targets longer than this (the system's own bound on a path) are refused.
inline constexpr std::size_t max_package_path_bytes = 4096;

// The text of an install that this user may not make: "Administrator rights are needed to
// install the update into {bundle}".
std::string admin_rights_text(const std::filesystem::path& bundle);

// Whether this user may replace `bundle` themselves: the new bundle is made beside it, both names
// change in the folder that holds it, and the old bundle's contents must be removable, so both
// folders must be writable and searchable to them. 0 when they may, else the error number of the
// first that is not (EACCES, or EROFS on a read-only file system, ...).
int replace_denied(const std::filesystem::path& bundle);

// Whether `folder` is a bundle of `identifier`: it holds the marker, a regular file (not a link)
// whose content is exactly the identifier and one line feed.
Status check_bundle_marker(const std::filesystem::path& folder, std::string_view identifier);

// Unpacks a gzip-compressed tar (its top folder dropped) into a fresh folder beside `bundle`,
// then swaps it in place of `bundle` so that a complete bundle stands at that path at every
// instant; the old bundle is removed only after the swap. Installs beside one bundle run one at a
// time, across processes too, and each first removes what a killed install left there.
//
// Threat: an update that replaces a folder that is not the program's own. A `bundle` that is not
// a bundle of `layout` is refused before anything is written: a copy of the program started from
// the Downloads folder must not replace the Downloads folder.
//
// The whole package is refused, and nothing outside the fresh folder changes, when it has no
// entries or more than one top folder; when its top folder is not a complete bundle of `layout`
// (the executable, a regular file that its owner may run, and the marker); when it holds more
// entries or unpacks to more bytes than the limits allow, or its paths and links take more
// steps to follow; when an entry would land outside the folder (absolute path, "..", a link
// pointing out of it, a hard link to anything but a file of the package, a file written through
// a link) or is a device node, FIFO or socket. Sparse files keep their size, content and holes.
// Modes keep only the owner's bits and the read and execute bits of the others.
Status install_bundle(std::span<const std::uint8_t> tar_gz, const std::filesystem::path& bundle,
                      const BundleLayout& layout);

// Removes the hidden folders that installs killed halfway left beside `bundle`
// (".<name>.update-XXXXXX", ".<name>.old-XXXXXX", this user's), when `bundle` is a bundle of
// `identifier` and no install runs there now. Failures are ignored.
void remove_install_leftovers(const std::filesystem::path& bundle, std::string_view identifier);

namespace detail {

// Seams for the tests of the install's failure and crash paths, and its limits.
struct InstallHooks {
    // Called before each step with its name: "unpack-entry" (each archive entry), "swap",
    // "swap-in" (between the two renames when the filesystem cannot exchange), "touch" and
    // "remove-old". An error makes that step fail; the error of "remove-old" is ignored, as
    // the removal of the old bundle is.
    std::function<Status(std::string_view step)> before_step;
    // Behave as on a filesystem that cannot exchange two names in one step.
    bool without_exchange = false;
    InstallLimits limits;
};

Status install_bundle(std::span<const std::uint8_t> tar_gz, const std::filesystem::path& bundle,
                      const BundleLayout& layout, const InstallHooks& hooks);

} // namespace detail

} // namespace fw
