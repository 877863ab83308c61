#include "framework/plugins/updater/bundle_install.hpp"

#include "base/files.hpp"
#include "framework/plugins/updater/bundle_parts.hpp"

#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace fw {

namespace fs = std::filesystem;

using namespace install_parts;

namespace {

Status access_error(const fs::path& bundle, int e) {
    if (e == EACCES || e == EPERM)
        return err(admin_rights_text(bundle));
    return err("The update cannot be installed into " + bundle.string() + ": " + errno_text(e));
}

} // namespace

Status detail::install_bundle(std::span<const std::uint8_t> tar_gz, const fs::path& bundle_arg,
                              const BundleLayout& layout, const InstallHooks& hooks) {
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
    if (auto marked = check_bundle_marker(bundle, layout.identifier); !marked)
        return marked;

    if (const int denied = replace_denied(bundle); denied != 0)
        return access_error(bundle, denied);
    const Fd parent_fd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd.valid())
        return access_error(bundle, errno);
    if (!lock_installs(parent_fd.get(), true))
        return access_error(bundle, errno);
    remove_leftovers(parent_fd.get(), parent, name);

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
        if (auto st = unpack(tar_gz, root.get(), layout, hooks); !st)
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

Status install_bundle(std::span<const std::uint8_t> tar_gz, const fs::path& bundle,
                      const BundleLayout& layout) {
    return detail::install_bundle(tar_gz, bundle, layout, detail::InstallHooks{});
}

} // namespace fw
