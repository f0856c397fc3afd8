#pragma once
// Fixtures of the system decoder tests: JPEGs with Exif blocks (orientation, an embedded
// thumbnail) and ICC chunks, HEIF and AVIF files from heif-enc, and a reader of the boxes that
// heif-enc writes (the hvcC box and an item's coded bytes).
#include "raster_support.hpp"

#include "kesta/decode/bmff.hpp"
#include "kesta/decode/png_encode.hpp"
#include "kesta/decode/source.hpp"

#include <lcms2.h>

#include <map>

namespace kesta::decode::testing {

inline void put_be16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

// A JPEG header segment: marker, length, payload.
inline Bytes segment(std::uint8_t marker, const Bytes& payload) {
    Bytes s = {0xFF, marker};
    put_be16(s, static_cast<std::uint16_t>(payload.size() + 2));
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

// The JPEG with `segments` right after its start-of-image marker.
inline Bytes with_segments(const Bytes& jpeg, const std::vector<Bytes>& segments) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (const Bytes& s : segments)
        out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// An APP1 Exif segment: IFD0 with the orientation, and IFD1 pointing at a JPEG thumbnail.
inline Bytes exif_segment(std::uint16_t orientation, const Bytes& thumbnail = {}) {
    Bytes t = {'M', 'M', 0, 42, 0, 0, 0, 8};
    // IFD0 at 8: one entry, next IFD at 26 when there is a thumbnail.
    put_be16(t, 1);
    t.insert(t.end(), {0x01, 0x12, 0, 3, 0, 0, 0, 1});
    put_be16(t, orientation);
    put_be16(t, 0);
    put_be32(t, thumbnail.empty() ? 0 : 26);
    if (!thumbnail.empty()) {
        // IFD1 at 26: JPEGInterchangeFormat and its length; the thumbnail after it at 56.
        put_be16(t, 2);
        t.insert(t.end(), {0x02, 0x01, 0, 4, 0, 0, 0, 1});
        put_be32(t, 56);
        t.insert(t.end(), {0x02, 0x02, 0, 4, 0, 0, 0, 1});
        put_be32(t, static_cast<std::uint32_t>(thumbnail.size()));
        put_be32(t, 0);
        t.insert(t.end(), thumbnail.begin(), thumbnail.end());
    }
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), t.begin(), t.end());
    return segment(0xE1, payload);
}

// APP2 ICC_PROFILE chunks of `icc` cut into `count` pieces, listed in sequence order.
inline std::vector<Bytes> icc_segments(const Bytes& icc, int count) {
    std::vector<Bytes> out;
    const std::size_t piece = (icc.size() + count - 1) / count;
    for (int i = 0; i < count; ++i) {
        Bytes p = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
        p.push_back(static_cast<std::uint8_t>(i + 1));
        p.push_back(static_cast<std::uint8_t>(count));
        const std::size_t from = std::min(icc.size(), i * piece), to = std::min(icc.size(), from + piece);
        p.insert(p.end(), icc.begin() + static_cast<std::ptrdiff_t>(from),
                 icc.begin() + static_cast<std::ptrdiff_t>(to));
        out.push_back(segment(0xE2, p));
    }
    return out;
}

// The profile's bytes; the profile is closed.
inline Bytes saved_profile(cmsHPROFILE prof) {
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(prof, nullptr, &n);
    Bytes out(n);
    cmsSaveProfileToMem(prof, out.data(), &n);
    cmsCloseProfile(prof);
    return out;
}

// A wide-gamut RGB profile made with lcms2, so a conversion to sRGB visibly changes colours.
inline Bytes wide_gamut_profile() {
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {g, g, g};
    cmsHPROFILE prof = cmsCreateRGBProfile(&d65, &p3, curves);
    cmsFreeToneCurve(g);
    return saved_profile(prof);
}

// A smooth opaque picture (smaller JPEGs and HEVC streams than the noisy one).
inline RgbaImage smooth_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
    return opaque(test_image(w, h, seed, 0));
}

inline void write_png(const std::filesystem::path& p, const RgbaImage& img) {
    auto png = png::encode_rgba(img);
    ASSERT_TRUE(png.has_value());
    write_bytes(p, *png);
}

// heif-enc over a PNG of `img`; extra arguments (e.g. "-t", "320", "-A") before the input.
inline Bytes heif_enc(const kesta::TempDir& dir, const RgbaImage& img, std::vector<std::string> extra = {},
                      const std::string& name = "in") {
    const auto png = dir / (name + ".png");
    const auto out =
        dir / (name + (std::find(extra.begin(), extra.end(), "-A") != extra.end() ? ".avif" : ".heic"));
    write_png(png, img);
    std::vector<std::string> args = {"heif-enc", "-q", "80"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-o", out.string(), png.string()});
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return read_bytes(out);
}

// The boxes heif-enc writes for one coded picture: its hvcC box and the item's bytes.
struct HeifParts {
    Bytes hvcc;
    Bytes data;
};

inline std::uint64_t be(const Bytes& b, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | b.at(at + i);
    return v;
}

inline std::optional<HeifParts> heif_parts(const Bytes& file) {
    const Source src = Source::from_bytes(file);
    HeifParts out;
    std::optional<bmff::Box> meta;
    for (bmff::Boxes top(src, 0, file.size()); auto box = top.next();)
        if (box->is("meta"))
            meta = box;
    if (!meta)
        return std::nullopt;
    std::uint32_t primary = 1;
    std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> extents;
    for (bmff::Boxes inner(src, meta->payload + 4, meta->end); auto box = inner.next();) {
        if (box->is("pitm")) {
            primary = static_cast<std::uint32_t>(be(file, box->payload + 4, 2));
        } else if (box->is("iprp")) {
            for (bmff::Boxes props(src, box->payload, box->end); auto p = props.next();)
                if (p->is("ipco"))
                    for (bmff::Boxes items(src, p->payload, p->end); auto i = items.next();)
                        if (i->is("hvcC") && out.hvcc.empty())
                            out.hvcc.assign(file.begin() + static_cast<std::ptrdiff_t>(i->start),
                                            file.begin() + static_cast<std::ptrdiff_t>(i->end));
        } else if (box->is("iloc")) {
            std::size_t at = box->payload;
            const int version = file[at];
            at += 4;
            const int off_size = file[at] >> 4, len_size = file[at] & 15, base_size = file[at + 1] >> 4;
            const int index_size = version >= 1 ? (file[at + 1] & 15) : 0;
            at += 2;
            const int id_bytes = version < 2 ? 2 : 4;
            const auto count = be(file, at, id_bytes);
            at += id_bytes;
            for (std::uint64_t i = 0; i < count; ++i) {
                const auto id = static_cast<std::uint32_t>(be(file, at, id_bytes));
                at += id_bytes;
                if (version >= 1)
                    at += 2; // construction method
                at += 2;     // data reference index
                const auto base = be(file, at, base_size);
                at += base_size;
                const auto extents_n = be(file, at, 2);
                at += 2;
                for (std::uint64_t e = 0; e < extents_n; ++e) {
                    at += index_size;
                    const auto off = be(file, at, off_size);
                    at += off_size;
                    const auto len = be(file, at, len_size);
                    at += len_size;
                    if (e == 0)
                        extents[id] = {base + off, len};
                }
            }
        }
    }
    const auto it = extents.find(primary);
    if (out.hvcc.empty() || it == extents.end() || it->second.first + it->second.second > file.size())
        return std::nullopt;
    out.data.assign(file.begin() + static_cast<std::ptrdiff_t>(it->second.first),
                    file.begin() + static_cast<std::ptrdiff_t>(it->second.first + it->second.second));
    return out;
}

// Mean absolute difference of the first three channels of two same-sized pictures.
inline double mean_diff(const RgbaImage& a, const RgbaImage& b) {
    if (a.width != b.width || a.height != b.height)
        return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.byte_size(); i += 4)
        for (int c = 0; c < 3; ++c)
            sum += std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c]));
    return sum / (double(a.width) * a.height * 3);
}

} // namespace kesta::decode::testing
