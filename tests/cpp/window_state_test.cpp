#include "framework/plugins/window_state.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using fw::WindowGeometry;
using fw::WindowStateStore;

namespace {

class WindowState : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ct-ws-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        ASSERT_NE(made, nullptr);
        dir_ = made;
        file_ = dir_ / "config" / "window-state.json";
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write_file(const std::string& text) {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_, std::ios::binary) << text;
    }
    std::string read_file() const {
        std::ifstream in(file_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
    fs::path file_;
};

TEST_F(WindowState, SavedGeometryIsRestoredByTheNextRun) {
    {
        WindowStateStore store({"panel"});
        store.load(file_); // no file and no folder yet
        store.record("tavrin", {120, -40, 800, 600, true});
        store.record("other", {5, 6, 300, 200, false});
        store.record("other", {0, 0, 320, 240, false}); // the last record wins
        ASSERT_TRUE(store.save().ok());
    }
    EXPECT_FALSE(fs::exists(fs::path(file_.string() + ".tmp")));

    WindowStateStore next({"panel"});
    next.load(file_);
    EXPECT_EQ(next.geometry_for("tavrin"), (WindowGeometry{120, -40, 800, 600, true}));
    EXPECT_EQ(next.geometry_for("other"), (WindowGeometry{0, 0, 320, 240, false}));
    EXPECT_EQ(next.geometry_for("never-seen"), std::nullopt);
}

TEST_F(WindowState, PanelIsNeitherSavedNorRestored) {
    WindowStateStore store({"panel"});
    store.load(file_);
    store.record("panel", {10, 10, 500, 400, true});
    store.record("tavrin", {1, 2, 640, 480, true});
    EXPECT_EQ(store.geometry_for("panel"), std::nullopt);
    ASSERT_TRUE(store.save().ok());
    const auto saved = nlohmann::json::parse(read_file());
    EXPECT_FALSE(saved.contains("panel")) << saved.dump();
    EXPECT_TRUE(saved.contains("tavrin"));

    // A file that holds the panel anyway (written by hand, or before it was denied).
    write_file(R"({"panel": {"x": 1, "y": 2, "width": 500, "height": 400},
                   "tavrin": {"x": 3, "y": 4, "width": 640, "height": 480}})");
    WindowStateStore open_store;
    open_store.load(file_);
    ASSERT_TRUE(open_store.geometry_for("panel").has_value()); // the file does hold it
    WindowStateStore denying({"panel"});
    denying.load(file_);
    EXPECT_EQ(denying.geometry_for("panel"), std::nullopt);
    EXPECT_EQ(denying.geometry_for("tavrin"), (WindowGeometry{3, 4, 640, 480, true}));
    ASSERT_TRUE(denying.save().ok());
    EXPECT_FALSE(nlohmann::json::parse(read_file()).contains("panel"));
}

TEST_F(WindowState, UnusableFileGivesAnEmptyStoreThatSaveRepairs) {
    const std::string cases[] = {
        "",
        "not json",
        "[1, 2]",
        R"({"tavrin": {"width": 800, "height": 600})", // cut short
        std::string("\xff\xfe\0\x01", 4),
        "null",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        write_file(text);
        WindowStateStore store;
        store.load(file_);
        EXPECT_EQ(store.geometry_for("tavrin"), std::nullopt);

        store.record("tavrin", {0, 0, 800, 600, true});
        ASSERT_TRUE(store.save().ok());
        WindowStateStore again;
        again.load(file_);
        EXPECT_EQ(again.geometry_for("tavrin"), (WindowGeometry{0, 0, 800, 600, true}));
    }
}

TEST_F(WindowState, InvalidValuesAreIgnoredOnLoad) {
    write_file(R"({
      "ok":          {"x": -32767, "y": 32767, "width": 1, "height": 32767},
      "zero":        {"x": 0, "y": 0, "width": 0, "height": 600},
      "negative":    {"x": 0, "y": 0, "width": 800, "height": -1},
      "huge":        {"x": 0, "y": 0, "width": 32768, "height": 600},
      "enormous":    {"width": 18446744073709551615, "height": 600},
      "text":        {"x": 0, "y": 0, "width": "800", "height": 600},
      "fraction":    {"x": 0, "y": 0, "width": 800.5, "height": 600},
      "no-height":   {"x": 0, "y": 0, "width": 800},
      "not-object":  [800, 600],
      "far-away":    {"x": 40000, "y": 0, "width": 800, "height": 600},
      "x-only":      {"x": 10, "width": 800, "height": 600},
      "y-text":      {"x": 10, "y": "20", "width": 800, "height": 600},
      "size-only":   {"width": 800, "height": 600}
    })");
    WindowStateStore store;
    store.load(file_);

    struct Case {
        const char* label;
        std::optional<WindowGeometry> expected;
    };
    const WindowGeometry size_only{0, 0, 800, 600, false};
    const Case cases[] = {
        {"ok", WindowGeometry{-32767, 32767, 1, 32767, true}},
        {"zero", std::nullopt},
        {"negative", std::nullopt},
        {"huge", std::nullopt},
        {"enormous", std::nullopt},
        {"text", std::nullopt},
        {"fraction", std::nullopt},
        {"no-height", std::nullopt},
        {"not-object", std::nullopt},
        // A bad position loses the position only; the size is still worth restoring.
        {"far-away", size_only},
        {"x-only", size_only},
        {"y-text", size_only},
        {"size-only", size_only},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store.geometry_for(c.label), c.expected) << c.label;
}

TEST_F(WindowState, RecordIgnoresInvalidSizesAndDropsInvalidPositions) {
    WindowStateStore store;
    store.load(file_);
    store.record("w", {10, 10, 800, 600, true});
    store.record("w", {10, 10, 0, 600, true});     // ignored: keeps the previous record
    store.record("w", {10, 10, 800, 40000, true}); // ignored as well
    EXPECT_EQ(store.geometry_for("w"), (WindowGeometry{10, 10, 800, 600, true}));
    store.record("w", {-50000, 10, 640, 480, true});
    EXPECT_EQ(store.geometry_for("w"), (WindowGeometry{0, 0, 640, 480, false}));
}

TEST_F(WindowState, SaveWithoutAFileToSaveToFails) {
    WindowStateStore store;
    store.record("w", {0, 0, 100, 100, true});
    EXPECT_FALSE(store.save().ok());
}

TEST_F(WindowState, FailedSaveLeavesThePreviousFileIntact) {
    WindowStateStore store;
    store.load(file_);
    store.record("tavrin", {1, 1, 500, 500, true});
    ASSERT_TRUE(store.save().ok());
    const std::string before = read_file();

    // The temporary file cannot be created (a folder with content holds its name, which the
    // write does not delete): the target must not be touched.
    fs::create_directories(file_.string() + ".tmp/content");
    store.record("tavrin", {2, 2, 600, 600, true});
    const auto r = store.save();
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(read_file(), before);
}

// The file is the user's alone whatever the umask (it says where their windows stand on the
// screen); a folder the save makes too.
TEST_F(WindowState, TheSavedFileIsPrivateWhateverTheUmask) {
    WindowStateStore store;
    store.load(file_);
    store.record("tavrin", {1, 2, 640, 480, true});
    const mode_t old_umask = ::umask(0);
    const bool saved = store.save().ok();
    ::umask(old_umask);
    ASSERT_TRUE(saved);
    const auto mode = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode(file_), 0600u);
    EXPECT_EQ(mode(file_.parent_path()), 0700u);
}

// Read as the settings file is: a FIFO at the path is not waited on, and a file above the bound is
// not read; both count as no file, and the store starts empty. A link to a file is followed.
TEST_F(WindowState, OnlyARegularFileWithinTheBoundIsRead) {
    const std::string entry = R"({"tavrin": {"x": 3, "y": 4, "width": 640, "height": 480}})";
    const WindowGeometry kept{3, 4, 640, 480, true};
    fs::create_directories(file_.parent_path());

    // Valid JSON, padded with blanks past the bound.
    write_file(entry + std::string(fw::max_window_state_file_bytes, ' '));
    WindowStateStore large;
    large.load(file_);
    EXPECT_EQ(large.geometry_for("tavrin"), std::nullopt);
    // At the bound it is read.
    write_file(entry + std::string(fw::max_window_state_file_bytes - entry.size(), ' '));
    WindowStateStore at_bound;
    at_bound.load(file_);
    EXPECT_EQ(at_bound.geometry_for("tavrin"), kept);

    fs::remove(file_);
    std::ofstream(dir_ / "elsewhere.json") << entry;
    fs::create_symlink(dir_ / "elsewhere.json", file_);
    WindowStateStore linked;
    linked.load(file_);
    EXPECT_EQ(linked.geometry_for("tavrin"), kept);

    fs::remove(file_);
    ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    WindowStateStore from_fifo;
    auto loading = std::async(std::launch::async, [&] { from_fifo.load(file_); });
    const bool returned = loading.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the load waited for a writer of the FIFO";
    if (!returned) {
        // Let a reader that waits have its writer, and its end of file, so the test can end.
        const int fd = ::open(file_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            (void)::write(fd, entry.data(), entry.size());
            ::close(fd);
        }
    }
    loading.get();
    EXPECT_EQ(from_fifo.geometry_for("tavrin"), std::nullopt);
}

TEST_F(WindowState, ReadersNeverSeeAHalfWrittenFile) {
    WindowStateStore store;
    store.load(file_);
    store.record("a", {0, 0, 100, 100, true});
    ASSERT_TRUE(store.save().ok());

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 150; ++i) {
            // Many labels make each file large enough to be written in more than one piece.
            for (int w = 0; w < 200; ++w)
                store.record("window-" + std::to_string(w), {i, w, 100 + i, 100 + w, true});
            if (!store.save().ok())
                break;
        }
        done = true;
    });
    int reads = 0, bad = 0;
    while (!done) {
        const auto doc = nlohmann::json::parse(read_file(), nullptr, false);
        ++reads;
        if (!doc.is_object() || !doc.contains("a"))
            ++bad;
    }
    writer.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
}

} // namespace
