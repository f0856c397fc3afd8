// Camera raw files through libraw, the engine of last resort: an embedded thumbnail when one may
// answer, otherwise a development with the camera's white balance to 8-bit sRGB, at half size
// whenever that still covers the requested side.
#include "image_system_internal.hpp"

#include <libraw/libraw.h>

#include <algorithm>
#include <memory>

namespace kesta::platform::image_system::detail {
namespace {

// libraw's flip as an EXIF orientation. The flip's bits are a horizontal mirror (1), a vertical
// mirror (2) and a transposition (4), so the mirrored orientations survive too.
int orientation_of_flip(int flip) {
    // Indexed by the flip: 3 (both mirrors) is orientation 3, a half turn; 6 (4 + 2) is
    // orientation 6; 5 (4 + 1) is orientation 8. The mask below keeps the index within the eight
    // entries.
    static constexpr int kOrientation[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return kOrientation[flip & 7];
}

struct MemImageFree {
    void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};
using MemImagePtr = std::unique_ptr<libraw_processed_image_t, MemImageFree>;

// Wraps one libraw session, which can be developed a single time. used_ records that, and once it
// is set both picture methods answer nothing. An embedded thumbnail does not use the session up.
class RawDecoder final : public Decoder {
public:
    explicit RawDecoder(const Input& input) : input_(input), raw_(std::make_unique<LibRaw>()) {}

    std::optional<Error> start() {
        int rc = 0;
        // libraw reads from the caller's buffer later on as well, so input_ keeps it alive; the
        // const_cast is there because open_buffer takes a non-const pointer.
        if (input_.bytes)
            rc = raw_->open_buffer(const_cast<std::uint8_t*>(input_.bytes->data()), input_.bytes->size());
        else
            rc = raw_->open_file(input_.path.c_str());
        // A zero side is refused even when libraw reports success; the error then has no detail
        // text.
        if (rc != LIBRAW_SUCCESS || raw_->imgdata.sizes.width == 0 || raw_->imgdata.sizes.height == 0)
            return open_error(rc != LIBRAW_SUCCESS ? libraw_strerror(rc) : "");
        return std::nullopt;
    }

    std::optional<PixelSize> image_size() override {
        return PixelSize{raw_->imgdata.sizes.width, raw_->imgdata.sizes.height};
    }

    std::optional<Image> thumbnail(std::uint32_t max_side, bool always) override {
        if (input_.is_partial() || used_)
            return std::nullopt;
        try {
            // Any failure to get an embedded picture falls through to development, so the caller
            // still gets an answer when the raw data can be decoded.
            if (!always)
                if (auto t = embedded())
                    return t;
            return develop(max_side);
        } catch (...) {
            return std::nullopt;
        }
    }

    // libraw's own picture, kept alive with the engine it came from; the engine's working buffers
    // are freed first, so the development is held once.
    std::optional<HeldPicture> full_picture(bool half) override {
        if (input_.is_partial() || used_)
            return std::nullopt;
        // Set before the work starts, so a failed attempt also counts as the one development.
        used_ = true;
        try {
            auto& params = raw_->imgdata.params;
            params.use_camera_wb = 1;
            params.output_color = 1; // sRGB
            params.output_bps = 8;
            params.half_size = half ? 1 : 0;
            if (raw_->unpack() != LIBRAW_SUCCESS || raw_->dcraw_process() != LIBRAW_SUCCESS)
                return std::nullopt;
            int err = 0;
            MemImagePtr mem(raw_->dcraw_make_mem_image(&err));
            // The memory image is an allocation of its own, so it survives the recycle. After this
            // line the code must read from mem only, not from imgdata.
            raw_->recycle();
            // The last test guards the readers of rows: 6000x4000 with 3 colours needs 72000000
            // bytes, and a shorter block is refused.
            if (!mem || err != LIBRAW_SUCCESS || mem->type != LIBRAW_IMAGE_BITMAP || mem->bits != 8 ||
                (mem->colors != 3 && mem->colors != 1) || mem->width == 0 || mem->height == 0 ||
                std::size_t{mem->width} * mem->height * mem->colors > mem->data_size)
                return std::nullopt;
            HeldPicture out;
            out.width = mem->width;
            out.height = mem->height;
            // One channel is passed on as it is for monochrome pictures; develop() expands grey to
            // RGBA instead.
            out.channels = mem->colors;
            out.stride = std::size_t{mem->width} * mem->colors;
            out.rows = mem->data;
            // Rows points into this block, so owner must be kept for as long as the rows are read.
            // If creating the shared pointer throws, it still runs the deleter on the released
            // pointer.
            out.owner = std::shared_ptr<const libraw_processed_image_t>(mem.release(), MemImageFree{});
            return out;
        } catch (...) {
            return std::nullopt;
        }
    }

private:
    std::optional<Image> embedded() {
        if (raw_->unpack_thumb() != LIBRAW_SUCCESS)
            return std::nullopt;
        const libraw_thumbnail_t& t = raw_->imgdata.thumbnail;
        if (!t.thumb || t.tlength == 0)
            return std::nullopt;
        Image img;
        img.from_thumbnail = true;
        // The embedded picture comes as stored in the file, so its turn is passed along. A
        // development needs none, as dcraw_process has already applied the flip.
        img.orientation = orientation_of_flip(raw_->imgdata.sizes.flip);
        if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(t.thumb);
            // The JPEG is copied still compressed, with width, height and rgba left unfilled; the
            // caller has to decode it.
            img.jpeg.assign(p, p + t.tlength);
            return img;
        }
        // Bitmaps count only as three-colour data whose length covers every pixel at one byte per
        // sample; other formats give nothing, which leads to development.
        if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && t.tcolors == 3 && t.twidth > 0 && t.theight > 0 &&
            std::size_t{t.twidth} * t.theight * 3 <= t.tlength) {
            img.width = t.twidth;
            img.height = t.theight;
            img.rgba = rgb_to_rgba(reinterpret_cast<const std::uint8_t*>(t.thumb), t.twidth, t.theight,
                                   std::size_t{t.twidth} * 3, 3);
            return img;
        }
        return std::nullopt;
    }

    std::optional<Image> develop(std::uint32_t max_side) {
        // libraw develops once per open; a second development needs a fresh open.
        used_ = true;
        auto& params = raw_->imgdata.params;
        const std::uint32_t longer =
            std::max<std::uint32_t>(raw_->imgdata.sizes.width, raw_->imgdata.sizes.height);
        params.use_camera_wb = 1;
        params.output_color = 1; // sRGB
        params.output_bps = 8;
        // Half size must still reach the requested side. With a longer side of 6000, a request for
        // 2000 is developed at half (3000 >= 2000), while 3500 needs full size. A request of 0
        // means no limit and also gets full size.
        params.half_size = max_side > 0 && longer / 2 >= max_side ? 1 : 0;
        if (raw_->unpack() != LIBRAW_SUCCESS || raw_->dcraw_process() != LIBRAW_SUCCESS)
            return std::nullopt;
        int err = 0;
        MemImagePtr mem(raw_->dcraw_make_mem_image(&err));
        if (!mem || err != LIBRAW_SUCCESS || mem->type != LIBRAW_IMAGE_BITMAP || mem->bits != 8 ||
            (mem->colors != 3 && mem->colors != 1) || mem->width == 0 || mem->height == 0 ||
            std::size_t{mem->width} * mem->height * mem->colors > mem->data_size)
            return std::nullopt;
        Image img;
        img.width = mem->width;
        img.height = mem->height;
        if (mem->colors == 3) {
            img.rgba = rgb_to_rgba(mem->data, mem->width, mem->height, std::size_t{mem->width} * 3, 3);
        } else {
            img.rgba.resize(std::size_t{mem->width} * mem->height * 4);
            // Monochrome output has one byte per pixel, repeated into red, green and blue: a value
            // of 90 becomes 90, 90, 90, 255.
            for (std::size_t i = 0, n = std::size_t{mem->width} * mem->height; i < n; ++i) {
                const std::uint8_t v = mem->data[i];
                img.rgba[i * 4] = img.rgba[i * 4 + 1] = img.rgba[i * 4 + 2] = v;
                img.rgba[i * 4 + 3] = 255;
            }
        }
        return img;
    }

    // Declared before raw_, so the buffer libraw was opened on is still there while LibRaw is
    // being destroyed.
    Input input_;
    std::unique_ptr<LibRaw> raw_;
    bool used_ = false;
};

} // namespace

Result<std::unique_ptr<Decoder>, Error> open_raw(const Input& input) {
    return start_decoder<RawDecoder>(input);
}

} // namespace kesta::platform::image_system::detail
