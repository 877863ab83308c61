// Installing update packages made by GNU tar (and, for entries it refuses to write, by python's
// tarfile) in place of a bundle folder.
#include "framework/plugins/updater/bundle_install.hpp"

#include "package_fixtures.hpp"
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
#include <thread>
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
    // Checks with symlink_status, so a link at root counts as present even when its target is
    // gone.
    if (!fs::exists(fs::symlink_status(root)))
        return out;
    // recursive_directory_iterator does not follow directory links by default, so a link's target
    // is recorded as text, not walked.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st = {};
        if (lstat(e.path().c_str(), &st) != 0)
            throw std::runtime_error("lstat failed on " + e.path().string());
        char mode[8];
        // Keeps only the permission bits, so 0100755 prints as "0755". The kind is written out
        // separately.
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
        // Keys are relative to root, so trees at different places compare equal. The root itself
        // is not an entry, so its own mode is not compared.
        out[e.path().lexically_relative(root).string()] = what;
    }
    return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Sorted so the result can be compared with a fixed list whatever order the directory gives.
    std::sort(names.begin(), names.end());
    return names;
}

mode_t mode_of(const fs::path& p) {
    struct stat st = {};
    // EXPECT rather than ASSERT because the function returns a value. On failure st stays zeroed
    // and the mode reads 0.
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Identifier and executable name. An install checks that bundle.id names the identifier and that
// the package's top folder holds the executable.
const fw::BundleLayout layout{"com.drevisk.corveltavrin", "corvel-tavrin"};

// A test folder with a working bundle in apps/bundle and a victim file outside it.
class BundleInstall : public ::testing::Test {
protected:
    BundleInstall() : dir_("bundle-install") {
        // old_ is taken after the bundle and victim exist, so expect_old_bundle compares against
        // this exact state.
        make_old_bundle();
        write_text(dir_ / "outside/victim", "must not change\n");
        old_ = snapshot(bundle());
    }

    void make_old_bundle() {
        // Removes the whole apps folder, so anything a previous case left beside the bundle is
        // cleared too.
        fs::remove_all(bundle().parent_path());
        write_text(bundle() / "corvel-tavrin", "#!/bin/sh\necho old\n");
        write_text(bundle() / "bundle.id", "com.drevisk.corveltavrin\n");
        write_text(bundle() / "old-only.txt", "only in the old bundle\n");
        write_text(bundle() / "res/strings.txt", "old strings\n");
        fs::permissions(bundle() / "corvel-tavrin", fs::perms(0755));
    }

    fs::path bundle() const { return dir_ / "apps/bundle"; }
    fs::path src() const { return dir_ / "src"; }

    // The new bundle's tree under src/<top>, packed by GNU tar.
    void make_new_tree(const std::string& top = "corvel-tavrin-0.2.0") {
        // The tree holds a binary file, an empty folder, a folder link, a relative link climbing
        // two levels (still inside), and a hard link, so expect_new_bundle sees each kind survive
        // the install.
        const auto t = src() / top;
        write_text(t / "corvel-tavrin", "#!/bin/sh\necho new\n");
        fs::permissions(t / "corvel-tavrin", fs::perms(0755));
        write_text(t / "bundle.id", "com.drevisk.corveltavrin\n");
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
        // --sort=name makes entry order stable between runs. options add GNU tar flags such as -S
        // or --transform, and top is the only top-level entry.
        sh("tar czf " + sh_quote_path(pkg) + " --sort=name " + options + " -C " +
           sh_quote_path(src()) + " " + sh_quote(top));
        return ct_test::read_bytes(pkg);
    }
    // A package written entry by entry with python's tarfile; `body` calls add(name, kind, ...).
    std::vector<std::uint8_t> pack_py(const std::string& body) {
        const auto script = dir_ / "pack.py";
        // Every package starts with a valid top folder holding an executable and a marker, so only
        // the entries added by body can make it fail. add() defaults to a 0644 file holding x.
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
add('top/bundle.id', data=b'com.drevisk.corveltavrin\n')
)" + body + "\nt.close()\n");
        const auto pkg = dir_ / "pkg.tar.gz";
        // The system's interpreter, not whatever wrapper comes first in PATH.
        const char* python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        // The script's first argument is the output path, opened as a gzip tar in GNU format.
        sh(std::string(python) + " " + sh_quote_path(script) + " " + sh_quote_path(pkg));
        return ct_test::read_bytes(pkg);
    }

    // The bundle holds exactly the tree that was packed.
    void expect_new_bundle() {
        // The snapshot skips the root entry, so the source top folder's 0700 in
        // ReplacesTheBundle... does not clash with the installed 0755 checked next.
        EXPECT_EQ(snapshot(bundle()), snapshot(src() / "corvel-tavrin-0.2.0"));
        EXPECT_EQ(mode_of(bundle()), 0755u);
        struct stat a = {};
        struct stat b = {};
        ASSERT_EQ(stat((bundle() / "res/strings.txt").c_str(), &a), 0);
        ASSERT_EQ(stat((bundle() / "res/strings-copy.txt").c_str(), &b), 0);
        // The same inode shows the hard link was recreated as a link and not as a copy.
        EXPECT_EQ(a.st_ino, b.st_ino) << "the hard link became a copy";
    }
    // The old bundle untouched, nothing left beside it.
    void expect_old_bundle() {
        EXPECT_EQ(snapshot(bundle()), old_);
        // Only "bundle" may remain in apps: no temporary or old copy is left beside it.
        EXPECT_EQ(names_in(bundle().parent_path()), std::vector<std::string>{"bundle"});
    }

    TempDir dir_;
    std::map<std::string, std::string> old_;
};

TEST_F(BundleInstall, ReplacesTheBundleWithThePackagedTreeAndTouchesIt) {
    make_new_tree();
    // The source top folder is 0700, but the installed root must be 0755. The old bundle's time is
    // set a year back so the test can see the install touch it.
    fs::permissions(src() / "corvel-tavrin-0.2.0", fs::perms(0700));
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    fs::last_write_time(bundle(), old_time);

    const auto st = fw::install_bundle(pack(), bundle(), layout);
    ASSERT_TRUE(st.ok()) << st.error();
    expect_new_bundle();
    EXPECT_FALSE(fs::exists(bundle() / "old-only.txt"));
    // After the install the time must be later than 364 days past the year-old mark, so it was set
    // anew.
    EXPECT_GT(fs::last_write_time(bundle()), old_time + std::chrono::hours(24 * 364));
    EXPECT_EQ(names_in(bundle().parent_path()), std::vector<std::string>{"bundle"});
    EXPECT_EQ(ct_test::read_text(dir_ / "outside/victim"), "must not change\n");
}

TEST_F(BundleInstall, InstallsThroughALinkToTheBundleAndWithoutExchange) {
    make_new_tree();
    // "current" is a relative link in dir_ to apps/bundle. Installing through it must replace the
    // target and leave the link in place.
    fs::create_symlink("apps/bundle", dir_ / "current");
    fw::detail::InstallHooks hooks;
    // Takes the install path that swaps without an exchange, which must reach the same result.
    hooks.without_exchange = true;
    const auto st = fw::detail::install_bundle(pack(), dir_ / "current", layout, hooks);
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
    // Special bits and group or other write bits are dropped, and owner bits are kept. Folders
    // also get owner write and search, so 0555 becomes 0755 and 0500 becomes 0700.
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
    ct_test::make_bundle(t, "#!/bin/sh\n");
    // The modes are set after make_bundle, so nothing rewrites them before packing.
    for (const auto& c : cases)
        ASSERT_EQ(chmod((t / c.path).c_str(), c.given), 0);
    const auto st = fw::install_bundle(pack("top"), bundle(), layout);
    // Modes are put back before the ASSERT below, so the temporary folder can still be removed
    // when a closed 0500 folder is present and the test stops early.
    for (const auto& c : cases)
        chmod((t / c.path).c_str(), 0755);
    ASSERT_TRUE(st.ok()) << st.error();
    for (const auto& c : cases)
        EXPECT_EQ(mode_of(bundle() / c.path), c.installed) << c.path;
}

TEST_F(BundleInstall, RefusesHostileOrDamagedPackagesAndChangesNothing) {
    // Each case's package must be refused with the exact error, leave every file under dir_
    // unchanged, and keep the old bundle as it was.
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
             // -P keeps the leading slash, so the entry name is absolute. The stage folder is
             // removed so nothing exists at that path afterwards.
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
             // top/a/b/up resolves to top itself, so a/b/up/.. from top is top's parent, one level
             // above the bundle.
             fs::create_symlink("../..", src() / "top/a/b/up");
             fs::create_symlink("a/b/up/..", src() / "top/x");
             return pack("top");
         },
         "The update package holds a link that points out of its folder: top/x -> a/b/up/.."},
        {"link climbing out through a link that comes later",
         [&] {
             // The same links written so x comes before up exists. The check must use every link
             // in the package, not only those seen so far.
             return pack_py("add('top/x', 'sym', link='a/b/up/..')\n"
                            "add('top/a/b', 'dir')\n"
                            "add('top/a/b/up', 'sym', link='../..')");
         },
         "The update package holds a link that points out of its folder: top/x -> a/b/up/.."},
        {"links in a loop",
         [&] {
             // p points to q and q back to p, so neither ever resolves.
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
             // A hard link to a symbolic link is refused even though the link and its target are
             // both inside the package.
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
             // Cutting the bytes in half breaks the gzip stream. The error starts with the fixed
             // text, and its tail comes from the reader.
             bytes.resize(bytes.size() / 2);
             return bytes;
         },
         "The update package could not be read: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // src is emptied so each case builds its package from nothing, and the snapshot is taken
        // per case.
        fs::remove_all(src());
        const auto pkg = c.package();
        ASSERT_FALSE(pkg.empty());
        const auto before = snapshot(dir_.path());
        const auto st = fw::install_bundle(pkg, bundle(), layout);
        ASSERT_FALSE(st.ok());
        // Expected errors ending in ": " are prefixes, because what follows comes from the system
        // or the decompressor.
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
    const auto st = fw::install_bundle(pkg, bundle(), layout);
    ASSERT_TRUE(st.ok()) << st.error();
    // The second data entry replaces the first rather than being added to it.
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
    // Each step name fails once through before_step. The swap-in step only occurs without
    // exchange.
    const Case cases[] = {{"unpack-entry", false}, {"swap", false},   {"touch", false},
                          {"swap", true},          {"swap-in", true}, {"touch", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + (c.without_exchange ? " without exchange" : ""));
        fw::detail::InstallHooks hooks;
        hooks.without_exchange = c.without_exchange;
        // before_step gets the name of each step before it runs. An error returned here stops the
        // install, and that text comes back unchanged.
        hooks.before_step = [&](std::string_view step) -> fw::Status {
            if (step == c.step)
                return fw::err("injected failure");
            return {};
        };
        const auto st = fw::detail::install_bundle(pkg, bundle(), layout, hooks);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), "injected failure");
        expect_old_bundle();
    }
}

TEST_F(BundleInstall, AKilledInstallLeavesACompleteBundle) {
    make_new_tree();
    const auto pkg = pack();
    const auto fresh = snapshot(src() / "corvel-tavrin-0.2.0");
    // Old: the old bundle is at its path. New: the complete new bundle is there. OldAside: the
    // path is empty and the old bundle is whole under a hidden .bundle.old- name.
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
                // seen counts only matching steps, so occurrence 4 of unpack-entry kills just
                // before the fourth entry is unpacked. SIGKILL gives the install no chance to
                // clean up.
                if (step == c.step && ++seen == c.occurrence)
                    kill(getpid(), SIGKILL);
                return {};
            };
            const auto st = fw::detail::install_bundle(pkg, bundle(), layout, hooks);
            _exit(st.ok() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A normal exit means the step was never reached, so the check below would prove nothing.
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
            // Up to and including the swap the old bundle stands. From touch onward the complete
            // new tree is in place.
            EXPECT_EQ(snapshot(bundle()), c.left == Left::New ? fresh : old_);
        }
    }
}

TEST_F(BundleInstall, NeedsRightsToTheBundleFolder) {
    make_new_tree();
    const auto pkg = pack();
    // The message names the canonical bundle path.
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
            // The child drops its supplementary groups and sets every group and user id to 65534,
            // so it runs without root rights. A failure gives status 2.
            const gid_t nobody = 65534;
            if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
                setresuid(nobody, nobody, nobody) != 0)
                _exit(2);
            const auto st = fw::install_bundle(pkg, bundle(), layout);
            const auto text = st.ok() ? std::string("installed") : st.error();
            // The result goes back through the pipe as text because the parent cannot see the
            // child's test expectations.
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
        // The apps folder is made read-only so nothing can be created or renamed in it. It is
        // opened again right after the call so cleanup works.
        fs::permissions(bundle().parent_path(), fs::perms(0555));
        const auto st = fw::install_bundle(pkg, bundle(), layout);
        fs::permissions(bundle().parent_path(), fs::perms(0755));
        error = st.ok() ? "installed" : st.error();
    }
    EXPECT_EQ(error, expected);
    expect_old_bundle();
}

TEST_F(BundleInstall, RefusesAMissingBundle) {
    make_new_tree();
    const auto st = fw::install_bundle(pack(), dir_ / "apps/missing", layout);
    ASSERT_FALSE(st.ok());
    // The message ends with the system's reason, so only its prefix is compared.
    EXPECT_TRUE(st.error().starts_with("The application bundle " +
                                       (dir_ / "apps/missing").string() + " cannot be found: "))
        << st.error();
    expect_old_bundle();
}

TEST_F(BundleInstall, InstallsOnlyOverAFolderThatIsTheProgramsBundle) {
    make_new_tree();
    const auto pkg = pack();
    const std::string refused = "The folder " + fs::canonical(bundle()).string() +
                                " is not a bundle of this program: it has no marker bundle.id "
                                "naming com.drevisk.corveltavrin";
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    // The marker must be a regular file holding exactly the identifier and one line feed. Each
    // case breaks one of those rules and must be refused with nothing changed.
    const std::vector<Case> cases = {
        // A copy of the program started from the Downloads folder: the executable is there,
        // among the user's own files, but no marker.
        {"the user's Downloads folder", [&] { fs::remove(bundle() / "bundle.id"); }},
        {"another identifier", [&] { write_text(bundle() / "bundle.id", "com.other.app\n"); }},
        {"no line feed", [&] { write_text(bundle() / "bundle.id", "com.drevisk.corveltavrin"); }},
        {"two line feeds",
         [&] { write_text(bundle() / "bundle.id", "com.drevisk.corveltavrin\n\n"); }},
        {"a link to a good marker",
         [&] {
             write_text(dir_ / "outside/bundle.id", "com.drevisk.corveltavrin\n");
             fs::remove(bundle() / "bundle.id");
             // An absolute link to a correct marker outside the bundle is still refused.
             fs::create_symlink(dir_ / "outside/bundle.id", bundle() / "bundle.id");
         }},
        {"a folder in its place",
         [&] {
             fs::remove(bundle() / "bundle.id");
             fs::create_directory(bundle() / "bundle.id");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make_old_bundle();
        c.prepare();
        const auto before = snapshot(dir_.path());
        const auto st = fw::install_bundle(pkg, bundle(), layout);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), refused);
        EXPECT_EQ(snapshot(dir_.path()), before);
    }
}

TEST_F(BundleInstall, RefusesPackagesThatAreNotOneCompleteBundle) {
    const auto incomplete = [](const std::string& what) {
        return "The update package is not a complete bundle: " + what;
    };
    const std::string no_executable = incomplete("it holds no executable corvel-tavrin");
    const std::string no_marker =
        incomplete("its bundle.id does not name com.drevisk.corveltavrin");
    struct Case {
        const char* what;
        std::function<std::vector<std::uint8_t>()> package;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no entries at all",
         [&] {
             // -T /dev/null gives a valid archive with no entries.
             sh("tar czf " + sh_quote_path(dir_ / "pkg.tar.gz") + " -T /dev/null");
             return ct_test::read_bytes(dir_ / "pkg.tar.gz");
         },
         "The update package is empty: it holds no bundle folder"},
        {"only its own folder, \"./\"",
         [&] {
             fs::create_directories(src() / "empty");
             // Packing "." makes the only entry ./ itself, which counts as no bundle folder.
             return ct_test::tar_gz(dir_ / "pkg.tar.gz", src() / "empty", ".");
         },
         "The update package is empty: it holds no bundle folder"},
        {"the bundle's contents without a top folder (tar -C bundle .)",
         [&] {
             make_new_tree("top");
             // Packed from inside the tree, the entries are ./bundle.id and so on. The first one
             // after ./ is a file, and that is the one reported.
             return ct_test::tar_gz(dir_ / "pkg.tar.gz", src() / "top", ".");
         },
         "The update package's top entry is not a folder: ./bundle.id"},
        {"two top folders",
         [&] {
             make_new_tree("one");
             make_new_tree("two");
             // Both folders are named on the command line. The error lists them in the order tar
             // writes them.
             sh("tar czf " + sh_quote_path(dir_ / "pkg.tar.gz") + " --sort=name -C " +
                sh_quote_path(src()) + " one two");
             return ct_test::read_bytes(dir_ / "pkg.tar.gz");
         },
         "The update package holds more than one top folder: one, two"},
        {"a file beside the top folder", [&] { return pack_py("add('README', data=b'read me')"); },
         "The update package holds more than one top folder: top, README"},
        {"a top entry that is a file",
         [&] {
             write_text(src() / "corvel-tavrin", "#!/bin/sh\n");
             return ct_test::tar_gz(dir_ / "pkg.tar.gz", src(), "corvel-tavrin");
         },
         "The update package's top entry is not a folder: corvel-tavrin"},
        {"no executable",
         [&] {
             make_new_tree("top");
             fs::remove(src() / "top/corvel-tavrin");
             return pack("top");
         },
         no_executable},
        {"an executable that may not run",
         [&] {
             make_new_tree("top");
             // A marker-valid package whose executable lacks execute bits is treated the same as
             // having no executable.
             fs::permissions(src() / "top/corvel-tavrin", fs::perms(0644));
             return pack("top");
         },
         no_executable},
        {"an executable that is a link",
         [&] {
             make_new_tree("top");
             fs::rename(src() / "top/corvel-tavrin", src() / "top/program");
             // The executable name must be a regular file in the package, not a link to one.
             fs::create_symlink("program", src() / "top/corvel-tavrin");
             return pack("top");
         },
         no_executable},
        {"no marker",
         [&] {
             make_new_tree("top");
             fs::remove(src() / "top/bundle.id");
             return pack("top");
         },
         no_marker},
        {"another program's marker",
         [&] {
             make_new_tree("top");
             write_text(src() / "top/bundle.id", "com.other.app\n");
             return pack("top");
         },
         no_marker},
        {"a marker that is a link",
         [&] {
             make_new_tree("top");
             fs::rename(src() / "top/bundle.id", src() / "top/id");
             fs::create_symlink("id", src() / "top/bundle.id");
             return pack("top");
         },
         no_marker},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(src());
        const auto pkg = c.package();
        const auto st = fw::install_bundle(pkg, bundle(), layout);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), c.error);
        expect_old_bundle();
    }
}

TEST_F(BundleInstall, SparseFilesKeepTheirSizeContentAndHoles) {
    constexpr std::uint64_t mib = 1024 * 1024;
    const auto t = src() / "top";
    ct_test::make_bundle(t, "#!/bin/sh\n");
    ct_test::write_sparse(t / "all-hole", 20 * mib, {}, "");
    ct_test::write_sparse(t / "hole-at-end", 30 * mib, {1000}, "DATA");
    ct_test::write_sparse(t / "data-at-end", 20 * mib, {20 * mib - 3}, "END");
    ct_test::write_sparse(t / "scattered", 40 * mib, {0, 5 * mib, 17 * mib + 3, 39 * mib}, "xyz");
    const std::vector<std::string> files = {"all-hole", "hole-at-end", "data-at-end", "scattered"};
    // GNU tar's three ways of writing holes: its own, and the two of the POSIX format.
    for (const char* format : {"--format=gnu", "--format=posix --sparse-version=0.1",
                               "--format=posix --sparse-version=1.0"}) {
        SCOPED_TRACE(format);
        make_old_bundle();
        // -S makes tar record the holes. The format string picks which sparse encoding is used.
        const auto st =
            fw::install_bundle(pack("top", std::string("-S ") + format), bundle(), layout);
        ASSERT_TRUE(st.ok()) << st.error();
        for (const auto& name : files) {
            SCOPED_TRACE(name);
            struct stat got = {};
            ASSERT_EQ(stat((bundle() / name).c_str(), &got), 0);
            // The apparent size and the bytes read must both equal the source, including every
            // zero in the holes.
            EXPECT_EQ(static_cast<std::uint64_t>(got.st_size), fs::file_size(t / name));
            EXPECT_TRUE(ct_test::read_text(bundle() / name) == ct_test::read_text(t / name));
            // The holes stay holes: a few blocks are written, not megabytes of zeros.
            EXPECT_LT(static_cast<std::uint64_t>(got.st_blocks) * 512, mib);
        }
    }
}

TEST_F(BundleInstall, WhatAPackageMayCostIsBounded) {
    const auto t = src() / "top";
    struct Case {
        const char* what;
        std::function<std::vector<std::uint8_t>()> package;
        fw::InstallLimits limits;
        std::string error; // empty: installs
    };
    // The default limits are 1073741824 unpacked bytes and 200000 path steps, as the expected
    // errors show.
    const fw::InstallLimits defaults;
    fw::InstallLimits small_size;
    small_size.max_unpacked_bytes = 16 * 1024 * 1024;
    fw::InstallLimits few_entries;
    few_entries.max_entries = 100;
    const std::vector<Case> cases = {
        {"one entry more than allowed",
         [&] {
             ct_test::make_bundle(t, "#!/bin/sh\n");
             for (int i = 0; i < 95; ++i)
                 write_text(t / "many" / std::to_string(i), "");
             return pack("top"); // with the folders: 101 entries
         },
         few_entries, "The update package holds more than 100 entries"},
        {"a 2 GiB sparse file in a small package",
         [&] {
             ct_test::make_bundle(t, "#!/bin/sh\n");
             // A file with an apparent size of 2 GiB (2 << 30) but hardly any data. It exceeds the
             // 1 GiB default, so the limit counts apparent size, not bytes in the package.
             ct_test::write_sparse(t / "huge", 2ull << 30, {1ull << 30}, "x");
             return pack("top", "-S");
         },
         defaults, "The update package unpacks to more than 1073741824 bytes"},
        {"a zip bomb: 32 MiB of zeros, gzip-compressed",
         [&] {
             ct_test::make_bundle(t, "#!/bin/sh\n");
             // 32 MiB of zeros compress to very little, yet unpack past the 16 MiB limit set for
             // this case.
             write_text(t / "zeros", std::string(32 * 1024 * 1024, '\0'));
             return pack("top");
         },
         small_size, "The update package unpacks to more than 16777216 bytes"},
        {"2,000 links 500 folders deep",
         [&] {
             ct_test::make_bundle(t, "#!/bin/sh\n");
             ct_test::write_deep_links(t, 500, 2000);
             return pack("top");
         },
         defaults, "The update package's paths and links take more than 200000 steps to follow"},
        {"a chain of 38 links, followed 3,000 times",
         [&] {
             ct_test::make_bundle(t, "#!/bin/sh\n");
             // l0 leads through l1 … l37 to bundle.id, 38 links in all. Each of the 3,000 start
             // links resolves through the whole chain, so the total cost is their product.
             for (int i = 0; i < 37; ++i)
                 fs::create_symlink("l" + std::to_string(i + 1), t / ("l" + std::to_string(i)));
             fs::create_symlink("bundle.id", t / "l37");
             for (int i = 0; i < 3000; ++i)
                 fs::create_symlink("l0", t / ("start" + std::to_string(i)));
             return pack("top");
         },
         defaults, "The update package's paths and links take more than 200000 steps to follow"},
        {"folders 500 deep, without links",
         [&] {
             ct_test::make_bundle(t, "#!/bin/sh\n");
             // The same depth with no links stays within the limits and must install.
             ct_test::write_deep_links(t, 500, 0);
             return pack("top");
         },
         defaults, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(src());
        make_old_bundle();
        // old_ is taken again because make_old_bundle recreated the files.
        old_ = snapshot(bundle());
        const auto pkg = c.package();
        fw::detail::InstallHooks hooks;
        hooks.limits = c.limits;
        // The processor time it costs (the disk's own time varies with the machine's load).
        const std::clock_t start = std::clock();
        const auto st = fw::detail::install_bundle(pkg, bundle(), layout, hooks);
        // Processor time only, under 2 seconds, whether the install succeeds or is refused.
        EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 2.0);
        if (c.error.empty()) {
            EXPECT_TRUE(st.ok()) << st.error();
        } else {
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(st.error(), c.error);
            expect_old_bundle();
        }
    }
}

TEST_F(BundleInstall, WhatAKilledInstallLeftIsRemovedByTheNextInstallOrStart) {
    make_new_tree();
    const auto pkg = pack();
    const auto parent = bundle().parent_path();
    // What a kill leaves: the half-unpacked new bundle, or the old one after the exchange.
    const auto kill_at = [&](const char* at_step) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            fw::detail::InstallHooks hooks;
            hooks.before_step = [&](std::string_view step) -> fw::Status {
                if (step == at_step)
                    kill(getpid(), SIGKILL);
                return {};
            };
            (void)fw::detail::install_bundle(pkg, bundle(), layout, hooks);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
    };
    // Names that are not an install's, and a link with an install's name, stay.
    const auto plant_others = [&] {
        // These look like an install's names but are not: a suffix too long, no leading dot,
        // another name, and a link with an install's name that points outside. They must all
        // survive.
        fs::create_directories(parent / ".bundle.update-toolong1");
        fs::create_directories(parent / "bundle.old-abc123");
        fs::create_directories(parent / ".other.old-abc123");
        fs::create_directory_symlink(dir_ / "outside", parent / ".bundle.old-link01");
    };
    const std::vector<std::string> others = {".bundle.old-link01", ".bundle.update-toolong1",
                                             ".other.old-abc123", "bundle", "bundle.old-abc123"};
    const auto leftovers = [&] {
        std::vector<std::string> out;
        for (const auto& name : names_in(parent))
            if (std::find(others.begin(), others.end(), name) == others.end())
                out.push_back(name);
        return out;
    };

    for (const char* step : {"swap", "touch", "remove-old"}) {
        SCOPED_TRACE(step);
        make_old_bundle();
        plant_others();
        kill_at(step);
        // Each kill leaves exactly one leftover beside the bundle and the planted names.
        EXPECT_EQ(leftovers().size(), 1u);
        if (std::string_view(step) == "swap") {
            // At start: the updater plugin clears them from the running bundle.
            fw::remove_install_leftovers(bundle(), layout.identifier);
        } else {
            const auto st = fw::install_bundle(pkg, bundle(), layout);
            ASSERT_TRUE(st.ok()) << st.error();
        }
        EXPECT_EQ(names_in(parent), others);
        // The victim is unchanged, so the .bundle.old-link01 link was not followed while removing.
        EXPECT_EQ(ct_test::read_text(dir_ / "outside/victim"), "must not change\n");
    }

    // Not from a folder that is no bundle of the program.
    make_old_bundle();
    kill_at("swap");
    // Without the marker the folder is not a bundle of the program, so the leftover stays.
    // make_old_bundle removed the planted names, leaving just bundle and the leftover: two names.
    fs::remove(bundle() / "bundle.id");
    fw::remove_install_leftovers(bundle(), layout.identifier);
    EXPECT_EQ(names_in(parent).size(), 2u);
}

TEST_F(BundleInstall, InstallsAtTheSameTimeTakeTurns) {
    make_new_tree("a");
    const auto a = pack("a");
    fs::remove_all(src());
    make_new_tree("b");
    write_text(src() / "b/only-in-b", "b");
    const auto b = pack("b");
    // One slot per thread. An empty string means that thread's install succeeded.
    std::vector<std::string> errors(8);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < errors.size(); ++i)
            threads.emplace_back([&, i] {
                // Odd threads install a, even ones b. Each must succeed because installs wait for
                // each other instead of failing.
                const auto st = fw::install_bundle(i % 2 ? a : b, bundle(), layout);
                errors[i] = st.ok() ? "" : st.error();
            });
    }
    for (const auto& e : errors)
        EXPECT_EQ(e, "");
    // Whichever install finished last, apps holds only the bundle.
    EXPECT_EQ(names_in(bundle().parent_path()), std::vector<std::string>{"bundle"});
    // Both trees share this executable, so the check holds whether a or b ended up installed.
    EXPECT_EQ(ct_test::read_text(bundle() / "corvel-tavrin"), "#!/bin/sh\necho new\n");
}

} // namespace
