#pragma once
// A JPEG with an EXIF block: the TIFF bytes as an APP1 segment right after the start marker.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kesta::app::bench {

inline std::vector<std::uint8_t> with_exif(const std::vector<std::uint8_t>& jpeg,
                                           const std::vector<std::uint8_t>& tiff) {
    std::vector<std::uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    const std::size_t len = app1.size() - 2;
    app1[2] = static_cast<std::uint8_t>(len >> 8);
    app1[3] = static_cast<std::uint8_t>(len & 0xFF);
    std::vector<std::uint8_t> out = jpeg;
    out.insert(out.begin() + 2, app1.begin(), app1.end());
    return out;
}

} // namespace kesta::app::bench
