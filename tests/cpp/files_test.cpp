// The bounded read of a regular file: what it reads, and the texts of what it refuses, which its
// callers put after their own words.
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
