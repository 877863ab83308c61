// The parts of a bundle install that its files share (bundle_unpack.cpp, bundle_marker.cpp,
// bundle_leftovers.cpp, install_lock.cpp and the install itself, bundle_install.cpp). Inner to
// the updater: its users include bundle_install.hpp.
#pragma once

#include "base/files.hpp"
#include "framework/plugins/updater/bundle_install.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace fw::install_parts {

using Fd = UniqueFd;

// The tests' hook before the named step of an install; its failure ends the install there.
inline Status run_step(const detail::InstallHooks& hooks, std::string_view step) {
    return hooks.before_step ? hooks.before_step(step) : Status{};
}

// Unpacks the package into the folder `root` (its top folder dropped) and checks that it is a
// complete bundle of `layout`; the rules are install_bundle's.
Status unpack(std::span<const std::uint8_t> tar_gz, int root, const BundleLayout& layout,
              const detail::InstallHooks& hooks);

// The marker in the folder `dir`: a regular file, not a link, holding `identifier` and a line
// feed and nothing else.
bool marker_names(int dir, std::string_view identifier);

// Removes the leftovers of killed installs from the folder `parent_fd` (`parent`): this user's
// folders (never a link) named as an install of the bundle `name` names the folders it makes
// beside it. Called with the install lock held.
void remove_leftovers(int parent_fd, const std::filesystem::path& parent, std::string_view name);

// Installs beside one bundle run one at a time: each holds this lock on the bundle's folder's
// parent for its whole run (also against the install step that runs as another process).
bool lock_installs(int parent_fd, bool wait);

} // namespace fw::install_parts
