// A raw picture: RGBA, 8 bits a channel, alpha not premultiplied, rows from the top.
#pragma once

#include <cstdint>
#include <vector>

namespace fw {

struct RgbaImage {
    std::vector<std::uint8_t> rgba; // width * height * 4 bytes
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool valid() const {
        return width > 0 && height > 0 &&
               rgba.size() == static_cast<std::size_t>(width) * height * 4;
    }
    bool operator==(const RgbaImage&) const = default;
};

} // namespace fw
