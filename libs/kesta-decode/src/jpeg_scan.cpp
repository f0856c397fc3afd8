/*
 * Walks the marker segments at the head of a JPEG, without decoding, to find its frame size, Exif
 * block and MP index, then lists the pictures the container may hold. One template does the walk
 * both for a Source and for bytes in memory, through two small readers with the same three calls.
 * scan_container runs it over the whole file, offers the file itself and the pictures of the MP
 * index as candidates, and lists what raw::validate returns for them.
 */
#include "kesta/decode/jpeg_scan.hpp"

#include "kesta/decode/raw.hpp"
#include "kesta/decode/tiff.hpp"
#include "scan_common.hpp"

#include <algorithm>
#include <cstring>

namespace kesta::decode::jpeg {
namespace {

// Byte access for the walk, either through a Source or over memory.
struct SourceBytes {
    const Source& src;
    std::optional<std::uint8_t> byte(std::uint64_t at) const {
        auto b = src.bytes_at<1>(at);
        return b ? std::optional<std::uint8_t>((*b)[0]) : std::nullopt;
    }
    std::optional<std::uint16_t> u16(std::uint64_t at) const { return src.u16_be(at); }
    bool matches(std::uint64_t at, std::string_view s) const { return src.matches_at(at, s); }
};

struct SpanBytes {
    std::span<const std::uint8_t> b;
    std::optional<std::uint8_t> byte(std::uint64_t at) const {
        return at < b.size() ? std::optional<std::uint8_t>(b[at]) : std::nullopt;
    }
    std::optional<std::uint16_t> u16(std::uint64_t at) const {
        // The first test keeps the subtraction from wrapping. With 5 bytes, a read at 3 has its
        // two bytes and a read at 4 gives nothing.
        if (at >= b.size() || b.size() - at < 2)
            return std::nullopt;
        return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
    }
    bool matches(std::uint64_t at, std::string_view s) const {
        return at <= b.size() && b.size() - at >= s.size() &&
               std::memcmp(b.data() + at, s.data(), s.size()) == 0;
    }
};

// C4, C8 and CC lie inside the range of frame codes but mark Huffman tables, a reserved extension
// and arithmetic conditioning, so they hold no picture size.
bool is_frame(std::uint8_t code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// Stops at the first frame header, so Exif and MP segments are found only ahead of it. Whatever
// was found before a break is still returned.
template <class Reader>
MarkerSummary walk(const Reader& r, std::uint64_t start, std::uint64_t end) {
    using namespace std::string_view_literals;
    MarkerSummary out;
    if (end < start || end - start < 4 || r.u16(start) != 0xFFD8)
        return out;
    std::uint64_t pos = start + 2;
    for (int markers = 0; markers < kMaxMarkers; ++markers) {
        if (pos >= end || r.byte(pos) != 0xFF)
            break;
        std::optional<std::uint8_t> code;
        // Fill bytes of FF may stand before a code: FF FF E1 leaves pos on the E1.
        while (pos < end && (code = r.byte(pos)) == 0xFF)
            ++pos;
        if (pos >= end || !code)
            break;
        ++pos; // past the code
        if (*code == 0x01 || (*code >= 0xD0 && *code <= 0xD8))
            continue;
        if (*code == 0xD9 || *code == 0xDA)
            break;
        if (end - pos < 2)
            break;
        // The length counts its own two bytes, so less than 2 is invalid. Refusing it also keeps
        // pos moving forward.
        auto len = r.u16(pos);
        if (!len || *len < 2)
            break;
        const std::uint64_t payload = pos + 2;
        const std::uint64_t next = pos + *len;
        if (is_frame(*code)) {
            // Length 2, precision 1, height 2, width 2 and components 1 make the 8 bytes read
            // here. A frame cut short, or not 8 bits deep, leaves sof empty.
            if (end - pos >= 8) {
                auto precision = r.byte(pos + 2);
                auto height = r.u16(pos + 3);
                auto width = r.u16(pos + 5);
                auto components = r.byte(pos + 7);
                if (precision == 8 && height && width && components)
                    out.sof = FrameHeader{*width, *height, *components, *code};
            }
            break;
        }
        // The 8 is the length field and the six-byte signature, so a segment of length 100 holds
        // 92 bytes of TIFF data. The first such block wins.
        if (*code == 0xE1 && !out.exif && next <= end && *len >= 8 && r.matches(payload, "Exif\0\0"sv))
            out.exif = ByteRange{payload + 6, std::uint64_t{*len} - 8};
        if (*code == 0xE2 && !out.mpf && end - payload >= 4 && r.matches(payload, "MPF\0"sv))
            out.mpf = payload + 4;
        if (next >= end)
            break;
        pos = next;
    }
    return out;
}

// The pictures an MP index lists after the primary one, as candidates relative to the index.
void add_mp_entries(const Source& src, std::uint64_t mpf, std::vector<Candidate>& out) {
    constexpr std::uint16_t kMpEntry = 0xB002;
    constexpr std::uint64_t kEntrySize = 16, kMaxEntries = 16;
    auto header = tiff::Header::parse(src, mpf);
    if (!header)
        return;
    auto ifd = tiff::Ifd::read(*header, header->first_ifd);
    if (!ifd)
        return;
    std::optional<tiff::Entry> entry;
    for (std::uint32_t i = 0; i < ifd->count && !entry; ++i)
        if (auto e = ifd->entry(i); e && e->tag == kMpEntry)
            entry = e;
    if (!entry)
        return;
    auto range = entry->data_range();
    if (!range || range->second < 2 * kEntrySize)
        return;
    // Entries past the sixteenth are never used, so neither are their bytes.
    std::uint64_t len = std::min(range->second, (kMaxEntries + 1) * kEntrySize);
    auto table = src.get(range->first, len);
    if (!table)
        return;
    auto u32 = [&](std::uint64_t at) {
        const std::uint8_t* p = table->data() + at;
        return header->little_endian
                   ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                         std::uint32_t{p[3]} << 24
                   : std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    };
    // Entry 0 is the primary picture. (i + 1) * kEntrySize is where entry i ends, so 40 bytes give
    // entry 1, ending at 32, but not entry 2, ending at 48.
    for (std::uint64_t i = 1; i <= kMaxEntries && (i + 1) * kEntrySize <= len; ++i) {
        std::uint32_t size = u32(i * kEntrySize + 4);
        std::uint32_t offset = u32(i * kEntrySize + 8);
        if (offset == 0 || mpf > UINT64_MAX - offset)
            continue;
        out.push_back({mpf + offset, size});
    }
}

} // namespace

MarkerSummary walk_markers(const Source& source, std::uint64_t start, std::uint64_t end) {
    return walk(SourceBytes{source}, start, std::min(end, source.file_len()));
}

MarkerSummary walk_markers(std::span<const std::uint8_t> bytes) {
    return walk(SpanBytes{bytes}, 0, bytes.size());
}

// Accepts sequential and progressive coding, Huffman or arithmetic, with one or three components.
// Lossless and hierarchical frames are refused.
bool usable_frame(const FrameHeader& sof) {
    const bool coding = sof.marker == 0xC0 || sof.marker == 0xC1 || sof.marker == 0xC2 ||
                        sof.marker == 0xC9 || sof.marker == 0xCA;
    return coding && (sof.components == 1 || sof.components == 3) && sof.width != 0 && sof.height != 0;
}

Result<ContainerScan, DecodeError> scan_container(const Source& source) {
    auto scan = [&]() -> Result<ContainerScan, DecodeError> {
        const std::uint64_t file_len = source.file_len();
        MarkerSummary m = walk_markers(source, 0, file_len);
        if (!m.sof)
            return fail(DecodeError::corrupt("not a JPEG / no SOF"));
        std::vector<Candidate> candidates;
        // An unusable frame drops only the file itself as a candidate; pictures named by the MP
        // index are still tried.
        if (usable_frame(*m.sof))
            candidates.push_back({0, file_len});
        if (m.mpf)
            add_mp_entries(source, *m.mpf, candidates);
        ContainerScan out;
        // The Exif block's own thumbnail is too small to be worth listing.
        if (m.exif)
            if (auto meta = read_tiff_meta(source, m.exif->offset))
                out.meta = scan::fields_of(std::move(*meta));
        out.jpegs = raw::validate(source, candidates);
        out.size = Size2{m.sof->width, m.sof->height};
        out.orientation = out.meta.orientation.value_or(1);
        return out;
    };
    return scan::settle(source, scan());
}

} // namespace kesta::decode::jpeg
