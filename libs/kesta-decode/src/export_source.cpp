// The full-resolution picture an export starts from, by file kind, and the completeness check
// that refuses cut-off JPEG and HEIF sources.
#include "kesta/base/file_text.hpp"
#include "kesta/decode/dng.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/decode/generic.hpp"
#include "kesta/decode/hdr.hpp"
#include "kesta/decode/heavy.hpp"
#include "kesta/decode/jpeg_scan.hpp"
#include "kesta/decode/orient.hpp"
#include "kesta/decode/pdf.hpp"
#include "kesta/decode/psd.hpp"
#include "kesta/decode/raw.hpp"
#include "kesta/decode/source.hpp"
#include "kesta/decode/strips.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace kesta::decode {

namespace {

// Stands for "no size limit" wherever a side length is passed to a decoder.
constexpr std::uint32_t kFullSize = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kPermitBytes = 16'777'216;
constexpr std::uint32_t kNoRuleSide = 100'000;
constexpr std::uint32_t kPdfSide = 3508; // A4 at 300 dpi
constexpr std::uint32_t kPdfMaxSide = 20'000;

// Four bytes per RGBA pixel, compared strictly: 2048 x 2048 is exactly 16,777,216 bytes and needs
// no permit, one more row does.
bool needs_permit(std::uint64_t width, std::uint64_t height) {
    return width * height * 4 > kPermitBytes;
}

SourcePicture plain(RgbaImage image) {
    return SourcePicture{std::move(image), std::nullopt, std::nullopt};
}

Result<SourcePicture, DecodeError> from_bridge(const std::string& path, std::uint32_t side,
                                               const imageio::Context& bridge) {
    auto image = imageio::decode_file(path, side, true, bridge);
    if (!image)
        return fail(std::move(image.error()));
    return plain(std::move(*image));
}

Result<SourcePicture, DecodeError> from_generic(const std::string& path) {
    auto generic = decode_generic(path);
    if (!generic)
        return fail(std::move(generic.error()));
    return SourcePicture{std::move(generic->image), std::move(generic->icc), std::nullopt};
}

// Tries the sources in a fixed order: an embedded JPEG, then the bridge for HEVC previews or a CR3
// grid, then the fast DNG path, then the bridge again. Once a JPEG preview exists, a failure to
// read or decode it is returned and the later steps are not tried.
Result<SourcePicture, DecodeError> decode_raw(const std::string& path, std::uint32_t px,
                                              std::optional<SizeMode> mode, std::uint32_t side,
                                              const imageio::Context& bridge) {
    auto source = Source::open(path);
    if (!source)
        return fail(std::move(source.error()));
    auto scan = raw::scan_container(*source);
    if (!scan)
        return fail(std::move(scan.error()));
    if (!scan->jpegs.empty()) {
        // The camera's own rendering wins even when it is smaller than asked.
        const EmbeddedJpeg& preview = scan->jpegs.front();
        auto bytes = source->read_embedded(preview.offset, preview.length);
        if (!bytes)
            return fail(std::move(bytes.error()));
        // Held until the function returns, so it covers the decode below. A 6000 x 4000 preview
        // (96,000,000 bytes) takes one, a 1920 x 1080 preview (8,294,400) does not.
        std::optional<Permit> permit;
        if (needs_permit(preview.width, preview.height))
            permit.emplace(Permit::acquire());
        auto hint = decode_hint(px, mode, std::pair{preview.width, preview.height}, scan->orientation);
        return decode_jpeg_stream(std::move(*bytes), scan->orientation, hint);
    }
    if (!scan->hevc.empty() || scan->cr3_grid)
        return from_bridge(path, side, bridge);
    auto fast = dng::try_fast_path(*source);
    if (fast)
        return plain(std::move(*fast));
    // Only an I/O error ends the attempt here; other fast-path failures go on to the bridge, and
    // its error is then the one reported.
    if (fast.error().is_io())
        return fail(std::move(fast.error()));
    return from_bridge(path, side, bridge);
}

// Decodes the whole stream itself and turns to the generic decoder only when that decode fails. A
// failed open, scan or read returns at once.
Result<SourcePicture, DecodeError> decode_jpeg_file(const std::string& path, std::uint32_t px,
                                                    std::optional<SizeMode> mode) {
    auto source = Source::open(path);
    if (!source)
        return fail(std::move(source.error()));
    auto scan = jpeg::scan_container(*source);
    if (!scan)
        return fail(std::move(scan.error()));
    auto bytes = source->read_embedded(0, source->file_len());
    if (!bytes)
        return fail(std::move(bytes.error()));
    auto hint = decode_hint(px, mode, scan->size, scan->orientation);
    // Only an initial value: it is replaced by the real decode error before it can be returned.
    DecodeError first = DecodeError::no_preview();
    {
        // The permit ends before the fallback: decode_generic takes its own, and permits do not
        // nest.
        std::optional<Permit> permit;
        if (scan->size && needs_permit(scan->size->first, scan->size->second))
            permit.emplace(Permit::acquire());
        auto picture = decode_jpeg_stream(std::move(*bytes), scan->orientation, hint);
        if (picture)
            return picture;
        first = std::move(picture.error());
    }
    auto generic = from_generic(path);
    // If both decoders fail, the error of the first is reported.
    if (!generic)
        return fail(std::move(first));
    return generic;
}

Result<SourcePicture, DecodeError> decode_psd(const std::string& path, std::uint32_t px, std::optional<SizeMode> mode,
                                              std::uint32_t side, const imageio::Context& bridge) {
    // Only a long-edge limit can be handed to the decoder as it is; the other modes decode at full
    // size.
    auto image = psd::decode(path, mode == SizeMode::MaxLongEdge ? px : kFullSize);
    if (image)
        return plain(std::move(*image));
    if (image.error().is_io())
        return fail(std::move(image.error()));
    auto system = from_bridge(path, side, bridge);
    // When the bridge fails too, the PSD decoder's own error is returned, unlike in decode_raw.
    if (!system)
        return fail(std::move(image.error()));
    return system;
}

Result<SourcePicture, DecodeError> decode_pdf(const std::string& path, std::uint32_t px,
                                              std::optional<SizeMode> mode) {
    auto page = pdf::render_page(path, pdf_render_side(px, mode));
    if (!page)
        return fail(std::move(page.error()));
    return plain(RgbaImage{page->width, page->height, std::move(page->rgba)});
}

} // namespace

// Without a rule the page gets the default side of 3508. A long-edge limit is used unchanged,
// while other modes are clamped: 1000 becomes 3508 and 30,000 becomes 20,000.
std::uint32_t pdf_render_side(std::uint32_t px, std::optional<SizeMode> mode) {
    if (!mode || px == 0)
        return kPdfSide;
    return *mode == SizeMode::MaxLongEdge ? px : std::clamp(px, kPdfSide, kPdfMaxSide);
}

// Long side the decoder should aim for, or nothing for a full-size decode. The minimum-width and
// minimum-height modes ask for full size, as do the remaining modes when the source size is
// unknown or zero.
std::optional<std::uint32_t> decode_hint(std::uint32_t px, std::optional<SizeMode> mode,
                                         std::optional<std::pair<std::uint32_t, std::uint32_t>> size,
                                         int orientation) {
    if (!mode || *mode == SizeMode::MinWidth || *mode == SizeMode::MinHeight)
        return std::nullopt;
    if (*mode == SizeMode::MaxLongEdge)
        return px;
    if (!size || size->first == 0 || size->second == 0)
        return std::nullopt;
    auto [w, h] = *size;
    // Orientations 5 to 8 exchange width and height, and target_size must see the picture as it
    // will be displayed.
    if (orientation >= 5 && orientation <= 8)
        std::swap(w, h);
    auto [tw, th] = target_size(w, h, px, mode);
    std::uint32_t longer = std::max(tw, th);
    // Asks for two pixels more than the target: 1500 x 1000 gives 1502. The comparison comes first
    // because adding 2 near the 32-bit maximum would wrap to a tiny side.
    return longer > kFullSize - 2 ? kFullSize : longer + 2;
}

Result<SourcePicture, DecodeError> decode_jpeg_stream(std::vector<std::uint8_t> bytes, int orientation,
                                                      std::optional<std::uint32_t> hint) {
    // A missing hint and a hint of 0 both mean full size.
    std::uint32_t side = hint && *hint > 0 ? *hint : kFullSize;
    auto image = strips::decode_parallel_with(bytes, side, false, false);
    if (!image)
        return fail(std::move(image.error()));
    SourcePicture out;
    out.picture = jpeg::apply_orientation(std::move(*image), orientation);
    // The profile must be read before the next line moves the bytes away. The stream kept there is
    // the original one, while the picture already has the orientation applied.
    out.icc = icc_of_jpeg(bytes);
    out.jpeg = std::move(bytes);
    return out;
}

Result<SourcePicture, DecodeError> decode_source(const std::string& path, FileKind kind, std::uint32_t px,
                                                 std::optional<SizeMode> mode, const imageio::Context& bridge) {
    // Has to come before the side is worked out: a long-edge mode with px 0 would otherwise ask
    // for a side of 0.
    if (px == 0)
        mode.reset(); // px 0 is no rule
    const std::uint32_t side = mode == SizeMode::MaxLongEdge ? px : kNoRuleSide;
    switch (kind) {
    case FileKind::Raw: return decode_raw(path, px, mode, side, bridge);
    case FileKind::Jpeg: return decode_jpeg_file(path, px, mode);
    case FileKind::Heif: return from_bridge(path, side, bridge);
    case FileKind::Png:
    case FileKind::Tiff:
    case FileKind::Webp:
    case FileKind::Gif:
    case FileKind::Bmp: return from_generic(path);
    case FileKind::Psd: return decode_psd(path, px, mode, side, bridge);
    case FileKind::Exr:
    case FileKind::Hdr: {
        auto image = hdr::decode(path);
        if (!image)
            return fail(std::move(image.error()));
        return plain(std::move(*image));
    }
    case FileKind::Pdf: return decode_pdf(path, px, mode);
    // These kinds have no picture to resize and end in the unsupported error below.
    case FileKind::Video:
    case FileKind::Audio:
    case FileKind::Font:
    case FileKind::Other: break;
    }
    return fail(DecodeError::unsupported(fmt::format("export: {} can only be exported as Original", kind_name(kind))));
}

// ---- Completeness ----

namespace {

DecodeError cut_off() {
    return DecodeError::corrupt("file is cut off");
}

// Walks the markers up to the first end-of-image marker and ignores what follows it. Segments are
// skipped by length, so an end marker inside an embedded thumbnail does not count.
bool jpeg_complete(std::span<const std::uint8_t> s) {
    if (s.size() < 2 || s[0] != 0xFF || s[1] != 0xD8)
        return true; // not a JPEG stream: nothing to walk
    std::size_t pos = 2;
    for (;;) {
        // Searching for the next 0xFF, not expecting it at pos, is what carries the walk across
        // the compressed data after a scan header.
        auto ff = std::find(s.begin() + static_cast<std::ptrdiff_t>(pos), s.end(), std::uint8_t{0xFF});
        if (ff == s.end())
            return false;
        pos = static_cast<std::size_t>(ff - s.begin());
        while (pos < s.size() && s[pos] == 0xFF)
            ++pos;
        if (pos >= s.size())
            return false;
        std::uint8_t marker = s[pos++];
        if (marker == 0xD9)
            return true;
        // Inside scan data, FF 00 is a stuffed data byte and D0 to D7 are restart markers; none of
        // the codes here has a length to skip.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue;
        if (pos + 2 > s.size())
            return false;
        // The length includes its own two bytes and pos stands on them, so at pos 4 a length of 16
        // leads to 20. Landing exactly on the end is allowed here, but the next search then finds
        // no marker and reports the stream as cut off.
        std::size_t length = (std::size_t{s[pos]} << 8) | s[pos + 1];
        pos += length;
        if (pos > s.size())
            return false;
    }
}

std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The type is filled in even when size is 0, because heif_complete decides by type how serious a
// cut-off box is.
struct BoxHead {
    std::array<char, 4> type{};
    std::uint64_t size = 0; // 0: cut off (header does not fit, or too short)
};

// Expects at least 8 bytes between pos and len. A failed read is an error, whereas a box that does
// not fit comes back with size 0.
Result<BoxHead, DecodeError> box_at(ReadAt& file, std::uint64_t pos, std::uint64_t len) {
    std::array<std::uint8_t, 16> h{};
    BoxHead box;
    if (auto r = read_exact_at(file, std::span(h).first(8), pos); !r)
        return fail(std::move(r.error()));
    std::memcpy(box.type.data(), h.data() + 4, 4);
    std::uint64_t size = load_be32(h.data());
    std::uint64_t header = 8;
    // In the file a size of 0 means "up to the end", and 1 means a 64-bit size follows the type.
    // The first is turned into a real length, so it is not confused with the cut-off mark in
    // BoxHead.
    if (size == 0) {
        size = len - pos;
    } else if (size == 1) {
        header = 16;
        if (len - pos < 16)
            return box;
        if (auto r = read_exact_at(file, std::span(h).subspan(8, 8), pos + 8); !r)
            return fail(std::move(r.error()));
        size = (std::uint64_t{load_be32(h.data() + 8)} << 32) | load_be32(h.data() + 12);
    }
    // Compares with the bytes left and not with pos + size, which could overflow. With len 1000
    // and pos 900, a size of 200 exceeds the remaining 100 and counts as cut off.
    if (size >= header && size <= len - pos)
        box.size = size;
    return box;
}

Result<bool, DecodeError> heif_complete(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(DecodeError::io(last_os_error()));
    FileReadAt file(fd);
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return fail(DecodeError::io(last_os_error()));
    const std::uint64_t len = static_cast<std::uint64_t>(st.st_size);
    if (len < 8)
        return true;
    auto first = box_at(file, 0, len);
    if (!first)
        return fail(std::move(first.error()));
    if (std::string_view(first->type.data(), 4) != "ftyp")
        return true; // not ISO BMFF: nothing to walk
    if (first->size == 0)
        return false;
    std::uint64_t pos = first->size;
    bool media = false;
    // Since box_at accepts no size beyond the remaining bytes, pos never passes len and the
    // subtraction cannot wrap. Fewer than 8 trailing bytes are ignored, and the count bounds the
    // walk over tiny boxes.
    for (int i = 0; i < 4095 && len - pos >= 8; ++i) {
        auto box = box_at(file, pos, len);
        if (!box)
            return fail(std::move(box.error()));
        std::string_view type(box->type.data(), 4);
        if (type == "mdat" || type == "idat")
            media = true;
        if (box->size == 0) {
            // A cut-off box of one of these types makes the file incomplete. Another type merely
            // ends the walk, and the answer then depends on whether media data was seen.
            if (type == "ftyp" || type == "meta" || type == "moov" || type == "mdat")
                return false;
            break;
        }
        pos += box->size;
    }
    // Intact boxes are not enough: a file that ends before a top-level media box is reported as
    // incomplete.
    return media;
}

} // namespace

// Checks JPEG and HEIF only; other kinds succeed without being opened.
Result<void, DecodeError> check_complete(const std::string& path, FileKind kind,
                                         std::optional<std::span<const std::uint8_t>> jpeg) {
    if (kind == FileKind::Jpeg) {
        // A stream already in memory is checked in place of the file, which is then not read.
        if (jpeg)
            return jpeg_complete(*jpeg) ? Result<void, DecodeError>{} : fail(cut_off());
        auto text = read_file_text(path);
        if (!text)
            return fail(DecodeError::io(text.error()));
        // Only a view into text, which therefore has to live until the check is done.
        std::span bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
        return jpeg_complete(bytes) ? Result<void, DecodeError>{} : fail(cut_off());
    }
    if (kind == FileKind::Heif) {
        auto complete = heif_complete(path);
        if (!complete)
            return fail(std::move(complete.error()));
        return *complete ? Result<void, DecodeError>{} : fail(cut_off());
    }
    return {};
}

} // namespace kesta::decode
