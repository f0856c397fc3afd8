/*
 * Turns a path or a block of bytes into an ImageDecoder: the leading bytes choose the format, a
 * path's extension is the fallback, and open_format() hands the descriptor to that format's
 * opener. Bytes in memory are first written to an anonymous file, so both routes end at the same
 * call. The ImageDecoder defaults here derive float samples and row bands from read_rgba(). The
 * detail helpers test sizes against the allocation limit before they reserve memory.
 */
#include "codec_internal.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/decode/hdr.hpp"
#include "kesta/decode/source.hpp"
#include "kesta/decode/tiff.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesta::decode::codec {
namespace {

// The size test comes first, so memcmp stays inside a short span: "WEBP" at offset 8 needs at
// least 12 bytes.
bool starts(std::span<const std::uint8_t> b, std::string_view magic, std::size_t at = 0) {
    return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

} // namespace

const char* format_name(Format format) {
    switch (format) {
    case Format::Png:
        return "png";
    case Format::Jpeg:
        return "jpeg";
    case Format::Gif:
        return "gif";
    case Format::Bmp:
        return "bmp";
    case Format::Tiff:
        return "tiff";
    case Format::Webp:
        return "webp";
    case Format::Exr:
        return "exr";
    case Format::Hdr:
        return "hdr";
    }
    // Reached only by a value that matches none of the cases.
    return "unknown";
}

// The longest stretch looked at is 12 bytes (RIFF plus WEBP), so the 16-byte heads passed by
// open() and open_bytes() are enough.
std::optional<Format> sniff(std::span<const std::uint8_t> head) {
    if (starts(head, "\x89PNG\r\n\x1a\n"))
        return Format::Png;
    if (starts(head, "\xff\xd8\xff"))
        return Format::Jpeg;
    if (starts(head, "GIF87a") || starts(head, "GIF89a"))
        return Format::Gif;
    // RIFF is a container for other kinds of data too, so the type at offset 8 has to match as
    // well.
    if (starts(head, "RIFF") && starts(head, "WEBP", 8))
        return Format::Webp;
    // The lengths are given because a view built from the bare literal would end at its NUL. II is
    // little-endian and MM big-endian; '*' (42) marks classic TIFF and '+' (43) BigTIFF.
    if (starts(head, std::string_view("II*\0", 4)) || starts(head, std::string_view("MM\0*", 4)) ||
        starts(head, std::string_view("II+\0", 4)) || starts(head, std::string_view("MM\0+", 4)))
        return Format::Tiff;
    if (starts(head, "BM"))
        return Format::Bmp;
    if (starts(head, "\x76\x2f\x31\x01"))
        return Format::Exr;
    if (starts(head, "#?RADIANCE") || starts(head, "#?RGBE"))
        return Format::Hdr;
    return std::nullopt;
}

std::optional<Format> format_from_extension(std::string_view path) {
    // The directory part is cut off first, so the dot in "a.png/scan" does not count as an
    // extension.
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    // A leading dot marks a hidden file: ".png" has no extension.
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    const std::string ext = ascii_lower(name.substr(dot + 1));
    if (ext == "png")
        return Format::Png;
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif")
        return Format::Jpeg;
    if (ext == "gif")
        return Format::Gif;
    if (ext == "bmp" || ext == "dib")
        return Format::Bmp;
    if (ext == "tif" || ext == "tiff")
        return Format::Tiff;
    if (ext == "webp")
        return Format::Webp;
    if (ext == "exr")
        return Format::Exr;
    if (ext == "hdr")
        return Format::Hdr;
    return std::nullopt;
}

// Anything missing, unreadable or out of range gives 1, the upright orientation, so callers need
// no error path.
int exif_orientation(std::span<const std::uint8_t> exif) {
    // Offsets inside the block count from the TIFF header, so the prefix a JPEG segment carries
    // must go before parsing.
    if (starts(exif, std::string_view("Exif\0\0", 6)))
        exif = exif.subspan(6);
    // A classic TIFF header takes 8 bytes: byte order, magic and the offset of the first
    // directory.
    if (exif.size() < 8)
        return 1;
    const Source src = Source::from_bytes(std::vector<std::uint8_t>(exif.begin(), exif.end()));
    auto header = tiff::Header::parse(src, 0);
    if (!header)
        return 1;
    auto ifd = tiff::Ifd::read(*header, header->first_ifd);
    if (!ifd)
        return 1;
    // 274 is the Orientation tag, whose defined values are 1 to 8.
    auto v = ifd->uint(274);
    return v && *v >= 1 && *v <= 8 ? static_cast<int>(*v) : 1;
}

// Fallback for decoders without float output of their own: alpha is dropped and the 8-bit values
// are only scaled, with no change of transfer curve, so 255 becomes 1.0 and 51 becomes 0.2.
Result<FloatImage, DecodeError> ImageDecoder::read_float() {
    auto rgba = read_rgba();
    if (!rgba)
        return fail(std::move(rgba).error());
    FloatImage out;
    out.width = rgba->width;
    out.height = rgba->height;
    out.channels = 3;
    // Widened before the multiplication, which could overflow in 32 bits.
    const std::size_t n = std::size_t{rgba->width} * rgba->height;
    out.samples.resize(n * 3);
    const std::uint8_t* px = rgba->pixels.data();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            out.samples[i * 3 + c] = static_cast<float>(px[i * 4 + c]) / 255.0f;
    return out;
}

// Fallback that decodes the whole picture and then passes it on in bands; a width of 1000 gives
// 1048576 / 4001 = 262 rows a band.
Result<void, DecodeError> ImageDecoder::read_rows(const rows::Sink& sink) {
    auto whole = read_rgba();
    if (!whole)
        return fail(std::move(whole).error());
    return rows::hand_over(*whole, detail::band_rows(whole->width), sink);
}

std::uint64_t ImageDecoder::rows_bytes() const {
    // read_rgba()'s picture, and the codec's own output it may be converted from.
    const std::uint64_t rgba = detail::plane_bytes(header_.width, header_.height, 4, 1);
    // Compared by subtraction because the sum itself could wrap; the result stops at UINT64_MAX.
    return rgba > UINT64_MAX - header_.total_bytes ? UINT64_MAX : rgba + header_.total_bytes;
}

// An empty optional means no scaled read is offered, which differs from a Result that holds an
// error.
std::optional<Result<RgbaImage, DecodeError>> ImageDecoder::read_scaled(std::uint32_t, std::uint32_t) {
    return std::nullopt;
}

// Ownership of the descriptor passes to the chosen opener; TIFF alone also receives the path.
Result<std::unique_ptr<ImageDecoder>, DecodeError>
detail::open_format(Format format, UniqueFd fd, const std::string& path, const Limits& limits) {
    switch (format) {
    case Format::Png:
        return detail::open_png(std::move(fd), limits);
    case Format::Tiff:
        return detail::open_tiff(std::move(fd), path, limits);
    case Format::Webp:
        return detail::open_webp(std::move(fd), limits);
    case Format::Gif:
        return detail::open_gif(std::move(fd), limits);
    case Format::Bmp:
        return detail::open_bmp(std::move(fd), limits);
    case Format::Jpeg:
        return detail::open_jpeg(std::move(fd), limits);
    case Format::Exr:
        return detail::open_exr(std::move(fd), limits);
    case Format::Hdr:
        return detail::open_hdr(std::move(fd), limits);
    }
    return fail(DecodeError::decode("the image format could not be determined"));
}

Result<std::unique_ptr<ImageDecoder>, DecodeError> open(const std::string& path, const Limits& limits) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(DecodeError::io(last_os_error()));
    std::uint8_t head[16];
    // The openers expect the descriptor at offset 0, so the head is read by position.
    const auto got = pread_full(fd.get(), head, sizeof head, 0);
    if (!got)
        return fail(DecodeError::io(got.error()));
    // A file shorter than 16 bytes is judged on the bytes it has.
    auto format = sniff({head, *got});
    // Content wins over the name: a PNG called "x.jpg" opens as PNG, and the extension counts only
    // when no magic matches.
    if (!format)
        format = format_from_extension(path);
    if (!format)
        return fail(DecodeError::decode("the image format could not be determined"));
    return detail::open_format(*format, std::move(fd), path, limits);
}

Result<std::unique_ptr<ImageDecoder>, DecodeError> open_bytes(std::span<const std::uint8_t> bytes,
                                                              const Limits& limits) {
    // There is no path here, so unrecognised bytes fail at once. The minimum keeps first() within
    // a span shorter than 16 bytes.
    const auto format = sniff(bytes.first(std::min<std::size_t>(bytes.size(), 16)));
    if (!format)
        return fail(DecodeError::decode("the image format could not be determined"));
    // The readers take a file; an anonymous in-memory file lets every one of them serve bytes too.
    UniqueFd fd(::memfd_create("kesta-codec", MFD_CLOEXEC));
    if (!fd)
        return fail(DecodeError::io(last_os_error()));
    std::size_t put = 0;
    // write() may take fewer bytes than asked, so the loop goes on from what has been stored; an
    // interrupted call is repeated.
    while (put < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + put, bytes.size() - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(DecodeError::io(last_os_error()));
        put += static_cast<std::size_t>(n);
    }
    // Writing left the offset at the end, while the openers start reading at 0.
    if (::lseek(fd.get(), 0, SEEK_SET) != 0)
        return fail(DecodeError::io(last_os_error()));
    return detail::open_format(*format, std::move(fd), "memory", limits);
}

namespace detail {

Result<RgbaImage, DecodeError> rgba_buffer(std::uint32_t w, std::uint32_t h, const Limits& l) {
    // An overflowing size saturates at UINT64_MAX instead of wrapping to a small number that would
    // pass the limit.
    const std::uint64_t need = plane_bytes(w, h, 4, 1);
    if (need > l.max_alloc)
        return fail(alloc_error(need, l));
    RgbaImage img;
    img.width = w;
    img.height = h;
    // resize() zero-fills, which the GIF decoder relies on for its transparent canvas.
    img.pixels.resize(need);
    return img;
}

// Takes the Result itself, so a decoder can pass read_float() straight in and a failure comes out
// unchanged.
Result<RgbaImage, DecodeError> float_to_rgba(Result<FloatImage, DecodeError> decoded) {
    if (!decoded)
        return fail(std::move(decoded).error());
    return hdr::tone_map(decoded->samples, decoded->channels, decoded->width, decoded->height);
}

Result<std::vector<std::uint8_t>, DecodeError> read_whole(int fd, const Limits& l) {
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return fail(DecodeError::io(last_os_error()));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Tested before the vector is created, so an oversized file costs no memory.
    if (size > l.max_alloc)
        return fail(alloc_error(size, l));
    std::vector<std::uint8_t> bytes(size);
    const auto got = pread_full(fd, bytes.data(), bytes.size(), 0);
    if (!got)
        return fail(DecodeError::io(got.error()));
    bytes.resize(*got); // shrank while reading: the decoder judges what is there
    return bytes;
}

} // namespace detail
} // namespace kesta::decode::codec
