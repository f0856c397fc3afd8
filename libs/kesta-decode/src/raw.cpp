/*
 * Finds the JPEGs, picture size, orientation and metadata inside a RAW file, choosing the reader
 * by the container it recognises. The RAF and TIFF readers collect candidate ranges, and validate
 * reduces these to usable JPEGs sorted largest first, an order the size choice depends on. The
 * path-based entry at the end also accepts plain JPEG files and returns just the list.
 */
#include "kesta/decode/raw.hpp"

#include "kesta/decode/bmff.hpp"
#include "kesta/decode/file_kind.hpp"
#include "kesta/decode/jpeg_scan.hpp"
#include "scan_common.hpp"

#include <algorithm>

namespace kesta::decode {
namespace raw {
namespace {

constexpr std::uint64_t kRafOffsetAt = 84, kRafLengthAt = 88;

Result<ContainerScan, DecodeError> scan_raf(const Source& src) {
    auto offset = src.u32_be(kRafOffsetAt);
    auto length = src.u32_be(kRafLengthAt);
    if (!offset || !length)
        return fail(DecodeError::corrupt("RAF header truncated"));
    const std::uint64_t file_len = src.file_len();
    // The header's own JPEG goes first, so it is the one validate keeps if the metadata names the
    // same offset again.
    std::vector<Candidate> candidates{{*offset, *length}};
    ContainerScan out;
    if (*offset < file_len) {
        auto m = jpeg::walk_markers(src, *offset,
                                    std::min<std::uint64_t>(std::uint64_t{*offset} + *length, file_len));
        if (m.exif)
            if (auto meta = read_tiff_meta(src, m.exif->offset)) {
                // The candidates are copied out before the metadata is moved from on the next
                // line.
                candidates.insert(candidates.end(), meta->candidates.begin(), meta->candidates.end());
                out.meta = scan::fields_of(std::move(*meta));
            }
    }
    out.jpegs = validate(src, candidates);
    // Only an offset outside the file is an error here. An offset inside it with no usable JPEG
    // yields a result with an empty list.
    if (out.jpegs.empty() && *offset >= file_len)
        return fail(DecodeError::corrupt("RAF JPEG offset outside file"));
    out.size = scan::exif_or_jpeg(out);
    out.orientation = out.meta.orientation.value_or(1);
    return out;
}

// The picture's size: the crop a DNG asks for, else whichever of the EXIF size, the preview and
// the largest full-resolution image best stands for the picture.
std::optional<Size2> tiff_size(const TiffMeta& t, const std::vector<EmbeddedJpeg>& jpegs) {
    if (t.crop_size)
        return t.crop_size;
    const std::uint32_t first_long = jpegs.empty() ? 0 : scan::longer_side(jpegs.front());
    // An EXIF size smaller than the largest preview cannot describe the whole picture and is
    // passed over.
    if (t.pixel_x && t.pixel_y && (jpegs.empty() || std::max(*t.pixel_x, *t.pixel_y) >= first_long))
        return Size2{*t.pixel_x, *t.pixel_y};
    // A preview of at least nine tenths of the main image's longer side stands for the picture.
    // Against 6000, a preview of 5400 wins and one of 5399 leaves the main size in place.
    if (!jpegs.empty() && t.main_size &&
        std::uint64_t{first_long} * 10 >=
            std::uint64_t{std::max(t.main_size->first, t.main_size->second)} * 9)
        return Size2{jpegs.front().width, jpegs.front().height};
    if (t.main_size)
        return t.main_size;
    if (!jpegs.empty())
        return Size2{jpegs.front().width, jpegs.front().height};
    return t.ifd0_size;
}

Result<ContainerScan, DecodeError> scan_tiff(const Source& src) {
    auto meta = read_tiff_meta(src, 0);
    if (!meta) {
        // A TIFF byte-order mark means a known container that is damaged; without one the file is
        // merely of an unknown kind.
        if (src.file_len() >= 8 && (src.matches_at(0, "II") || src.matches_at(0, "MM")))
            return fail(DecodeError::corrupt("unreadable TIFF structure"));
        return fail(DecodeError::unsupported("unknown RAW container"));
    }
    ContainerScan out;
    out.jpegs = validate(src, meta->candidates);
    // Must come before fields_of, which takes the metadata over.
    out.size = tiff_size(*meta, out.jpegs);
    out.meta = scan::fields_of(std::move(*meta));
    out.orientation = out.meta.orientation.value_or(1);
    return out;
}

Result<ContainerScan, DecodeError> scan(const Source& src) {
    if (src.file_len() == 0)
        return fail(DecodeError::corrupt("empty file"));
    if (src.matches_at(0, "FUJIFILMCCD-RAW"))
        return scan_raf(src);
    if (bmff::is_cr3(src))
        return bmff::scan_cr3(src);
    // The fallback for every file without a RAF or CR3 signature.
    return scan_tiff(src);
}

} // namespace

std::vector<EmbeddedJpeg> validate(const Source& source, std::span<const Candidate> candidates) {
    const std::uint64_t file_len = source.file_len();
    std::vector<EmbeddedJpeg> kept;
    for (const auto& c : candidates) {
        if (c.offset >= file_len)
            continue;
        // The sum is held at the maximum instead of wrapping, then cut to the file. Offset 1000
        // with length 5000 in a file of 4000 bytes ends at 4000 and is kept with length 3000.
        std::uint64_t end = c.length > UINT64_MAX - c.offset ? UINT64_MAX : c.offset + c.length;
        end = std::min(end, file_len);
        // Compares with kept entries only, so a range that proved unusable does not block a later
        // one at the same offset.
        if (std::any_of(kept.begin(), kept.end(),
                        [&](const EmbeddedJpeg& j) { return j.offset == c.offset; }))
            continue;
        auto m = jpeg::walk_markers(source, c.offset, end);
        if (!m.sof || !jpeg::usable_frame(*m.sof))
            continue;
        kept.push_back({c.offset, end - c.offset, m.sof->width, m.sof->height});
    }
    // Largest area first, then the longer data; full ties keep the order of the candidates.
    std::stable_sort(kept.begin(), kept.end(), [](const EmbeddedJpeg& a, const EmbeddedJpeg& b) {
        const std::uint64_t pa = std::uint64_t{a.width} * a.height, pb = std::uint64_t{b.width} * b.height;
        if (pa != pb)
            return pa > pb;
        return a.length > b.length;
    });
    return kept;
}

Result<ContainerScan, DecodeError> scan_container(const Source& source) {
    return scan::settle(source, scan(source));
}

} // namespace raw

Result<std::vector<EmbeddedJpeg>, DecodeError> embedded_jpegs(const std::string& path) {
    const FileKind kind = file_kind(path);
    if (kind != FileKind::Raw && kind != FileKind::Jpeg)
        return fail(DecodeError::unsupported(fmt::format("{} has no embedded JPEG", kind_name(kind))));
    auto source = Source::open(path);
    if (!source)
        return fail(std::move(source.error()));
    auto scan = kind == FileKind::Raw ? raw::scan_container(*source) : jpeg::scan_container(*source);
    if (!scan)
        return fail(std::move(scan.error()));
    return std::move(scan->jpegs);
}

} // namespace kesta::decode
