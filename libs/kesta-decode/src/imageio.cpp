/*
 * Opens pictures from bytes, a descriptor or a path and returns them as upright, opaque RGBA, or
 * reports just their size. Opening picks a decoder from the first bytes and the file kind and
 * yields an ImageSource, which keeps the Context it was opened with. A thumbnail then passes
 * through thumbnail_at, which scales and turns it, and draw_rgba, which makes it opaque and
 * converts its colours. Exceptions thrown by a decoder while it answers become empty results or
 * errors here. Large files are handled by path instead of being read into memory.
 */
#include "kesta/decode/imageio.hpp"

#include "imageio_internal.hpp"
#include "imageio_texts.hpp"

#include "kesta/base/handles.hpp"
#include "kesta/base/log.hpp"
#include "kesta/decode/heavy.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/orient.hpp"
#include "kesta/decode/resize.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace kesta::decode::imageio {
namespace {

constexpr std::size_t kHeadBytes = 64;

// The error of an engine that did not take the data; `file` picks the text of file sources.
DecodeError open_error(const is::Error& e, bool file) {
    // Not an image, and an image that the decoder declines, get errors of their own. The remaining
    // failures share one text, chosen by whether the data came from a file.
    switch (e.failure) {
    case is::Failure::NoImage:
        return DecodeError::corrupt(texts::kNoImage);
    case is::Failure::Unsupported:
        return DecodeError::unsupported(fmt::format(fmt::runtime(texts::kDeclined), e.detail));
    case is::Failure::CannotOpen:
    case is::Failure::NoSrgb:
        break;
    }
    return DecodeError::corrupt(file ? texts::kCannotOpenFile : texts::kCannotOpenData);
}

// Chooses a route from the leading bytes and the kind, then opens the input along it. The error
// stays in the engine's own type, so pixel_size can ignore it while other callers translate it
// with open_error.
Result<ImageSource, is::Error> open_input(const is::Input& input, std::span<const std::uint8_t> head,
                                          FileKind kind, const Context& context) {
    is::ImageSystem& system = context.engines();
    auto engine = detail::open_route(detail::choose(head, kind, system), input, system);
    if (!engine)
        return fail(engine.error());
    return ImageSource(std::move(*engine), context);
}

// Common end of the in-memory routes. It takes over the bytes and turns engine errors into
// DecodeError.
Result<ImageSource, DecodeError> source_over(std::vector<std::uint8_t> bytes, FileKind kind, bool file,
                                             const Context& context) {
    if (bytes.empty())
        return fail(DecodeError::corrupt(file ? texts::kCannotOpenFile : texts::kCannotOpenData));
    // Shared ownership lets the input refer to the buffer without a copy. head points into the
    // same buffer, which the local pointer keeps alive during the call.
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    const std::span<const std::uint8_t> head(shared->data(), std::min(shared->size(), kHeadBytes));
    auto source = open_input(is::Input::of_bytes(shared), head, kind, context);
    if (!source)
        return fail(open_error(source.error(), file));
    return std::move(*source);
}

// Positional reads of [offset, offset + length) into `out`.
Result<void, DecodeError> read_exact(int fd, std::uint8_t* out, std::uint64_t offset, std::uint64_t length,
                                     const Context& context) {
    // pread may return less than asked, so the loop goes on from what has arrived: of 100 bytes, a
    // first read of 60 leads to a second one for 40 at offset + 60. The descriptor's own position
    // is neither used nor moved.
    std::uint64_t got = 0;
    while (got < length) {
        const std::uint64_t ask = length - got;
        // Told before each attempt, so a read repeated after a signal is reported again.
        if (context.on_read)
            context.on_read(offset + got, ask);
        const ssize_t n =
            ::pread(fd, out + got, static_cast<std::size_t>(ask), static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(DecodeError::io(last_os_error()));
        // End of file before the expected length, for example because the file was cut after its
        // size was taken. Without this check the loop would not end.
        if (n == 0)
            return fail(DecodeError::io(texts::kTruncated));
        got += static_cast<std::uint64_t>(n);
    }
    return {};
}

// The caller must keep the returned permit in a local variable for as long as the heavy work
// lasts. An empty result means that no slot was needed, not that one was refused.
std::optional<Permit> permit_for(std::uint64_t size) {
    // Permits do not nest: a caller already holding one keeps its slot for this work.
    if (size > kPermitBytes && Permit::held_by_this_thread() == 0)
        return Permit::acquire();
    return std::nullopt;
}

} // namespace

is::ImageSystem& Context::engines() const {
    return system ? *system : is::linux_image_system();
}

ImageSource::ImageSource(std::unique_ptr<is::Decoder> engine, const Context& context)
    : engine_(std::move(engine)), context_(context) {}

// Reads the first length bytes of the file, wherever the descriptor stands. A length too large for
// memory comes back as an error, not as an exception.
Result<std::vector<std::uint8_t>, DecodeError> read_cfdata(int fd, std::uint64_t length,
                                                           const Context& context) {
    std::vector<std::uint8_t> data;
    try {
        // Compared in 64 bits before the cast to size_t, which could otherwise cut the length on a
        // 32-bit platform.
        if (length > data.max_size())
            throw std::bad_alloc();
        data.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return fail(DecodeError::decode(texts::kAllocation));
    } catch (const std::length_error&) {
        return fail(DecodeError::decode(texts::kAllocation));
    }
    if (auto r = read_exact(fd, data.data(), 0, length, context); !r)
        return fail(r.error());
    return data;
}

// Bare bytes have no file name to take a kind from, so the kind is Other, and errors use the text
// for data.
Result<ImageSource, DecodeError> source_from_bytes(std::vector<std::uint8_t> bytes, const Context& context) {
    return source_over(std::move(bytes), FileKind::Other, false, context);
}

Result<ImageSource, DecodeError> source_from_data(int fd, std::uint64_t size, FileKind kind,
                                                  const Context& context) {
    auto bytes = read_cfdata(fd, size, context);
    if (!bytes)
        return fail(bytes.error());
    return source_over(std::move(*bytes), kind, true, context);
}

Result<ImageSource, DecodeError> source_from_path(const std::string& path, const Context& context) {
    // The system calls stop at the first NUL, so a path with one inside would open a different
    // file than the one named.
    if (path.empty() || path.find('\0') != std::string::npos)
        return fail(DecodeError::decode(texts::kBadPath));
    std::uint8_t head[kHeadBytes];
    std::size_t got = 0;
    {
        // The descriptor serves only to read the head. The inner scope closes it before an engine
        // gets the path.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd)
            return fail(DecodeError::corrupt(texts::kCannotOpenFile));
        while (got < sizeof head) {
            const ssize_t n = ::pread(fd.get(), head + got, sizeof head - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            // A read error ends the loop just as the end of the file does. A file shorter than the
            // head is fine, and the route is chosen from what was read; having no bytes at all is
            // the failure.
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
    }
    if (got == 0)
        return fail(DecodeError::corrupt(texts::kCannotOpenFile));
    auto source = open_input(is::Input::of_path(path), {head, got}, file_kind(path), context);
    if (!source)
        return fail(open_error(source.error(), true));
    return std::move(*source);
}

std::optional<Size> image_size(ImageSource& source) {
    try {
        return source.engine().image_size();
    } catch (...) {
        return std::nullopt;
    }
}

// Asks the engine for a picture, brings it within max_side and turns it upright. A failure at any
// step, exceptions included, gives an empty result with no reason attached.
std::optional<SystemImage> thumbnail_at(ImageSource& source, std::uint32_t max_side, bool always) {
    try {
        auto img = source.engine().thumbnail(max_side, always);
        if (!img)
            return std::nullopt;
        RgbaImage rgba;
        // An engine answers either with JPEG data still to be decoded or with finished pixels.
        // Finished ones are checked for size and buffer length before the resizer touches them.
        if (!img->jpeg.empty()) {
            auto decoded = jpeg::decode_scaled(img->jpeg, max_side, std::nullopt, true, false, false);
            if (!decoded)
                return std::nullopt;
            rgba = std::move(*decoded);
        } else {
            rgba.width = img->width;
            rgba.height = img->height;
            rgba.pixels = std::move(img->rgba);
            if (rgba.width == 0 || rgba.height == 0 || !rgba.holds_pixels())
                return std::nullopt;
        }
        // A max_side of 0 means no limit and leaves the size alone.
        if (max_side > 0) {
            auto fitted = jpeg::resize(std::move(rgba), max_side);
            if (!fitted)
                return std::nullopt;
            rgba = std::move(*fitted);
        }
        SystemImage out;
        // Turning comes after scaling, so fewer pixels have to be moved. A quarter turn swaps the
        // sides and leaves the longer one within the limit.
        out.image = jpeg::apply_orientation(std::move(rgba), img->orientation);
        // The pixels are still in the picture's own colours; the profile travels along for
        // draw_rgba to apply.
        out.colour = std::move(img->colour);
        out.from_thumbnail = img->from_thumbnail;
        return out;
    } catch (...) {
        return std::nullopt;
    }
}

// Last step before pixels leave this code: checks the size, makes the picture opaque and converts
// it to sRGB in place.
Result<RgbaImage, DecodeError> draw_rgba(SystemImage image, const Context& context) {
    RgbaImage& img = image.image;
    const std::uint64_t pixels = std::uint64_t{img.width} * img.height;
    if (img.width == 0 || img.height == 0 || pixels >= kMaxPixels + 1)
        return fail(
            DecodeError::decode(fmt::format(fmt::runtime(texts::kBadImageSize), img.width, img.height)));
    if (!img.holds_pixels())
        return fail(DecodeError::decode(texts::kBitmapContext));
    // Drops bytes beyond the last pixel, so that the alpha loop and the conversion work on exactly
    // width x height x 4 bytes.
    img.pixels.resize(img.byte_size());
    // Alpha is the fourth byte of each pixel, at 3, 7, 11 and so on. It is overwritten with 255,
    // and the colour bytes stay as they are.
    for (std::size_t i = 3; i < img.pixels.size(); i += 4)
        img.pixels[i] = 255;
    if (image.colour.present()) {
        Result<void, is::Error> converted;
        try {
            converted = context.engines().to_srgb(img.pixels, img.width, img.height, image.colour);
        } catch (...) {
            converted = {}; // a profile that cannot be used: the pixels are taken as sRGB
        }
        // Only a missing sRGB target stops the picture. Other conversion errors are passed over,
        // like the exception above, and the pixels are returned as they stand.
        if (!converted && converted.error().failure == is::Failure::NoSrgb)
            return fail(DecodeError::decode(texts::kNoSrgb));
    }
    // img is a reference into the parameter, so a plain return would copy the pixels.
    return std::move(img);
}

Result<RgbaImage, DecodeError> thumbnail_rgba(ImageSource& source, std::uint32_t max_side, bool always) {
    const auto size = image_size(source);
    // Refuses an oversized picture before anything is decoded. If the engine can't tell the size,
    // the picture goes on, and draw_rgba checks the result.
    if (size && std::uint64_t{size->width} * size->height > kMaxPixels)
        return fail(DecodeError::decode(
            fmt::format(fmt::runtime(texts::kTooLarge), size->width, size->height, kMaxPixels)));
    auto thumb = thumbnail_at(source, max_side, always);
    if (!always) {
        // What answered may be a small embedded thumbnail: ask for the picture itself when it
        // has more to give.
        const bool too_small = !thumb || std::max(thumb->image.width, thumb->image.height) < max_side;
        const std::uint32_t larger = size ? std::max(size->width, size->height) : kUnknownSide;
        if (too_small && larger > max_side)
            if (auto again = thumbnail_at(source, max_side, true))
                thumb = std::move(again);
    }
    if (!thumb)
        return fail(DecodeError::decode(texts::kThumbnailFailed));
    return draw_rgba(std::move(*thumb), source.context());
}

// Decodes a file from start to end: waits for a permit if the file is large enough, opens it,
// picks the memory or the path route by size and makes the thumbnail.
Result<RgbaImage, DecodeError> decode_file(const std::string& path, std::uint32_t max_side, bool always,
                                           const Context& context) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return fail(DecodeError::io(last_os_error()));
    // The size is taken by path so that a thread waiting for its permit holds no open descriptor.
    // The permit lives until the function returns and so covers the decoding too.
    const auto permit = permit_for(static_cast<std::uint64_t>(st.st_size));
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // The size is read again from the open file, because it may have changed during the wait. The
    // route and the read length use this second value.
    if (!fd || ::fstat(fd.get(), &st) != 0)
        return fail(DecodeError::io(last_os_error()));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0)
        return fail(DecodeError::corrupt(texts::kEmptyFile));
    Result<ImageSource, DecodeError> source = fail(DecodeError::corrupt(texts::kCannotOpenFile));
    if (size <= kMemoryBytes) {
        source = source_from_data(fd.get(), size, file_kind(path), context);
    } else {
        log::debug(texts::kTarget, "{} path={} len={}", texts::kLargeFile, path, size);
        source = source_from_path(path, context);
    }
    // The bytes are in memory by now, or the engine was given the path, so the descriptor is no
    // longer needed.
    fd.reset(); // closed before decoding
    if (!source)
        return fail(source.error());
    return thumbnail_rgba(*source, max_side, always);
}

// Returns the engine's own picture without the scaling, turning or colour conversion of the
// thumbnail route. It opens by path whatever the file size and takes no permit itself.
Result<is::HeldPicture, DecodeError> whole_picture(const std::string& path, bool half,
                                                   const Context& context) {
    auto source = source_from_path(path, context);
    if (!source)
        return fail(source.error());
    const auto size = image_size(*source);
    // An unknown size is let through, as in thumbnail_rgba.
    if (size && std::uint64_t{size->width} * size->height > kMaxPixels)
        return fail(DecodeError::decode(
            fmt::format(fmt::runtime(texts::kTooLarge), size->width, size->height, kMaxPixels)));
    std::optional<is::HeldPicture> held;
    try {
        held = source->engine().full_picture(half);
    } catch (...) {
        held.reset();
    }
    // An engine that threw, gave nothing or gave an empty picture ends in the same error.
    if (!held || !held->rows || held->width == 0 || held->height == 0)
        return fail(DecodeError::decode(texts::kPictureFailed));
    return std::move(*held);
}

// Finds the dimensions with as little reading as it can. An error means that the file could not be
// read; a readable file whose size can't be found, an empty one included, succeeds with no value.
Result<std::optional<Size>, DecodeError> pixel_size(const std::string& path, const Context& context) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0)
        return fail(DecodeError::io(last_os_error()));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0)
        return std::optional<Size>{};
    if (size > kMemoryBytes) {
        // The path route opens the file anew, so this descriptor is given up first. A failure to
        // open the source here counts as an unknown size, not as an error.
        fd.reset();
        auto source = source_from_path(path, context);
        return source ? image_size(*source) : std::nullopt;
    }
    const auto permit = permit_for(size);
    const FileKind kind = file_kind(path);
    // Tries the first kProbeBytes alone, telling the engine the full length so that it knows the
    // data is partial. If that gives no size, the whole file is read below, again from offset 0.
    if (size > kProbeBytes) {
        auto head = read_cfdata(fd.get(), kProbeBytes, context);
        if (!head)
            return fail(head.error());
        auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*head));
        const std::span<const std::uint8_t> first(shared->data(), std::min(shared->size(), kHeadBytes));
        if (auto source = open_input(is::Input::partial(shared, size), first, kind, context))
            if (auto answer = image_size(*source))
                return answer;
    }
    auto source = source_from_data(fd.get(), size, kind, context);
    // Read errors are passed on, while data that no engine takes gives an empty size.
    if (!source)
        return source.error().is_io() ? Result<std::optional<Size>, DecodeError>(fail(source.error()))
                                      : std::optional<Size>{};
    return image_size(*source);
}

} // namespace kesta::decode::imageio
