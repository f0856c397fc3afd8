/*
 * Turns a file into one Meta record with its size, orientation, camera, exposure and capture time.
 * read_meta() picks a route by file kind; most routes collect tags in a TiffMeta and the stored
 * size in a Size2, and build_meta() normalises both. PNG, WebP and HEIF get their tags through
 * read_container_exif(), which finds the EXIF block inside the container and answers with nothing,
 * not an error, when there is none to use. Nothing is kept between calls: the routes open the file
 * by its path, some of them more than once.
 */
#include "kesta/decode/meta.hpp"

#include "kesta/base/file_text.hpp"
#include "kesta/decode/bmff.hpp"
#include "kesta/decode/codec.hpp"
#include "kesta/decode/file_kind.hpp"
#include "kesta/decode/heif.hpp"
#include "kesta/decode/imageio.hpp"
#include "kesta/decode/jpeg_scan.hpp"
#include "kesta/decode/media.hpp"
#include "kesta/decode/psd.hpp"
#include "kesta/decode/raw.hpp"
#include "kesta/decode/source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kesta::decode {

namespace {

// An EXIF block larger than this is not a header any more.
constexpr std::uint32_t kMaxExifBlock = 16u << 20;
// Chunk lists are walked this far at most, so a crafted file cannot keep us seeking.
constexpr int kMaxChunks = 100000;
// A HEIF file whose meta box ends further in is not read for its EXIF.
constexpr std::uint64_t kMaxHeifLead = 16u << 20;
// The meta box has to be among this many top-level boxes, or the file counts as having no EXIF.
constexpr int kMaxTopBoxes = 64;

// Does not check the length: `s` must hold at least `from + n` characters, which
// format_capture_time() ensures first.
bool digits(std::string_view s, std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// Rounds to one decimal, so 1.78 becomes 1.8. Infinite and NaN values, as a rational with a zero
// denominator may give, count as absent.
std::optional<float> tenth(std::optional<double> v) {
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return static_cast<float>(std::round(*v * 10.0)) / 10.0f;
}

// Short times are written as a fraction and the rest in seconds: 10/1250 gives "1/125", 1/3 gives
// "0.3s", 5/2 gives "2.5s" and 2/1 gives "2s". A zero or negative part gives nothing, which also
// rules out a division by zero.
std::optional<std::string> exposure_text(const std::optional<std::pair<std::int64_t, std::int64_t>>& t) {
    if (!t || t->first <= 0 || t->second <= 0)
        return std::nullopt;
    const double v = static_cast<double>(t->first) / static_cast<double>(t->second);
    if (v < 0.3)
        return fmt::format("1/{}", static_cast<std::int64_t>(std::round(static_cast<double>(t->second) /
                                                                        static_cast<double>(t->first))));
    std::string s = fmt::format("{:.1f}", v);
    if (s.ends_with(".0"))
        s.resize(s.size() - 2);
    return s + "s";
}

// Reads the text as the digits after a decimal point and returns milliseconds: "5" is 500, "07" is
// 70 and "123456" is 123. Reading stops at the first character that is not a digit.
std::optional<std::uint16_t> subsec(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    std::string_view s = *text;
    // Strips trailing NULs along with the spaces. The cast matters because isspace() is undefined
    // for negative char values.
    while (!s.empty() && (s.back() == '\0' || std::isspace(static_cast<unsigned char>(s.back()))))
        s.remove_suffix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    std::string d;
    for (char c : s) {
        if (c < '0' || c > '9' || d.size() == 3)
            break;
        d += c;
    }
    if (d.empty())
        return std::nullopt;
    // Pads on the right, since these are decimal places: "5" must become "500", not "005".
    d.resize(3, '0');
    return static_cast<std::uint16_t>(std::stoi(d));
}

std::uint32_t be32(const std::uint8_t* p) {
    // Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// True only if all `n` bytes arrived. The clear() comes first because an earlier short read leaves
// the stream in a failed state, in which later seeks and reads do nothing.
bool read_at(std::ifstream& in, std::uint64_t at, std::uint8_t* out, std::size_t n) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    return in.gcount() == static_cast<std::streamsize>(n);
}

// The bytes of the first chunk named `want`, or nothing. PNG chunks: length (big-endian), type,
// data, CRC; WebP chunks: type, length (little-endian), data padded to an even length.
std::optional<std::vector<std::uint8_t>> find_chunk(std::ifstream& in, std::uint64_t at, bool png,
                                                    std::string_view want) {
    for (int n = 0; n < kMaxChunks; ++n) {
        std::array<std::uint8_t, 8> head;
        // Running off the end of the file ends the walk here, as no full chunk header is left to
        // read.
        if (!read_at(in, at, head.data(), head.size()))
            return std::nullopt;
        const std::uint32_t len = png ? be32(head.data()) : le32(head.data() + 4);
        const std::string_view type(reinterpret_cast<const char*>(head.data() + (png ? 4 : 0)), 4);
        if (type == want) {
            // Checked before the buffer is allocated, so a length field cannot ask for gigabytes.
            if (len > kMaxExifBlock)
                return std::nullopt;
            std::vector<std::uint8_t> data(len);
            if (!read_at(in, at + 8, data.data(), len))
                return std::nullopt;
            return data;
        }
        if (png && (type == "IEND"))
            return std::nullopt;
        // Steps over header, data and what follows: a PNG chunk of 13 bytes takes 8 + 13 + 4 = 25,
        // a WebP chunk of 13 takes 8 + 13 + 1 = 22. The sum is 64-bit, so a huge length moves past
        // the end instead of wrapping back.
        at += 8 + std::uint64_t(len) + (png ? 4 : (len & 1));
    }
    return std::nullopt;
}

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

Result<PixelSize, DecodeError> header_size(const std::string& path) {
    auto dec = codec::open(path);
    if (!dec)
        return fail(std::move(dec).error());
    return PixelSize{(*dec)->header().width, (*dec)->header().height};
}

// Uses only the fixed 26-byte header, so the result carries the size and no camera data, with
// orientation 1.
Result<Meta, DecodeError> psd_meta(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(DecodeError::io(std::error_code(errno, std::system_category())));
    std::array<std::uint8_t, 26> h{};
    const auto got = pread_full(fd, h.data(), h.size(), 0);
    // The outcome is kept in `ok` so that the descriptor is closed before any return.
    const bool ok = got && *got == h.size();
    ::close(fd);
    if (!ok)
        return fail(DecodeError::corrupt("PSD: header truncated"));
    auto header = psd::parse_header(h);
    if (!header)
        return fail(std::move(header).error());
    return build_meta(TiffMeta{}, Size2{header->width, header->height}, std::nullopt);
}

// The "Exif" item of a HEIF file: the meta box is parsed from the file's leading bytes (mdat, which
// follows it in the files cameras write, is never read), then only that item's extents. The item
// starts with a 32-bit offset from its end to the TIFF header.
std::optional<std::vector<std::uint8_t>> heif_exif(const std::string& path) {
    auto src = Source::open(path);
    if (!src)
        return std::nullopt;
    std::optional<std::uint64_t> meta_end;
    bmff::Boxes top(*src, 0, src->file_len());
    for (int n = 0; n < kMaxTopBoxes && !meta_end; ++n) {
        auto box = top.next();
        if (!box)
            break;
        if (box->is("meta"))
            meta_end = box->end;
    }
    if (!meta_end || *meta_end > kMaxHeifLead)
        return std::nullopt;
    std::vector<std::uint8_t> lead;
    // Reuses the bytes the source already holds when they reach far enough. Either way `lead`
    // starts at file offset 0, so a file offset is also an index into it; the idat branch below
    // relies on that.
    if (*meta_end <= src->head_len()) {
        lead.assign(src->head().begin(), src->head().begin() + static_cast<std::ptrdiff_t>(*meta_end));
    } else {
        auto bytes = src->read_embedded(0, *meta_end);
        if (!bytes)
            return std::nullopt;
        lead = std::move(*bytes);
    }
    auto meta = heif::parse_meta(lead);
    if (!meta || !meta->item_types || !meta->locations)
        return std::nullopt;
    auto item = std::find_if(meta->item_types->begin(), meta->item_types->end(),
                             [](const auto& it) { return it.second == "Exif"; });
    if (item == meta->item_types->end())
        return std::nullopt;
    auto loc = meta->locations->find(item->first);
    if (loc == meta->locations->end() || loc->second.extents.empty())
        return std::nullopt;
    // For construction method 0 the offsets count from the start of the file and end at its
    // length. For method 1 they count from the start of the idat data and end where that ends.
    // Other methods are not followed.
    std::uint64_t base = loc->second.base_offset;
    std::uint64_t limit = src->file_len();
    if (loc->second.construction_method == 1) {
        if (!meta->idat)
            return std::nullopt;
        base += meta->idat->first;
        limit = meta->idat->second;
    } else if (loc->second.construction_method != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> data;
    for (const auto& [offset, length] : loc->second.extents) {
        // Tests for overflow before adding, as both numbers come from the file.
        if (offset > UINT64_MAX - base)
            return std::nullopt;
        const std::uint64_t at = base + offset;
        if (at > limit)
            return std::nullopt;
        const std::uint64_t len = length == 0 ? limit - at : length; // 0: to the end
        // Written as subtractions because `at + len` could wrap. Neither can go below zero: `at`
        // was just held to `limit`, and `data` never grows past kMaxExifBlock.
        if (len > limit - at || len > kMaxExifBlock - data.size())
            return std::nullopt;
        std::vector<std::uint8_t> part;
        if (loc->second.construction_method == 1) {
            // These extents are cut out of `lead`, so their end must lie within it as well as
            // within `limit`.
            if (at + len > lead.size())
                return std::nullopt;
            part.assign(lead.begin() + static_cast<std::ptrdiff_t>(at),
                        lead.begin() + static_cast<std::ptrdiff_t>(at + len));
        } else {
            auto bytes = src->read_embedded(at, len);
            if (!bytes)
                return std::nullopt;
            part = std::move(*bytes);
        }
        data.insert(data.end(), part.begin(), part.end());
    }
    if (data.size() < 4)
        return std::nullopt;
    // The stored offset counts from behind its own four bytes: a value of 6 skips 10. An offset
    // that leaves no bytes for the TIFF header gives nothing.
    const std::uint64_t skip = 4 + std::uint64_t{be32(data.data())};
    if (skip >= data.size())
        return std::nullopt;
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(skip));
    return data;
}

} // namespace

// Turns "2024:05:01 12:30:45" into "2024-05-01T12:30:45". Only the digit positions are checked, so
// other separators pass as well, and whatever follows the 19th character is ignored.
std::optional<std::string> format_capture_time(std::string_view t, std::optional<std::string_view> offset) {
    if (t.size() < 19 || !digits(t, 0, 4) || !digits(t, 5, 2) || !digits(t, 8, 2) || !digits(t, 11, 2) ||
        !digits(t, 14, 2) || !digits(t, 17, 2))
        return std::nullopt;
    // Year 0000 is treated as no date, which lets build_meta() fall back to the other date tag.
    if (t.substr(0, 4) == "0000")
        return std::nullopt;
    std::string out = fmt::format("{}-{}-{}T{}:{}:{}", t.substr(0, 4), t.substr(5, 2), t.substr(8, 2),
                                  t.substr(11, 2), t.substr(14, 2), t.substr(17, 2));
    // The offset is added only in the form "+02:00"; otherwise the time is kept without a zone.
    if (offset && offset->size() == 6 && ((*offset)[0] == '+' || (*offset)[0] == '-') && (*offset)[3] == ':')
        out += *offset;
    return out;
}

// Brings tags and size into their final form; each field that is missing or unusable is left out
// on its own, without failing the rest. `size` must be the size as stored, before any rotation,
// because the swap happens here.
Meta build_meta(const TiffMeta& r, std::optional<Size2> size, std::optional<std::uint16_t> orientation) {
    Meta m;
    m.make = r.make;
    m.model = r.model;
    m.lens = r.lens_model;
    m.serial = r.body_serial;
    m.iso = r.iso;
    m.rating = r.rating;
    m.exposure = exposure_text(r.exposure_time);
    m.f_number = tenth(r.f_number);
    m.focal_mm = tenth(r.focal_length);
    if (r.date_time_original)
        m.taken_at = format_capture_time(
            *r.date_time_original,
            r.offset_time_original ? std::optional<std::string_view>(*r.offset_time_original) : std::nullopt);
    // Reached also when the original date was there but could not be parsed. No offset is passed,
    // since the one in the record belongs to the original time.
    if (!m.taken_at && r.date_time)
        m.taken_at = format_capture_time(*r.date_time, std::nullopt);
    m.subsec_ms = subsec(r.subsec_time_original);
    // The caller's orientation wins over the one in the tags. Whichever is chosen, a value outside
    // 1 to 8 becomes 1; there is no second look at the other.
    const auto candidate = orientation ? orientation : r.orientation;
    m.orientation = candidate && *candidate >= 1 && *candidate <= 8 ? *candidate : 1;
    if (size) {
        // Orientations 5 to 8 include a quarter turn, so width and height trade places: a stored
        // 6000 x 4000 with orientation 6 is reported as 4000 x 6000.
        const bool swap = m.orientation >= 5;
        m.width = swap ? size->second : size->first;
        m.height = swap ? size->first : size->second;
    }
    return m;
}

// Returns the block with its leading offset already skipped. An "Exif\0\0" prefix that the offset
// does not cover is still in it; read_container_exif() strips that for itself.
std::optional<std::vector<std::uint8_t>> heif_exif_block(const std::string& path) {
    return heif_exif(path);
}

// Goes by the file's signature, not its name. An unreadable file, an unknown container and a
// missing block all give the same empty answer, so a caller that must tell them apart has to check
// the file itself.
std::optional<TiffMeta> read_container_exif(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // Twelve bytes cover all three tests: PNG needs 8, "ftyp" sits at 4 to 7 and "WEBP" at 8 to
    // 11. A shorter file gives nothing.
    std::array<std::uint8_t, 12> sig{};
    if (!read_at(in, 0, sig.data(), sig.size()))
        return std::nullopt;
    std::optional<std::vector<std::uint8_t>> block;
    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::memcmp(sig.data(), kPng, 8) == 0)
        block = find_chunk(in, 8, true, "eXIf");
    else if (std::memcmp(sig.data(), "RIFF", 4) == 0 && std::memcmp(sig.data() + 8, "WEBP", 4) == 0)
        block = find_chunk(in, 12, false, "EXIF");
    else if (std::memcmp(sig.data() + 4, "ftyp", 4) == 0)
        block = heif_exif(path);
    if (!block)
        return std::nullopt;
    // Some writers keep the JPEG-style "Exif\0\0" prefix in front of the TIFF header.
    if (block->size() >= 6 && std::memcmp(block->data(), "Exif\0\0", 6) == 0)
        block->erase(block->begin(), block->begin() + 6);
    // The block becomes a source of its own because offsets inside TIFF data count from the TIFF
    // header, which is now at 0.
    const Source src = Source::from_bytes(std::move(*block));
    return read_tiff_meta(src, 0);
}

Result<Meta, DecodeError> read_meta(const std::string& path) {
    return read_meta(path, imageio::Context{});
}

Result<Meta, DecodeError> read_meta(const std::string& path, const imageio::Context& bridge) {
    const FileKind kind = file_kind(path);
    switch (kind) {
    case FileKind::Raw: {
        auto src = Source::open(path);
        if (!src)
            return fail(std::move(src).error());
        auto scan = raw::scan_container(*src);
        if (!scan)
            return fail(std::move(scan).error());
        // The one route that passes an orientation found by the scan, which then takes precedence
        // over the tag.
        return build_meta(scan->meta, scan->size, scan->orientation);
    }
    case FileKind::Jpeg: {
        auto src = Source::open(path);
        if (!src)
            return fail(std::move(src).error());
        auto scan = jpeg::scan_container(*src);
        if (!scan)
            return fail(std::move(scan).error());
        return build_meta(scan->meta, scan->size, std::nullopt);
    }
    case FileKind::Png:
    case FileKind::Webp: {
        auto h = header_size(path);
        if (!h)
            return fail(std::move(h).error());
        // The header must give a size, but EXIF is optional: without it the record is simply
        // empty.
        return build_meta(read_container_exif(path).value_or(TiffMeta{}), Size2{h->width, h->height},
                          std::nullopt);
    }
    case FileKind::Gif:
    case FileKind::Bmp:
    case FileKind::Exr:
    case FileKind::Hdr: {
        auto h = header_size(path);
        if (!h)
            return fail(std::move(h).error());
        // No tags are looked for in these kinds, so only the size is filled in.
        Meta m;
        m.width = h->width;
        m.height = h->height;
        return m;
    }
    case FileKind::Tiff: {
        auto src = Source::open(path);
        if (!src)
            return fail(std::move(src).error());
        auto meta = read_tiff_meta(*src, 0);
        // Asked before `meta` is tested, so that a failed read is reported as such and not as a
        // corrupt TIFF.
        if (src->failed())
            return fail(src->read_embedded(0, 0).error()); // the latched error, or that it was taken
        if (!meta)
            return fail(DecodeError::corrupt("bad TIFF"));
        return build_meta(*meta, meta->ifd0_size, std::nullopt);
    }
    case FileKind::Psd:
        return psd_meta(path);
    case FileKind::Heif: {
        // read_container_exif() does not report why it found nothing, so a missing or unreachable
        // file is caught here with its errno.
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            return fail(DecodeError::io(std::error_code(errno, std::system_category())));
        auto exif = read_container_exif(path);
        std::optional<Size2> size;
        // Both dimensions are needed; with only one, the size is probed instead.
        if (exif && exif->pixel_x && exif->pixel_y) {
            size = Size2{*exif->pixel_x, *exif->pixel_y};
        } else {
            auto probed = imageio::pixel_size(path, bridge);
            if (!probed)
                return fail(std::move(probed).error());
            // The probe can succeed and still hold no size. That is accepted as long as there was
            // EXIF.
            if (*probed)
                size = Size2{(*probed)->width, (*probed)->height};
        }
        if (!exif && !size)
            return fail(DecodeError::corrupt("HEIF: no EXIF and no readable image header"));
        return build_meta(exif.value_or(TiffMeta{}), size, std::nullopt);
    }
    case FileKind::Pdf:
    case FileKind::Video: {
        auto info = media::media_info(path);
        if (!info)
            return fail(std::move(info).error());
        TiffMeta record;
        // Camera make and model are looked up for video only, and a movie without them is no
        // error.
        if (kind == FileKind::Video) {
            auto src = Source::open(path);
            if (!src)
                return fail(std::move(src).error());
            if (auto mov = media::read_mov_meta(*src)) {
                record.make = mov->make;
                record.model = mov->model;
            }
        }
        std::optional<Size2> size;
        if (info->width && info->height)
            size = Size2{*info->width, *info->height};
        // A video that names its camera make is worth returning even without a size. For a PDF
        // `make` is never set, so there the size is required.
        if (!size && !record.make)
            return fail(DecodeError::unsupported("no size in this file's header"));
        return build_meta(record, size, std::nullopt);
    }
    case FileKind::Audio:
        return fail(DecodeError::unsupported("audio has no image metadata"));
    case FileKind::Font:
        return fail(DecodeError::unsupported("font has no image metadata"));
    case FileKind::Other:
        break;
    }
    return fail(DecodeError::unsupported("unknown file type"));
}

} // namespace kesta::decode
