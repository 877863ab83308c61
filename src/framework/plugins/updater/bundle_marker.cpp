#include "framework/plugins/updater/bundle_parts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace fw {

namespace fs = std::filesystem;

namespace install_parts {

// The marker in the folder `dir`: a regular file, not a link, holding `identifier` and a line
// feed and nothing else.
bool marker_names(int dir, std::string_view identifier) {
    const std::string expected = std::string(identifier) + "\n";
    // O_NONBLOCK: a FIFO at the marker's name must not hang the check before the type is known.
    Fd fd(openat(dir, std::string(bundle_marker).c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != expected.size())
        return false;
    std::string text(expected.size() + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got == expected.size() && text.compare(0, got, expected) == 0;
}

} // namespace install_parts

using install_parts::Fd;
using install_parts::marker_names;

Status check_bundle_marker(const fs::path& folder, std::string_view identifier) {
    const Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || !marker_names(dir.get(), identifier))
        return err("The folder " + folder.string() +
                   " is not a bundle of this program: it has no " + "marker " +
                   std::string(bundle_marker) + " naming " + std::string(identifier));
    return {};
}

} // namespace fw
