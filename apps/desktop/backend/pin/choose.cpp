/*
 * Decides how a pinned picture reaches its page and which size and orientation go with it. choose
 * settles the size first, from the library's record or else the file's header, then asks
 * decode::file_kind and picks one of three sources: the whole file, a byte range inside a raw
 * file, or Decoded. Decoded is the fallback wherever a step finds nothing, so no failure here is
 * reported to the caller.
 */
#include "pin/pin.hpp"

#include "kesta/decode/container.hpp"
#include "kesta/decode/file_kind.hpp"
#include "kesta/decode/meta.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace kesta::app::pin {

namespace {

// Zero stands for an unknown side. A value past 32 bits is held at 4294967295, since the bare cast
// would turn 5000000000 into 705032704.
std::uint32_t side_of(std::optional<std::int64_t> v) {
    if (!v || *v <= 0)
        return 0;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(*v, std::numeric_limits<std::uint32_t>::max()));
}

// The text after the last point of the file name, lower-cased; none when that point leads it.
std::string extension_of(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Keys are lower case because extension_of folds what is compared with them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kMimes{{
    {"jpeg", "image/jpeg"},
    {"jfif", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"tiff", "image/tiff"},
    {"tif", "image/tiff"},
    {"heic", "image/heic"},
    {"hif", "image/heic"},
    {"heif", "image/heif"},
    {"avif", "image/avif"},
    {"webp", "image/webp"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
}};

bool shown_whole(decode::FileKind kind) {
    using K = decode::FileKind;
    return kind == K::Jpeg || kind == K::Heif || kind == K::Png || kind == K::Tiff || kind == K::Webp ||
           kind == K::Gif || kind == K::Bmp;
}

Choice from_raw(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h) {
    auto previews = decode::embedded_jpegs(path.string());
    if (!previews)
        return {Pin::Decoded{}, w, h, 1};
    // Largest first; an empty range shows nothing.
    auto it = std::ranges::find_if(*previews, [](const auto& p) { return p.length != 0; });
    if (it == previews->end())
        return {Pin::Decoded{}, w, h, 1};
    std::uint16_t orientation = 1;
    if (auto meta = decode::read_meta(path.string()))
        orientation = meta->orientation;
    std::uint32_t pw = it->width, ph = it->height;
    // Orientations 5 to 8 include a quarter turn, so the shown sides are the stored ones swapped:
    // a 6000 × 4000 preview with orientation 6 is shown as 4000 × 6000.
    if (orientation >= 5 && orientation <= 8)
        std::swap(pw, ph);
    // A preview of unknown size leaves the caller's w and h in place.
    if (pw > 0 && ph > 0) {
        w = pw;
        h = ph;
    }
    return {Pin::Embedded{it->offset, it->length}, w, h, orientation};
}

} // namespace

std::optional<std::string_view> mime_of(const std::filesystem::path& path) {
    const std::string ext = extension_of(path);
    for (const auto& [e, mime] : kMimes)
        if (e == ext)
            return mime;
    return std::nullopt;
}

Choice choose(const std::filesystem::path& path, std::uint64_t size, std::optional<std::int64_t> width,
              std::optional<std::int64_t> height) {
    std::uint32_t w = side_of(width), h = side_of(height);
    // The library measures a new picture in the background: until it has, the file's header
    // gives the size the window and its page need.
    if (w == 0 || h == 0) {
        if (auto meta = decode::read_meta(path.string()); meta && meta->width > 0 && meta->height > 0) {
            // Both sides are replaced together, so a recorded side is never paired with one from
            // the header.
            w = meta->width;
            h = meta->height;
        }
    }
    const auto kind = decode::file_kind(path.string());
    if (shown_whole(kind) && size <= kWholeFileLimit) {
        // The kind alone is not enough: a file whose extension kMimes lacks, such as a.dat, has no
        // type to send and becomes Decoded.
        if (auto mime = mime_of(path))
            return {Pin::WholeFile{std::string(*mime)}, w, h, 1};
        return {Pin::Decoded{}, w, h, 1};
    }
    if (kind == decode::FileKind::Raw)
        return from_raw(path, w, h);
    return {Pin::Decoded{}, w, h, 1};
}

} // namespace kesta::app::pin
