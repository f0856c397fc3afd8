// The preview route of HEIF files: large files go to the system decoder by path; the rest are
// read once into memory, where a primary grid of HEVC tiles is decoded here at the target size
// and everything else (or a grid that fails) is handed to the system decoder from those bytes.
#include "kesta/decode/heif.hpp"

#include "kesta/base/log.hpp"
#include "kesta/decode/heavy.hpp"
#include "kesta/decode/imageio.hpp"
#include "kesta/decode/orient.hpp"
#include "kesta/decode/resize.hpp"
#include "kesta/decode/source.hpp"
#include "kesta/decode/switches.hpp"

#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>

namespace kesta::decode::heif {
namespace {

constexpr std::string_view kHeifTarget = "kesta_decode::thumb";
// Where a large file's meta box is looked for.
constexpr std::uint64_t kMetaHead = 4u << 20;

void report(const DecodeHooks& hooks, Road road) {
    if (hooks.on_road)
        hooks.on_road(road);
}

Result<Preview, DecodeError> resize_and_finish(Result<RgbaImage, DecodeError> image, std::uint32_t max_side,
                                               PreviewMode mode) {
    if (!image)
        return fail(image.error());
    auto resized = jpeg::resize(std::move(*image), max_side);
    if (!resized)
        return fail(resized.error());
    return thumb::finish(std::move(*resized), mode);
}

// Whether the Thumbnail mode leaves the file to the system decoder, which serves the file's own
// thumbnail item.
bool thumbnail_suffices(std::span<const std::uint8_t> file, std::uint32_t max_side) {
    const ThumbnailSide thumb = largest_thumbnail(file);
    if (switch_on(Switch::HeicGridThumbs))
        return thumb.found && thumb.largest >= max_side;
    return thumb.found;
}

} // namespace

Result<Preview, DecodeError> decode(const std::string& path, std::uint32_t max_side, PreviewMode mode) {
    return decode(path, max_side, mode, DecodeHooks{});
}

bool develops_whole(const std::string& path, PreviewMode mode) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    FileReadAt reader(fd);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0)
        return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A file read by path is the system decoder's whatever it holds; its meta box comes first.
    const bool whole_file = size <= kWholeFileLimit;
    if (!whole_file && mode != PreviewMode::Thumbnail)
        return true;
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(whole_file ? size : kMetaHead));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!read_exact_at(reader, bytes, 0))
        return false;
    if (whole_file && bytes.size() >= 8 && std::memcmp(bytes.data() + 4, "ftyp", 4) == 0) {
        const auto meta = parse_meta(bytes);
        if (meta && tile_grid(bytes, *meta))
            return false; // decoded here at the size asked, or its thumbnail
    }
    return mode != PreviewMode::Thumbnail || !largest_thumbnail(bytes).found;
}

Result<Preview, DecodeError> decode(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                    const DecodeHooks& hooks) {
    const bool always = mode != PreviewMode::Thumbnail;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(DecodeError::io(std::error_code(errno, std::generic_category())));
    FileReadAt reader(fd);
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return fail(DecodeError::io(std::error_code(errno, std::generic_category())));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0)
        return fail(DecodeError::corrupt("empty file"));
    if (size > kWholeFileLimit) {
        report(hooks, Road::ByPath);
        return resize_and_finish(imageio::decode_file(path, max_side, always), max_side, mode);
    }

    std::optional<Permit> permit;
    if (size > kPermitEarly)
        permit.emplace(Permit::acquire());
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return fail(DecodeError::decode("out of memory"));
    }
    if (auto read = read_exact_at(reader, bytes, 0); !read)
        return fail(read.error());

    if (bytes.size() >= 8 && std::memcmp(bytes.data() + 4, "ftyp", 4) == 0) {
        const auto meta = parse_meta(bytes);
        auto grid = meta ? tile_grid(bytes, *meta) : std::nullopt;
        if (grid && !(mode == PreviewMode::Thumbnail && thumbnail_suffices(bytes, max_side))) {
            if (!permit)
                permit.emplace(Permit::acquire());
            report(hooks, Road::Grid);
            auto image = hooks.threads ? hevc::decode_grid_with(*grid, max_side, hooks.threads)
                                       : hevc::decode_grid_with(*grid, max_side);
            if (image) {
                RgbaImage turned = std::move(*image);
                for (std::uint16_t code : grid->orientation)
                    turned = jpeg::apply_orientation(std::move(turned), code);
                auto done = thumb::finish(std::move(turned), mode);
                permit.reset();
                return done;
            }
            log::debug(kHeifTarget, "HEIF tile grid failed, using ImageIO path={} e={}", path,
                       image.error().text());
        }
    }

    report(hooks, Road::FromMemory);
    auto source = imageio::source_from_bytes(std::move(bytes));
    bytes = {}; // the system decoder holds its own copy
    if (!source)
        return fail(source.error());
    auto image = imageio::thumbnail_rgba(*source, max_side, always);
    permit.reset();
    return resize_and_finish(std::move(image), max_side, mode);
}

} // namespace kesta::decode::heif
