#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace fw {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

bool UniqueFd::close() noexcept {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
}

std::string errno_text(int error_number) {
    return std::generic_category().message(error_number);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      AtPathLink links) {
    const auto too_large = [&] {
        return err("is larger than " + std::to_string(max_bytes) + " bytes");
    };
    // O_NONBLOCK: a FIFO planted at the path must not hang the reader before the type check.
    const int no_follow = links == AtPathLink::Refuse ? O_NOFOLLOW : 0;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | no_follow | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return err("cannot be read: " + errno_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return err("cannot be read: " + errno_text(errno));
    if (!S_ISREG(st.st_mode))
        return err("is not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return too_large();
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return err("cannot be read: " + errno_text(errno));
        }
        // The file may grow while it is read; the bound holds for what is read.
        if (data.size() + static_cast<std::size_t>(n) > max_bytes)
            return too_large();
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

Result<std::filesystem::path> running_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return err("The location of the running program cannot be read: " + ec.message());
    return path;
}

Result<std::filesystem::path> root_only_path(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    if (ec)
        return err(path.string() + " cannot be examined: " + ec.message());
    // From "/" down, so that the text names the uppermost folder that others may change: whoever
    // may change it may change everything below it.
    std::vector<std::filesystem::path> chain;
    for (std::filesystem::path p = canonical; chain.empty() || p != chain.back();
         p = p.parent_path())
        chain.push_back(p);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const std::filesystem::path& p = *it;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0)
            return err(p.string() + " cannot be examined: " + errno_text(errno));
        // Canonical, so no component is a link, unless one was put there since: then whoever
        // did it may write the folder that holds it, which is refused the same way.
        if (S_ISLNK(st.st_mode))
            return err(p.string() + " is a link");
        if (st.st_uid != 0)
            return err(p.string() + " belongs to uid " + std::to_string(st.st_uid) +
                       ", not to root");
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            return err(p.string() + " may be written by others than root (mode " + mode + ")");
        }
    }
    return canonical;
}

namespace {

Error system_error(std::string_view what, const std::filesystem::path& path,
                   std::string_view after = {}) {
    const int code = errno;
    return err(std::string(what) + " " + path.string() + (after.empty() ? "" : " ") +
               std::string(after) + ": " + errno_text(code));
}

// Creates `folder` and every missing folder above it with mode 0700; a folder that exists keeps
// its mode.
Status create_private_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    if (folder.empty() || std::filesystem::is_directory(folder, ec))
        return {};
    if (const auto parent = folder.parent_path(); parent != folder)
        if (auto made = create_private_folders(parent); !made)
            return made;
    if (::mkdir(folder.c_str(), 0700) == 0)
        return {};
    const int code = errno;
    // Made by someone else just now: fine. Anything else standing there is not a folder.
    if (code == EEXIST && std::filesystem::is_directory(folder, ec))
        return {};
    return err("cannot create " + folder.string() + ": " + errno_text(code));
}

} // namespace

Status make_private_folder(const std::filesystem::path& folder) {
    if (auto made = create_private_folders(folder); !made)
        return made;
    // Examined and changed through the folder opened without following a link: a link put at
    // the path leads the change nowhere else.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ELOOP || errno == ENOTDIR)
            return err(folder.string() + " is not a folder of this user's");
        return system_error("cannot make", folder, "private");
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return system_error("cannot make", folder, "private");
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return err(folder.string() + " is not a folder of this user's");
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        return system_error("cannot make", folder, "private");
    return {};
}

Status write_file_atomically(const std::filesystem::path& path, const std::filesystem::path& temp,
                             std::string_view text,
                             const std::function<void(AtomicWriteStage)>& on_stage, unsigned mode) {
    const auto stage = [&](AtomicWriteStage s) {
        if (on_stage)
            on_stage(s);
    };
    const std::filesystem::path folder = path.parent_path();
    if (auto made = create_private_folders(folder); !made)
        return made;

    // Whatever stands at the temporary name goes first, and is never followed: a link planted
    // there would otherwise make every later write fail (or, followed, land the text wherever it
    // points). A folder goes only when it is empty: content that this write did not make is not
    // deleted on a guess, and the write fails instead. The file is then created exclusively, so
    // the text goes into a file of this write's own.
    UniqueFd fd;
    for (int attempt = 0; attempt < 3 && !fd.valid(); ++attempt) {
        if (::unlink(temp.c_str()) != 0 && errno != ENOENT &&
            !(errno == EISDIR && ::rmdir(temp.c_str()) == 0))
            return system_error("cannot remove", temp);
        fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        static_cast<mode_t>(mode)));
        if (!fd.valid() && errno != EEXIST)
            return system_error("cannot create", temp);
    }
    if (!fd.valid()) // something keeps taking the name back
        return system_error("cannot create", temp);
    stage(AtomicWriteStage::TempOpened);
    if (!write_all(fd.get(), text))
        return system_error("cannot write", temp);
    stage(AtomicWriteStage::TempWritten);
    // The text must be on the disk before the rename makes it the file: otherwise a power cut
    // soon after could leave an empty or partial file in place of the old one.
    if (::fsync(fd.get()) != 0)
        return system_error("cannot flush", temp);
    if (!fd.close())
        return system_error("cannot close", temp);
    stage(AtomicWriteStage::TempSynced);

    if (::rename(temp.c_str(), path.c_str()) != 0)
        return system_error("cannot replace", path);
    stage(AtomicWriteStage::Renamed);
    // Flush the folder too, so the rename itself survives a power cut. The new file is in place
    // already; should this fail, a power cut can at worst bring back the complete old file.
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        (void)::fsync(dir.get());
    return {};
}

} // namespace fw
