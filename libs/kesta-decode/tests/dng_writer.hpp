#pragma once
// Writes small DNG files for tests: a 2x2 CFA mosaic stored uncompressed (16-bit, either byte order)
// or as lossless JPEG tiles or strips, with the development tags the fast path reads. Every
// optional tag is left out unless its option is set; `edit` can change any entry before writing.
#include "ljpeg_encoder.hpp"
#include "tiff_builder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kesta::decode::testing {

struct DngOptions {
    std::uint32_t width = 64;             // CFA image width in samples (ImageWidth)
    std::uint32_t height = 48;            // CFA image height in samples (ImageLength)
    std::vector<std::uint16_t> mosaic;    // width x height samples, row-major; empty: a generated ramp
    bool little_endian = true;            // "II" or "MM" (uncompressed samples follow it too)
    std::uint16_t compression = 1;        // 1 uncompressed 16-bit, 7 lossless JPEG
    std::uint16_t bits = 16;              // BitsPerSample (and the lossless JPEG precision)
    std::uint32_t tile_width = 0;         // with tile_height: TileWidth/TileLength layout; 0: strips
    std::uint32_t tile_height = 0;        // tile rows (tiles at the edges are padded with zeros)
    std::uint32_t rows_per_strip = 0;     // strips: RowsPerStrip (0: one strip of the whole image)
    int ljpeg_components = 2;             // lossless JPEG: Nf per tile, the tile split in Nf-column groups
    int ljpeg_predictor = 1;              // lossless JPEG predictor 1..7
    std::uint32_t ljpeg_restart_rows = 0; // lossless JPEG: a restart marker every n rows (0: none)
    std::array<std::uint8_t, 4> cfa = {0, 1, 1, 2}; // CFAPattern, row-major (0 red, 1 green, 2 blue)
    bool cfa_repeat_dim = true;                     // write CFARepeatPatternDim 2 x 2
    std::vector<double> black;                      // BlackLevel values (empty: no tag)
    std::optional<std::array<std::uint16_t, 2>> black_repeat; // BlackLevelRepeatDim rows, columns
    std::optional<std::uint32_t> white;                       // WhiteLevel
    std::optional<std::array<double, 3>> neutral;             // AsShotNeutral (IFD0)
    std::optional<std::array<double, 9>> color_matrix1;       // ColorMatrix1, XYZ to camera (IFD0)
    std::optional<std::array<double, 9>> color_matrix2;       // ColorMatrix2 (IFD0)
    std::optional<std::uint16_t> illuminant1;                 // CalibrationIlluminant1 (IFD0)
    std::optional<double> baseline_exposure;                  // BaselineExposure in stops (IFD0)
    std::optional<std::array<std::uint32_t, 4>> active_area;  // ActiveArea top, left, bottom, right
    std::optional<std::array<double, 2>> crop_origin;         // DefaultCropOrigin x, y
    std::optional<std::array<double, 2>> crop_size;           // DefaultCropSize width, height
    std::optional<std::uint16_t> orientation;                 // Orientation (IFD0)
    std::optional<std::array<double, 7>> vignette; // FixVignetteRadial k0..k4, cx, cy in OpcodeList3
    int cfa_subifd = -1; // -1: CFA image is IFD0; n: IFD0 and SubIFDs 0..n-1 are previews, SubIFD n the CFA
    std::vector<std::uint8_t> preview_jpeg; // previews: this JPEG (Compression 7); empty: 16x16 RGB
    std::array<std::uint32_t, 2> preview_size = {16, 16}; // the JPEG preview's width, height
    // Last word on the entries (CFA IFD, IFD0) before they are written; offsets of the pixel data are set.
    std::function<void(const TiffWriter&, std::vector<TiffEntry>& cfa, std::vector<TiffEntry>& ifd0)> edit;
};

// Entry list helpers for DngOptions::edit.
inline void drop_tag(std::vector<TiffEntry>& entries, std::uint16_t tag) {
    std::erase_if(entries, [&](const TiffEntry& e) { return e.tag == tag; });
}
inline void set_tag(std::vector<TiffEntry>& entries, TiffEntry entry) {
    drop_tag(entries, entry.tag);
    entries.push_back(std::move(entry));
}

namespace dng_detail {

inline void enc(std::vector<std::uint8_t>& out, std::uint64_t v, int n, bool le) {
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (le ? 8 * i : 8 * (n - 1 - i))));
}

inline TiffEntry make(std::uint16_t tag, std::uint16_t type, const std::vector<std::uint64_t>& values,
                      bool le) {
    const int size = type == 3 || type == 8 ? 2 : type == 1 || type == 7 ? 1 : 4;
    TiffEntry e{tag, type, static_cast<std::uint32_t>(values.size()), {}, {}};
    for (auto v : values)
        enc(e.data, v, size, le);
    return e;
}

// (S)RATIONAL with a denominator of 10000.
inline TiffEntry rationals(std::uint16_t tag, const std::vector<double>& values, bool is_signed, bool le) {
    TiffEntry e{tag,
                static_cast<std::uint16_t>(is_signed ? 10 : 5),
                static_cast<std::uint32_t>(values.size()),
                {},
                {}};
    for (double v : values) {
        const auto n = static_cast<std::int64_t>(std::llround(v * 10000));
        enc(e.data, static_cast<std::uint32_t>(n), 4, le);
        enc(e.data, 10000, 4, le);
    }
    return e;
}

inline std::vector<std::uint8_t> opcode_list(const std::array<double, 7>& v) {
    std::vector<std::uint8_t> out;
    enc(out, 1, 4, false);          // one opcode
    enc(out, 3, 4, false);          // FixVignetteRadial
    enc(out, 0x01030000, 4, false); // version
    enc(out, 0, 4, false);          // flags
    enc(out, 56, 4, false);         // parameter bytes
    for (double d : v)
        enc(out, std::bit_cast<std::uint64_t>(d), 8, false);
    return out;
}

} // namespace dng_detail

// A ramp that differs per 2x2 position, so misplaced samples and swapped colours show.
inline std::vector<std::uint16_t> ramp_mosaic(std::uint32_t w, std::uint32_t h, std::uint32_t max = 65535) {
    std::vector<std::uint16_t> m(std::size_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t pos = (y & 1) * 2 + (x & 1);
            const std::uint64_t v = (std::uint64_t{x} * 37 + y * 91 + pos * 9000 + (x * y) % 613) % (max + 1);
            m[std::size_t{y} * w + x] = static_cast<std::uint16_t>(v);
        }
    return m;
}

inline std::vector<std::uint8_t> make_dng(const DngOptions& o) {
    using namespace dng_detail;
    const bool le = o.little_endian;
    const std::vector<std::uint16_t> mosaic = o.mosaic.empty() ? ramp_mosaic(o.width, o.height) : o.mosaic;
    TiffWriter w(le);

    const bool tiled = o.tile_width && o.tile_height;
    const std::uint32_t tw = tiled ? o.tile_width : o.width;
    const std::uint32_t th =
        tiled ? o.tile_height : (o.rows_per_strip ? std::min(o.rows_per_strip, o.height) : o.height);
    const std::uint32_t across = (o.width + tw - 1) / tw, down = (o.height + th - 1) / th;

    // Pixel data first, so the IFDs can point at it.
    std::vector<std::uint64_t> offsets, sizes;
    std::vector<std::uint16_t> last_tile;
    std::vector<std::uint8_t> last_bytes;
    for (std::uint32_t ty = 0; ty < down; ++ty) {
        for (std::uint32_t tx = 0; tx < across; ++tx) {
            // Tiles are whole; the last strip holds only the rows left.
            const std::uint32_t rows = tiled ? th : std::min(th, o.height - ty * th);
            std::vector<std::uint16_t> tile(std::size_t{tw} * rows, 0);
            for (std::uint32_t r = 0; r < rows; ++r)
                for (std::uint32_t c = 0; c < tw; ++c) {
                    const std::uint32_t y = ty * th + r, x = tx * tw + c;
                    if (y < o.height && x < o.width)
                        tile[std::size_t{r} * tw + c] = mosaic[std::size_t{y} * o.width + x];
                }
            std::vector<std::uint8_t> bytes;
            if (o.compression == 7 && tile == last_tile) {
                bytes = last_bytes; // flat pictures repeat their tiles: encode once
            } else if (o.compression == 7) {
                LjpegOptions lo;
                lo.components = o.ljpeg_components;
                lo.width = static_cast<std::uint16_t>(tw / static_cast<std::uint32_t>(o.ljpeg_components));
                lo.height = static_cast<std::uint16_t>(rows);
                lo.precision = o.bits;
                lo.predictor = o.ljpeg_predictor;
                lo.restart_interval = o.ljpeg_restart_rows * lo.width;
                bytes = encode_ljpeg(tile, lo);
                last_tile = tile;
                last_bytes = bytes;
            } else {
                for (auto s : tile)
                    enc(bytes, s, 2, le);
            }
            offsets.push_back(w.append(bytes));
            sizes.push_back(bytes.size());
        }
    }
    const bool jpeg_preview = !o.preview_jpeg.empty();
    const std::vector<std::uint8_t> preview_bytes =
        jpeg_preview ? o.preview_jpeg : std::vector<std::uint8_t>(16 * 16 * 3, 0x80);
    const std::uint32_t pw = jpeg_preview ? o.preview_size[0] : 16,
                        ph = jpeg_preview ? o.preview_size[1] : 16;
    std::uint32_t preview_at = w.append(preview_bytes);

    auto preview = [&](std::uint32_t kind) {
        std::vector<TiffEntry> p = {make(254, 4, {kind}, le),
                                    make(256, 4, {pw}, le),
                                    make(257, 4, {ph}, le),
                                    make(258, 3, {8, 8, 8}, le),
                                    make(259, 3, {jpeg_preview ? 7u : 1u}, le),
                                    make(262, 3, {jpeg_preview ? 6u : 2u}, le),
                                    make(273, 4, {preview_at}, le),
                                    make(277, 3, {3}, le),
                                    make(278, 4, {ph}, le),
                                    make(279, 4, {preview_bytes.size()}, le)};
        return p;
    };

    std::vector<TiffEntry> cfa = {
        make(254, 4, {0}, le),
        make(256, 4, {o.width}, le),
        make(257, 4, {o.height}, le),
        make(258, 3, {o.bits}, le),
        make(259, 3, {o.compression}, le),
        make(262, 3, {32803}, le),
        make(277, 3, {1}, le),
        make(33422, 1, {o.cfa[0], o.cfa[1], o.cfa[2], o.cfa[3]}, le),
    };
    if (o.cfa_repeat_dim)
        cfa.push_back(make(33421, 3, {2, 2}, le));
    if (tiled) {
        cfa.push_back(make(322, 4, {tw}, le));
        cfa.push_back(make(323, 4, {th}, le));
        cfa.push_back(make(324, 4, offsets, le));
        cfa.push_back(make(325, 4, sizes, le));
    } else {
        cfa.push_back(make(273, 4, offsets, le));
        cfa.push_back(make(278, 4, {th}, le));
        cfa.push_back(make(279, 4, sizes, le));
    }
    if (!o.black.empty())
        cfa.push_back(rationals(50714, o.black, false, le));
    if (o.black_repeat)
        cfa.push_back(make(50713, 3, {(*o.black_repeat)[0], (*o.black_repeat)[1]}, le));
    if (o.white)
        cfa.push_back(make(50717, 4, {*o.white}, le));
    if (o.crop_origin)
        cfa.push_back(rationals(50719, {(*o.crop_origin)[0], (*o.crop_origin)[1]}, false, le));
    if (o.crop_size)
        cfa.push_back(rationals(50720, {(*o.crop_size)[0], (*o.crop_size)[1]}, false, le));
    if (o.active_area) {
        const auto& a = *o.active_area;
        cfa.push_back(make(50829, 4, {a[0], a[1], a[2], a[3]}, le));
    }
    if (o.vignette) {
        auto list = opcode_list(*o.vignette);
        cfa.push_back(TiffEntry{51022, 7, static_cast<std::uint32_t>(list.size()), list, {}});
    }

    std::vector<TiffEntry> ifd0 = o.cfa_subifd < 0 ? cfa : preview(1);
    ifd0.push_back(make(50706, 1, {1, 4, 0, 0}, le)); // DNGVersion
    ifd0.push_back(w.text(50708, "Kesta Test Camera"));
    if (o.neutral)
        ifd0.push_back(rationals(50728, {(*o.neutral)[0], (*o.neutral)[1], (*o.neutral)[2]}, false, le));
    if (o.color_matrix1)
        ifd0.push_back(rationals(50721, std::vector<double>(o.color_matrix1->begin(), o.color_matrix1->end()),
                                 true, le));
    if (o.color_matrix2)
        ifd0.push_back(rationals(50722, std::vector<double>(o.color_matrix2->begin(), o.color_matrix2->end()),
                                 true, le));
    if (o.illuminant1)
        ifd0.push_back(make(50778, 3, {*o.illuminant1}, le));
    if (o.baseline_exposure)
        ifd0.push_back(rationals(50730, {*o.baseline_exposure}, true, le));
    if (o.orientation)
        ifd0.push_back(make(274, 3, {*o.orientation}, le));

    if (o.edit)
        o.edit(w, o.cfa_subifd < 0 ? ifd0 : cfa, ifd0);
    auto by_tag = [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; };
    if (o.cfa_subifd >= 0) {
        std::vector<std::uint64_t> subs;
        for (int i = 0; i < o.cfa_subifd; ++i) {
            auto p = preview(1);
            std::sort(p.begin(), p.end(), by_tag);
            subs.push_back(w.add_ifd(p));
        }
        std::sort(cfa.begin(), cfa.end(), by_tag);
        subs.push_back(w.add_ifd(cfa));
        ifd0.push_back(make(330, 4, subs, le));
    }
    std::sort(ifd0.begin(), ifd0.end(), by_tag);
    w.add_ifd(ifd0, true);
    return w.bytes();
}

} // namespace kesta::decode::testing
