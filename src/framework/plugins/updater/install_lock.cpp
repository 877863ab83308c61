#include "framework/plugins/updater/bundle_parts.hpp"

#include <sys/file.h>

#include <cerrno>

namespace fw::install_parts {

// Installs beside one bundle run one at a time: each holds this lock on the bundle's folder's
// parent for its whole run (also against the install step that runs as another process).
bool lock_installs(int parent_fd, bool wait) {
    for (;;) {
        if (flock(parent_fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

} // namespace fw::install_parts
