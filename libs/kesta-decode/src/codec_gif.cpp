// GIF through giflib: the first frame, drawn at its place on a transparent canvas of the logical
// screen's size.
#include "codec_internal.hpp"

#include <cstring>

#include <gif_lib.h>

#include <unistd.h>

namespace kesta::decode::codec::detail {
namespace {

DecodeError gif_error(int code) {
    // giflib returns null for a code it has no text for.
    const char* text = GifErrorString(code);
    return DecodeError::decode(fmt::format("gif: {}", text ? text : "cannot read the file"));
}

// start() and read_rgba() share one sequential giflib handle: start() stops right after the first
// image descriptor, and read_rgba() goes on from there with the pixel lines.
class GifDecoder final : public ImageDecoder {
public:
    explicit GifDecoder(const Limits& limits) : limits_(limits) {}
    // A profile whose header does not give the joined length is damaged and left out.
    static bool whole_profile(const std::vector<std::uint8_t>& p) {
        // An ICC header is 128 bytes long, and its first four hold the profile's size, big-endian:
        // 00 00 0C 48 means 3144 bytes. The test also covers the four indexed reads.
        if (p.size() < 128)
            return false;
        const std::uint64_t size =
            std::uint64_t{p[0]} << 24 | std::uint64_t{p[1]} << 16 | std::uint64_t{p[2]} << 8 | p[3];
        return size == p.size();
    }

    ~GifDecoder() override {
        // Null when start() failed before or while opening. Closing also closes the duplicated
        // handle.
        if (gif_) {
            int err = 0;
            DGifCloseFile(gif_, &err);
        }
    }

    Result<void, DecodeError> start(UniqueFd fd) {
        int err = 0;
        // giflib closes the handle it is given, on failure too: it gets its own.
        const int handle = ::dup(fd.get());
        if (handle < 0)
            return fail(DecodeError::io(last_os_error()));
        gif_ = DGifOpenFileHandle(handle, &err);
        if (!gif_)
            return fail(gif_error(err));

        // Walk the records up to the first image, keeping the transparency of its control block.
        for (int records = 0;; ++records) {
            // Bounds the walk through a file that holds nothing but extension records.
            if (records > 100000)
                return fail(DecodeError::decode("gif: too many records before the first image"));
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif_, &type) == GIF_ERROR)
                return fail(gif_error(gif_->Error));
            if (type == TERMINATE_RECORD_TYPE)
                return fail(DecodeError::decode("gif: no image in the file"));
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* ext = nullptr;
                if (DGifGetExtension(gif_, &code, &ext) == GIF_ERROR)
                    return fail(gif_error(gif_->Error));
                // ext[0] is the length of the sub-block and its data follows; ext is null for an
                // extension without data. A control block needs four bytes.
                if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                    GraphicsControlBlock gcb{};
                    // A later control block replaces an earlier one, so the last before the image
                    // counts.
                    if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK)
                        transparent_ = gcb.TransparentColor;
                }
                // An application block "ICCRGBG1012" carries the colour profile in its sub-blocks.
                const bool icc = code == APPLICATION_EXT_FUNC_CODE && ext && ext[0] == 11 &&
                                 std::memcmp(ext + 1, "ICCRGBG1012", 11) == 0 && !header_.icc;
                std::vector<std::uint8_t> profile;
                // The remaining sub-blocks are read even when unwanted, since the next record
                // begins only after them; a null ext marks the end.
                for (;;) {
                    if (DGifGetExtensionNext(gif_, &ext) == GIF_ERROR)
                        return fail(gif_error(gif_->Error));
                    if (!ext)
                        break;
                    if (icc)
                        profile.insert(profile.end(), ext + 1, ext + 1 + ext[0]);
                }
                // A damaged profile leaves header_.icc unset, so a later block may still supply
                // one; once set, further blocks are ignored.
                if (icc && whole_profile(profile))
                    header_.icc = std::move(profile);
                continue;
            }
            if (type == IMAGE_DESC_RECORD_TYPE) {
                // Fills gif_->Image and leaves giflib at the first pixel line.
                if (DGifGetImageDesc(gif_) == GIF_ERROR)
                    return fail(gif_error(gif_->Error));
                break;
            }
        }
        const GifImageDesc& d = gif_->Image;
        // Rules out negative values before the unsigned arithmetic below.
        if (d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0)
            return fail(DecodeError::decode("gif: damaged image descriptor"));
        // A frame reaching past the logical screen widens the canvas.
        const std::uint64_t w = std::max<std::uint64_t>(gif_->SWidth > 0 ? gif_->SWidth : 0,
                                                        std::uint64_t(d.Left) + std::uint64_t(d.Width));
        // A 100-row screen with a 50-row frame at Top 80 gives 130 rows. The canvas thus always
        // contains the frame, and put_row() relies on that.
        const std::uint64_t h = std::max<std::uint64_t>(gif_->SHeight > 0 ? gif_->SHeight : 0,
                                                        std::uint64_t(d.Top) + std::uint64_t(d.Height));
        if (!dims_ok(w, h, limits_))
            return fail(dims_error(w, h, limits_));
        header_.format = Format::Gif;
        header_.width = static_cast<std::uint32_t>(w);
        header_.height = static_cast<std::uint32_t>(h);
        // True even without a transparent index, because canvas outside the frame stays
        // transparent.
        header_.has_alpha = true;
        header_.total_bytes = plane_bytes(w, h, 4, 1);
        return {};
    }

    Result<RgbaImage, DecodeError> read_rgba() override {
        // The buffer starts as all zeros, so pixels that are not drawn are transparent.
        auto img = rgba_buffer(header_.width, header_.height, limits_);
        if (!img)
            return img;
        const GifImageDesc& d = gif_->Image;
        // The frame's own colour table takes precedence over the screen's; both may be absent.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif_->SColorMap;
        std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
        // Takes the frame's row number, not the order of arrival, and adds the frame's offset: row
        // 3 of a frame at Top 10 lands on canvas row 13.
        auto put_row = [&](int y) {
            std::uint8_t* out =
                img->pixels.data() + std::size_t(d.Top + y) * img->row_bytes() + std::size_t(d.Left) * 4;
            for (int x = 0; x < d.Width; ++x, out += 4) {
                const int i = line[static_cast<std::size_t>(x)];
                // Indexes run from 0 to 255, so NO_TRANSPARENT_COLOR, which is -1, matches none of
                // them.
                if (i == transparent_)
                    continue; // stays (0, 0, 0, 0)
                if (map && i < map->ColorCount) {
                    out[0] = map->Colors[i].Red;
                    out[1] = map->Colors[i].Green;
                    out[2] = map->Colors[i].Blue;
                } else {
                    // An index beyond the table, or no table at all, draws opaque black.
                    out[0] = out[1] = out[2] = 0;
                }
                out[3] = 0xFF;
            }
        };
        // Interlaced lines are stored in four passes: for 10 rows they arrive as 0, 8, then 4,
        // then 2, 6, then 1, 3, 5, 7, 9. Each must be read in that order and placed by its row
        // number.
        if (d.Interlace) {
            static constexpr int kStart[4] = {0, 4, 2, 1};
            static constexpr int kStep[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = kStart[pass]; y < d.Height; y += kStep[pass]) {
                    if (DGifGetLine(gif_, line.data(), d.Width) == GIF_ERROR)
                        return fail(gif_error(gif_->Error));
                    put_row(y);
                }
        } else {
            for (int y = 0; y < d.Height; ++y) {
                // A line that fails ends the read with an error; the rows drawn so far are not
                // returned.
                if (DGifGetLine(gif_, line.data(), d.Width) == GIF_ERROR)
                    return fail(gif_error(gif_->Error));
                put_row(y);
            }
        }
        return img;
    }

private:
    Limits limits_;
    GifFileType* gif_ = nullptr;
    int transparent_ = NO_TRANSPARENT_COLOR;
};

} // namespace

Result<std::unique_ptr<ImageDecoder>, DecodeError> open_gif(UniqueFd fd, const Limits& limits) {
    auto dec = std::make_unique<GifDecoder>(limits);
    // On failure the decoder is destroyed here, and its destructor closes a handle that was
    // already open.
    if (auto r = dec->start(std::move(fd)); !r)
        return fail(r.error());
    return std::unique_ptr<ImageDecoder>(std::move(dec));
}

} // namespace kesta::decode::codec::detail
