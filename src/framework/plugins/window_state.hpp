// Window-state store: the size and position of windows, by window label, kept across runs in a
// file of its own (e.g. "window-state.json" in the application's configuration folder). Labels on
// the deny-list are never saved and never restored.
#pragma once

#include "base/result.hpp"
#include "framework/plugin.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // False when the platform could not tell where the window was (x and y are then meaningless).
    bool has_position = false;

    bool operator==(const WindowGeometry&) const = default;
};

// Accepted sizes are 1..max_window_extent and positions within ±max_window_extent (the range of
// X11 coordinates); anything else is taken for damage and ignored.
inline constexpr int max_window_extent = 32767;

// The largest window-state file that is read; a larger one counts as none. A few windows take a
// few hundred bytes.
inline constexpr std::uint64_t max_window_state_file_bytes = 1024 * 1024;

class WindowStateStore {
public:
    explicit WindowStateStore(std::vector<std::string> denied_labels = {});

    // Reads the file and remembers it as the place save() writes to. Lenient: a missing,
    // unreadable or malformed file gives an empty store, and so does anything at the path that is
    // no regular file (a FIFO or device is not waited on) or a file larger than
    // max_window_state_file_bytes; entries with invalid values, or for a denied label, are
    // skipped one by one.
    void load(const std::filesystem::path& path);

    // Keeps the geometry of a window; ignored for a denied label or an invalid size. A position
    // outside the accepted range is dropped and the size kept.
    void record(std::string_view label, const WindowGeometry& geometry);

    // What to restore when the window labelled `label` is built; none for a denied label.
    std::optional<WindowGeometry> geometry_for(std::string_view label) const;

    // Writes every recorded window atomically: a temporary file beside the target ("<name>.tmp")
    // is written, flushed to disk and renamed over it. The file is the user's alone (0600); a
    // missing folder is created (0700).
    Status save() const;

private:
    bool denied(std::string_view label) const;

    std::vector<std::string> denied_;
    mutable std::mutex save_mutex_; // taken before mutex_; keeps two saves from overlapping
    mutable std::mutex mutex_;
    std::filesystem::path path_;
    std::map<std::string, WindowGeometry, std::less<>> windows_;
};

// Restores the size and position of each window when it is built and saves them at exit, in
// "window-state.json" in the application's configuration folder. Denied labels are left alone.
class WindowStatePlugin : public Plugin {
public:
    explicit WindowStatePlugin(std::vector<std::string> denied_labels);

    std::string_view name() const override { return "window-state"; }
    Status init(const App& app) override;
    void window_created(const App& app, const Window& window) override;
    void exit(const App& app) override;

    // Records the current geometry of every window seen so far and writes the file.
    Status save_window_state(const App& app);

    // The program is about to restart into an update, which the person sees as the same session:
    // the windows on the deny-list keep their size and place across this one restart. They are
    // written to a file of their own, which the next start reads once, when it builds them, and
    // removes; across a quit they are still never kept.
    Status keep_denied_for_restart(const App& app);

    static constexpr std::string_view file_name = "window-state.json";
    static constexpr std::string_view restart_file_name = "window-state.restart.json";

private:
    std::vector<std::string> denied_;
    WindowStateStore store_;
    WindowStateStore carried_; // what the last start kept for this one (keep_denied_for_restart)
    std::mutex mutex_;
    std::set<std::string, std::less<>> labels_;
    bool loaded_ = false;
};

} // namespace fw
