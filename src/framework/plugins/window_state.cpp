#include "framework/plugins/window_state.hpp"

#include "base/files.hpp"
#include "framework/app.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace fw {

namespace {

bool valid_size(long long w, long long h) {
    return w >= 1 && w <= max_window_extent && h >= 1 && h <= max_window_extent;
}

bool valid_coordinate(long long v) {
    return v >= -max_window_extent && v <= max_window_extent;
}

// An integer member of `obj`, or none when it is missing or not an integer.
std::optional<long long> int_member(const nlohmann::json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer())
        return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto u = it->get<unsigned long long>();
        if (u > static_cast<unsigned long long>(max_window_extent))
            return static_cast<long long>(max_window_extent) + 1;
        return static_cast<long long>(u);
    }
    return it->get<long long>();
}

std::optional<WindowGeometry> geometry_from_json(const nlohmann::json& entry) {
    if (!entry.is_object())
        return std::nullopt;
    const auto w = int_member(entry, "width");
    const auto h = int_member(entry, "height");
    if (!w || !h || !valid_size(*w, *h))
        return std::nullopt;
    WindowGeometry g;
    g.width = static_cast<int>(*w);
    g.height = static_cast<int>(*h);
    const auto x = int_member(entry, "x");
    const auto y = int_member(entry, "y");
    if (x && y && valid_coordinate(*x) && valid_coordinate(*y)) {
        g.x = static_cast<int>(*x);
        g.y = static_cast<int>(*y);
        g.has_position = true;
    }
    return g;
}

// Readers see either the old file or the new one, never a part. A failed write leaves no
// temporary file behind.
Status write_atomically(const std::filesystem::path& path, const std::string& text) {
    auto tmp = path;
    tmp += ".tmp";
    Status written = write_file_atomically(path, tmp, text);
    if (!written)
        ::unlink(tmp.c_str());
    return written;
}

// The size of the window `label` and, where the desktop reports one, its place; none when
// there is no such window or it reports no size.
std::optional<WindowGeometry> geometry_of(const App& app, std::string_view label) {
    const auto window = app.get_window(label);
    if (!window)
        return std::nullopt;
    const auto size = window->inner_size();
    if (!size)
        return std::nullopt;
    WindowGeometry geometry{0, 0, size->width, size->height, false};
    if (const auto position = window->outer_position()) {
        geometry.x = position->x;
        geometry.y = position->y;
        geometry.has_position = true;
    }
    return geometry;
}

} // namespace

WindowStateStore::WindowStateStore(std::vector<std::string> denied_labels)
    : denied_(std::move(denied_labels)) {}

bool WindowStateStore::denied(std::string_view label) const {
    return std::find(denied_.begin(), denied_.end(), label) != denied_.end();
}

void WindowStateStore::load(const std::filesystem::path& path) {
    std::map<std::string, WindowGeometry, std::less<>> loaded;
    // As the settings file is read: whatever stands at the path costs the start no wait and no
    // more than the bound (a FIFO or device is refused unread, a larger file too); a link is
    // followed, to a file kept elsewhere by the user.
    if (const auto text =
            read_regular_file(path, max_window_state_file_bytes, AtPathLink::Follow)) {
        const auto doc = nlohmann::json::parse(*text, nullptr, false);
        if (doc.is_object()) {
            for (const auto& [label, entry] : doc.items()) {
                if (denied(label))
                    continue;
                if (auto g = geometry_from_json(entry))
                    loaded.emplace(label, *g);
            }
        }
    }
    std::lock_guard lock(mutex_);
    path_ = path;
    windows_ = std::move(loaded);
}

void WindowStateStore::record(std::string_view label, const WindowGeometry& geometry) {
    if (denied(label) || !valid_size(geometry.width, geometry.height))
        return;
    WindowGeometry g = geometry;
    if (!g.has_position || !valid_coordinate(g.x) || !valid_coordinate(g.y))
        g = WindowGeometry{0, 0, geometry.width, geometry.height, false};
    std::lock_guard lock(mutex_);
    windows_.insert_or_assign(std::string(label), g);
}

std::optional<WindowGeometry> WindowStateStore::geometry_for(std::string_view label) const {
    if (denied(label))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end())
        return std::nullopt;
    return it->second;
}

Status WindowStateStore::save() const {
    std::lock_guard save_lock(save_mutex_);
    std::filesystem::path path;
    nlohmann::json doc = nlohmann::json::object();
    {
        std::lock_guard lock(mutex_);
        path = path_;
        for (const auto& [label, g] : windows_) {
            nlohmann::json entry = {{"width", g.width}, {"height", g.height}};
            if (g.has_position) {
                entry["x"] = g.x;
                entry["y"] = g.y;
            }
            doc[label] = std::move(entry);
        }
    }
    if (path.empty())
        return err("window state has no file to save to");
    // Labels are the program's own; an invalid UTF-8 label is written replaced, not thrown on.
    return write_atomically(
        path, doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

WindowStatePlugin::WindowStatePlugin(std::vector<std::string> denied_labels)
    : denied_(denied_labels), store_(std::move(denied_labels)) {}

Status WindowStatePlugin::init(const App& app) {
    // Without a configuration folder there is nowhere to keep the state: windows simply keep
    // the sizes they are built with.
    auto dir = app.config_dir();
    if (!dir)
        return {};
    store_.load(*dir / file_name);
    // Read once: a later start (after a quit) restores none of it.
    const auto carried = *dir / restart_file_name;
    carried_.load(carried);
    std::error_code ignored;
    std::filesystem::remove(carried, ignored);
    loaded_ = true;
    return {};
}

void WindowStatePlugin::window_created(const App&, const Window& window) {
    if (std::find(denied_.begin(), denied_.end(), window.label()) != denied_.end()) {
        if (const auto kept = carried_.geometry_for(window.label())) {
            (void)window.set_inner_size({kept->width, kept->height});
            if (kept->has_position)
                (void)window.set_outer_position({kept->x, kept->y});
        }
        return;
    }
    {
        std::lock_guard lock(mutex_);
        labels_.insert(window.label());
    }
    const auto geometry = store_.geometry_for(window.label());
    if (!geometry)
        return;
    (void)window.set_inner_size({geometry->width, geometry->height});
    if (geometry->has_position)
        (void)window.set_outer_position({geometry->x, geometry->y});
}

void WindowStatePlugin::exit(const App& app) {
    (void)save_window_state(app);
}

Status WindowStatePlugin::save_window_state(const App& app) {
    if (!loaded_)
        return err("window state has no file to be saved to");
    std::set<std::string, std::less<>> labels;
    {
        std::lock_guard lock(mutex_);
        labels = labels_;
    }
    for (const auto& label : labels) {
        if (const auto geometry = geometry_of(app, label))
            store_.record(label, *geometry);
    }
    return store_.save();
}

Status WindowStatePlugin::keep_denied_for_restart(const App& app) {
    auto dir = app.config_dir();
    if (!loaded_ || !dir)
        return err("window state has no file to be saved to");
    WindowStateStore kept;
    kept.load(*dir / restart_file_name);
    for (const auto& label : denied_) {
        if (const auto geometry = geometry_of(app, label))
            kept.record(label, *geometry);
    }
    return kept.save();
}

} // namespace fw
