// The bounded read of a regular file: what it reads, and the texts of what it refuses, which its
// callers put after their own words. The private modes of what the program writes, whatever the
// umask.
#include "base/files.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;

TEST(ReadRegularFile, ReadsUpToItsBoundAndRefusesWhatIsNoPlainFile) {
    const ct_test::TempDir dir("files");
    ct_test::write_text(dir / "file", std::string(1000, 'x'));
    ct_test::write_text(dir / "empty", "");
    fs::create_symlink(dir / "file", dir / "link");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0); // never opened for writing
    fs::create_directories(dir / "folder");
    struct Case {
        const char* name;
        std::uint64_t bound;
        std::optional<std::string> read; // or the error
        std::string error;
    };
    const Case cases[] = {
        {"file", 1000, std::string(1000, 'x'), ""},
        {"file", 999, std::nullopt, "is larger than 999 bytes"},
        {"empty", 0, std::string(), ""},
        {"link", 1000, std::nullopt, "cannot be read: Too many levels of symbolic links"},
        {"fifo", 1000, std::nullopt, "is not a regular file"},
        {"folder", 1000, std::nullopt, "is not a regular file"},
        {"missing", 1000, std::nullopt, "cannot be read: No such file or directory"},
    };
    for (const auto& c : cases) {
        const auto read = fw::read_regular_file(dir / c.name, c.bound);
        if (c.read) {
            ASSERT_TRUE(read) << c.name << ": " << read.error();
            EXPECT_EQ(*read, *c.read) << c.name;
        } else {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error(), c.error) << c.name;
        }
    }
}

// Told to follow a link, the reader goes to the file it leads to, and the type and size checks
// hold for that file: a link to a FIFO or a device is still refused without waiting or reading.
TEST(ReadRegularFile, AFollowedLinkIsJudgedByWhatItLeadsTo) {
    const ct_test::TempDir dir("files-follow");
    ct_test::write_text(dir / "file", "text");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const auto& [link, target] : {std::pair{"to-file", dir / "file"},
                                       {"to-fifo", dir / "fifo"},
                                       {"to-zero", fs::path("/dev/zero")},
                                       {"to-missing", dir / "missing"}})
        fs::create_symlink(target, dir / link);
    const auto follow = [&](const char* name, std::uint64_t bound = 100) {
        return fw::read_regular_file(dir / name, bound, fw::AtPathLink::Follow);
    };
    ASSERT_TRUE(follow("to-file"));
    EXPECT_EQ(*follow("to-file"), "text");
    EXPECT_EQ(follow("to-file", 3).error(), "is larger than 3 bytes");
    EXPECT_EQ(follow("to-fifo").error(), "is not a regular file");
    EXPECT_EQ(follow("to-zero").error(), "is not a regular file");
    EXPECT_EQ(follow("to-missing").error(), "cannot be read: No such file or directory");
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Runs `fn` under umask 000, the most permissive: whatever comes out private is made so by the
// program, not by the umask.
template <class F> auto under_open_umask(F fn) {
    const mode_t old = ::umask(0);
    auto result = fn();
    ::umask(old);
    return result;
}

// A file the program writes is the user's alone unless its caller says otherwise; the folders it
// makes on the way too.
TEST(WriteFileAtomically, TheFileIsPrivateByDefaultWhateverTheUmask) {
    const ct_test::TempDir dir("atomic-mode");
    const fs::path file = dir / "made" / "state.json";
    ASSERT_TRUE(under_open_umask([&] { return fw::write_file_atomically(file, dir / "t", "{}"); }));
    EXPECT_EQ(ct_test::read_text(file), "{}");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(dir / "made"), 0700u);
    // A caller that asks for another mode gets it, less the umask.
    ASSERT_TRUE(under_open_umask(
        [&] { return fw::write_file_atomically(file, dir / "t", "[]", {}, 0640); }));
    EXPECT_EQ(mode_of(file), 0640u);
}

// The folders that another library fills (the web engine's data and cache) are made private
// before it writes there: missing ones are made 0700, an open one is closed to others, and a link
// or a file at the path is refused, its target untouched.
TEST(MakePrivateFolder, MakesOrClosesTheFolderAndNeverFollowsALink) {
    const ct_test::TempDir dir("private-folder");
    const fs::path made = dir / "share" / "com.example";
    ASSERT_TRUE(under_open_umask([&] { return fw::make_private_folder(made); }));
    EXPECT_EQ(mode_of(made), 0700u);
    EXPECT_EQ(mode_of(dir / "share"), 0700u);

    const fs::path open = dir / "open";
    fs::create_directories(open / "inside");
    fs::permissions(open, fs::perms(0777));
    fs::permissions(open / "inside", fs::perms(0777));
    ASSERT_TRUE(fw::make_private_folder(open));
    EXPECT_EQ(mode_of(open), 0700u);
    EXPECT_EQ(mode_of(open / "inside"), 0777u); // unreachable now; left as it is

    const fs::path target = dir / "target";
    fs::create_directories(target);
    fs::permissions(target, fs::perms(0755));
    fs::create_directory_symlink(target, dir / "link");
    ct_test::write_text(dir / "file", "x");
    for (const auto& [name, path] : {std::pair{"link", dir / "link"}, {"file", dir / "file"}}) {
        const auto refused = fw::make_private_folder(path);
        ASSERT_FALSE(refused) << name;
        EXPECT_NE(refused.error().find(path.string()), std::string::npos) << refused.error();
    }
    EXPECT_EQ(mode_of(target), 0755u);
    EXPECT_EQ(ct_test::read_text(dir / "file"), "x");
}

// What root may run or write into: the path and every folder above it root's, and writable by no
// one else. Tried as root, who alone can hand files to another owner.
TEST(RootOnlyPath, EveryFolderUpToTheRootMustBeRootsAlone) {
    const fs::path base = ct_test::root_only_base();
    if (base.empty())
        GTEST_SKIP() << "needs root and a folder that only root may change (the build folder or "
                        "/run)";
    const ct_test::TempDir dir("root-only", base);
    const fs::path real = fs::canonical(dir.path());
    // `name`/file, the folder and the file with these modes and owners.
    const auto make = [&](const std::string& name, unsigned folder_mode, unsigned file_mode,
                          uid_t folder_owner = 0, uid_t file_owner = 0) {
        const fs::path folder = real / name;
        ct_test::write_text(folder / "file", "x");
        fs::permissions(folder, fs::perms(folder_mode));
        fs::permissions(folder / "file", fs::perms(file_mode));
        EXPECT_EQ(chown(folder.c_str(), folder_owner, 0), 0);
        EXPECT_EQ(chown((folder / "file").c_str(), file_owner, 0), 0);
        return folder / "file";
    };
    const fs::path good = make("good", 0755, 0755);
    const fs::path their_folder = make("their-folder", 0755, 0755, 65534);
    const fs::path their_file = make("their-file", 0755, 0755, 0, 65534);
    const fs::path group_writable = make("group", 0775, 0664);
    const fs::path sticky = make("sticky", 01777, 0644);
    // A link may stand anywhere: the path it leads to is what is examined and given back.
    const ct_test::TempDir elsewhere("root-only-link");
    fs::create_symlink(good, elsewhere / "link");

    struct Case {
        fs::path path;
        std::optional<fs::path> canonical; // or the error
        std::string error;
    };
    const Case cases[] = {
        {good, good, ""},
        {elsewhere / "link", good, ""},
        {real / "good" / ".." / "good" / "file", good, ""},
        // The uppermost part that others may change is named: all below it is theirs to change.
        {their_folder, std::nullopt,
         their_folder.parent_path().string() + " belongs to uid 65534, not to root"},
        {their_file, std::nullopt, their_file.string() + " belongs to uid 65534, not to root"},
        {group_writable, std::nullopt,
         group_writable.parent_path().string() + " may be written by others than root (mode 0775)"},
        {sticky, std::nullopt,
         sticky.parent_path().string() + " may be written by others than root (mode 1777)"},
        {real / "missing", std::nullopt,
         (real / "missing").string() + " cannot be examined: No such file or directory"},
    };
    for (const auto& c : cases) {
        const auto checked = fw::root_only_path(c.path);
        if (c.canonical) {
            ASSERT_TRUE(checked) << c.path << ": " << checked.error();
            EXPECT_EQ(*checked, *c.canonical) << c.path;
        } else {
            ASSERT_FALSE(checked) << c.path;
            EXPECT_EQ(checked.error(), c.error) << c.path;
        }
    }
}

} // namespace
