#include "framework/plugins/updater/bundle_install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace fw {

namespace fs = std::filesystem;

std::string admin_rights_text(const fs::path& bundle) {
    return "Administrator rights are needed to install the update into " + bundle.string();
}

int replace_denied(const fs::path& bundle) {
    // The new bundle is made beside the old one and both names change in the parent folder;
    // the old bundle's contents must be removable afterwards.
    for (const auto& p : {bundle.parent_path(), bundle}) {
        if (faccessat(AT_FDCWD, p.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            return errno;
    }
    return 0;
}

} // namespace fw
