// Hostile update packages that a signed release could still be: sparse entries, a small archive
// that unpacks to a huge size, deep chains of links. They are made with GNU tar from real files,
// beside the ordinary bundles and signatures of signed_release.hpp.
#pragma once

#include "signed_release.hpp"
#include "test_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ct_test {

// A file of `size` bytes that holds `data` at each of `offsets` and holes everywhere else.
inline void write_sparse(const std::filesystem::path& path, std::uint64_t size,
                         const std::vector<std::uint64_t>& offsets, std::string_view data) {
    std::filesystem::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path.string());
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (const auto offset : offsets)
        ok = ok && ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)) ==
                       static_cast<ssize_t>(data.size());
    ::close(fd);
    if (!ok)
        throw std::runtime_error("cannot write " + path.string());
}

// Packs `top`, a folder inside `parent`, into `out` with GNU tar (gzip-compressed); `options`
// go to tar as they are ("-S" for sparse entries, "--format=pax", ...).
inline std::vector<std::uint8_t> tar_gz(const std::filesystem::path& out,
                                        const std::filesystem::path& parent, const std::string& top,
                                        const std::string& options = "") {
    sh("tar czf " + sh_quote_path(out) + " --sort=name " + options + " -C " +
       sh_quote_path(parent) + " " + sh_quote(top));
    return read_bytes(out);
}

// `count` links nested `depth` folders deep, each pointing back up to the bundle's marker: every
// link stays inside the package, but checking that walks the whole depth for each one.
inline void write_deep_links(const std::filesystem::path& folder, int depth, int count) {
    std::filesystem::path at = folder;
    std::string up;
    for (int i = 0; i < depth; ++i) {
        at /= "d";
        up += "../";
    }
    std::filesystem::create_directories(at);
    for (int i = 0; i < count; ++i)
        std::filesystem::create_symlink(up + "bundle.id", at / ("up" + std::to_string(i)));
}

} // namespace ct_test
