/*
 * Carries a picture's EXIF over to its exported copy by reading the fields out of the source
 * container, filtering them, and serialising a fresh big-endian TIFF block with the new pixel
 * size. container_fields tells the container from its first bytes and finds the TIFF structure,
 * which read_fields walks into one field list per IFD. write_block then lays those lists out again
 * with offsets of its own, so no source offset survives as a pointer. Reading is strict: a damaged
 * IFD or kept value gives up the whole block instead of yielding part of it. Failure shows up to
 * the caller as an empty optional, and an unwritable block is also logged.
 */
#include "kesta/decode/export.hpp"

#include "kesta/base/log.hpp"
#include "kesta/decode/meta.hpp"
#include "kesta/decode/tiff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesta::decode {

namespace {

constexpr std::string_view kExportTarget = "kesta_decode::export";

// The values index Fields and also set the order in which write_block places the IFDs. kIfd0 has
// to stay first, because the header written there names offset 8 as the first IFD.
enum Which : std::uint8_t { kIfd0, kExif, kGps, kInterop, kIfdCount };

constexpr std::uint16_t kExifPointer = 34665;
constexpr std::uint16_t kGpsPointer = 34853;
constexpr std::uint16_t kInteropPointer = 40965;
constexpr std::uint16_t kOrientation = 274;
constexpr std::uint16_t kPixelX = 40962;
constexpr std::uint16_t kPixelY = 40963;
constexpr std::uint16_t kMakerNote = 37500;
// Limit on the element count of one-byte types; a field with 4096 elements is kept, one with 4097
// is left out without failing the read.
constexpr std::uint32_t kMaxTextField = 4096;
// Container walks stop here, so a crafted file cannot keep us seeking.
constexpr int kMaxSegments = 100000;
// An EXIF block larger than this inside a PNG or WebP is not a header any more.
constexpr std::uint64_t kMaxEmbeddedExif = 16u << 20;

// One IFD entry detached from its source: the value bytes are copied, so a Field stays valid after
// the Source it was read from is gone.
struct Field {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> value; // big-endian; for an unknown type the raw value slot
};

using Fields = std::array<std::vector<Field>, kIfdCount>;

// IFD0 works by an allow-list, the Exif IFD by a deny-list, and GPS and Interoperability pass
// whole. Orientation and the two IFD0 pointers are absent from the allow-list because write_block
// adds its own; letting them through would put the same tag into the IFD twice.
bool kept(Which ifd, std::uint16_t tag) {
    switch (ifd) {
    case kIfd0:
        switch (tag) {
        case 270: case 271: case 272: case 282: case 283: case 296: case 305: case 306: case 315: case 33432:
            return true;
        default:
            return false;
        }
    case kExif:
        // Pixel size and the Interoperability pointer describe the source file, and write_block
        // appends new ones. The maker note is dropped altogether.
        return tag != kPixelX && tag != kPixelY && tag != kMakerNote && tag != kInteropPointer;
    default:
        return true;
    }
}

// One value unit per type: rationals swap as two longs.
unsigned unit_size(std::uint16_t type) {
    // Swapping a rational as one 8-byte unit would also exchange its two halves: little-endian 1/2
    // is 01 00 00 00 02 00 00 00, and reversing all eight bytes would read as 2/1.
    return type == 5 || type == 10 ? 4 : tiff::type_size(type);
}

// Adds the kept fields of one IFD; false when a kept value cannot be read.
bool collect(const tiff::Ifd& ifd, Which which, Fields& out) {
    for (std::uint32_t i = 0; i < ifd.count; ++i) {
        auto e = ifd.entry(i);
        if (!e)
            return false;
        // Filtering comes before the value is read, so a dropped field with a bad value offset
        // does not fail the block. An entry that cannot be read at all has already failed it
        // above.
        if (!kept(which, e->tag))
            continue;
        // These types take one byte per element, so count is the length in bytes. The test also
        // runs before the value is fetched.
        if ((e->type == 1 || e->type == 2 || e->type == 7) && e->count > kMaxTextField)
            continue;
        auto& list = out[which];
        // When a tag is repeated within an IFD, the first one collected wins and later ones are
        // ignored.
        if (std::any_of(list.begin(), list.end(), [&](const Field& f) { return f.tag == e->tag; }))
            continue;
        Field f{e->tag, e->type, e->count, {}};
        // An entry is 12 bytes: tag (2), type (2), count (4) and the value slot (4), hence the
        // offset of 8. With an unknown type there is no telling whether the slot holds a value or
        // an offset, so its raw bytes are stored.
        if (tiff::type_size(e->type) == 0) {
            // Read without complaint; the writer refuses it.
            auto raw = ifd.source->get(e->position + 8, 4);
            if (!raw)
                return false;
            f.value.assign(raw->begin(), raw->end());
        } else {
            auto range = e->data_range();
            auto bytes = range ? ifd.source->get(range->first, range->second) : std::nullopt;
            if (!bytes)
                return false;
            f.value.assign(bytes->begin(), bytes->end());
            unsigned unit = unit_size(e->type);
            // Values are brought to big-endian here so that write_block can copy them byte for
            // byte. A little-endian array of two 16-bit values 01 00 02 00 becomes 00 01 00 02,
            // each unit reversed in its place.
            if (ifd.little_endian && unit > 1)
                for (std::size_t at = 0; at + unit <= f.value.size(); at += unit)
                    std::reverse(f.value.begin() + static_cast<std::ptrdiff_t>(at),
                                 f.value.begin() + static_cast<std::ptrdiff_t>(at + unit));
        }
        list.push_back(std::move(f));
    }
    return true;
}

// The sub-IFD a pointer field names, strictly read; absent pointer: nothing and no failure.
std::optional<std::optional<tiff::Ifd>> sub_ifd(const tiff::Header& header, const tiff::Ifd& parent,
                                                std::uint16_t tag) {
    auto e = parent.get(tag);
    // The typed empty optional makes the outer one engaged, which means "no such pointer".
    // Returning std::nullopt here would be taken for a damaged file.
    if (!e)
        return std::optional<tiff::Ifd>{};
    auto offset = e->uint(0);
    auto ifd = offset ? tiff::Ifd::read_strict(header, *offset) : std::nullopt;
    if (!ifd)
        return std::nullopt;
    return std::optional<tiff::Ifd>{*ifd};
}

// The primary image's fields of the TIFF structure at the start of `src`, or nothing when any
// IFD or entry is truncated or points outside it.
std::optional<Fields> read_fields(const Source& src, bool strip_gps) {
    auto header = tiff::Header::parse(src, 0);
    if (!header)
        return std::nullopt;
    auto ifd0 = tiff::Ifd::read_strict(*header, header->first_ifd);
    if (!ifd0)
        return std::nullopt;
    Fields fields;
    if (!collect(*ifd0, kIfd0, fields))
        return std::nullopt;
    // IFD1 is dropped, but a damaged one still makes the block unreadable.
    if (ifd0->next != 0 && !tiff::Ifd::read_strict(*header, ifd0->next))
        return std::nullopt;
    // Both pointers are followed even when GPS is to be stripped, so an unreadable GPS IFD still
    // rejects the block. With strip_gps only the collecting is skipped, which leaves the GPS list
    // empty, and write_block then writes neither that IFD nor its pointer.
    auto exif = sub_ifd(*header, *ifd0, kExifPointer);
    auto gps = sub_ifd(*header, *ifd0, kGpsPointer);
    if (!exif || !gps)
        return std::nullopt;
    if (*gps && !strip_gps && !collect(**gps, kGps, fields))
        return std::nullopt;
    if (*exif) {
        if (!collect(**exif, kExif, fields))
            return std::nullopt;
        // The Interoperability IFD is reached through the Exif IFD, so without an Exif IFD it is
        // not looked for.
        auto interop = sub_ifd(*header, **exif, kInteropPointer);
        if (!interop || (*interop && !collect(**interop, kInterop, fields)))
            return std::nullopt;
    }
    return fields;
}

// No bounds check here or in set32be: the caller must have sized the buffer for the bytes written.
void set16be(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}

void set32be(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A single 4-byte value fits in the entry's own slot, so it can be overwritten later without
// changing the layout.
Field long_field(std::uint16_t tag, std::uint32_t v) {
    Field f{tag, 4, 1, std::vector<std::uint8_t>(4)};
    set32be(f.value, 0, v);
    return f;
}

// Counts the entry count (2), 12 bytes per field, the next-IFD offset (4), and values over 4 bytes
// padded to even length. Two fields with values of 2 and 5 bytes take 2 + 24 + 4 + 6 = 36. The
// write loop must use the same arithmetic, or IFDs would overlap.
std::uint64_t ifd_size(const std::vector<Field>& fields) {
    std::uint64_t size = 2 + 12ull * fields.size() + 4;
    for (const auto& f : fields)
        if (f.value.size() > 4)
            size += f.value.size() + (f.value.size() & 1);
    return size;
}

// The big-endian block: IFD0, then the Exif IFD, then GPS and Interoperability when they have
// fields; pointers are filled in here, never copied.
Result<std::vector<std::uint8_t>, std::string> write_block(Fields fields, std::uint32_t width, std::uint32_t height) {
    // One kept field of a type outside 1 to 12 refuses the whole block, not just that field.
    for (const auto& list : fields)
        for (const auto& f : list)
            if (f.type < 1 || f.type > 12)
                return fail(fmt::format("field {} has type {}, which is not a TIFF type", f.tag, f.type));
    fields[kIfd0].push_back(Field{kOrientation, 3, 1, {0, 1}});
    // These two fields mean the Exif IFD is never empty, which is why its pointer is added below
    // without a condition.
    fields[kExif].push_back(long_field(kPixelX, width));
    fields[kExif].push_back(long_field(kPixelY, height));
    const bool has_gps = !fields[kGps].empty();
    const bool has_interop = !fields[kInterop].empty();
    // Placeholders with the right shape, so that the sizes below count them.
    fields[kIfd0].push_back(long_field(kExifPointer, 0));
    if (has_gps)
        fields[kIfd0].push_back(long_field(kGpsPointer, 0));
    if (has_interop)
        fields[kExif].push_back(long_field(kInteropPointer, 0));

    // Start offset of each IFD, after the 8-byte header; it stays 0 for an empty list, to which no
    // pointer is added.
    std::array<std::uint64_t, kIfdCount> at{};
    std::uint64_t end = 8;
    for (int i = 0; i < kIfdCount; ++i) {
        if (fields[i].empty())
            continue;
        at[i] = end; // every size is even, so every IFD starts at an even offset
        end += ifd_size(fields[i]);
    }
    // TIFF offsets are 32 bits wide, so a larger block could not address its own values.
    if (end > UINT32_MAX)
        return fail(std::string("EXIF block too large"));
    // Replaces the zero in a placeholder with the real offset, and does nothing if the tag is
    // absent, as for GPS without fields. It has to run after the layout is known and before the
    // values are copied out.
    auto point = [&](Which ifd, std::uint16_t tag, Which to) {
        for (auto& f : fields[ifd])
            if (f.tag == tag)
                set32be(f.value, 0, static_cast<std::uint32_t>(at[to]));
    };
    point(kIfd0, kExifPointer, kExif);
    point(kIfd0, kGpsPointer, kGps);
    point(kExif, kInteropPointer, kInterop);

    // The zero fill matters: padding bytes, the unused part of short value slots and the next-IFD
    // offsets are not written separately.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(end), 0);
    out[0] = 'M';
    out[1] = 'M';
    set16be(out, 2, 42);
    set32be(out, 4, 8);
    for (int i = 0; i < kIfdCount; ++i) {
        auto& list = fields[i];
        if (list.empty())
            continue;
        // TIFF wants entries in ascending tag order, and the fields appended above are out of
        // place: orientation 274 may follow 33432.
        std::stable_sort(list.begin(), list.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
        std::size_t pos = static_cast<std::size_t>(at[i]);
        // Longer values start right behind the entry table. For three entries in an IFD at offset
        // 8 that is 8 + 2 + 36 + 4 = 50.
        std::size_t values = pos + 2 + 12 * list.size() + 4;
        set16be(out, pos, static_cast<std::uint16_t>(list.size()));
        pos += 2;
        for (const auto& f : list) {
            set16be(out, pos, f.tag);
            set16be(out, pos + 2, f.type);
            set32be(out, pos + 4, f.count);
            // Short values sit at the left of the slot, so the orientation bytes 0, 1 are stored
            // as 00 01 00 00.
            if (f.value.size() <= 4) {
                std::copy(f.value.begin(), f.value.end(), out.begin() + static_cast<std::ptrdiff_t>(pos + 8));
            } else {
                set32be(out, pos + 8, static_cast<std::uint32_t>(values));
                std::copy(f.value.begin(), f.value.end(), out.begin() + static_cast<std::ptrdiff_t>(values));
                values += f.value.size() + (f.value.size() & 1);
            }
            pos += 12;
        }
        // The next-IFD offset stays 0: no IFD1, no thumbnail.
    }
    return out;
}

// The APP1 "Exif\0\0" payload of a JPEG, walked from SOI up to the first scan.
std::optional<std::vector<std::uint8_t>> jpeg_exif(const Source& src) {
    std::uint64_t at = 2;
    for (int n = 0; n < kMaxSegments; ++n) {
        auto mark = src.bytes_at<2>(at);
        if (!mark || (*mark)[0] != 0xFF)
            return std::nullopt;
        const std::uint8_t m = (*mark)[1];
        if (m == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // End of image or start of scan: metadata segments are looked for only before this point.
        if (m == 0xD9 || m == 0xDA)
            return std::nullopt;
        // These markers stand alone without a length field, so reading one would misinterpret the
        // next marker.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            at += 2;
            continue;
        }
        // The segment length counts its own two bytes, so a value below 2 is invalid and ends the
        // walk.
        auto len = src.u16_be(at + 2);
        if (!len || *len < 2)
            return std::nullopt;
        // At least 8 is needed for the length (2) and the prefix (6). With a length of 100 the
        // TIFF block is 92 bytes long and starts 10 bytes after the marker. An APP1 segment with
        // another prefix is stepped over like other segments.
        if (m == 0xE1 && *len >= 8 && src.matches_at(at + 4, std::string_view("Exif\0\0", 6))) {
            auto block = src.get(at + 10, *len - 8u);
            if (!block)
                return std::nullopt;
            return std::vector<std::uint8_t>(block->begin(), block->end());
        }
        at += 2 + std::uint64_t{*len};
    }
    return std::nullopt;
}

std::uint32_t le32(std::span<const std::uint8_t> p) {
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// The data of the first chunk named `want`: PNG chunks are length (big-endian), type, data, CRC;
// RIFF chunks type, length (little-endian), data padded to an even length.
std::optional<std::vector<std::uint8_t>> chunk_exif(const Source& src, bool png, std::string_view want) {
    // Skips the 8-byte PNG signature, or the RIFF header with its size and form type, 12 bytes.
    std::uint64_t at = png ? 8 : 12;
    for (int n = 0; n < kMaxSegments; ++n) {
        auto head = src.get(at, 8);
        if (!head)
            return std::nullopt;
        const std::uint32_t len = png ? src.u32_be(at).value_or(0) : le32(head->span().subspan(4));
        const std::string_view type(reinterpret_cast<const char*>(head->data() + (png ? 4 : 0)), 4);
        if (type == want) {
            // The cap applies to the wanted chunk only, before its data is read; other chunks are
            // skipped by length and may be larger.
            if (len > kMaxEmbeddedExif)
                return std::nullopt;
            auto data = src.read_embedded(at + 8, len);
            if (!data)
                return std::nullopt;
            auto block = std::move(*data);
            // Some writers keep the JPEG-style prefix in front of the TIFF header.
            if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0)
                block.erase(block.begin(), block.begin() + 6);
            return block;
        }
        if (png && type == "IEND")
            return std::nullopt;
        // A PNG chunk of 13 bytes advances by 8 + 13 + 4 = 25, a RIFF chunk of 5 bytes by 8 + 5 +
        // 1 = 14. The sum is 64-bit, so a length near the 32-bit limit cannot wrap back to an
        // earlier position.
        at += 8 + std::uint64_t{len} + (png ? 4 : (len & 1));
    }
    return std::nullopt;
}

bool heif_brand(std::span<const std::uint8_t> head) {
    if (head.size() < 16 || std::memcmp(head.data() + 4, "ftyp", 4) != 0)
        return false;
    // The compatible brands start at offset 16, after the major brand and minor version, and run
    // to the end of the box or of the head, whichever comes first. A box size of 24 therefore
    // gives two brands to test, at 16 and 20.
    const std::uint64_t size = std::uint64_t{head[0]} << 24 | head[1] << 16 | head[2] << 8 | head[3];
    const std::uint64_t end = std::min<std::uint64_t>(size, head.size());
    for (std::uint64_t at = 16; at + 4 <= end; at += 4) {
        const std::string_view brand(reinterpret_cast<const char*>(head.data() + at), 4);
        if (brand == "mif1" || brand == "msf1")
            return true;
    }
    return false;
}

// An open file or a stream in memory, read through an 8 KiB cache with a 4 KiB head from which
// the container is told.
constexpr std::uint64_t kExifHead = 4096;
constexpr std::uint64_t kExifBuffer = 8192;

// Borrows the bytes, so the span's memory must outlive the Source that reads through it.
class SpanReadAt final : public ReadAt {
public:
    explicit SpanReadAt(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    Result<std::size_t, std::error_code> read_at(std::span<std::uint8_t> buf, std::uint64_t offset) override {
        // Zero bytes read means end of data. The early return also keeps the subtraction below
        // from wrapping.
        if (offset >= bytes_.size())
            return std::size_t{0};
        std::size_t n = std::min<std::size_t>(buf.size(), bytes_.size() - static_cast<std::size_t>(offset));
        std::memcpy(buf.data(), bytes_.data() + offset, n);
        return n;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

std::optional<Source> open_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    auto reader = std::make_unique<FileReadAt>(fd);
    struct stat st {};
    // The size from fstat becomes the length of the Source, which only makes sense for a regular
    // file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    auto src = Source::from_reader(std::move(reader), static_cast<std::uint64_t>(st.st_size), kExifHead,
                                   kExifBuffer);
    if (!src)
        return std::nullopt;
    return std::move(*src);
}

// The fields of the EXIF in the container `source` holds, told from its first 4 KiB; `heif_path`
// lets an ISO base media file's Exif item be found.
std::optional<Fields> container_fields(const Source& source, const std::string* heif_path, bool strip_gps) {
    auto head = source.head().first(std::min<std::size_t>(source.head().size(), kExifHead));
    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The temporary Source may end with this call, because read_fields returns copies of the
    // bytes.
    auto from_block = [&](std::optional<std::vector<std::uint8_t>> block) -> std::optional<Fields> {
        if (!block)
            return std::nullopt;
        return read_fields(Source::from_bytes(std::move(*block)), strip_gps);
    };
    // Two equal order letters and then 42 read in that byte order mark a TIFF structure, which
    // also covers raw files built on one. A different number falls through to the tests below.
    if (head.size() >= 4 && head[0] == head[1] && (head[0] == 'I' || head[0] == 'M') &&
        tiff::read_u16(source, 2, head[0] == 'I') == 42)
        return read_fields(source, strip_gps); // the file is the structure: walked in place
    if (head.size() >= 2 && head[0] == 0xFF && head[1] == 0xD8)
        return from_block(jpeg_exif(source));
    if (head.size() >= 8 && std::memcmp(head.data(), kPng, 8) == 0)
        return from_block(chunk_exif(source, true, "eXIf"));
    if (head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WEBP", 4) == 0)
        return from_block(chunk_exif(source, false, "EXIF"));
    if (heif_path && heif_brand(head))
        return from_block(heif_exif_block(*heif_path));
    return std::nullopt;
}

// Missing fields return silently, while fields that cannot be written leave a debug line; the
// caller sees an empty optional in both cases.
std::optional<std::vector<std::uint8_t>> write_or_log(std::optional<Fields> fields, std::uint32_t width,
                                                      std::uint32_t height, std::string_view src_name) {
    if (!fields)
        return std::nullopt;
    auto block = write_block(std::move(*fields), width, height);
    if (!block) {
        log::debug(kExportTarget, "export: EXIF not rewritable, exporting without it src={} e={}", src_name,
                   block.error());
        return std::nullopt;
    }
    return std::move(*block);
}

} // namespace

// Passes no path, so a HEIF source yields nothing here.
std::optional<std::vector<std::uint8_t>> rewrite_exif_from(const Source& source, bool strip_gps, std::uint32_t width,
                                                           std::uint32_t height, std::string_view src_name) {
    return write_or_log(container_fields(source, nullptr, strip_gps), width, height, src_name);
}

// Tries the file itself first and the given JPEG stream second. The kinds not listed are not
// opened at all and depend on the stream alone.
std::optional<std::vector<std::uint8_t>> rewrite_exif(const std::string& path, FileKind kind,
                                                      std::optional<std::span<const std::uint8_t>> jpeg,
                                                      bool strip_gps, std::uint32_t width, std::uint32_t height) {
    std::optional<Fields> fields;
    switch (kind) {
    case FileKind::Raw:
    case FileKind::Jpeg:
    case FileKind::Heif:
    case FileKind::Png:
    case FileKind::Tiff:
    case FileKind::Webp:
        if (auto src = open_file(path))
            fields = container_fields(*src, &path, strip_gps);
        break;
    default:
        break;
    }
    // Runs when the file gave no readable EXIF. A file whose EXIF was read but held no kept field
    // still counts as found, so the two are never mixed.
    if (!fields && jpeg && !jpeg->empty()) {
        auto src = Source::from_reader(std::make_unique<SpanReadAt>(*jpeg), jpeg->size(), kExifHead, kExifBuffer);
        if (src)
            fields = container_fields(*src, nullptr, strip_gps);
    }
    return write_or_log(std::move(fields), width, height, path);
}

} // namespace kesta::decode
