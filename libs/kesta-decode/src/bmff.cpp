/*
 * Walks the box tree of a CR3 file and reports where its pictures lie: JPEG ranges, HEVC previews
 * and one tiled HEVC grid, plus metadata taken from embedded TIFF blocks. Boxes::next reads the
 * box headers, and the other functions are built on it, bounding each walk by the enclosing box.
 * Scanner makes one pass over the top level, gathering into out and candidates, and sorts,
 * validates and sizes the result after that pass. Pictures are reported as byte ranges in the
 * source, not as copied data. A missing or malformed inner box gives an empty optional, so one
 * absent picture does not stop the search for the others.
 */
#include "kesta/decode/bmff.hpp"

#include "kesta/decode/raw.hpp"
#include "kesta/decode/tiff.hpp"
#include "kesta/decode/tiff_meta.hpp"
#include "scan_common.hpp"

#include <algorithm>
#include <cstring>

namespace kesta::decode::bmff {
namespace {

using Uuid = std::array<std::uint8_t, 16>;

// Compared with the 16 bytes that follow a uuid box's header. This one is looked for among the
// children of moov, kPreviewBox among the top-level boxes.
constexpr Uuid kMetadataBox = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                               0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
constexpr Uuid kPreviewBox = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                              0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};

// Both are search limits in bytes: grid looks no further than this into a CRAW entry, and
// jpeg_in_box no further than kJpegSearch into a box's payload.
constexpr std::uint64_t kCrawWindow = 4096;
constexpr std::uint64_t kJpegSearch = 64;

// The first byte ends up highest: 00 00 00 00 00 00 01 02 gives 258. Empty when fewer than eight
// bytes can be read.
std::optional<std::uint64_t> u64_be(const Source& src, std::uint64_t at) {
    auto b = src.bytes_at<8>(at);
    if (!b)
        return std::nullopt;
    std::uint64_t v = 0;
    for (auto x : *b)
        v = v << 8 | x;
    return v;
}

// Children of a box, never past the file's end.
Boxes children(const Source& src, std::uint64_t from, std::uint64_t end) {
    return Boxes(src, from, std::min(end, src.file_len()));
}

// Looks at direct children only, without descending, and the first of several boxes of the same
// kind wins.
std::optional<Box> first_child(const Source& src, std::uint64_t from, std::uint64_t end,
                               std::string_view kind) {
    Boxes it = children(src, from, end);
    while (auto b = it.next())
        if (b->is(kind))
            return b;
    return std::nullopt;
}

// mdia / minf / stbl of a track.
std::optional<Box> sample_table(const Source& src, std::uint64_t trak_payload, std::uint64_t trak_end) {
    auto mdia = first_child(src, trak_payload, trak_end, "mdia");
    if (!mdia)
        return std::nullopt;
    auto minf = first_child(src, mdia->payload, mdia->end, "minf");
    if (!minf)
        return std::nullopt;
    return first_child(src, minf->payload, minf->end, "stbl");
}

// The range includes the box's own header, so size and type travel with the payload.
ByteRange whole(const Box& b) {
    return {b.start, b.end - b.start};
}

// Good for one run: the result is moved out at the end.
struct Scanner {
    const Source& src;
    ContainerScan out;
    std::vector<Candidate> candidates;

    void add_candidate(const ByteRange& r) {
        // Just the start is compared with the file's end here; the ranges go through raw::validate
        // once the walk is over.
        if (r.length < 4 || r.offset >= src.file_len())
            return;
        // The first range at an offset wins, so a later one with the same start but another length
        // is dropped.
        if (std::any_of(candidates.begin(), candidates.end(),
                        [&](const Candidate& c) { return c.offset == r.offset; }))
            return;
        candidates.push_back({r.offset, r.length});
    }

    // A THMB or PRVW box: an HEVC picture, else a JPEG.
    void preview_box(const Box& b, std::uint64_t length_field) {
        if (auto h = hevc_preview(src, b.start, b.end)) {
            out.hevc.push_back(*h);
            return;
        }
        // length_field is the distance from the box's start to the stored JPEG length: 16 for
        // THMB, 20 for PRVW.
        if (auto j = jpeg_in_box(src, b, length_field))
            add_candidate(*j);
    }

    // The payload is read as a TIFF structure of its own, beginning at the payload's first byte.
    // If it does not parse, out.meta stays as it was.
    void cmt(const Box& b, bool exif) {
        auto header = tiff::Header::parse(src, b.payload);
        if (!header)
            return;
        auto ifd = tiff::Ifd::read(*header, header->first_ifd);
        if (!ifd)
            return;
        if (exif)
            take_exif_ifd(out.meta, *ifd);
        else
            take_ifd0(out.meta, *ifd);
    }

    void metadata_box(const Box& uuid_box) {
        Boxes it = children(src, uuid_box.payload, uuid_box.end);
        while (auto b = it.next()) {
            if (b->is("CMT1"))
                cmt(*b, false);
            else if (b->is("CMT2"))
                cmt(*b, true);
            else if (b->is("THMB"))
                preview_box(*b, 16);
        }
    }

    // Descends from the track through stbl, stsd, CRAW and HEVC to the CISZ and GRID boxes. The
    // result is complete or absent: size, tile layout, hvcC and sample data are all required,
    // while colr and pixi may be missing.
    std::optional<Cr3HevcGrid> grid(const Box& trak) {
        auto stbl = sample_table(src, trak.payload, trak.end);
        if (!stbl)
            return std::nullopt;
        auto stsd = first_child(src, stbl->payload, stbl->end, "stsd");
        if (!stsd || stsd->payload > UINT64_MAX - 8)
            return std::nullopt;
        // The sample entries of stsd follow 4 bytes of version and flags and a 4-byte count, and
        // only the first entry is considered. The check above keeps the addition from wrapping.
        auto entry = children(src, stsd->payload + 8, stsd->end).next();
        if (!entry || !entry->is("CRAW"))
            return std::nullopt;
        // The HEVC configuration sits after CRAW's own fields, whose layout varies: search for it.
        const std::uint64_t n = std::min(entry->end - entry->payload, kCrawWindow);
        // The search needs 4 size bytes before the tag and stops at n - 5. With n = 9 it tries i =
        // 4 alone; a smaller n would leave no position, and below 5 the unsigned subtraction would
        // wrap.
        if (n < 9)
            return std::nullopt;
        auto window = src.get(entry->payload, n);
        if (!window)
            return std::nullopt;
        std::optional<std::uint64_t> found;
        for (std::uint64_t i = 4; i <= n - 5 && !found; ++i)
            if (std::memcmp(window->data() + i, "HEVC", 4) == 0)
                found = i;
        if (!found)
            return std::nullopt;
        // Steps back over the size field so that Boxes reads a real header. A tag found at 100
        // means a box starting at 96 within the payload.
        auto hevc = Boxes(src, entry->payload + *found - 4, entry->end).next();
        if (!hevc || !hevc->is("HEVC") || hevc->payload > UINT64_MAX - 4)
            return std::nullopt;

        std::optional<Box> cisz, gridbox;
        Cr3HevcGrid g;
        bool hvcc = false;
        // Four bytes precede the child boxes inside HEVC.
        Boxes it = children(src, hevc->payload + 4, hevc->end);
        while (auto b = it.next()) {
            // The minimum lengths cover the reads further down: CISZ is read up to byte 12, GRID
            // up to byte 16. Of repeated boxes the last one is kept.
            const std::uint64_t payload_len = b->end - b->payload;
            if (b->is("CISZ") && payload_len >= 12)
                cisz = b;
            else if (b->is("GRID") && payload_len >= 16)
                gridbox = b;
            else if (b->is("colr"))
                g.colr = whole(*b);
            else if (b->is("pixi"))
                g.pixi = whole(*b);
            else if (b->is("hvcC")) {
                g.hvcc = whole(*b);
                hvcc = true;
            }
        }
        if (!cisz || !gridbox)
            return std::nullopt;
        const std::uint64_t gp = gridbox->payload, cp = cisz->payload;
        auto tiles = src.u32_be(gp + 4);
        auto rows = src.bytes_at<1>(gp + 10);
        auto columns = src.bytes_at<1>(gp + 11);
        auto width = src.u16_be(gp + 12);
        auto height = src.u16_be(gp + 14);
        auto tile_width = src.u32_be(cp + 4);
        auto tile_height = src.u32_be(cp + 8);
        if (!tiles || !rows || !columns || !width || !height || !tile_width || !tile_height)
            return std::nullopt;
        // Rows and columns are stored less one: bytes 3 and 5 mean 4 x 6, which must match a tile
        // count of 24. Widening first lets 255 become 256.
        g.rows = std::uint32_t{(*rows)[0]} + 1;
        g.columns = std::uint32_t{(*columns)[0]} + 1;
        if (g.rows * g.columns != *tiles)
            return std::nullopt;
        auto sample = first_sample(src, trak.payload, trak.end);
        if (!sample || !hvcc)
            return std::nullopt;
        g.data = *sample;
        g.tile_width = *tile_width;
        g.tile_height = *tile_height;
        g.width = *width;
        g.height = *height;
        return g;
    }

    // The track's first sample serves twice: as the grid's data and, whether or not a grid was
    // found, as a JPEG candidate.
    void track(const Box& trak) {
        out.cr3_grid = grid(trak);
        // A JPEG-coded first track holds the full-size JPEG.
        if (auto sample = first_sample(src, trak.payload, trak.end))
            add_candidate(*sample);
    }

    Result<ContainerScan, DecodeError> run() {
        if (!is_cr3(src))
            return fail(DecodeError::corrupt("bad CR3 structure"));
        bool first_trak = true;
        Boxes top(src, 0, src.file_len());
        while (auto box = top.next()) {
            if (box->is("moov")) {
                Boxes it = children(src, box->payload, box->end);
                while (auto b = it.next()) {
                    // A box that is not of type uuid has an empty uuid here, which never equals
                    // the constant, so it falls through to the trak test.
                    if (b->uuid == kMetadataBox)
                        metadata_box(*b);
                    else if (b->is("trak") && first_trak) {
                        // Later tracks are skipped, so cr3_grid always describes the first one.
                        first_trak = false;
                        track(*b);
                    }
                }
            } else if (box->uuid == kPreviewBox && box->payload <= UINT64_MAX - 8) {
                // Eight bytes stand between the uuid and the first child box; the condition above
                // keeps this sum from wrapping.
                Boxes it = children(src, box->payload + 8, box->end);
                while (auto b = it.next())
                    if (b->is("PRVW"))
                        preview_box(*b, 20);
            }
        }
        // Largest area first, with equal areas left in file order. The product is taken in 64
        // bits.
        std::stable_sort(out.hevc.begin(), out.hevc.end(), [](const HevcPreview& a, const HevcPreview& b) {
            return std::uint64_t{a.width} * a.height > std::uint64_t{b.width} * b.height;
        });
        out.jpegs = raw::validate(src, candidates);
        // Works from what out holds so far, so it has to follow both the metadata walk and the
        // JPEG validation.
        out.size = scan::exif_or_jpeg(out);
        out.orientation = out.meta.orientation.value_or(1);
        // out is a member, so without the move it would be copied.
        return std::move(out);
    }
};

} // namespace

// The length test comes first because memcmp reads four bytes from both sides.
bool Box::is(std::string_view four_cc) const {
    return four_cc.size() == 4 && std::memcmp(kind.data(), four_cc.data(), 4) == 0;
}

// Gives the next box, or nothing at the end of the range, at the box limit or at damage. A 32-bit
// size of 1 means a 64-bit size follows the type, and 0 means the box reaches the range's end. At
// position 100 a size of 24 gives a payload at 108 and an end at 124.
std::optional<Box> Boxes::next() {
    if (count_ >= kMaxBoxes || pos_ >= end_ || end_ - pos_ < 8)
        return std::nullopt;
    const Source& src = *source_;
    auto size32 = src.u32_be(pos_);
    auto kind = src.bytes_at<4>(pos_ + 4);
    if (!size32 || !kind)
        return std::nullopt;
    std::uint64_t size = *size32, header = 8;
    if (*size32 == 1) {
        auto large = u64_be(src, pos_ + 8);
        if (!large)
            return std::nullopt;
        size = *large;
        header = 16;
    } else if (*size32 == 0) {
        size = end_ - pos_;
    }
    if (size > UINT64_MAX - pos_)
        return std::nullopt;
    const std::uint64_t box_end = pos_ + size;
    // A size below the header's cannot be a box, and a size of 0 from the 64-bit field would never
    // advance. Moving to the end makes later calls return nothing too.
    if (size < 8 || size < header || box_end > end_) {
        pos_ = end_;
        return std::nullopt;
    }
    Box box;
    box.start = pos_;
    box.payload = pos_ + header;
    box.end = box_end;
    box.kind = *kind;
    // A uuid box carries its 16-byte type after the header. The payload is moved past it, so
    // callers find the content in the same place as for other boxes.
    if (box.is("uuid")) {
        if (box_end - box.payload < 16) {
            pos_ = end_;
            return std::nullopt;
        }
        auto ext = src.get(box.payload, 16);
        if (!ext)
            return std::nullopt;
        box.uuid.emplace();
        std::copy(ext->begin(), ext->end(), box.uuid->begin());
        box.payload += 16;
    }
    pos_ = box_end;
    ++count_;
    return box;
}

// Bytes 4 to 7 hold the first box's type and bytes 8 to 11 its major brand.
bool is_cr3(const Source& source) {
    return source.matches_at(4, "ftyp") && source.matches_at(8, "crx ");
}

// The first chunk's offset is also the first sample's. Offset and size come from different boxes
// in either order, and both must be found.
std::optional<ByteRange> first_sample(const Source& source, std::uint64_t trak_payload,
                                      std::uint64_t trak_end) {
    auto stbl = sample_table(source, trak_payload, trak_end);
    if (!stbl)
        return std::nullopt;
    std::optional<std::uint64_t> offset, size;
    Boxes it = children(source, stbl->payload, stbl->end);
    while (auto b = it.next()) {
        const std::uint64_t p = b->payload;
        if (b->is("co64")) {
            // The layout is version and flags, then the count at 4 and the first entry at 8. An
            // empty table leaves offset as it was.
            if (auto count = source.u32_be(p + 4); count && *count != 0)
                if (auto v = u64_be(source, p + 8))
                    offset = *v;
        } else if (b->is("stco")) {
            if (auto count = source.u32_be(p + 4); count && *count != 0)
                if (auto v = source.u32_be(p + 8))
                    offset = *v;
        } else if (b->is("stsz")) {
            auto sample_size = source.u32_be(p + 4);
            // A nonzero value is the size shared by all samples; zero means a table follows, with
            // its count at 8 and the first size at 12.
            if (sample_size && *sample_size != 0) {
                size = *sample_size;
            } else if (sample_size) {
                if (auto count = source.u32_be(p + 8); count && *count != 0)
                    if (auto first = source.u32_be(p + 12))
                        size = *first;
            }
        }
    }
    if (!offset || !size)
        return std::nullopt;
    return ByteRange{*offset, *size};
}

std::optional<ByteRange> jpeg_in_box(const Source& source, const Box& box, std::uint64_t length_field) {
    const std::uint64_t box_len = box.end - box.start;
    // First the fixed place: a JPEG start marker 24 bytes into the box. The stored length is
    // capped at the box's end: for a box from 1000 to 1500, a length of 600 becomes 476. A zero or
    // unreadable length takes all that is left.
    if (box_len >= 26 && source.u16_be(box.start + 24) == 0xFFD8) {
        const std::uint64_t start = box.start + 24, left = box.end - start;
        auto len = source.u32_be(box.start + length_field);
        if (len && *len != 0)
            return ByteRange{start, std::min<std::uint64_t>(*len, left)};
        return ByteRange{start, left};
    }
    if (box.payload >= box.end)
        return std::nullopt;
    const std::uint64_t n = std::min({kJpegSearch, box_len, box.end - box.payload});
    auto window = source.get(box.payload, n);
    if (!window)
        return std::nullopt;
    // Otherwise the start marker is searched for near the payload's beginning, and the range runs
    // from there to the box's end.
    for (std::uint64_t i = 0; i + 1 < n; ++i)
        if ((*window)[i] == 0xFF && (*window)[i + 1] == 0xD8)
            return ByteRange{box.payload + i, box.end - (box.payload + i)};
    return std::nullopt;
}

// Width and height are read at fixed distances from the box's start, header included, and the
// child boxes begin 24 bytes in.
std::optional<HevcPreview> hevc_preview(const Source& source, std::uint64_t start, std::uint64_t end) {
    auto width = source.u16_be(start + 14);
    auto height = source.u16_be(start + 16);
    if (!width || !height || *width == 0 || *height == 0 || start > UINT64_MAX - 24)
        return std::nullopt;
    HevcPreview p;
    p.width = *width;
    p.height = *height;
    bool imgd = false, hvcc = false;
    Boxes it = children(source, start + 24, end);
    while (auto b = it.next()) {
        if (b->is("IMGD")) {
            // IMGD's data starts after four bytes; a shorter payload would make the subtraction
            // below wrap.
            if (b->end - b->payload < 4)
                return std::nullopt;
            p.data = {b->payload + 4, b->end - b->payload - 4};
            imgd = true;
        } else if (b->is("hvcC")) {
            p.hvcc = whole(*b);
            hvcc = true;
        } else if (b->is("colr")) {
            p.colr = whole(*b);
        } else if (b->is("pixi")) {
            p.pixi = whole(*b);
        }
    }
    // Picture data and decoder configuration are both required; colr and pixi are not.
    if (!imgd || !hvcc || p.data.length <= 4)
        return std::nullopt;
    return p;
}

Result<ContainerScan, DecodeError> scan_cr3(const Source& source) {
    return scan::settle(source, Scanner{source, {}, {}}.run());
}

} // namespace kesta::decode::bmff
