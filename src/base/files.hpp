// Small POSIX file helpers shared by the framework and the shell: an owning descriptor, the
// system's text for an error number, a write that survives short writes and signals, a bounded
// read of a regular file, and the write-flush-rename that replaces a file so that a reader, a
// crash or a power cut finds either the old text or the new one, never a part.
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace fw {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept;
    // Closes now; false when the system reports an error (such as a late write failure).
    bool close() noexcept;

private:
    int fd_ = -1;
};

// The system's text for an error number ("No such file or directory").
std::string errno_text(int error_number);

// Writes all of `data`, going on after short writes and interruptions; false (errno set) on
// failure.
bool write_all(int fd, std::string_view data);

// Whether read_regular_file follows a link that stands at the path.
enum class AtPathLink : std::uint8_t { Refuse, Follow };

// Reads the whole of the regular file at `path` when it holds at most `max_bytes`.
//
// Threat: a path that someone else may have placed something at. A link there is not followed
// (unless `links` says so, for a path in a folder of the user's own, where a link to a file kept
// elsewhere is theirs), a FIFO or device is refused without waiting for a writer (the file is
// opened without blocking and its type checked on the open descriptor, after any link), and a
// file larger than the bound, or one that grows past it while it is read, is refused without
// reading more than the bound.
//
// An error is a text that goes on from the file's name, for the caller to put after its own
// words ("The update package /tmp/p.tar.gz " + text): "cannot be read: " and the system's text,
// "is not a regular file", or "is larger than N bytes".
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      AtPathLink links = AtPathLink::Refuse);

// The canonical form of `path` (links resolved) when only root may change what it names: that
// file and every folder above it, up to "/", belong to root (uid 0) and give no write permission
// to their group or to others. A sticky folder (/tmp) is writable by others, and so is a folder
// whose access list grants a user write: that shows as the group write bit.
//
// Threat: a file that runs with root's rights, or a folder that root writes into, while someone
// else may replace it, or rename a folder above it: they would choose what root runs or where it
// writes. The path is resolved once, and each component of its canonical form examined without
// following links; the caller uses the canonical path, so a link in the path given (a link that
// someone else may change, too) plays no further part.
//
// An error names the uppermost component that fails (whoever may change it may change all below
// it): "{path} belongs to uid N, not to root", "{path} may be written by others than root (mode
// NNNN)", "{path} is a link", or "{path} cannot be examined: " and the system's text.
Result<std::filesystem::path> root_only_path(const std::filesystem::path& path);

// The path of the running program's executable, as the system gives it. Read it once, when the
// program starts: once an update has replaced the program's folder, the system names the file
// by its old, removed copy.
Result<std::filesystem::path> running_executable();

// The points of write_file_atomically, for tests that stop a process at each.
enum class AtomicWriteStage { TempOpened, TempWritten, TempSynced, Renamed };

// Creates the file's folder and every missing folder above it, each with mode 0700 (the files
// kept here are a user's own state; a folder that exists keeps its mode), removes whatever stands
// at `temp` (a file, a link, an empty folder; never followed; a folder with content fails the
// write), writes `text` to a file created there exclusively with `mode` (less the umask; by
// default the user's alone, 0600, whatever the umask lets through), flushes it to disk, renames
// it over `path` and flushes the folder. On failure `temp` may be left behind; the next write
// replaces it.
Status write_file_atomically(const std::filesystem::path& path, const std::filesystem::path& temp,
                             std::string_view text,
                             const std::function<void(AtomicWriteStage)>& on_stage = {},
                             unsigned mode = 0600);

// Makes `folder` a private folder of the user's: every missing folder on the way is created with
// mode 0700, and the folder itself, when it already stands there as a folder of this user's (not
// a link), is given mode 0700. For the folders a library fills with files of the modes the umask
// gives them: inside a folder that no one else may enter, those stay the user's own.
//
// An error says which folder could not be made or changed: "cannot create {path}: " or "cannot
// make {path} private: " and the system's text, or "{path} is not a folder of this user's".
Status make_private_folder(const std::filesystem::path& folder);

} // namespace fw
