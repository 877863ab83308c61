// What the build embeds in the program: the front-end asset table and the default window icon.
#pragma once

#include "framework/assets.hpp"

#include <cstdint>
#include <span>

namespace config {

// The four panel files, compressed, with the script hash list and the per-page hashes.
const fw::AssetTable& embedded_assets();

inline constexpr std::uint32_t window_icon_size = 32;
// 32 x 32 pixels, RGBA, 8 bits a channel, not premultiplied, rows from the top.
std::span<const std::uint8_t> default_window_icon_rgba();

} // namespace config
