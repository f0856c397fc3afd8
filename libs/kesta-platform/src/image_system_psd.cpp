// PSD composites through stb_image (8- or 16-bit RGB documents, read as 8-bit RGB), compiled here
// privately with only its PSD reader.
#include "image_system_internal.hpp"

#include "kesta/base/mapped_file.hpp"

#include <cstdlib>
#include <limits>
#include <memory>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PSD
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
// Must be defined before stb_image.h is included, since the implementation is compiled from that
// include.
#define STBI_MAX_DIMENSIONS 30000 // the side limit of PSD documents
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace kesta::platform::image_system::detail {
namespace {

struct StbFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};
using StbPixels = std::unique_ptr<stbi_uc, StbFree>;

// Keeps the document's bytes, shared or mapped, and the size found by start(). Pixels are not
// cached: each thumbnail() call decodes the whole document again.
class PsdDecoder final : public Decoder {
public:
    // Maps the file only when no bytes were given; data() relies on one of the two being there.
    explicit PsdDecoder(const Input& input) : input_(input) {
        if (!input_.bytes)
            map_ = std::make_unique<kesta::MappedFile>(input_.path);
    }

    std::span<const std::uint8_t> data() const {
        return input_.bytes ? std::span(*input_.bytes) : map_->bytes();
    }

    // Nothing when stb_image takes the document; otherwise its reason.
    std::optional<Error> start() {
        const auto d = data();
        // stb_image takes the length as an int, so documents above 2147483647 bytes are refused
        // here, and the casts further down cannot overflow.
        if (d.empty() || d.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            return open_error();
        int w = 0, h = 0, comp = 0;
        if (stbi_info_from_memory(d.data(), static_cast<int>(d.size()), &w, &h, &comp) && w > 0 && h > 0) {
            size_ = PixelSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
            return std::nullopt;
        }
        // A load needs the pixel data too, which a head does not contain, so its failure reason
        // would mislead.
        if (input_.is_partial())
            return open_error();
        // The header check keeps no reason; a load stops at the same place and says why.
        StbPixels px(stbi_load_from_memory(d.data(), static_cast<int>(d.size()), &w, &h, &comp, 3));
        // If the load works although the header check did not, the document is accepted with the
        // size the load reports.
        if (!px) {
            const char* why = stbi_failure_reason();
            return Error{Failure::Unsupported, why ? why : "unknown image type"};
        }
        size_ = PixelSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
        return std::nullopt;
    }

    std::optional<PixelSize> image_size() override { return size_; }

    // Both arguments are ignored: the answer is the full composite, never marked as a thumbnail.
    std::optional<Image> thumbnail(std::uint32_t, bool) override {
        if (input_.is_partial())
            return std::nullopt;
        try {
            const auto d = data();
            int w = 0, h = 0, comp = 0;
            StbPixels px(stbi_load_from_memory(d.data(), static_cast<int>(d.size()), &w, &h, &comp, 3));
            if (!px || w <= 0 || h <= 0)
                return std::nullopt;
            Image img;
            img.width = static_cast<std::uint32_t>(w);
            img.height = static_cast<std::uint32_t>(h);
            // The load was asked for 3 components, so its rows are packed at width * 3 whatever
            // the document's own channel count in comp.
            img.rgba = rgb_to_rgba(px.get(), img.width, img.height, std::size_t{img.width} * 3, 3);
            return img;
        } catch (...) {
            // Running out of memory for the copy counts as no picture.
            return std::nullopt;
        }
    }

private:
    Input input_;
    std::unique_ptr<kesta::MappedFile> map_;
    // Set by start() on both of its successful paths.
    std::optional<PixelSize> size_;
};

} // namespace

Result<std::unique_ptr<Decoder>, Error> open_psd(const Input& input) {
    return start_decoder<PsdDecoder>(input);
}

} // namespace kesta::platform::image_system::detail
