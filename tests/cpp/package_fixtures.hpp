// Update packages for the tests, made the way a release is made: a bundle folder packed by GNU
// tar and signed by the minisign tool with a key pair of the test's own. Also the hostile kinds
// a signed package could still be: sparse entries, too many entries, a small archive that
// unpacks to a huge size, deep chains of links.
#pragma once

#include "test_files.hpp"

#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ct_test {

// The bundle's fixed names: the executable, and the marker file that names the identifier.
inline constexpr std::string_view kExecutable = "corvel-tavrin";
inline constexpr std::string_view kMarker = "bundle.id";
inline constexpr std::string_view kIdentifier = "com.drevisk.corveltavrin";

inline std::string base64(std::string_view bytes) {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.find('\0'));
    return out;
}

// A complete bundle folder: the executable, the marker, an icon and a desktop entry.
inline void write_bundle(const std::filesystem::path& folder, std::string_view program_text,
                         std::string_view identifier = kIdentifier) {
    write_text(folder / kExecutable, program_text);
    std::filesystem::permissions(folder / kExecutable, std::filesystem::perms(0755));
    write_text(folder / kMarker, std::string(identifier) + "\n");
    write_text(folder / "icons/128x128.png", "not really a picture");
    write_text(folder / "corvel-tavrin.desktop", "[Desktop Entry]\nType=Application\n");
}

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

// A key pair made by the minisign tool, without a password.
struct SigningKey {
    std::filesystem::path secret;
    std::string public_base64; // base64 of the public-key file, as the updater's key is given
};

inline SigningKey make_signing_key(const std::filesystem::path& dir) {
    SigningKey key{dir / "minisign.key", {}};
    sh("minisign -G -W -p " + sh_quote_path(dir / "minisign.pub") + " -s " +
       sh_quote_path(key.secret));
    key.public_base64 = base64(read_text(dir / "minisign.pub"));
    return key;
}

// The base64 text of the minisign signature file of `file`, as an update manifest carries it.
inline std::string sign_file(const SigningKey& key, const std::filesystem::path& file,
                             const std::string& trusted_comment) {
    const auto sig = file.string() + ".minisig";
    sh("minisign -S -s " + sh_quote_path(key.secret) + " -m " + sh_quote_path(file) + " -x " +
       sh_quote(sig) + " -t " + sh_quote(trusted_comment));
    return base64(read_text(sig));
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

// Links nested `depth` folders deep, each pointing back up to the top (`../../..`), `count` of
// them: every link is harmless, but checking that a link stays inside the package walks the
// whole depth of the folders for each one.
inline void write_deep_links(const std::filesystem::path& folder, int depth, int count) {
    std::filesystem::path at = folder;
    std::string up;
    for (int i = 0; i < depth; ++i) {
        at /= "d";
        up += i == 0 ? ".." : "/..";
    }
    std::filesystem::create_directories(at);
    for (int i = 0; i < count; ++i)
        std::filesystem::create_symlink(up + "/" + std::string(kMarker),
                                        at / ("up" + std::to_string(i)));
}

} // namespace ct_test
