// BMP through stb_image, compiled here privately with only its BMP decoder, the side limit and an
// allocator that refuses single allocations above the limit.
#include "codec_internal.hpp"

#include <cstdlib>
#include <cstring>

namespace {
thread_local std::size_t g_stb_alloc_limit = 536'870'912;

void* stb_limited_malloc(std::size_t n) {
    return n > g_stb_alloc_limit ? nullptr : std::malloc(n);
}
[[maybe_unused]] void* stb_limited_realloc(void* p, std::size_t n) {
    return n > g_stb_alloc_limit ? nullptr : std::realloc(p, n);
}
} // namespace

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 100000
#define STBI_MALLOC(sz) stb_limited_malloc(sz)
#define STBI_REALLOC(p, newsz) stb_limited_realloc(p, newsz)
#define STBI_FREE(p) std::free(p)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace kesta::decode::codec::detail {
namespace {

class StbDecoder final : public ImageDecoder {
public:
    explicit StbDecoder(const Limits& limits) : limits_(limits) {}

    Result<void, DecodeError> start(UniqueFd fd, Format format) {
        auto bytes = read_whole(fd.get(), limits_);
        if (!bytes)
            return fail(bytes.error());
        bytes_ = std::move(*bytes);
        if (bytes_.size() > static_cast<std::size_t>(INT32_MAX))
            return fail(alloc_error(bytes_.size(), limits_));
        const char* name = format_name(format);
        int w = 0, h = 0, comp = 0;
        g_stb_alloc_limit = limits_.max_alloc;
        if (!stbi_info_from_memory(bytes_.data(), static_cast<int>(bytes_.size()), &w, &h, &comp))
            return fail(DecodeError::decode(fmt::format("{}: {}", name, stbi_failure_reason())));
        if (w <= 0 || h <= 0)
            return fail(DecodeError::decode(fmt::format("{}: empty picture", name)));
        if (!dims_ok(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), limits_))
            return fail(dims_error(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), limits_));
        header_.format = format;
        header_.width = static_cast<std::uint32_t>(w);
        header_.height = static_cast<std::uint32_t>(h);
        header_.has_alpha = comp == 2 || comp == 4;
        header_.total_bytes = plane_bytes(header_.width, header_.height, static_cast<std::uint64_t>(comp), 1);
        return {};
    }

    Result<RgbaImage, DecodeError> read_rgba() override {
        const char* name = format_name(header_.format);
        if (header_.total_bytes > limits_.max_alloc)
            return fail(alloc_error(header_.total_bytes, limits_));
        auto img = rgba_buffer(header_.width, header_.height, limits_);
        if (!img)
            return img;
        g_stb_alloc_limit = limits_.max_alloc;
        int w = 0, h = 0, comp = 0;
        stbi_uc* px = stbi_load_from_memory(bytes_.data(), static_cast<int>(bytes_.size()), &w, &h, &comp, 4);
        if (!px)
            return fail(DecodeError::decode(fmt::format("{}: {}", name, stbi_failure_reason())));
        if (static_cast<std::uint32_t>(w) != header_.width ||
            static_cast<std::uint32_t>(h) != header_.height) {
            stbi_image_free(px);
            return fail(DecodeError::decode(fmt::format("{}: the size changed while decoding", name)));
        }
        std::memcpy(img->pixels.data(), px, img->pixels.size());
        stbi_image_free(px);
        std::vector<std::uint8_t>().swap(bytes_);
        return img;
    }

private:
    Limits limits_;
    std::vector<std::uint8_t> bytes_;
};

} // namespace

Result<std::unique_ptr<ImageDecoder>, DecodeError> open_bmp(UniqueFd fd, const Limits& limits) {
    auto dec = std::make_unique<StbDecoder>(limits);
    if (auto r = dec->start(std::move(fd), Format::Bmp); !r)
        return fail(r.error());
    return std::unique_ptr<ImageDecoder>(std::move(dec));
}

} // namespace kesta::decode::codec::detail
