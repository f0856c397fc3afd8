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

// The file's first `n` bytes.
Result<std::vector<std::uint8_t>, DecodeError> read_head(ReadAt& reader, std::uint64_t n) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        return fail(DecodeError::decode("out of memory"));
    }
    if (auto read = read_exact_at(reader, bytes, 0); !read)
        return fail(read.error());
    return bytes;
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

Result<Preview, DecodeError> decode(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                    const DecodeHooks& hooks) {
    return developed(decode(path, max_side, mode, WholeDevelopment::Develop, hooks));
}

Result<std::optional<Preview>, DecodeError> decode(const std::string& path, std::uint32_t max_side,
                                                   PreviewMode mode, WholeDevelopment whole,
                                                   const DecodeHooks& hooks) {
    const bool always = mode != PreviewMode::Thumbnail;
    const bool decline = whole == WholeDevelopment::Decline;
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
        if (decline) {
            // Only a thumbnail item of its own, in the meta box that comes first, spares the
            // development.
            if (always)
                return std::optional<Preview>{};
            auto head = read_head(reader, kMetaHead);
            if (!head)
                return fail(head.error());
            if (!largest_thumbnail(*head).found)
                return std::optional<Preview>{};
        }
        report(hooks, Road::ByPath);
        return answered(resize_and_finish(imageio::decode_file(path, max_side, always), max_side, mode));
    }

    std::optional<Permit> permit;
    if (size > kPermitEarly)
        permit.emplace(Permit::acquire());
    auto head = read_head(reader, size);
    if (!head)
        return fail(head.error());
    std::vector<std::uint8_t> bytes = std::move(*head);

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
                return answered(std::move(done));
            }
            log::debug(kHeifTarget, "HEIF tile grid failed, using ImageIO path={} e={}", path,
                       image.error().text());
        }
    }

    if (decline && (always || !largest_thumbnail(bytes).found))
        return std::optional<Preview>{};
    report(hooks, Road::FromMemory);
    auto source = imageio::source_from_bytes(std::move(bytes));
    bytes = {}; // the system decoder holds its own copy
    if (!source)
        return fail(source.error());
    auto image = imageio::thumbnail_rgba(*source, max_side, always);
    permit.reset();
    return answered(resize_and_finish(std::move(image), max_side, mode));
}

} // namespace kesta::decode::heif
