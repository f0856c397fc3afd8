// HEIF and AVIF through libheif: the primary image (or its largest thumbnail item), decoded to
// 8-bit RGB with libheif's own rotation, mirroring and clean-aperture transforms.
#include "image_system_internal.hpp"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace kesta::platform::image_system::detail {
namespace {

// libheif's own side limit, besides the caller's pixel-count check.
constexpr int kMaxSide = 100'000;

struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextFree>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleFree>;
using ImagePtr = std::unique_ptr<heif_image, ImageFree>;
using OptionsPtr = std::unique_ptr<heif_decoding_options, OptionsFree>;

// The first bytes of a longer file, for a size probe. libheif 1.15 reads the primary item's coded
// data while it opens a file (and aborts when such a read fails), so the bytes past the head read
// as zeros: the sizes come from the header boxes, which must lie within the head.
struct PartialReader {
    // Shared with the Input, so the head stays alive as long as libheif may read through this
    // object.
    std::shared_ptr<const std::vector<std::uint8_t>> head;
    std::uint64_t total = 0;
    std::int64_t pos = 0;

    // These static functions match libheif's C callback signatures; self is the PartialReader
    // passed as user data.
    static std::int64_t get_position(void* self) { return static_cast<PartialReader*>(self)->pos; }

    static int read(void* data, std::size_t size, void* self) {
        auto* r = static_cast<PartialReader*>(self);
        // The position is compared with the total first, so the subtraction cannot wrap. A read
        // that would cross the stated total fails as a whole and leaves the position alone.
        if (r->pos < 0 || static_cast<std::uint64_t>(r->pos) > r->total ||
            size > r->total - static_cast<std::uint64_t>(r->pos))
            return 1;
        const auto at = static_cast<std::uint64_t>(r->pos);
        // The part of the request that lies inside the head. With a 100-byte head and a total of
        // 1000, a read of 50 at 80 copies 20 bytes and zero-fills 30; a read at 500 is all zeros.
        const std::size_t have = at < r->head->size() ? std::min<std::size_t>(size, r->head->size() - at) : 0;
        std::memcpy(data, r->head->data() + std::min<std::uint64_t>(at, r->head->size()), have);
        std::memset(static_cast<std::uint8_t*>(data) + have, 0, size - have);
        r->pos += static_cast<std::int64_t>(size);
        return 0;
    }

    static int seek(std::int64_t position, void* self) {
        auto* r = static_cast<PartialReader*>(self);
        // Seeking to exactly the total is allowed, as at the end of an ordinary file.
        if (position < 0 || static_cast<std::uint64_t>(position) > r->total)
            return 1;
        r->pos = position;
        return 0;
    }

    // The whole stated length counts as already present, so libheif never waits for more data;
    // only targets beyond the total are refused.
    static heif_reader_grow_status wait_for_file_size(std::int64_t target, void* self) {
        auto* r = static_cast<PartialReader*>(self);
        if (target < 0 || static_cast<std::uint64_t>(target) > r->total)
            return heif_reader_grow_status_size_beyond_eof;
        return heif_reader_grow_status_size_reached;
    }
};

// Collects both descriptions when the image has them; colour_to_srgb tries the ICC profile first
// and turns to nclx only if that profile cannot be opened. A failed read leaves its field unset
// and is no error.
Colour colour_of(const heif_image_handle* handle) {
    Colour c;
    const std::size_t icc_size = heif_image_handle_get_raw_color_profile_size(handle);
    if (icc_size > 0) {
        std::vector<std::uint8_t> icc(icc_size);
        if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok)
            c.icc = std::move(icc);
    }
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx) {
        // The values are copied out because libheif allocated the struct and it is freed right
        // after.
        c.nclx = Nclx{static_cast<std::uint16_t>(nclx->color_primaries),
                      static_cast<std::uint16_t>(nclx->transfer_characteristics),
                      static_cast<std::uint16_t>(nclx->matrix_coefficients), nclx->full_range_flag != 0};
        heif_nclx_color_profile_free(nclx);
    }
    return c;
}

// An image decoded to one interleaved 8-bit RGB plane, which the image owns.
struct Rgb8 {
    // Owns the memory that plane points into. Moving this pointer elsewhere keeps plane valid,
    // since the heif_image itself stays where it is.
    ImagePtr image;
    const std::uint8_t* plane = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
};

// HDR images come down to 8 bits; any other plane shape is refused.
std::optional<Rgb8> decode_rgb8(const heif_image_handle* handle) {
    OptionsPtr options(heif_decoding_options_alloc());
    if (!options)
        return std::nullopt;
    options->convert_hdr_to_8bit = 1;
    heif_image* raw = nullptr;
    const heif_error err =
        heif_decode_image(handle, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options.get());
    // Taken into ownership before the error code is looked at, so every return path releases the
    // image.
    ImagePtr img(raw);
    if (err.code != heif_error_Ok || !img)
        return std::nullopt;
    const int w = heif_image_get_width(img.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(img.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
    // Callers read three bytes per pixel across each row, so a stride shorter than that must not
    // get through. For a width of 100 the stride has to be at least 300; larger values are row
    // padding.
    if (!plane || w <= 0 || h <= 0 || stride < w * 3 ||
        heif_image_get_bits_per_pixel_range(img.get(), heif_channel_interleaved) != 8)
        return std::nullopt;
    return Rgb8{std::move(img), plane, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                static_cast<std::size_t>(stride)};
}

// Keeps one libheif context open from start() until destruction and decodes afresh on each
// request, so pictures can be asked for repeatedly. start() must have succeeded before any other
// method, because they all use primary_ without a null check. A partial input can only answer
// image_size().
class HeifDecoder final : public Decoder {
public:
    HeifDecoder(const Input& input, const LinuxHooks& hooks) : input_(input), hooks_(hooks) {}

    // Returns nothing on success, otherwise the error.
    std::optional<Error> start() {
        ctx_.reset(heif_context_alloc());
        if (!ctx_)
            return open_error("out of memory");
        // Set before reading, because libheif applies its limits while it parses.
        heif_context_set_maximum_image_size_limit(ctx_.get(), kMaxSide);
        heif_error err{};
        if (input_.is_partial()) {
            reader_ = std::make_unique<PartialReader>(PartialReader{input_.bytes, input_.total, 0});
            // Static because libheif keeps the pointer to this table along with the reader, for
            // use after this call returns. The leading 1 is the reader API version.
            static const heif_reader fns = {1, &PartialReader::get_position, &PartialReader::read,
                                            &PartialReader::seek, &PartialReader::wait_for_file_size};
            err = heif_context_read_from_reader(ctx_.get(), &fns, reader_.get(), nullptr);
        } else if (input_.bytes) {
            // libheif goes on reading from this buffer, which input_ keeps alive through its
            // shared pointer.
            err = heif_context_read_from_memory_without_copy(ctx_.get(), input_.bytes->data(),
                                                             input_.bytes->size(), nullptr);
        } else {
            err = heif_context_read_from_file(ctx_.get(), input_.path.c_str(), nullptr);
        }
        if (err.code != heif_error_Ok)
            return open_error(err.message ? err.message : "");
        heif_image_handle* primary = nullptr;
        // A file that parses but offers no usable picture is reported as NoImage, apart from the
        // CannotOpen above.
        if (heif_context_get_number_of_top_level_images(ctx_.get()) < 1 ||
            heif_context_get_primary_image_handle(ctx_.get(), &primary).code != heif_error_Ok || !primary)
            return Error{Failure::NoImage, {}};
        primary_.reset(primary);
        return std::nullopt;
    }

    std::optional<PixelSize> image_size() override {
        const int w = heif_image_handle_get_width(primary_.get());
        const int h = heif_image_handle_get_height(primary_.get());
        if (w <= 0 || h <= 0)
            return std::nullopt;
        return PixelSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    }

    // The requested side is ignored: the chosen item comes back at its own size, which may be
    // larger or smaller, and scaling is left to the caller.
    std::optional<Image> thumbnail(std::uint32_t, bool always) override {
        // Past the head the reader supplies zeros, so a decode would work on invented data.
        if (input_.is_partial())
            return std::nullopt;
        try {
            HandlePtr thumb;
            if (!always)
                thumb = largest_thumbnail();
            // Without a usable thumbnail item the primary image is decoded. The choice is made
            // once: if the chosen thumbnail then fails to decode, the answer is nothing rather
            // than the primary.
            const heif_image_handle* handle = thumb ? thumb.get() : primary_.get();
            auto img = decode(handle);
            if (!img)
                return std::nullopt;
            img->from_thumbnail = thumb != nullptr;
            img->colour = colour_of(handle);
            // A thumbnail item may carry no colour description of its own; the primary's is then
            // used so that the conversion to sRGB still has something to go on.
            if (!img->colour.present() && thumb)
                img->colour = colour_of(primary_.get());
            if (hooks_.on_heif_decode)
                hooks_.on_heif_decode(img->from_thumbnail, PixelSize{img->width, img->height});
            return img;
        } catch (...) {
            // Allocation failures and exceptions from the hook end here as no picture.
            return std::nullopt;
        }
    }

    // Hands out libheif's own RGB rows instead of copying them to RGBA, so a large picture is held
    // once. The half-size request has no effect here.
    std::optional<HeldPicture> full_picture(bool) override {
        if (input_.is_partial())
            return std::nullopt;
        try {
            auto rgb = decode_rgb8(primary_.get());
            if (!rgb)
                return std::nullopt;
            HeldPicture out;
            out.width = rgb->width;
            out.height = rgb->height;
            out.channels = 3;
            out.stride = rgb->stride;
            out.rows = rgb->plane;
            // The shared pointer takes over the unique pointer's deleter, so the image is released
            // with the last copy of owner. Rows stays valid exactly that long.
            out.owner = std::shared_ptr<heif_image>(std::move(rgb->image));
            out.colour = colour_of(primary_.get());
            if (hooks_.on_heif_decode)
                hooks_.on_heif_decode(false, PixelSize{out.width, out.height});
            return out;
        } catch (...) {
            return std::nullopt;
        }
    }

private:
    HandlePtr largest_thumbnail() {
        const int n = heif_image_handle_get_number_of_thumbnails(primary_.get());
        if (n <= 0)
            return nullptr;
        std::vector<heif_item_id> ids(static_cast<std::size_t>(n));
        // Only the number actually written is walked below; the rest of ids would be
        // zero-initialized entries.
        const int got = heif_image_handle_get_list_of_thumbnail_IDs(primary_.get(), ids.data(), n);
        HandlePtr best;
        std::uint64_t best_area = 0;
        for (int i = 0; i < got; ++i) {
            heif_image_handle* t = nullptr;
            if (heif_image_handle_get_thumbnail(primary_.get(), ids[static_cast<std::size_t>(i)], &t).code !=
                    heif_error_Ok ||
                !t)
                continue;
            // Owned at once, so each candidate that is not kept is released at the end of its
            // turn.
            HandlePtr held(t);
            const auto area = std::uint64_t(std::max(0, heif_image_handle_get_width(t))) *
                              std::uint64_t(std::max(0, heif_image_handle_get_height(t)));
            // Strictly greater, so the first of equal sizes wins and an item with no area is never
            // chosen. Given 160x120 and 320x240, the areas are 19200 and 76800 and the second is
            // returned.
            if (area > best_area) {
                best_area = area;
                best = std::move(held);
            }
        }
        return best;
    }

    static std::optional<Image> decode(const heif_image_handle* handle) {
        const auto rgb = decode_rgb8(handle);
        if (!rgb)
            return std::nullopt;
        Image out;
        out.width = rgb->width;
        out.height = rgb->height;
        // Copies into packed RGBA, after which the libheif image can go when rgb leaves scope.
        out.rgba = rgb_to_rgba(rgb->plane, out.width, out.height, rgb->stride, 3);
        return out;
    }

    // Member order matters: destruction runs from the bottom up, so the handle goes before the
    // context, and the context before the reader and the input bytes it reads from.
    Input input_;
    // A reference, so the hooks passed to open_heif must outlive this decoder.
    const LinuxHooks& hooks_;
    std::unique_ptr<PartialReader> reader_; // read by libheif for the context's whole life
    ContextPtr ctx_;
    HandlePtr primary_;
};

} // namespace

bool heif_filetype_supported(std::span<const std::uint8_t> head) {
    // libheif takes the length as an int, so it is clamped rather than allowed to turn negative.
    const int len = static_cast<int>(std::min<std::size_t>(head.size(), std::numeric_limits<int>::max()));
    // Only a definite yes counts; an undecided answer, such as for too short a head, is false.
    return heif_check_filetype(head.data(), len) == heif_filetype_yes_supported;
}

Result<std::unique_ptr<Decoder>, Error> open_heif(const Input& input, const LinuxHooks& hooks) {
    return start_decoder<HeifDecoder>(input, hooks);
}

} // namespace kesta::platform::image_system::detail
