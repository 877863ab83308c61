#include "framework/plugins/updater/bundle_parts.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace fw::install_parts {

namespace fs = std::filesystem;

namespace {

// Entries are written owner-writable only: group and other write bits, and the set-uid,
// set-gid and sticky bits, never reach the disk. Folders stay open to their owner, so that the
// unpacking can go on inside them and a later update can remove them.
constexpr mode_t file_mode_mask = 0755;
constexpr mode_t dir_mode_min = 0700;

// The components of a path, empty ones included ("a//b" has three), as views into it.
std::vector<std::string_view> split_view(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// libarchive gives a name in the locale's encoding, or only as UTF-8 when it cannot convert it.
const char* entry_text(const char* local, const char* utf8) {
    return local ? local : utf8;
}

// An archive path split into its top folder and the components below it (none for the top
// folder itself). Absolute paths and ".." components refuse the package; "." and empty
// components are skipped, so "./" alone names nothing.
struct EntryPath {
    std::string top;
    std::vector<std::string> parts;
};

Result<EntryPath> entry_path(const char* raw) {
    if (!raw)
        return err("The update package holds an entry whose name cannot be read");
    const std::string_view name(raw);
    if (name.size() > max_package_path_bytes)
        return err("The update package holds a path longer than " +
                   std::to_string(max_package_path_bytes) + " bytes");
    if (name.starts_with('/'))
        return err("The update package holds an absolute path: " + std::string(name));
    EntryPath out;
    for (const auto part : split_view(name)) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return err("The update package holds a path that leaves its folder: " +
                       std::string(name));
        if (out.top.empty())
            out.top = part;
        else
            out.parts.emplace_back(part);
    }
    return out;
}

Error io_error(std::string_view what, std::string_view shown, int e) {
    return err("The update package could not be unpacked: " + std::string(what) + " " +
               std::string(shown) + ": " + errno_text(e));
}

Error through_link(std::string_view shown) {
    return err("The update package writes through a link or a file: " + std::string(shown));
}

// Writes the entries of one package below a root folder, through file descriptors opened
// component by component without following links, and keeps a model of what it wrote (a tree of
// its folders, files and links) so that links can be checked against the finished tree.
//
// Threat: a package built to cost time. Every path component walked (a folder opened, a
// component followed through a link) counts against one budget for the whole package, and each
// such step costs a fixed amount of work; the folder opened last is kept for the next entry, so
// the usual order of entries walks each folder once.
class Unpacker {
public:
    Unpacker(int root, const InstallLimits& limits) : root_(root), limits_(limits) {}

    Status add(archive* a, archive_entry* e);
    Status check_links();
    Status check_complete(const BundleLayout& layout) const;

private:
    enum class Kind { Dir, File, Link };
    struct Node {
        Kind kind = Kind::Dir;
        Node* parent = nullptr;
        std::string target; // of a link
        std::string shown;  // a link's name in the package
        std::map<std::string, std::unique_ptr<Node>, std::less<>> children;
    };
    enum class Resolution { Inside, Outside, Loop, TooLong };

    struct OpenDir {
        Fd fd;
        Node* node;
    };

    Status step();
    Result<OpenDir> open_dir(const std::vector<std::string>& parts, std::string_view shown);
    Node* add_node(Node* parent, const std::string& name, Kind kind);
    Resolution resolve(const Node* folder, std::string_view target);
    Status link_status(const Node& link, Resolution r) const;
    Status write_file(archive* a, archive_entry* e, int dir, const std::string& name, mode_t mode,
                      std::string_view shown);

    int root_;
    InstallLimits limits_;
    Node tree_; // the top folder
    std::string top_;
    std::size_t entries_ = 0;
    std::uint64_t unpacked_ = 0;
    std::uint64_t steps_ = 0;
    // The folder opened last: its components, descriptor and node.
    std::vector<std::string> cached_parts_;
    Fd cached_fd_;
    Node* cached_node_ = nullptr;
};

Status Unpacker::step() {
    if (++steps_ > limits_.max_path_steps)
        return err("The update package's paths and links take more than " +
                   std::to_string(limits_.max_path_steps) + " steps to follow");
    return {};
}

Unpacker::Node* Unpacker::add_node(Node* parent, const std::string& name, Kind kind) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->parent = parent;
    Node* raw = node.get();
    parent->children[name] = std::move(node);
    return raw;
}

Result<Unpacker::OpenDir> Unpacker::open_dir(const std::vector<std::string>& parts,
                                             std::string_view shown) {
    // Start from the folder opened last when this one lies inside it, else from the top. Folder
    // nodes are never replaced (an entry that would replace one refuses the package), so the
    // kept node stays valid.
    std::size_t from = 0;
    Node* node = &tree_;
    int start = root_;
    if (cached_fd_.valid() && cached_parts_.size() <= parts.size() &&
        std::equal(cached_parts_.begin(), cached_parts_.end(), parts.begin())) {
        from = cached_parts_.size();
        node = cached_node_;
        start = cached_fd_.get();
    }
    Fd dir(fcntl(start, F_DUPFD_CLOEXEC, 0));
    if (!dir.valid())
        return io_error("opening the folder of", shown, errno);
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (auto st = step(); !st)
            return err(st.error());
        const std::string& part = parts[i];
        const auto it = node->children.find(part);
        if (it == node->children.end()) {
            if (mkdirat(dir.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
                return io_error("creating the folder of", shown, errno);
            node = add_node(node, part, Kind::Dir);
        } else if (it->second->kind != Kind::Dir) {
            return through_link(shown);
        } else {
            node = it->second.get();
        }
        Fd next(openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            if (errno == ELOOP || errno == ENOTDIR)
                return through_link(shown);
            return io_error("opening the folder of", shown, errno);
        }
        dir = std::move(next);
    }
    cached_parts_ = parts;
    cached_fd_ = Fd(fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
    cached_node_ = node;
    return OpenDir{std::move(dir), node};
}

Status Unpacker::write_file(archive* a, archive_entry* e, int dir, const std::string& name,
                            mode_t mode, std::string_view shown) {
    if (!archive_entry_size_is_set(e) || archive_entry_size(e) < 0)
        return err("The update package holds a file without a size: " + std::string(shown));
    const auto size = static_cast<std::uint64_t>(archive_entry_size(e));
    unpacked_ += size;
    if (unpacked_ > limits_.max_unpacked_bytes)
        return err("The update package unpacks to more than " +
                   std::to_string(limits_.max_unpacked_bytes) + " bytes");
    Fd out(openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid())
        return io_error("creating", shown, errno);
    // The data comes in blocks at their offsets; what lies between them (the holes of a sparse
    // file) is never written, and the size is set at the end, a hole at the end included.
    for (;;) {
        const void* block = nullptr;
        std::size_t length = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a, &block, &length, &offset);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            return err("The update package could not be read: " +
                       std::string(archive_error_string(a) ? archive_error_string(a) : "damaged"));
        if (offset < 0 || static_cast<std::uint64_t>(offset) > size ||
            length > size - static_cast<std::uint64_t>(offset))
            return err("The update package could not be read: the data of " + std::string(shown) +
                       " lies beyond its size");
        const auto* bytes = static_cast<const char*>(block);
        for (std::size_t done = 0; done < length;) {
            const ssize_t w = ::pwrite(out.get(), bytes + done, length - done,
                                       static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return io_error("writing", shown, errno);
            }
            done += static_cast<std::size_t>(w);
        }
    }
    if (ftruncate(out.get(), static_cast<off_t>(size)) != 0)
        return io_error("writing", shown, errno);
    if (fchmod(out.get(), mode) != 0)
        return io_error("setting the mode of", shown, errno);
    if (!out.close())
        return io_error("writing", shown, errno);
    return {};
}

Status Unpacker::add(archive* a, archive_entry* e) {
    if (++entries_ > limits_.max_entries)
        return err("The update package holds more than " + std::to_string(limits_.max_entries) +
                   " entries");
    const char* raw = entry_text(archive_entry_pathname(e), archive_entry_pathname_utf8(e));
    auto path = entry_path(raw);
    if (!path)
        return err(path.error());
    const std::string shown = raw;
    const char* hardlink = entry_text(archive_entry_hardlink(e), archive_entry_hardlink_utf8(e));
    const mode_t type = archive_entry_filetype(e);
    if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
        return err("The update package holds a device, FIFO or socket: " + shown);
    if (path->top.empty())
        return {}; // "./": names nothing

    // One top folder: the new bundle.
    if (top_.empty())
        top_ = path->top;
    else if (path->top != top_)
        return err("The update package holds more than one top folder: " + top_ + ", " + path->top);
    auto& parts = path->parts;
    if (parts.empty()) {
        if (type != AE_IFDIR || hardlink)
            return err("The update package's top entry is not a folder: " + shown);
        return {};
    }

    const std::string name = parts.back();
    parts.pop_back();
    auto dir = open_dir(parts, shown);
    if (!dir)
        return err(dir.error());
    Node* folder = dir->node;
    const mode_t perm = archive_entry_perm(e);

    auto existing = folder->children.find(name);
    if (type == AE_IFDIR && !hardlink) {
        const mode_t mode = (perm & file_mode_mask) | dir_mode_min;
        if (existing != folder->children.end() && existing->second->kind == Kind::Dir) {
            if (fchmodat(dir->fd.get(), name.c_str(), mode, 0) != 0)
                return io_error("setting the mode of", shown, errno);
            return {};
        }
        if (existing != folder->children.end()) {
            if (unlinkat(dir->fd.get(), name.c_str(), 0) != 0)
                return io_error("replacing", shown, errno);
            folder->children.erase(existing);
        }
        if (mkdirat(dir->fd.get(), name.c_str(), mode) != 0 ||
            fchmodat(dir->fd.get(), name.c_str(), mode, 0) != 0)
            return io_error("creating the folder", shown, errno);
        add_node(folder, name, Kind::Dir);
        return {};
    }

    // A later entry of the same name replaces an earlier file or link, as tar does; it is never
    // written through it.
    if (existing != folder->children.end()) {
        if (existing->second->kind == Kind::Dir)
            return err("The update package holds a file where it also holds a folder: " + shown);
        if (unlinkat(dir->fd.get(), name.c_str(), 0) != 0)
            return io_error("replacing", shown, errno);
        folder->children.erase(existing);
    }

    if (hardlink) {
        // A hard link may only join another file of the package; anything else would give the
        // bundle a second name for a file outside it.
        const auto outside = [&] {
            return err("The update package holds a hard link to something outside it: " + shown +
                       " -> " + hardlink);
        };
        auto target = entry_path(hardlink);
        if (!target || target->top != top_ || target->parts.empty())
            return outside();
        const Node* node = &tree_;
        for (const auto& part : target->parts) {
            if (auto st = step(); !st)
                return err(st.error());
            const auto it = node->children.find(part);
            if (it == node->children.end())
                return outside();
            node = it->second.get();
        }
        if (node->kind != Kind::File)
            return outside();
        const std::string target_name = target->parts.back();
        target->parts.pop_back();
        auto target_dir = open_dir(target->parts, shown);
        if (!target_dir)
            return err(target_dir.error());
        if (linkat(target_dir->fd.get(), target_name.c_str(), dir->fd.get(), name.c_str(), 0) != 0)
            return io_error("linking", shown, errno);
        add_node(folder, name, Kind::File);
        return {};
    }

    if (type == AE_IFLNK) {
        const char* target = entry_text(archive_entry_symlink(e), archive_entry_symlink_utf8(e));
        if (!target || *target == '\0')
            return err("The update package holds a link without a target: " + shown);
        if (std::string_view(target).size() > max_package_path_bytes)
            return err("The update package holds a path longer than " +
                       std::to_string(max_package_path_bytes) + " bytes");
        Node link;
        link.kind = Kind::Link;
        link.parent = folder;
        link.target = target;
        link.shown = shown;
        // Checked here against the tree so far, and again once the whole tree stands, since a
        // later entry can turn a harmless path into one that climbs out through another link.
        const Resolution r = *target == '/' ? Resolution::Outside : resolve(folder, target);
        if (r != Resolution::Inside)
            return link_status(link, r);
        if (symlinkat(target, dir->fd.get(), name.c_str()) != 0)
            return io_error("creating the link", shown, errno);
        Node* node = add_node(folder, name, Kind::Link);
        node->target = std::move(link.target);
        node->shown = std::move(link.shown);
        return {};
    }

    if (auto st = write_file(a, e, dir->fd.get(), name, perm & file_mode_mask, shown); !st)
        return st;
    add_node(folder, name, Kind::File);
    return {};
}

// Follows `target` from `folder` through the model of the unpacked tree, as the kernel would
// follow it on disk: a link met on the way is expanded where it stands, so ".." after it climbs
// from the link's target, not from the link. A name the package does not hold (yet) is walked
// into all the same, so that ".." after it comes back. Each component is one step.
Unpacker::Resolution Unpacker::resolve(const Node* folder, std::string_view target) {
    constexpr int max_links = 40; // the kernel's own limit
    const Node* at = folder;
    std::size_t unknown_depth = 0; // components walked below `at` that the package does not hold
    std::deque<std::string_view> todo;
    for (const auto part : split_view(target))
        todo.push_back(part);
    int followed = 0;
    while (!todo.empty()) {
        if (!step())
            return Resolution::TooLong;
        const std::string_view part = todo.front();
        todo.pop_front();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (unknown_depth > 0)
                --unknown_depth;
            else if (at == &tree_)
                return Resolution::Outside;
            else
                at = at->parent;
            continue;
        }
        if (unknown_depth > 0) {
            ++unknown_depth;
            continue;
        }
        const auto it = at->children.find(part);
        if (it == at->children.end()) {
            ++unknown_depth;
            continue;
        }
        const Node& next = *it->second;
        if (next.kind != Kind::Link) {
            at = &next;
            continue;
        }
        if (++followed > max_links)
            return Resolution::Loop;
        if (next.target.starts_with('/'))
            return Resolution::Outside;
        const auto parts = split_view(next.target);
        todo.insert(todo.begin(), parts.begin(), parts.end());
    }
    return Resolution::Inside;
}

Status Unpacker::link_status(const Node& link, Resolution r) const {
    switch (r) {
    case Resolution::Inside:
        return {};
    case Resolution::Outside:
        return err("The update package holds a link that points out of its folder: " + link.shown +
                   " -> " + link.target);
    case Resolution::Loop:
        return err("The update package holds links that form a loop: " + link.shown);
    case Resolution::TooLong:
        break;
    }
    return err("The update package's paths and links take more than " +
               std::to_string(limits_.max_path_steps) + " steps to follow");
}

Status Unpacker::check_links() {
    // Every link of the finished tree: a folder's own links in name order, then its folders.
    std::vector<const Node*> pending{&tree_};
    while (!pending.empty()) {
        const Node* node = pending.back();
        pending.pop_back();
        for (const auto& [name, child] : node->children)
            if (child->kind == Kind::Link)
                if (auto st = link_status(*child, resolve(node, child->target)); !st)
                    return st;
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            if (it->second->kind == Kind::Dir)
                pending.push_back(it->second.get());
    }
    return {};
}

Status Unpacker::check_complete(const BundleLayout& layout) const {
    if (top_.empty())
        return err("The update package is empty: it holds no bundle folder");
    const auto incomplete = [&](const std::string& what) {
        return err("The update package is not a complete bundle: " + what);
    };
    struct stat st {};
    if (fstatat(root_, layout.executable.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
        return incomplete("it holds no executable " + layout.executable);
    if (!marker_names(root_, layout.identifier))
        return incomplete("its " + std::string(bundle_marker) + " does not name " +
                          layout.identifier);
    return {};
}

} // namespace

Status unpack(std::span<const std::uint8_t> tar_gz, int root, const BundleLayout& layout,
              const detail::InstallHooks& hooks) {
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

    Unpacker unpacker(root, hooks.limits);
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
    if (auto st = unpacker.check_links(); !st)
        return st;
    return unpacker.check_complete(layout);
}

} // namespace fw::install_parts
