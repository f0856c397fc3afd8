/*
 * Walks the directories of a TIFF structure and gathers camera metadata, image sizes and the
 * places where embedded previews may lie. read_tiff_meta follows the main chain; walk_ifd handles
 * one directory and descends into its sub-directories, its Exif directory and, through that, the
 * maker note. All of them write into one record, where most fields keep the first usable value, so
 * the order of the walk decides which one wins. A shared list of visited positions, together with
 * the depth and count limits, makes the walk end even when offsets form a loop. The free functions
 * at the end reuse the same field rules on a single directory.
 */
#include "kesta/decode/tiff_meta.hpp"

#include "kesta/base/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kesta::decode {
namespace {

using tiff::Entry;
using tiff::Header;
using tiff::Ifd;

// Limits on what a file can make the walk do: directories in total, nesting depth, pointers
// followed per SubIFD tag, directories per such chain, and bytes read to recognise a maker note.
constexpr std::size_t kMaxIfds = 64;
constexpr int kMaxDepth = 5;
constexpr std::uint32_t kSubIfdChains = 16;
constexpr int kSubIfdChainLength = 8;
constexpr std::uint64_t kSignatureBytes = 32;

namespace tag {
constexpr std::uint16_t NewSubfileType = 254, ImageWidth = 256, ImageLength = 257, BitsPerSample = 258,
                        Compression = 259, Make = 271, Model = 272, StripOffsets = 273, Orientation = 274,
                        StripByteCounts = 279, DateTime = 306, TileOffsets = 324, TileByteCounts = 325,
                        SubIfds = 330, JpegOffset = 513, JpegLength = 514, Rating = 18246,
                        ExposureTime = 33434, FNumber = 33437, ExifIfd = 34665,
                        PhotographicSensitivity = 34855, RecommendedExposureIndex = 34866, IsoSpeed = 34867,
                        DateTimeOriginal = 36867, OffsetTimeOriginal = 36881, MakerNote = 37500,
                        FocalLength = 37386, SubSecTimeOriginal = 37521, ColorSpace = 40961,
                        PixelXDimension = 40962, PixelYDimension = 40963, InteropIfd = 40965,
                        BodySerialNumber = 42033, LensMake = 42035, LensModel = 42036,
                        DefaultCropSize = 50720;
}

// True for an empty string as well, so the caller tests for that first.
bool all_zeros(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == '0'; });
}

bool starts_with(const Bytes& b, std::string_view sig) {
    return b.size() >= sig.size() && std::memcmp(b.data(), sig.data(), sig.size()) == 0;
}

// State of one walk. It keeps a reference to the Source, which must outlive it; record is filled
// in place and moved out by the caller at the end.
class Walker {
public:
    explicit Walker(const Source& src) : src_(src) {}

    TiffMeta record;
    std::vector<std::uint64_t> visited;

    // Positions are absolute, so a directory reached through two headers with different bases is
    // still recognised. False means seen before or limit reached, and the caller must then leave
    // the directory alone.
    bool mark_visited(std::uint64_t position) {
        if (visited.size() >= kMaxIfds ||
            std::find(visited.begin(), visited.end(), position) != visited.end())
            return false;
        visited.push_back(position);
        return true;
    }

    // Start counts from base, and the stored offset is absolute. The first candidate at an offset
    // stays, even if a later one gives another length. Only the start is checked against the file;
    // the length is kept as the file states it.
    void push_candidate(std::uint64_t base, std::uint64_t start, std::uint64_t length) {
        if (length < 4 || base > UINT64_MAX - start || base + start >= src_.file_len())
            return;
        std::uint64_t offset = base + start;
        for (const auto& c : record.candidates)
            if (c.offset == offset)
                return;
        record.candidates.push_back({offset, length});
    }

    // (read, next offset)
    std::pair<bool, std::uint32_t> walk_ifd(const Header& header, std::uint64_t offset, int depth,
                                            bool is_ifd0);

    void take_ifd0(const Ifd& ifd);
    void take_exif_ifd(const Ifd& ifd);

private:
    void take_exif_entry(const Entry& e);
    void push_pair(const Ifd& ifd, std::uint64_t base, std::uint16_t start_tag, std::uint16_t length_tag) {
        auto start = ifd.uint(start_tag);
        auto length = ifd.uint(length_tag);
        if (start && length)
            push_candidate(base, *start, *length);
    }
    // A strip or tile pair of one value each; true when both values read.
    bool push_single_strip(const Ifd& ifd, const Header& header, std::uint16_t offsets_tag,
                           std::uint16_t counts_tag);
    void scan_maker_note(const Header& header, std::uint64_t start, std::uint64_t length, int depth);
    void scan_olympus_ifd(const Header& view, std::uint64_t offset, int depth);

    const Source& src_;
};

// Fills only what is still empty, so values already in the record win. An orientation outside 1 to
// 8 or a rating above 5 is ignored and leaves the field open.
void Walker::take_ifd0(const Ifd& ifd) {
    if (!record.make)
        record.make = ifd.ascii(tag::Make);
    if (!record.model)
        record.model = ifd.ascii(tag::Model);
    if (!record.orientation) {
        if (auto o = ifd.uint(tag::Orientation); o && *o >= 1 && *o <= 8)
            record.orientation = static_cast<std::uint16_t>(*o);
    }
    if (!record.date_time)
        record.date_time = ifd.ascii(tag::DateTime);
    if (!record.rating) {
        if (auto r = ifd.uint(tag::Rating); r && *r <= 5)
            record.rating = static_cast<std::uint8_t>(*r);
    }
}

void Walker::take_exif_entry(const Entry& e) {
    auto text = [&](std::optional<std::string>& field) {
        if (!field)
            field = e.ascii();
    };
    auto positive = [&](std::optional<double>& field) {
        if (field)
            return;
        // Rejects NaN, infinity, zero and negative numbers, so a field that is set can be used as
        // a divisor.
        if (auto v = e.f64(0); v && std::isfinite(*v) && *v > 0)
            field = *v;
    };
    auto nonzero = [&](std::optional<std::uint32_t>& field) {
        if (field)
            return;
        if (auto v = e.uint(0); v && *v != 0)
            field = *v;
    };
    switch (e.tag) {
    case tag::ExposureTime:
        if (!record.exposure_time) {
            // Kept as the pair from the file, so 1/250 stays exact instead of becoming a rounded
            // decimal.
            if (auto r = e.rational(0); r && r->first > 0 && r->second > 0)
                record.exposure_time = *r;
        }
        break;
    case tag::FNumber:
        positive(record.f_number);
        break;
    case tag::FocalLength:
        positive(record.focal_length);
        break;
    case tag::DateTimeOriginal:
        text(record.date_time_original);
        break;
    case tag::OffsetTimeOriginal:
        text(record.offset_time_original);
        break;
    case tag::SubSecTimeOriginal:
        text(record.subsec_time_original);
        break;
    case tag::LensMake:
        text(record.lens_make);
        break;
    case tag::LensModel:
        text(record.lens_model);
        break;
    case tag::BodySerialNumber:
        if (!record.body_serial) {
            if (auto s = e.ascii()) {
                auto t = utf8::trim(*s);
                // A serial such as "0000" identifies no camera and is treated as missing.
                if (!t.empty() && !all_zeros(t))
                    record.body_serial = std::string(t);
            }
        }
        break;
    case tag::PhotographicSensitivity:
        // 65535 means "at least that": a later exposure index or ISO speed tag says more.
        if (!record.iso) {
            if (auto v = e.uint(0); v && *v != 0 && *v != 65535)
                record.iso = *v;
        }
        break;
    // These count only while iso is empty: a sensitivity of 65535 followed by an index of 102400
    // gives 102400, while a sensitivity of 400 stays 400.
    case tag::RecommendedExposureIndex:
    case tag::IsoSpeed:
        nonzero(record.iso);
        break;
    case tag::PixelXDimension:
        nonzero(record.pixel_x);
        break;
    case tag::PixelYDimension:
        nonzero(record.pixel_y);
        break;
    case tag::ColorSpace:
        // Zero is kept here, unlike in the fields above.
        if (!record.color_space)
            record.color_space = e.uint(0);
        break;
    default:
        break;
    }
}

// Entries are taken in file order, which decides between tags that feed the same field.
void Walker::take_exif_ifd(const Ifd& ifd) {
    for (std::uint32_t i = 0; i < ifd.count; ++i)
        if (auto e = ifd.entry(i))
            take_exif_entry(*e);
}

bool Walker::push_single_strip(const Ifd& ifd, const Header& header, std::uint16_t offsets_tag,
                               std::uint16_t counts_tag) {
    auto offsets = ifd.get(offsets_tag);
    auto counts = ifd.get(counts_tag);
    // With more than one strip or tile the image is split into pieces, and no single range would
    // cover it.
    if (!offsets || !counts || offsets->count != 1 || counts->count != 1)
        return false;
    auto start = offsets->uint(0);
    auto length = counts->uint(0);
    if (!start || !length)
        return false;
    push_candidate(header.base, *start, *length);
    return true;
}

// Returns whether the directory was read and the offset of the next one in its chain, which the
// caller follows. Reading stops at {false, 0} when the nesting is too deep, the directory is
// unreadable or it was visited before.
std::pair<bool, std::uint32_t> Walker::walk_ifd(const Header& header, std::uint64_t offset, int depth,
                                                bool is_ifd0) {
    if (depth > kMaxDepth)
        return {false, 0};
    auto ifd = Ifd::read(header, offset);
    if (!ifd || !mark_visited(ifd->position))
        return {false, 0};
    if (is_ifd0)
        take_ifd0(*ifd);

    auto subfile = ifd->uint(tag::NewSubfileType);
    auto width = ifd->uint(tag::ImageWidth);
    auto height = ifd->uint(tag::ImageLength);
    auto compression = ifd->uint(tag::Compression);

    push_pair(*ifd, header.base, tag::JpegOffset, tag::JpegLength);

    bool strip_read = false;
    // Both values mean JPEG data, so a single strip or tile can be a complete picture. A missing
    // tag equals neither.
    if (compression == 6u || compression == 7u) {
        strip_read = push_single_strip(*ifd, header, tag::StripOffsets, tag::StripByteCounts);
        // The call stands before the "or" so that the tile pair is still pushed when the strip
        // pair has been read.
        strip_read = push_single_strip(*ifd, header, tag::TileOffsets, tag::TileByteCounts) || strip_read;
    }

    for (std::uint16_t t : {std::uint16_t{46}, std::uint16_t{295}}) {
        auto e = ifd->get(t);
        if (!e || e->type != 7)
            continue;
        // data_range has already added the header's base, hence the base of 0; passing header.base
        // would count it twice.
        if (auto range = e->data_range())
            push_candidate(0, range->first, range->second);
    }

    if (is_ifd0 && width && height)
        record.ifd0_size = Size2{*width, *height};

    // The tag has to be present and zero: a directory without it never sets main_size.
    if (subfile == 0u && width && height) {
        // A lossless-JPEG colour image is the raw data's own rendering, not a preview size.
        bool excluded = false;
        if (compression == 7u && strip_read) {
            auto bps = ifd->get(tag::BitsPerSample);
            excluded = bps && bps->count == 3;
        }
        // Multiplied in 64 bits, since 65536 x 65536 would wrap to 0 in 32. On equal areas the
        // earlier image stays.
        std::uint64_t area = std::uint64_t{*width} * *height;
        bool larger =
            !record.main_size || area > std::uint64_t{record.main_size->first} * record.main_size->second;
        if (!excluded && larger) {
            record.main_size = Size2{*width, *height};
            record.crop_size.reset(); // the crop belongs to the image that gave main_size
            if (auto crop = ifd->get(tag::DefaultCropSize)) {
                auto cw = crop->f64(0);
                auto ch = crop->f64(1);
                if (cw && ch && *cw >= 1.0 && *ch >= 1.0) {
                    // Converting a double beyond the 32-bit range is undefined, so it is capped
                    // first. NaN has already failed the comparison with 1.0.
                    auto clamp = [](double v) {
                        return static_cast<std::uint32_t>(std::min(v, 4294967295.0));
                    };
                    record.crop_size = Size2{clamp(*cw), clamp(*ch)};
                }
            }
        }
    }

    // Each value starts a chain of its own. A zero pointer is skipped, while an unreadable one
    // ends the list.
    if (auto sub = ifd->get(tag::SubIfds)) {
        std::uint32_t n = std::min(sub->count, kSubIfdChains);
        for (std::uint32_t i = 0; i < n; ++i) {
            auto v = sub->uint(i);
            if (!v)
                break;
            if (*v == 0)
                continue;
            std::uint64_t at = *v;
            for (int k = 0; k < kSubIfdChainLength; ++k) {
                // Directories of one chain are siblings and share a depth; only nesting adds to
                // it.
                auto [read, next] = walk_ifd(header, at, depth + 1, false);
                if (!read || next == 0)
                    break;
                at = next;
            }
        }
    }

    auto exif_ptr = ifd->uint(tag::ExifIfd);
    // The Exif directory counts as one level further down, so it is not opened from the deepest
    // level allowed.
    if (exif_ptr && depth != kMaxDepth) {
        auto exif = Ifd::read(header, *exif_ptr);
        if (exif && mark_visited(exif->position)) {
            take_exif_ifd(*exif);
            if (!record.interop_index) {
                if (auto interop_ptr = exif->uint(tag::InteropIfd)) {
                    auto interop = Ifd::read(header, *interop_ptr);
                    // Marked as visited only once it has been read, so a bad pointer uses up none
                    // of the directory limit.
                    if (interop && mark_visited(interop->position))
                        record.interop_index = interop->ascii(1);
                }
            }
            if (auto note = exif->get(tag::MakerNote)) {
                // The range is absolute. The two extra levels stand for the Exif directory and the
                // note inside it.
                if (auto range = note->data_range())
                    scan_maker_note(header, range->first, range->second, depth + 2);
            }
        }
    }
    return {true, ifd->next};
}

// The signature at the start of the note selects its layout, above all what its offsets count
// from. At most one branch applies, and an unknown signature adds nothing.
void Walker::scan_maker_note(const Header& header, std::uint64_t start, std::uint64_t length, int depth) {
    std::uint64_t file_len = src_.file_len();
    std::uint64_t available = start > file_len ? 0 : std::min(length, file_len - start);
    auto sig = src_.get(start, std::min(available, kSignatureBytes));
    if (!sig)
        return;
    // True for little-endian, false for big-endian, and nothing when neither mark is there or the
    // signature is too short.
    auto order_at = [&](std::size_t i) -> std::optional<bool> {
        if (sig->size() < i + 2)
            return std::nullopt;
        if ((*sig)[i] == 'I' && (*sig)[i + 1] == 'I')
            return true;
        if ((*sig)[i] == 'M' && (*sig)[i + 1] == 'M')
            return false;
        return std::nullopt;
    };
    using namespace std::string_view_literals;

    // The sv suffix keeps the NUL as part of the signature; a plain string would end before it.
    if (starts_with(*sig, "Nikon\0"sv) && sig->size() > 6 && (*sig)[6] == 2 && available > 18) {
        // The maker note carries its own TIFF header, ten bytes in.
        auto inner = Header::parse(src_, start + 10);
        if (!inner)
            return;
        auto first = Ifd::read(*inner, inner->first_ifd);
        if (!first || !mark_visited(first->position))
            return;
        // Read through walk_ifd with the inner header, so offsets in the preview directory count
        // from that header and its JPEG pair becomes a candidate.
        if (auto preview = first->uint(17))
            walk_ifd(*inner, *preview, depth + 1, false);
        return;
    }
    if (starts_with(*sig, "OLYMPUS\0"sv) && available > 16) {
        // Offsets here count from the start of the note, so it serves as base: for a note at 1000
        // the directory is read at 1012. The header's first_ifd of 0 is not used.
        if (auto le = order_at(8))
            scan_olympus_ifd(Header{&src_, start, *le, 0}, 12, depth);
        return;
    }
    if (starts_with(*sig, "OM SYSTEM\0\0\0"sv) && available >= 21) {
        if (auto le = order_at(12))
            scan_olympus_ifd(Header{&src_, start, *le, 0}, 16, depth);
        return;
    }
    if ((starts_with(*sig, "OLYMP\0"sv) || starts_with(*sig, "EPSON\0"sv)) && available > 10) {
        // Offsets here count from the outer TIFF header, but the directory lies 8 bytes into the
        // note. With base 12 and a note at 1000, the offset is 996, which leads back to 1008. The
        // test keeps the subtraction from wrapping.
        if (start + 8 >= header.base)
            scan_olympus_ifd(header, start + 8 - header.base, depth);
        return;
    }
    if (starts_with(*sig, "AOC\0"sv) && available >= 9) {
        if (start + 6 < header.base)
            return;
        Header view = header;
        // The note may state its own byte order; without a mark it follows the file's. The offsets
        // still count from the outer header.
        view.little_endian = order_at(4).value_or(header.little_endian);
        auto ifd = Ifd::read(view, start + 6 - header.base);
        if (!ifd || !mark_visited(ifd->position))
            return;
        auto len = ifd->uint(3);
        auto at = ifd->uint(4);
        if (len && at)
            push_candidate(header.base, *at, *len);
    }
}

// Collects preview ranges from the note's main directory and then from its camera-settings
// directory. The view supplies the base and byte order, so the same code serves notes with offsets
// of their own and notes that use the file's.
void Walker::scan_olympus_ifd(const Header& view, std::uint64_t offset, int depth) {
    if (depth > kMaxDepth)
        return;
    auto ifd = Ifd::read(view, offset);
    if (!ifd || !mark_visited(ifd->position))
        return;
    push_pair(*ifd, view.base, 136, 137);
    push_pair(*ifd, view.base, 4150, 4151);
    auto settings = ifd->get(8224);
    if (!settings)
        return;
    // Some bodies store the camera-settings pointer as UNDEFINED: the offset is the value field.
    auto at = settings->type == 7 ? tiff::read_u32(src_, settings->position + 8, view.little_endian)
                                  : settings->uint(0);
    if (!at)
        return;
    auto sub = Ifd::read(view, *at);
    if (!sub || !mark_visited(sub->position))
        return;
    push_pair(*sub, view.base, 257, 258);
}

} // namespace

// Gives nothing when there is no valid header or the first directory cannot be read; a later
// failure only ends the walk and keeps what was found.
std::optional<TiffMeta> read_tiff_meta(const Source& source, std::uint64_t offset) {
    auto header = Header::parse(source, offset);
    if (!header || header->first_ifd == 0)
        return std::nullopt;
    Walker w(source);
    auto [read, next] = w.walk_ifd(*header, header->first_ifd, 0, true);
    // Only the first directory is walked as IFD0; later ones can still add sizes, candidates and
    // Exif fields. A chain that loops back ends because the visited directory reports as not read.
    while (read && next != 0 && w.visited.size() < kMaxIfds)
        std::tie(read, next) = w.walk_ifd(*header, next, 0, false);
    if (w.visited.empty())
        return std::nullopt;
    return std::move(w.record);
}

void take_ifd0(TiffMeta& meta, const tiff::Ifd& ifd) {
    if (!ifd.source)
        return;
    Walker w(*ifd.source);
    // The record passes through the walker and back, so fields already set in meta are kept and
    // only gaps are filled.
    w.record = std::move(meta);
    w.take_ifd0(ifd);
    meta = std::move(w.record);
}

// Takes the entries of this one directory with the same gap-filling rule; the interop and
// maker-note pointers are not followed here.
void take_exif_ifd(TiffMeta& meta, const tiff::Ifd& ifd) {
    if (!ifd.source)
        return;
    Walker w(*ifd.source);
    w.record = std::move(meta);
    w.take_exif_ifd(ifd);
    meta = std::move(w.record);
}

} // namespace kesta::decode
