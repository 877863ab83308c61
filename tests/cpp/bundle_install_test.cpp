// Installing update packages made by GNU tar (and, for entries it refuses to write, by python's
// tarfile) in place of a bundle folder.
#include "framework/plugins/updater/bundle_install.hpp"

#include "test_files.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ct_test::sh;
using ct_test::sh_quote;
using ct_test::sh_quote_path;
using ct_test::TempDir;
using ct_test::write_text;

// Every entry below `root`, with its kind, permission bits and contents or link target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(fs::symlink_status(root)))
        return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st = {};
        if (lstat(e.path().c_str(), &st) != 0)
            throw std::runtime_error("lstat failed on " + e.path().string());
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        std::string what;
        if (S_ISLNK(st.st_mode))
            what = "link -> " + fs::read_symlink(e.path()).string();
        else if (S_ISDIR(st.st_mode))
            what = std::string("dir ") + mode;
        else if (S_ISREG(st.st_mode))
            what = std::string("file ") + mode + " " + ct_test::read_text(e.path());
        else
            what = "other";
        out[e.path().lexically_relative(root).string()] = what;
    }
    return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t mode_of(const fs::path& p) {
    struct stat st = {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// A test folder with a working bundle in apps/bundle and a victim file outside it.
class BundleInstall : public ::testing::Test {
protected:
    BundleInstall() : dir_("bundle-install") {
        make_old_bundle();
        write_text(dir_ / "outside/victim", "must not change\n");
        old_ = snapshot(bundle());
    }

    void make_old_bundle() {
        fs::remove_all(bundle().parent_path());
        write_text(bundle() / "corvel-tavrin", "#!/bin/sh\necho old\n");
        write_text(bundle() / "old-only.txt", "only in the old bundle\n");
        write_text(bundle() / "res/strings.txt", "old strings\n");
        fs::permissions(bundle() / "corvel-tavrin", fs::perms(0755));
    }

    fs::path bundle() const { return dir_ / "apps/bundle"; }
    fs::path src() const { return dir_ / "src"; }

    // The new bundle's tree under src/<top>, packed by GNU tar.
    void make_new_tree(const std::string& top = "corvel-tavrin-0.2.0") {
        const auto t = src() / top;
        write_text(t / "corvel-tavrin", "#!/bin/sh\necho new\n");
        fs::permissions(t / "corvel-tavrin", fs::perms(0755));
        write_text(t / "res/strings.txt", "new strings\n");
        write_text(t / "res/deep/er/file.bin", std::string("\0\1\2binary\xff", 10));
        fs::create_directories(t / "res/empty");
        fs::create_symlink("res", t / "resources");
        fs::create_symlink("../../corvel-tavrin", t / "res/deep/launcher");
        fs::create_hard_link(t / "res/strings.txt", t / "res/strings-copy.txt");
    }
    std::vector<std::uint8_t> pack(const std::string& top = "corvel-tavrin-0.2.0",
                                   const std::string& options = "") {
        const auto pkg = dir_ / "pkg.tar.gz";
        sh("tar czf " + sh_quote_path(pkg) + " --sort=name " + options + " -C " +
           sh_quote_path(src()) + " " + sh_quote(top));
        return ct_test::read_bytes(pkg);
    }
    // A package written entry by entry with python's tarfile; `body` calls add(name, kind, ...).
    std::vector<std::uint8_t> pack_py(const std::string& body) {
        const auto script = dir_ / "pack.py";
        write_text(script, R"(import io, sys, tarfile
t = tarfile.open(sys.argv[1], 'w:gz', format=tarfile.GNU_FORMAT)
def add(name, kind='file', link='', data=b'x', mode=0o644):
    i = tarfile.TarInfo(name)
    i.mode = mode
    if kind == 'file':
        i.size = len(data)
        t.addfile(i, io.BytesIO(data))
        return
    i.type = {'dir': tarfile.DIRTYPE, 'sym': tarfile.SYMTYPE, 'hard': tarfile.LNKTYPE,
              'chr': tarfile.CHRTYPE, 'blk': tarfile.BLKTYPE, 'fifo': tarfile.FIFOTYPE}[kind]
    i.linkname = link
    t.addfile(i)
add('top', 'dir', mode=0o755)
add('top/corvel-tavrin', data=b'#!/bin/sh\n', mode=0o755)
)" + body + "\nt.close()\n");
        const auto pkg = dir_ / "pkg.tar.gz";
        // The system's interpreter, not whatever wrapper comes first in PATH.
        const char* python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        sh(std::string(python) + " " + sh_quote_path(script) + " " + sh_quote_path(pkg));
        return ct_test::read_bytes(pkg);
    }

    // The bundle holds exactly the tree that was packed.
    void expect_new_bundle() {
        EXPECT_EQ(snapshot(bundle()), snapshot(src() / "corvel-tavrin-0.2.0"));
        EXPECT_EQ(mode_of(bundle()), 0755u);
        struct stat a = {};
        struct stat b = {};
        ASSERT_EQ(stat((bundle() / "res/strings.txt").c_str(), &a), 0);
        ASSERT_EQ(stat((bundle() / "res/strings-copy.txt").c_str(), &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino) << "the hard link became a copy";
    }
    // The old bundle untouched, nothing left beside it.
    void expect_old_bundle() {
        EXPECT_EQ(snapshot(bundle()), old_);
        EXPECT_EQ(names_in(bundle().parent_path()), std::vector<std::string>{"bundle"});
    }

    TempDir dir_;
    std::map<std::string, std::string> old_;
};

TEST_F(BundleInstall, ReplacesTheBundleWithThePackagedTreeAndTouchesIt) {
    make_new_tree();
    fs::permissions(src() / "corvel-tavrin-0.2.0", fs::perms(0700));
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    fs::last_write_time(bundle(), old_time);

    const auto st = fw::install_bundle(pack(), bundle());
    ASSERT_TRUE(st.ok()) << st.error();
    expect_new_bundle();
    EXPECT_FALSE(fs::exists(bundle() / "old-only.txt"));
    EXPECT_GT(fs::last_write_time(bundle()), old_time + std::chrono::hours(24 * 364));
    EXPECT_EQ(names_in(bundle().parent_path()), std::vector<std::string>{"bundle"});
    EXPECT_EQ(ct_test::read_text(dir_ / "outside/victim"), "must not change\n");
}

TEST_F(BundleInstall, InstallsThroughALinkToTheBundleAndWithoutExchange) {
    make_new_tree();
    fs::create_symlink("apps/bundle", dir_ / "current");
    fw::detail::InstallHooks hooks;
    hooks.without_exchange = true;
    const auto st = fw::detail::install_bundle(pack(), dir_ / "current", hooks);
    ASSERT_TRUE(st.ok()) << st.error();
    expect_new_bundle();
    EXPECT_TRUE(fs::is_symlink(dir_ / "current"));
    EXPECT_EQ(names_in(bundle().parent_path()), std::vector<std::string>{"bundle"});
}

TEST_F(BundleInstall, MasksModes) {
    const auto t = src() / "top";
    struct Case {
        const char* path;
        unsigned given;
        unsigned installed;
    };
    const Case cases[] = {
        {"setuid", 04755, 0755},      {"setgid", 02755, 0755},     {"group-write", 0666, 0644},
        {"private", 0600, 0600},      {"dir-setgid", 02775, 0755}, {"dir-sticky", 01777, 0755},
        {"dir-readonly", 0555, 0755}, {"dir-closed", 0500, 0700},
    };
    for (const auto& c : cases) {
        if (std::string_view(c.path).starts_with("dir-"))
            fs::create_directories(t / c.path);
        else
            write_text(t / c.path, "x");
    }
    for (const auto& c : cases)
        ASSERT_EQ(chmod((t / c.path).c_str(), c.given), 0);
    const auto st = fw::install_bundle(pack("top"), bundle());
    for (const auto& c : cases)
        chmod((t / c.path).c_str(), 0755);
    ASSERT_TRUE(st.ok()) << st.error();
    for (const auto& c : cases)
        EXPECT_EQ(mode_of(bundle() / c.path), c.installed) << c.path;
}

TEST_F(BundleInstall, RefusesHostileOrDamagedPackagesAndChangesNothing) {
    const std::string outside = (dir_ / "outside").string();
    struct Case {
        const char* what;
        std::function<std::vector<std::uint8_t>()> package;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"dot-dot entry", [&] { return pack_py("add('top/../../outside/evil')"); },
         "The update package holds a path that leaves its folder: top/../../outside/evil"},
        {"dot-dot as the first component", [&] { return pack_py("add('../outside/evil')"); },
         "The update package holds a path that leaves its folder: ../outside/evil"},
        {"absolute entry (GNU tar -P)",
         [&] {
             write_text(dir_ / "stage/evil", "evil\n");
             const auto pkg = dir_ / "pkg.tar.gz";
             sh("tar czPf " + sh_quote_path(pkg) + " " + sh_quote_path(dir_ / "stage/evil"));
             fs::remove_all(dir_ / "stage");
             return ct_test::read_bytes(pkg);
         },
         "The update package holds an absolute path: " + (dir_ / "stage/evil").string()},
        {"link out of the folder",
         [&] {
             make_new_tree("top");
             fs::create_symlink("../../outside/victim", src() / "top/res/out");
             return pack("top");
         },
         "The update package holds a link that points out of its folder: top/res/out -> "
         "../../outside/victim"},
        {"absolute link", [&] { return pack_py("add('top/out', 'sym', link='" + outside + "')"); },
         "The update package holds a link that points out of its folder: top/out -> " + outside},
        {"file written through a link out",
         [&] {
             return pack_py("add('top/out', 'sym', link='../outside')\n"
                            "add('top/out/evil')");
         },
         "The update package holds a link that points out of its folder: top/out -> ../outside"},
        {"link out replaced by a file",
         [&] {
             return pack_py("add('top/out', 'sym', link='../outside/victim')\n"
                            "add('top/out', data=b'evil')");
         },
         "The update package holds a link that points out of its folder: top/out -> "
         "../outside/victim"},
        {"file written through a link inside (GNU tar --transform)",
         [&] {
             write_text(src() / "top/other/evil", "evil\n");
             fs::create_directories(src() / "top/sub");
             fs::create_symlink("sub", src() / "top/link");
             return pack("top", "--transform='s,^top/other/,top/link/,'");
         },
         "The update package writes through a link or a file: top/link/evil"},
        {"file written through a file", [&] { return pack_py("add('top/f')\nadd('top/f/evil')"); },
         "The update package writes through a link or a file: top/f/evil"},
        {"link climbing out through another link",
         [&] {
             // Each link alone stays inside; followed on disk, x ends above the bundle.
             fs::create_directories(src() / "top/a/b");
             fs::create_symlink("../..", src() / "top/a/b/up");
             fs::create_symlink("a/b/up/..", src() / "top/x");
             return pack("top");
         },
         "The update package holds a link that points out of its folder: top/x -> a/b/up/.."},
        {"link climbing out through a link that comes later",
         [&] {
             return pack_py("add('top/x', 'sym', link='a/b/up/..')\n"
                            "add('top/a/b', 'dir')\n"
                            "add('top/a/b/up', 'sym', link='../..')");
         },
         "The update package holds a link that points out of its folder: top/x -> a/b/up/.."},
        {"links in a loop",
         [&] {
             fs::create_directories(src() / "top");
             fs::create_symlink("q", src() / "top/p");
             fs::create_symlink("p", src() / "top/q");
             return pack("top");
         },
         "The update package holds links that form a loop: top/p"},
        {"hard link out by ..",
         [&] { return pack_py("add('top/h', 'hard', link='../outside/victim')"); },
         "The update package holds a hard link to something outside it: top/h -> "
         "../outside/victim"},
        {"absolute hard link",
         [&] { return pack_py("add('top/h', 'hard', link='" + outside + "/victim')"); },
         "The update package holds a hard link to something outside it: top/h -> " + outside +
             "/victim"},
        {"hard link to a name beside the top folder",
         [&] { return pack_py("add('top/h', 'hard', link='victim')"); },
         "The update package holds a hard link to something outside it: top/h -> victim"},
        {"hard link to a link",
         [&] {
             return pack_py("add('top/l', 'sym', link='corvel-tavrin')\n"
                            "add('top/h', 'hard', link='top/l')");
         },
         "The update package holds a hard link to something outside it: top/h -> top/l"},
        {"character device", [&] { return pack_py("add('top/null', 'chr')"); },
         "The update package holds a device, FIFO or socket: top/null"},
        {"block device", [&] { return pack_py("add('top/disk', 'blk')"); },
         "The update package holds a device, FIFO or socket: top/disk"},
        {"FIFO (GNU tar)",
         [&] {
             make_new_tree("top");
             EXPECT_EQ(mkfifo((src() / "top/res/pipe").c_str(), 0644), 0);
             return pack("top");
         },
         "The update package holds a device, FIFO or socket: top/res/pipe"},
        {"uncompressed tar",
         [&] {
             make_new_tree("top");
             const auto pkg = dir_ / "pkg.tar";
             sh("tar cf " + sh_quote_path(pkg) + " -C " + sh_quote_path(src()) + " top");
             return ct_test::read_bytes(pkg);
         },
         "The update package is not a gzip-compressed tar archive"},
        {"truncated package",
         [&] {
             make_new_tree("top");
             auto bytes = pack("top");
             bytes.resize(bytes.size() / 2);
             return bytes;
         },
         "The update package could not be read: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(src());
        const auto pkg = c.package();
        ASSERT_FALSE(pkg.empty());
        const auto before = snapshot(dir_.path());
        const auto st = fw::install_bundle(pkg, bundle());
        ASSERT_FALSE(st.ok());
        if (c.error.ends_with(": "))
            EXPECT_TRUE(st.error().starts_with(c.error)) << st.error();
        else
            EXPECT_EQ(st.error(), c.error);
        EXPECT_EQ(snapshot(dir_.path()), before);
        expect_old_bundle();
    }
}

TEST_F(BundleInstall, LaterEntriesReplaceEarlierOnesWithoutWritingThroughThem) {
    // A file over a link inside the package replaces the link; the link's target keeps its data.
    const auto pkg = pack_py("add('top/data', data=b'data')\n"
                             "add('top/alias', 'sym', link='data')\n"
                             "add('top/alias', data=b'replaced')\n"
                             "add('top/data', data=b'data, second copy')");
    const auto st = fw::install_bundle(pkg, bundle());
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(ct_test::read_text(bundle() / "data"), "data, second copy");
    EXPECT_FALSE(fs::is_symlink(bundle() / "alias"));
    EXPECT_EQ(ct_test::read_text(bundle() / "alias"), "replaced");
}

TEST_F(BundleInstall, AFailedStepLeavesTheOldBundleInPlace) {
    make_new_tree();
    const auto pkg = pack();
    struct Case {
        const char* step;
        bool without_exchange;
    };
    const Case cases[] = {{"unpack-entry", false}, {"swap", false},   {"touch", false},
                          {"swap", true},          {"swap-in", true}, {"touch", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + (c.without_exchange ? " without exchange" : ""));
        fw::detail::InstallHooks hooks;
        hooks.without_exchange = c.without_exchange;
        hooks.before_step = [&](std::string_view step) -> fw::Status {
            if (step == c.step)
                return fw::err("injected failure");
            return {};
        };
        const auto st = fw::detail::install_bundle(pkg, bundle(), hooks);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), "injected failure");
        expect_old_bundle();
    }
}

TEST_F(BundleInstall, AKilledInstallLeavesACompleteBundle) {
    make_new_tree();
    const auto pkg = pack();
    const auto fresh = snapshot(src() / "corvel-tavrin-0.2.0");
    enum class Left { Old, New, OldAside };
    struct Case {
        const char* step;
        int occurrence;
        bool without_exchange;
        Left left;
    };
    const Case cases[] = {
        {"unpack-entry", 1, false, Left::Old},
        {"unpack-entry", 4, false, Left::Old},
        {"swap", 1, false, Left::Old},
        {"touch", 1, false, Left::New},
        {"remove-old", 1, false, Left::New},
        {"swap", 1, true, Left::Old},
        {"touch", 1, true, Left::New},
        // The one moment without exchange when the path is empty: the old bundle is whole
        // under its hidden name beside it.
        {"swap-in", 1, true, Left::OldAside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " #" + std::to_string(c.occurrence) +
                     (c.without_exchange ? " without exchange" : ""));
        make_old_bundle();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int seen = 0;
            fw::detail::InstallHooks hooks;
            hooks.without_exchange = c.without_exchange;
            hooks.before_step = [&](std::string_view step) -> fw::Status {
                if (step == c.step && ++seen == c.occurrence)
                    kill(getpid(), SIGKILL);
                return {};
            };
            const auto st = fw::detail::install_bundle(pkg, bundle(), hooks);
            _exit(st.ok() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the install did not reach the step";
        if (c.left == Left::OldAside) {
            EXPECT_FALSE(fs::exists(bundle()));
            std::vector<std::string> aside;
            for (const auto& name : names_in(bundle().parent_path())) {
                if (name.starts_with(".bundle.old-"))
                    aside.push_back(name);
            }
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(snapshot(bundle().parent_path() / aside[0]), old_);
        } else {
            EXPECT_EQ(snapshot(bundle()), c.left == Left::New ? fresh : old_);
        }
    }
}

TEST_F(BundleInstall, NeedsRightsToTheBundleFolder) {
    make_new_tree();
    const auto pkg = pack();
    const auto expected = "Administrator rights are needed to install the update into " +
                          fs::canonical(bundle()).string();
    std::string error;
    if (geteuid() == 0) {
        // Root may write anywhere: try as an unprivileged user instead, in a child.
        fs::permissions(dir_.path(), fs::perms(0755));
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(out[0]);
            const gid_t nobody = 65534;
            if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
                setresuid(nobody, nobody, nobody) != 0)
                _exit(2);
            const auto st = fw::install_bundle(pkg, bundle());
            const auto text = st.ok() ? std::string("installed") : st.error();
            const bool written =
                write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
            _exit(written ? 0 : 3);
        }
        close(out[1]);
        char buf[512];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
            error.append(buf, static_cast<std::size_t>(n));
        close(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
        fs::permissions(bundle().parent_path(), fs::perms(0555));
        const auto st = fw::install_bundle(pkg, bundle());
        fs::permissions(bundle().parent_path(), fs::perms(0755));
        error = st.ok() ? "installed" : st.error();
    }
    EXPECT_EQ(error, expected);
    expect_old_bundle();
}

TEST_F(BundleInstall, RefusesAMissingBundle) {
    make_new_tree();
    const auto st = fw::install_bundle(pack(), dir_ / "apps/missing");
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.error().starts_with("The application bundle " +
                                       (dir_ / "apps/missing").string() + " cannot be found: "))
        << st.error();
    expect_old_bundle();
}

} // namespace
