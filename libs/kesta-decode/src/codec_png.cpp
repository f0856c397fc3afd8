// PNG through libpng. libpng reports errors by longjmp; every function that calls it keeps only
// trivially destructible locals between its setjmp and the calls.
#include "codec_internal.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace kesta::decode::codec::detail {
namespace {

// Kept per decoder and registered with libpng by address as its error pointer, so the object must
// stay where it is once start() has run. A null png or file means that step was not reached, which
// is what the destructor tests.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE* file = nullptr;
    char message[256] = {};
};

// libpng requires that an error handler never returns. The text is copied first, cut to 255
// characters, because the caller builds its DecodeError from st_.message after the jump lands in
// the helper that last called setjmp.
void on_error(png_structp png, png_const_charp msg) {
    auto* st = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(st->message, sizeof st->message, "%s", msg ? msg : "error");
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which prints warnings to stderr; a warning does not stop the
// decode.
void on_warning(png_structp, png_const_charp) {}

class PngDecoder final : public ImageDecoder {
public:
    PngDecoder(const Limits& limits) : limits_(limits) {}
    // Also cleans up after a start() that failed halfway, so info may still be null while png is
    // set.
    ~PngDecoder() override {
        if (st_.png)
            png_destroy_read_struct(&st_.png, st_.info ? &st_.info : nullptr, nullptr);
        if (st_.file)
            std::fclose(st_.file);
    }

    Result<void, DecodeError> start(UniqueFd fd) {
        st_.file = ::fdopen(fd.get(), "rb");
        if (!st_.file)
            return fail(DecodeError::io(last_os_error()));
        // From here the FILE owns the descriptor and the destructor's fclose closes it. Releasing
        // only after fdopen succeeded leaves the descriptor with fd on failure and avoids a double
        // close on success.
        fd.release();
        st_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st_, on_error, on_warning);
        if (!st_.png)
            return fail(DecodeError::decode("png: out of memory"));
        st_.info = png_create_info_struct(st_.png);
        if (!st_.info)
            return fail(DecodeError::decode("png: out of memory"));
        if (!read_info())
            return fail(DecodeError::decode(fmt::format("png: {}", st_.message)));

        png_uint_32 w = 0, h = 0;
        int depth = 0, color = 0, interlace = 0;
        png_get_IHDR(st_.png, st_.info, &w, &h, &depth, &color, &interlace, nullptr, nullptr);
        interlaced_ = interlace != PNG_INTERLACE_NONE;
        const bool trns = png_get_valid(st_.png, st_.info, PNG_INFO_tRNS) != 0;
        // Channels as the file's pixels expand, before any grey to RGB step: grey with tRNS counts
        // 2, a palette 3, or 4 with tRNS.
        unsigned channels = 1;
        switch (color) {
        case PNG_COLOR_TYPE_GRAY:
            channels = trns ? 2 : 1;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            channels = 2;
            break;
        case PNG_COLOR_TYPE_PALETTE:
        case PNG_COLOR_TYPE_RGB:
            channels = trns ? 4 : 3;
            break;
        default:
            channels = 4;
        }
        header_.format = Format::Png;
        header_.width = w;
        header_.height = h;
        header_.has_alpha = (color & PNG_COLOR_MASK_ALPHA) != 0 || trns;
        // Samples deeper than 8 bits count two bytes, although the output is always reduced to 8
        // bits. A 100 by 50 picture of 16-bit RGB counts 100 * 50 * 3 * 2 = 30000 bytes.
        header_.total_bytes = plane_bytes(w, h, channels, depth > 8 ? 2 : 1);

        // The name and profile pointers refer to memory held by the info struct, so nothing is
        // freed here.
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 profile_len = 0;
        if (png_get_iCCP(st_.png, st_.info, &name, &compression, &profile, &profile_len) && profile &&
            profile_len > 0)
            header_.icc.emplace(profile, profile + profile_len);
        png_bytep exif = nullptr;
        png_uint_32 exif_len = 0;
        if (png_get_eXIf_1(st_.png, st_.info, &exif_len, &exif) && exif && exif_len > 0)
            header_.orientation = exif_orientation({exif, exif_len});
        return {};
    }

    // Decodes the whole picture in one go. The read uses up libpng's stream and nothing here
    // rewinds it, so a decoder serves either this call or the banded read_rows, once.
    Result<RgbaImage, DecodeError> read_rgba() override {
        auto img = rgba_buffer(header_.width, header_.height, limits_);
        if (!img)
            return img;
        if (header_.total_bytes > limits_.max_alloc)
            return fail(alloc_error(header_.total_bytes, limits_));
        // The vector lives here and not in the helper that calls setjmp, so a longjmp cannot skip
        // its destructor. Passing rows.data() selects the private png_bytepp overload.
        std::vector<png_bytep> rows(header_.height);
        for (std::uint32_t y = 0; y < header_.height; ++y)
            rows[y] = img->pixels.data() + std::size_t{y} * img->row_bytes();
        if (!read_rows(rows.data()))
            return fail(DecodeError::decode(fmt::format("png: {}", st_.message)));
        return img;
    }

    std::uint64_t rows_bytes() const override {
        const std::uint64_t band =
            plane_bytes(header_.width, std::min(band_rows(header_.width), header_.height), 4, 1);
        if (!interlaced_)
            return band;
        // Even rows are 0, 2, 4 and so on, so their count rounds up: a height of 5 holds 3. The
        // sum below stops at UINT64_MAX instead of wrapping.
        const std::uint64_t even =
            plane_bytes(header_.width, (std::uint64_t{header_.height} + 1) / 2, cpp(), 1);
        return even > UINT64_MAX - band ? UINT64_MAX : even + band;
    }

    // Row by row through libpng, a band at a time.
    Result<void, DecodeError> read_rows(const rows::Sink& sink) override {
        if (interlaced_)
            return read_passes(sink);
        const std::uint32_t n = band_rows(header_.width);
        const std::uint64_t need = plane_bytes(header_.width, n, 4, 1);
        if (need > limits_.max_alloc)
            return fail(alloc_error(need, limits_));
        std::vector<std::uint8_t> band(need);
        if (!begin_rows(true))
            return fail(DecodeError::decode(fmt::format("png: {}", st_.message)));
        const std::size_t stride = std::size_t{header_.width} * 4;
        // The last band may be short: 10 rows with n = 4 go out as 4, 4 and 2. The buffer is
        // reused, so the sink's data pointer holds those rows only until the sink returns.
        for (std::uint32_t y = 0; y < header_.height; y += n) {
            const std::uint32_t count = std::min(n, header_.height - y);
            if (!read_band(band.data(), count, stride))
                return fail(DecodeError::decode(fmt::format("png: {}", st_.message)));
            if (auto r = sink({y, count, band.data(), stride}); !r)
                return r;
        }
        return {};
    }

private:
    // Bytes a pixel of an interlaced picture's held rows: RGB when it is opaque.
    unsigned cpp() const { return header_.has_alpha ? 4 : 3; }

    // An interlaced picture's seven passes as libpng reads them, each its own small picture. The
    // first six only fill even rows, which are held (half the picture, RGB when opaque); the last
    // brings the odd rows in order, so each band is handed over as it fills.
    Result<void, DecodeError> read_passes(const rows::Sink& sink) {
        const std::uint32_t w = header_.width, h = header_.height;
        const unsigned c = cpp();
        const std::size_t stride = std::size_t{w} * c;
        const std::uint64_t even_bytes = plane_bytes(w, (std::uint64_t{h} + 1) / 2, c, 1);
        // An even count, so that each band starts on an even row.
        const std::uint32_t n =
            std::max<std::uint32_t>(2, std::min<std::uint64_t>(band_rows(w), h + 1ull) & ~1u);
        // n is even and at least 2: band_rows of 7 with h = 5 gives min(7, 6) = 6, and with h = 4
        // gives min(7, 5) rounded down to 4.
        const std::uint64_t band_bytes = plane_bytes(w, n, c, 1);
        for (std::uint64_t need : {even_bytes, band_bytes})
            if (need > limits_.max_alloc)
                return fail(alloc_error(need, limits_));
        std::vector<std::uint8_t> even, band, row;
        try {
            even.resize(even_bytes);
            band.resize(band_bytes);
            row.resize(stride);
        } catch (const std::bad_alloc&) {
            return fail(DecodeError::decode("png: out of memory"));
        }
        // The alpha flag must agree with cpp(): both come from has_alpha, so libpng's rows are
        // exactly c bytes a pixel.
        if (!begin_rows(header_.has_alpha))
            return fail(DecodeError::decode(fmt::format("png: {}", st_.message)));
        for (int pass = 0; pass < 6; ++pass) {
            const std::uint32_t cols = PNG_PASS_COLS(w, pass), rows = PNG_PASS_ROWS(h, pass);
            if (cols == 0 || rows == 0)
                continue; // libpng skips an empty pass
            // Pass pixels are packed in the row and spread out here. In pass 1, x0 is 4 and dx is
            // 8, so a picture 20 wide gets its two pixels at columns 4 and 12.
            const std::uint32_t x0 = PNG_PASS_START_COL(pass), dx = 1u << PNG_PASS_COL_SHIFT(pass);
            for (std::uint32_t r = 0; r < rows; ++r) {
                if (!read_band(row.data(), 1, stride))
                    return fail(DecodeError::decode(fmt::format("png: {}", st_.message)));
                // Row 1 of pass 2 is picture row 1 * 8 + 4 = 12, held at index 6 of the even rows.
                const std::uint32_t y = PNG_ROW_FROM_PASS_ROW(r, pass);
                std::uint8_t* out = even.data() + std::size_t{y / 2} * stride + std::size_t{x0} * c;
                const std::uint8_t* in = row.data();
                for (std::uint32_t i = 0; i < cols; ++i, in += c, out += std::size_t{dx} * c)
                    std::memcpy(out, in, c);
            }
        }
        for (std::uint32_t y = 0; y < h; y += n) {
            const std::uint32_t count = std::min(n, h - y);
            for (std::uint32_t j = 0; j < count; ++j) {
                std::uint8_t* out = band.data() + std::size_t{j} * stride;
                const std::uint32_t at = y + j;
                // Even rows are complete after six passes and are copied. Odd rows are full width
                // in the last pass, so they are read straight into the band; the ascending order
                // matters because each read takes the next row of the stream.
                if (at % 2 == 0)
                    std::memcpy(out, even.data() + std::size_t{at / 2} * stride, stride);
                else if (!read_band(out, 1, stride))
                    return fail(DecodeError::decode(fmt::format("png: {}", st_.message)));
            }
            if (auto r = sink({y, count, band.data(), stride, c}); !r)
                return r;
        }
        return {};
    }

    // Each helper sets its own jump target, because a setjmp buffer is valid only while the
    // function that called it is still running. The limits must be set before png_read_info, which
    // checks the header's dimensions against them.
    bool read_info() {
        if (setjmp(png_jmpbuf(st_.png)))
            return false;
        png_init_io(st_.png, st_.file);
        png_set_user_limits(st_.png, limits_.max_width, limits_.max_height);
        png_set_chunk_malloc_max(st_.png, static_cast<png_alloc_size_t>(limits_.max_alloc));
        png_read_info(st_.png, st_.info);
        return true;
    }

    // Must run before png_read_update_info, which fixes the output layout. The 0xFF alpha is added
    // only to pixels that have none after expansion; without it, opaque pictures come out as RGB.
    void set_transforms(bool alpha = true) {
        png_set_expand(st_.png); // palette to RGB, low-depth grey to 8 bits, tRNS to alpha
        png_set_scale_16(st_.png);
        png_set_gray_to_rgb(st_.png);
        if (alpha)
            png_set_add_alpha(st_.png, 0xFF, PNG_FILLER_AFTER);
    }

    bool read_rows(png_bytepp rows) {
        if (setjmp(png_jmpbuf(st_.png)))
            return false;
        set_transforms();
        // Lets png_read_image merge all passes into the full-size rows, which is why this path
        // needs the whole picture in memory.
        png_set_interlace_handling(st_.png);
        png_read_update_info(st_.png, st_.info);
        // The caller's rows hold width * 4 bytes, so any other layout would write outside them or
        // leave gaps. png_error jumps back to the setjmp above and the function returns false.
        if (png_get_rowbytes(st_.png, st_.info) != std::size_t{header_.width} * 4)
            png_error(st_.png, "unexpected row layout");
        png_read_image(st_.png, rows);
        return true;
    }

    // Without libpng's interlace handling: an interlaced file's rows come pass by pass.
    bool begin_rows(bool alpha) {
        if (setjmp(png_jmpbuf(st_.png)))
            return false;
        set_transforms(alpha);
        png_read_update_info(st_.png, st_.info);
        if (png_get_rowbytes(st_.png, st_.info) != std::size_t{header_.width} * (alpha ? 4 : 3))
            png_error(st_.png, "unexpected row layout");
        return true;
    }

    // Needs begin_rows first. For an interlaced file, each row read is the next row of the current
    // pass, not of the picture. The counter j changes after setjmp but is not read after a jump,
    // so it need not be volatile.
    bool read_band(std::uint8_t* out, std::uint32_t count, std::size_t stride) {
        if (setjmp(png_jmpbuf(st_.png)))
            return false;
        for (std::uint32_t j = 0; j < count; ++j)
            png_read_row(st_.png, out + std::size_t{j} * stride, nullptr);
        return true;
    }

    Limits limits_;
    PngState st_;
    bool interlaced_ = false;
};

} // namespace

// A failed start() destroys the decoder, which releases whatever had been opened. On success only
// the pointer moves, so the address libpng holds for the error state stays valid.
Result<std::unique_ptr<ImageDecoder>, DecodeError> open_png(UniqueFd fd, const Limits& limits) {
    auto dec = std::make_unique<PngDecoder>(limits);
    if (auto r = dec->start(std::move(fd)); !r)
        return fail(r.error());
    return std::unique_ptr<ImageDecoder>(std::move(dec));
}

} // namespace kesta::decode::codec::detail
