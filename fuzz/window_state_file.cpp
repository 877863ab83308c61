// Window-state files: fw::WindowStateStore::load of a file holding any bytes, with two labels on
// the deny-list.
//
// - A denied label is never restored.
// - A restored geometry obeys the store's value rules (sizes 1..max_window_extent, a position
//   within ±max_window_extent) and holds the values of the file's entry as they stand.
// - An entry of a label that is not denied, whose width and height are integers in range, is
//   restored (invalid entries are skipped one by one, not the file).
// - save() then load() into a fresh store restores the same geometries, and the saved file
//   holds exactly the labels that were restored.
#include "check.hpp"
#include "framework/plugins/window_state.hpp"
#include "temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

const std::vector<std::string> denied_labels = {"splash", "about"};

// The integer `key` of `entry` when it lies in lo..hi.
std::optional<long long> int_in(const json& entry, const char* key, long long lo, long long hi) {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_number_integer())
        return std::nullopt;
    long long v = 0;
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(hi))
            return std::nullopt;
        v = static_cast<long long>(u);
    } else {
        v = it->get<std::int64_t>();
    }
    if (v < lo || v > hi)
        return std::nullopt;
    return v;
}

bool is_denied(const std::string& label) {
    for (const auto& d : denied_labels)
        if (d == label)
            return true;
    return false;
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = ct_fuzz_temp_dir("window-state") / "window-state.json";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        CT_FUZZ_CHECK(out.good());
    }
    fw::WindowStateStore store(denied_labels);
    store.load(path);

    const auto doc = json::parse(data, data + size, nullptr, false);
    std::vector<std::string> labels = denied_labels;
    if (doc.is_object())
        for (const auto& [label, entry] : doc.items())
            labels.push_back(label);

    constexpr long long extent_limit = fw::max_window_extent;
    std::set<std::string> restored;
    for (const auto& label : labels) {
        const auto g = store.geometry_for(label);
        if (is_denied(label)) {
            CT_FUZZ_CHECK(!g);
            continue;
        }
        const json& entry = doc.at(label);
        const bool valid = entry.is_object() && int_in(entry, "width", 1, extent_limit) &&
                           int_in(entry, "height", 1, extent_limit);
        CT_FUZZ_CHECK(g.has_value() == valid);
        if (!g)
            continue;
        restored.insert(label);
        CT_FUZZ_CHECK(g->width == *int_in(entry, "width", 1, extent_limit));
        CT_FUZZ_CHECK(g->height == *int_in(entry, "height", 1, extent_limit));
        if (g->has_position) {
            CT_FUZZ_CHECK(g->x == int_in(entry, "x", -extent_limit, extent_limit));
            CT_FUZZ_CHECK(g->y == int_in(entry, "y", -extent_limit, extent_limit));
        }
    }

    CT_FUZZ_CHECK(store.save().ok());
    const auto saved = json::parse(read_all(path), nullptr, false);
    CT_FUZZ_CHECK(saved.is_object());
    std::set<std::string> saved_labels;
    for (const auto& [label, entry] : saved.items())
        saved_labels.insert(label);
    CT_FUZZ_CHECK(saved_labels == restored);

    fw::WindowStateStore reloaded(denied_labels);
    reloaded.load(path);
    for (const auto& label : labels)
        CT_FUZZ_CHECK(reloaded.geometry_for(label) == store.geometry_for(label));
    return 0;
}
