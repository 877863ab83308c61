// The bounded read of a regular file: what it reads, and the texts of what it refuses, which its
// callers put after their own words.
#include "base/files.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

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

} // namespace
