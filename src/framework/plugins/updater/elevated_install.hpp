// The install of an update into a bundle that this user may not replace (a bundle installed for
// all users, under /opt): the package is downloaded and verified here, kept in a private
// temporary folder of this user, and handed to the bundle's own install step, which the
// configured elevate command (polkit's pkexec) runs as root. The step verifies the package again
// with the key built into it and installs it into its own folder (src/installer); the request it
// gets is install_request.hpp. The user is asked for the rights only for a package whose
// signature holds, and only for a step that no one but root may change, in a bundle and folders
// that no one but root may change.
#pragma once

#include "base/result.hpp"
#include "framework/plugins/updater/updater.hpp"

#include <cstdint>
#include <filesystem>

namespace fw {

// How an install puts the package in place: itself when this user may replace the bundle
// (replace_denied: the bundle and the folder that holds it both writable), else through the
// bundle's install step run with administrator rights.
enum class InstallRoute : std::uint8_t { Direct, Elevated };
InstallRoute install_route(const std::filesystem::path& bundle);

// The elevated route over `bundle`, with the updater's install step and elevate command
// (UpdaterConfig). Before anything is downloaded: fails with the administrator-rights text
// (bundle_install.hpp) when the bundle has no install step, and refuses, naming the file or
// folder, when anyone but root may change the step, the bundle or a folder above them
// (root_only_path). Then fails with the administrator-rights text when the rights were refused or
// could not be asked for, followed by what the elevate command said; with the step's own text
// when the step refused; with the updater's text when the download or the verification failed.
Status install_elevated(const Updater& updater, const UpdateRecord& update,
                        const ChunkHandler& on_chunk, const std::filesystem::path& bundle);

} // namespace fw
