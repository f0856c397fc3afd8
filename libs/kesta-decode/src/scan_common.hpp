#pragma once
// What the container scanners share: the latched-read rule and the picture-size rules.
#include "kesta/base/result.hpp"
#include "kesta/decode/container.hpp"
#include "kesta/decode/source.hpp"

#include <algorithm>
#include <cstdint>

namespace kesta::decode::scan {

// A read that failed during a scan makes its findings unreliable: the latched error is the answer.
inline Result<ContainerScan, DecodeError> settle(const Source& source, Result<ContainerScan, DecodeError> r) {
    if (source.failed()) {
        if (!r && r.error().is_io())
            return r;                                    // an inner scanner already handed the latch out
        return fail(source.read_embedded(0, 0).error()); // takes the latch, or says it was taken
    }
    return r;
}

// The metadata fields only: a scan reports its own previews and sizes.
inline TiffMeta fields_of(TiffMeta meta) {
    meta.candidates.clear();
    meta.ifd0_size.reset();
    meta.main_size.reset();
    meta.crop_size.reset();
    return meta;
}

inline std::uint32_t longer_side(const EmbeddedJpeg& j) {
    return std::max(j.width, j.height);
}

// The EXIF pixel size when the largest JPEG is not longer than it, else that JPEG's size.
inline std::optional<Size2> exif_or_jpeg(const ContainerScan& s) {
    const auto& m = s.meta;
    if (m.pixel_x && m.pixel_y &&
        (s.jpegs.empty() || std::max(*m.pixel_x, *m.pixel_y) >= longer_side(s.jpegs.front())))
        return Size2{*m.pixel_x, *m.pixel_y};
    if (!s.jpegs.empty())
        return Size2{s.jpegs.front().width, s.jpegs.front().height};
    return std::nullopt;
}

} // namespace kesta::decode::scan
