#pragma once
// One decode of a whole picture at its own size, handed over in bands of rows as it comes, for
// what keeps it elsewhere (the tiles of its 100 % view): each kind with the decoder it has, the
// rows as they are decoded where that decoder gives them so (PNG, TIFF, WebP, JPEG, PSD), else the
// picture it holds once decoded, a band at a time, so the picture is never held twice.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/generic.hpp"
#include "kesta/decode/rows.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace kesta::decode {

// The stored picture, told before its first band; its rows are still to be turned upright by
// `orientation` (EXIF 1 to 8).
struct RowsLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int orientation = 1;
};

using RowsBegin = std::function<Result<void, DecodeError>(const RowsLayout&)>;

// Whether picture_rows reads files of this name: the raster formats, JPEG, HEIF, PSD and camera
// raw files.
bool reads_rows(const std::string& path);

// Decodes the picture at `path`: the codec front end's formats through their rows, opaque over
// white as the whole decode makes them; JPEG through libjpeg; PSD composites through their rows;
// HEIF through libheif and camera raws through libraw's development (a DNG at half size, one pixel
// of each 2x2 block, as the DNG fast path develops it), both turned to sRGB and upright. Within
// `bounds` for the codec front end. Io for a file that cannot be read, Unsupported for a kind it
// does not read, the decoder's own failure otherwise, or the first failure `begin` or `sink` gave.
Result<void, DecodeError> picture_rows(const std::string& path, const DecodeBounds& bounds,
                                       const RowsBegin& begin, const rows::Sink& sink);

} // namespace kesta::decode
