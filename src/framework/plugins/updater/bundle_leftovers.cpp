#include "framework/plugins/updater/bundle_parts.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace fw {

namespace fs = std::filesystem;

namespace install_parts {

namespace {

// Whether `entry` is a name that an install of the bundle `name` makes beside it: ".<name>.update-"
// or ".<name>.old-" and the six characters that mkdtemp adds.
bool is_leftover_name(std::string_view entry, std::string_view name) {
    for (const std::string_view kind : {".update-", ".old-"}) {
        const std::string prefix = "." + std::string(name) + std::string(kind);
        if (entry.size() != prefix.size() + 6 || !entry.starts_with(prefix))
            continue;
        const std::string_view suffix = entry.substr(prefix.size());
        if (std::all_of(suffix.begin(), suffix.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            }))
            return true;
    }
    return false;
}

} // namespace

// Removes the leftovers of killed installs from the folder `parent_fd` (`parent`): this user's
// folders (never a link) with such names. Called with the install lock held.
void remove_leftovers(int parent_fd, const fs::path& parent, std::string_view name) {
    Fd listing(fcntl(parent_fd, F_DUPFD_CLOEXEC, 0));
    DIR* d = listing.valid() ? fdopendir(listing.get()) : nullptr;
    if (!d)
        return;
    listing.release(); // closed with the listing
    std::vector<std::string> found;
    while (const dirent* entry = readdir(d)) {
        if (!is_leftover_name(entry->d_name, name))
            continue;
        struct stat st {};
        if (fstatat(parent_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode) && st.st_uid == geteuid())
            found.emplace_back(entry->d_name);
    }
    closedir(d);
    std::error_code ec;
    for (const auto& leftover : found)
        fs::remove_all(parent / leftover, ec); // links inside are removed, never followed
}

} // namespace install_parts

using namespace install_parts;

void remove_install_leftovers(const fs::path& bundle_arg, std::string_view identifier) {
    std::error_code ec;
    const fs::path bundle = fs::canonical(bundle_arg, ec);
    if (ec || bundle.filename().empty() || !check_bundle_marker(bundle, identifier))
        return;
    const Fd parent_fd(open(bundle.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // An install that runs now removes them itself when it starts, or needs them.
    if (!parent_fd.valid() || !lock_installs(parent_fd.get(), false))
        return;
    remove_leftovers(parent_fd.get(), bundle.parent_path(), bundle.filename().string());
}

} // namespace fw
