#include "framework/plugins/updater/bundle_install.hpp"

#include "base/files.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace fw {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int e) {
    return std::generic_category().message(e);
}

std::string admin_rights_text(const fs::path& bundle) {
    return "Administrator rights are needed to install the update into " + bundle.string();
}

using Fd = UniqueFd;

// Entries are written owner-writable only: group and other write bits, and the set-uid,
// set-gid and sticky bits, never reach the disk. Folders stay open to their owner, so that the
// unpacking can go on inside them and a later update can remove them.
constexpr mode_t file_mode_mask = 0755;
constexpr mode_t dir_mode_min = 0700;

std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        parts.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

std::string join_path(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty())
            out += '/';
        out += p;
    }
    return out;
}

// libarchive gives a name in the locale's encoding, or only as UTF-8 when it cannot convert it.
const char* entry_text(const char* local, const char* utf8) {
    return local ? local : utf8;
}

// The components of an archive path below the package's top folder (empty for the top folder
// itself and for anything beside it). Absolute paths and ".." components refuse the package.
Result<std::vector<std::string>> inner_path(const char* raw) {
    if (!raw)
        return err("The update package holds an entry whose name cannot be read");
    const std::string_view name(raw);
    if (name.starts_with('/'))
        return err("The update package holds an absolute path: " + std::string(name));
    std::vector<std::string> parts;
    for (auto& part : split_path(name)) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return err("The update package holds a path that leaves its folder: " +
                       std::string(name));
        parts.push_back(std::move(part));
    }
    if (!parts.empty())
        parts.erase(parts.begin());
    return parts;
}

// Writes the entries of one package below a root folder, through file descriptors opened
// component by component without following links, and keeps a model of what it wrote so that
// links can be checked against the finished tree.
class Unpacker {
public:
    explicit Unpacker(int root) : root_(root) {}

    Status add(archive* a, archive_entry* e);
    Status check_links() const;

private:
    enum class Kind { Dir, File, Link };
    struct Node {
        Kind kind;
        std::string target; // of a link
        std::string shown;  // a link's name in the package
    };
    enum class Resolution { Inside, Outside, Loop };

    Result<Fd> open_dir(const std::vector<std::string>& parts, std::string_view shown);
    Resolution resolve(const std::string& link, const std::string& target) const;
    Status write_file(archive* a, int dir, const std::string& name, mode_t mode,
                      std::string_view shown);

    int root_;
    std::map<std::string, Node> nodes_;
};

Error io_error(std::string_view what, std::string_view shown, int e) {
    return err("The update package could not be unpacked: " + std::string(what) + " " +
               std::string(shown) + ": " + errno_text(e));
}

Error through_link(std::string_view shown) {
    return err("The update package writes through a link or a file: " + std::string(shown));
}

Result<Fd> Unpacker::open_dir(const std::vector<std::string>& parts, std::string_view shown) {
    Fd dir(fcntl(root_, F_DUPFD_CLOEXEC, 0));
    if (!dir.valid())
        return io_error("opening the folder of", shown, errno);
    std::vector<std::string> at;
    for (const auto& part : parts) {
        at.push_back(part);
        const auto key = join_path(at);
        const auto it = nodes_.find(key);
        if (it == nodes_.end()) {
            if (mkdirat(dir.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
                return io_error("creating the folder of", shown, errno);
            nodes_[key] = Node{Kind::Dir, {}, {}};
        } else if (it->second.kind != Kind::Dir) {
            return through_link(shown);
        }
        Fd next(openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            if (errno == ELOOP || errno == ENOTDIR)
                return through_link(shown);
            return io_error("opening the folder of", shown, errno);
        }
        dir = std::move(next);
    }
    return dir;
}

Status Unpacker::write_file(archive* a, int dir, const std::string& name, mode_t mode,
                            std::string_view shown) {
    Fd out(openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid())
        return io_error("creating", shown, errno);
    char buf[64 * 1024];
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0)
            return err("The update package could not be read: " +
                       std::string(archive_error_string(a) ? archive_error_string(a) : "damaged"));
        for (la_ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return io_error("writing", shown, errno);
            }
            done += w;
        }
    }
    if (fchmod(out.get(), mode) != 0)
        return io_error("setting the mode of", shown, errno);
    if (::close(out.release()) != 0)
        return io_error("writing", shown, errno);
    return {};
}

Status Unpacker::add(archive* a, archive_entry* e) {
    const char* raw = entry_text(archive_entry_pathname(e), archive_entry_pathname_utf8(e));
    auto parts = inner_path(raw);
    if (!parts)
        return err(parts.error());
    const std::string shown = raw;
    const char* hardlink = entry_text(archive_entry_hardlink(e), archive_entry_hardlink_utf8(e));
    const mode_t type = archive_entry_filetype(e);
    if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
        return err("The update package holds a device, FIFO or socket: " + shown);
    if (parts->empty())
        return {}; // the top folder itself, or an entry beside it

    const std::string name = parts->back();
    const std::string key = join_path(*parts);
    parts->pop_back();
    auto dir = open_dir(*parts, shown);
    if (!dir)
        return err(dir.error());
    const mode_t perm = archive_entry_perm(e);

    auto existing = nodes_.find(key);
    if (type == AE_IFDIR && !hardlink) {
        const mode_t mode = (perm & file_mode_mask) | dir_mode_min;
        if (existing != nodes_.end() && existing->second.kind == Kind::Dir) {
            if (fchmodat(dir->get(), name.c_str(), mode, 0) != 0)
                return io_error("setting the mode of", shown, errno);
            return {};
        }
        if (existing != nodes_.end() && unlinkat(dir->get(), name.c_str(), 0) != 0)
            return io_error("replacing", shown, errno);
        if (mkdirat(dir->get(), name.c_str(), mode) != 0 ||
            fchmodat(dir->get(), name.c_str(), mode, 0) != 0)
            return io_error("creating the folder", shown, errno);
        nodes_[key] = Node{Kind::Dir, {}, {}};
        return {};
    }

    // A later entry of the same name replaces an earlier file or link, as tar does; it is never
    // written through it.
    if (existing != nodes_.end()) {
        if (existing->second.kind == Kind::Dir)
            return err("The update package holds a file where it also holds a folder: " + shown);
        if (unlinkat(dir->get(), name.c_str(), 0) != 0)
            return io_error("replacing", shown, errno);
        nodes_.erase(existing);
    }

    if (hardlink) {
        // A hard link may only join another file of the package; anything else would give the
        // bundle a second name for a file outside it.
        const auto outside = [&] {
            return err("The update package holds a hard link to something outside it: " + shown +
                       " -> " + hardlink);
        };
        auto target = inner_path(hardlink);
        if (!target || target->empty())
            return outside();
        const auto target_key = join_path(*target);
        const auto it = nodes_.find(target_key);
        if (it == nodes_.end() || it->second.kind != Kind::File)
            return outside();
        const std::string target_name = target->back();
        target->pop_back();
        auto target_dir = open_dir(*target, shown);
        if (!target_dir)
            return err(target_dir.error());
        if (linkat(target_dir->get(), target_name.c_str(), dir->get(), name.c_str(), 0) != 0)
            return io_error("linking", shown, errno);
        nodes_[key] = Node{Kind::File, {}, {}};
        return {};
    }

    if (type == AE_IFLNK) {
        const char* target = entry_text(archive_entry_symlink(e), archive_entry_symlink_utf8(e));
        if (!target || *target == '\0')
            return err("The update package holds a link without a target: " + shown);
        // Checked here against the tree so far, and again once the whole tree stands, since a
        // later entry can turn a harmless path into one that climbs out through another link.
        if (*target == '/' || resolve(key, target) != Resolution::Inside)
            return err("The update package holds a link that points out of its folder: " + shown +
                       " -> " + target);
        if (symlinkat(target, dir->get(), name.c_str()) != 0)
            return io_error("creating the link", shown, errno);
        nodes_[key] = Node{Kind::Link, target, shown};
        return {};
    }

    if (auto st = write_file(a, dir->get(), name, perm & file_mode_mask, shown); !st)
        return st;
    nodes_[key] = Node{Kind::File, {}, {}};
    return {};
}

// Follows `target` from the folder of the link `link` through the model of the unpacked tree,
// as the kernel would follow it on disk: a link met on the way is expanded where it stands, so
// ".." after it climbs from the link's target, not from the link.
Unpacker::Resolution Unpacker::resolve(const std::string& link, const std::string& target) const {
    constexpr int max_links = 40; // the kernel's own limit
    std::vector<std::string> at = split_path(link);
    at.pop_back();
    std::deque<std::string> todo;
    for (auto& part : split_path(target))
        todo.push_back(std::move(part));
    int followed = 0;
    while (!todo.empty()) {
        auto part = std::move(todo.front());
        todo.pop_front();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (at.empty())
                return Resolution::Outside;
            at.pop_back();
            continue;
        }
        at.push_back(std::move(part));
        const auto it = nodes_.find(join_path(at));
        if (it == nodes_.end() || it->second.kind != Kind::Link)
            continue;
        if (++followed > max_links)
            return Resolution::Loop;
        const auto& next = it->second.target;
        if (next.starts_with('/'))
            return Resolution::Outside;
        at.pop_back();
        const auto next_parts = split_path(next);
        todo.insert(todo.begin(), next_parts.begin(), next_parts.end());
    }
    return Resolution::Inside;
}

Status Unpacker::check_links() const {
    for (const auto& [key, node] : nodes_) {
        if (node.kind != Kind::Link)
            continue;
        switch (resolve(key, node.target)) {
        case Resolution::Inside:
            break;
        case Resolution::Outside:
            return err("The update package holds a link that points out of its folder: " +
                       node.shown + " -> " + node.target);
        case Resolution::Loop:
            return err("The update package holds links that form a loop: " + node.shown);
        }
    }
    return {};
}

Status run_step(const detail::InstallHooks& hooks, std::string_view step) {
    return hooks.before_step ? hooks.before_step(step) : Status{};
}

Status unpack(std::span<const std::uint8_t> tar_gz, int root, const detail::InstallHooks& hooks) {
    const std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
    if (!a)
        return err("The update package could not be read: out of memory");
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    const auto damaged = [&] {
        const char* why = archive_error_string(a.get());
        return err("The update package could not be read: " +
                   std::string(why ? why : "damaged archive"));
    };
    if (archive_read_open_memory(a.get(), tar_gz.data(), tar_gz.size()) != ARCHIVE_OK)
        return damaged();
    if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
        return err("The update package is not a gzip-compressed tar archive");

    Unpacker unpacker(root);
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            return damaged();
        if (auto st = run_step(hooks, "unpack-entry"); !st)
            return st;
        if (auto st = unpacker.add(a.get(), entry); !st)
            return st;
    }
    return unpacker.check_links();
}

Status access_error(const fs::path& bundle, int e) {
    if (e == EACCES || e == EPERM)
        return err(admin_rights_text(bundle));
    return err("The update cannot be installed into " + bundle.string() + ": " + errno_text(e));
}

} // namespace

Status detail::install_bundle(std::span<const std::uint8_t> tar_gz, const fs::path& bundle_arg,
                              const InstallHooks& hooks) {
    std::error_code ec;
    const fs::path bundle = fs::canonical(bundle_arg, ec);
    if (ec) {
        if (ec == std::errc::permission_denied)
            return err(admin_rights_text(bundle_arg));
        return err("The application bundle " + bundle_arg.string() +
                   " cannot be found: " + ec.message());
    }
    if (!fs::is_directory(bundle, ec) || bundle.filename().empty())
        return err("The application bundle " + bundle.string() + " is not a folder");
    const fs::path parent = bundle.parent_path();
    const std::string name = bundle.filename().string();

    // The new bundle is made beside the old one and both names change in the parent folder;
    // the old bundle's contents must be removable afterwards.
    for (const auto& p : {parent, bundle}) {
        if (faccessat(AT_FDCWD, p.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            return access_error(bundle, errno);
    }
    const Fd parent_fd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd.valid())
        return access_error(bundle, errno);

    std::string staging = (parent / ("." + name + ".update-XXXXXX")).string();
    if (!mkdtemp(staging.data()))
        return access_error(bundle, errno);
    const std::string staging_name = fs::path(staging).filename().string();
    const auto fail = [&](Status st) {
        fs::remove_all(staging, ec);
        return st;
    };

    {
        const Fd root(open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!root.valid())
            return fail(access_error(bundle, errno));
        if (auto st = unpack(tar_gz, root.get(), hooks); !st)
            return fail(std::move(st));
        if (fchmod(root.get(), 0755) != 0)
            return fail(access_error(bundle, errno));
        // The new bundle must be on disk before its name is, or a power cut could leave an
        // empty or partial bundle at the bundle's path.
        if (syncfs(root.get()) != 0)
            return fail(access_error(bundle, errno));
    }

    std::string old_name = staging_name; // where the old bundle stands after the swap
    // Should putting the old bundle back fail as well, say where it is.
    const auto kept_aside = [&](int e) {
        return " (the previous bundle could not be put back: " + errno_text(e) +
               "; it is kept at " + (parent / old_name).string() + ")";
    };
    const auto move_error = [&](int e) {
        if (e == EACCES || e == EPERM)
            return Status(err(admin_rights_text(bundle)));
        return Status(err("The update could not be moved into place at " + bundle.string() + ": " +
                          errno_text(e)));
    };

    if (auto st = run_step(hooks, "swap"); !st)
        return fail(std::move(st));

    // Swap: one atomic exchange where the filesystem offers it; the old bundle then stands at the
    // staging name. Without it, the old bundle is renamed aside and the new one renamed in, and
    // for the moment between those two renames no bundle stands at the path.
    bool exchanged = false;
    if (!hooks.without_exchange) {
        if (renameat2(parent_fd.get(), staging_name.c_str(), parent_fd.get(), name.c_str(),
                      RENAME_EXCHANGE) == 0)
            exchanged = true;
        else if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return fail(move_error(errno));
    }
    if (!exchanged) {
        // An empty placeholder reserves a unique name; renaming a folder onto an empty folder
        // replaces it.
        std::string aside = (parent / ("." + name + ".old-XXXXXX")).string();
        if (!mkdtemp(aside.data()))
            return fail(move_error(errno));
        old_name = fs::path(aside).filename().string();
        if (renameat(parent_fd.get(), name.c_str(), parent_fd.get(), old_name.c_str()) != 0) {
            const int e = errno;
            unlinkat(parent_fd.get(), old_name.c_str(), AT_REMOVEDIR);
            return fail(move_error(e));
        }
        Status in = run_step(hooks, "swap-in");
        if (in &&
            renameat(parent_fd.get(), staging_name.c_str(), parent_fd.get(), name.c_str()) != 0)
            in = move_error(errno);
        if (!in) {
            if (renameat(parent_fd.get(), old_name.c_str(), parent_fd.get(), name.c_str()) != 0)
                in = err(in.error() + kept_aside(errno));
            return fail(std::move(in));
        }
    }

    // From here the new bundle stands at the path and the old one at `old_name`.
    // Returns 0, or the errno of the rename that failed.
    const auto put_back = [&]() -> int {
        if (exchanged) {
            if (renameat2(parent_fd.get(), old_name.c_str(), parent_fd.get(), name.c_str(),
                          RENAME_EXCHANGE) != 0)
                return errno;
            fs::remove_all(parent / old_name, ec);
            return 0;
        }
        if (renameat(parent_fd.get(), name.c_str(), parent_fd.get(), staging_name.c_str()) != 0)
            return errno;
        if (renameat(parent_fd.get(), old_name.c_str(), parent_fd.get(), name.c_str()) != 0)
            return errno;
        fs::remove_all(staging, ec);
        return 0;
    };

    Status touched = run_step(hooks, "touch");
    if (touched && utimensat(parent_fd.get(), name.c_str(), nullptr, 0) != 0)
        touched = err("The installed update at " + bundle.string() +
                      " could not be touched: " + errno_text(errno));
    if (!touched) {
        if (const int e = put_back(); e != 0)
            return err(touched.error() + kept_aside(e));
        return touched;
    }

    // The old bundle is no longer needed; a failure to remove it leaves a hidden folder beside
    // the bundle but does not undo a complete install.
    static_cast<void>(run_step(hooks, "remove-old"));
    fs::remove_all(parent / old_name, ec);
    return {};
}

Status install_bundle(std::span<const std::uint8_t> tar_gz, const fs::path& bundle) {
    return detail::install_bundle(tar_gz, bundle, detail::InstallHooks{});
}

} // namespace fw
