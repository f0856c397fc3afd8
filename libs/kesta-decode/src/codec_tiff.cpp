// TIFF through libtiff's RGBA interface, which handles every photometric and sample layout it
// knows; its raster comes with colours multiplied by alpha.
#include "codec_internal.hpp"

#include <tiffio.h>

#include <bit>
#include <cstdarg>
#include <cstdio>

namespace kesta::decode::codec::detail {
namespace {

// Holds the latest libtiff error of one decoder; a new error overwrites the text before it, and
// the text stays until then.
struct Messages {
    char last[256] = {};
};

// The user pointer is the Messages given to libtiff in start(), so each decoder collects its own
// errors. The text is formatted into a local buffer first and then joined to the module name; an
// overlong message is cut at 199 characters instead of overflowing.
int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<Messages*>(user);
    char text[200];
    std::vsnprintf(text, sizeof text, fmt, ap);
    std::snprintf(m->last, sizeof m->last, "%s%s%s", module ? module : "", module ? ": " : "", text);
    return 1; // handled: nothing reaches the global handler
}

// Drops the warning; returning 1 also keeps it from libtiff's global handler.
int on_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// libtiff keeps a pointer to messages_ for as long as the file is open, so an object must stay at
// one address after start(). open_tiff puts it on the heap for that reason as well as for the
// caller's pointer. The read methods need a start() that succeeded.
class TiffDecoder final : public ImageDecoder {
public:
    explicit TiffDecoder(const Limits& limits) : limits_(limits) {}
    ~TiffDecoder() override {
        // tif_ is null when start() failed before or during the open.
        if (tif_)
            TIFFClose(tif_);
    }

    // Opens the file, checks its size and fills header_; no pixels are decoded. On a failure after
    // the open, the destructor still closes the handle.
    Result<void, DecodeError> start(UniqueFd fd, const std::string& path) {
        TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
        if (!opts)
            return fail(DecodeError::decode("tiff: out of memory"));
        // Caps what a single tag or strip can make libtiff allocate, whatever sizes the file
        // states.
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(limits_.max_alloc));
        TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &messages_);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, nullptr);
        // "m": no memory mapping, so a file cut short under us is a read error, not a fault.
        tif_ = TIFFFdOpenExt(fd.get(), path.c_str(), "rm", opts);
        TIFFOpenOptionsFree(opts);
        if (!tif_)
            return fail(error("cannot read the TIFF header"));
        // Ownership moves only after the open has succeeded. Releasing earlier would leak the
        // descriptor on failure, and not releasing it would close it twice.
        fd.release(); // TIFFClose closes it

        std::uint32_t w = 0, h = 0;
        std::uint16_t spp = 1, bps = 1, orientation = 1, extra_count = 0;
        std::uint16_t* extra = nullptr;
        if (!TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &h) ||
            w == 0 || h == 0)
            return fail(error("missing or empty image size"));
        // The limits are applied before the remaining tags are read, so an oversized picture ends
        // here.
        if (!dims_ok(w, h, limits_))
            return fail(dims_error(w, h, limits_));
        // The Defaulted calls fill in the TIFF default for an absent tag, such as one sample per
        // pixel.
        TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
        // A value outside 1 to 8 is ignored and the header keeps its default orientation.
        if (TIFFGetField(tif_, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
            header_.orientation = orientation;
        std::uint32_t icc_len = 0;
        void* icc = nullptr;
        if (TIFFGetField(tif_, TIFFTAG_ICCPROFILE, &icc_len, &icc) && icc && icc_len > 0) {
            auto* p = static_cast<const std::uint8_t*>(icc);
            // The profile's memory belongs to libtiff and goes away with the handle, so the bytes
            // are copied.
            header_.icc.emplace(p, p + icc_len);
        }
        std::uint16_t photometric = 0;
        TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric);
        bool alpha = false;
        // The pointer is tested along with the count, because it stays null if libtiff supplies no
        // list.
        for (std::uint16_t i = 0; extra && i < extra_count; ++i)
            alpha |= extra[i] == EXTRASAMPLE_ASSOCALPHA || extra[i] == EXTRASAMPLE_UNASSALPHA;
        // libtiff's RGBA interface reads a fourth sample of unspecified meaning as alpha too.
        alpha |= extra_count == 0 && spp == 4 && photometric == PHOTOMETRIC_RGB;
        header_.format = Format::Tiff;
        header_.width = w;
        header_.height = h;
        header_.has_alpha = alpha;
        header_.premultiplied = alpha;
        // Bits round up to whole bytes per sample: 12 bits give (12 + 7) / 8 = 2, and 1 bit gives
        // 1.
        header_.total_bytes = plane_bytes(w, h, spp, (bps + 7u) / 8u);
        return {};
    }

    Result<RgbaImage, DecodeError> read_rgba() override {
        char emsg[1024] = {};
        // Asks libtiff whether it can convert this layout before the full-size buffer is
        // allocated.
        if (!TIFFRGBAImageOK(tif_, emsg))
            return fail(DecodeError::decode(fmt::format("tiff: {}", emsg)));
        auto img = rgba_buffer(header_.width, header_.height, limits_);
        if (!img)
            return img;
        TIFFRGBAImage rgba{};
        // The 0 is libtiff's stop-on-error flag: it tries to go on past a damaged strip or tile.
        if (!TIFFRGBAImageBegin(&rgba, tif_, 0, emsg))
            return fail(DecodeError::decode(fmt::format("tiff: {}", emsg)));
        // Ask for the file's own orientation, so rows come as stored: turning is the caller's.
        rgba.req_orientation = rgba.orientation;
        // libtiff writes one packed 32-bit value per pixel, straight into the four bytes of that
        // pixel in the result.
        auto* raster = reinterpret_cast<std::uint32_t*>(img->pixels.data());
        const int ok = TIFFRGBAImageGet(&rgba, raster, header_.width, header_.height);
        // Runs before ok is tested, so the conversion state is freed on failure too.
        TIFFRGBAImageEnd(&rgba);
        if (!ok)
            return fail(error("cannot decode the picture"));
        if constexpr (std::endian::native == std::endian::big) {
            // Packed as A<<24 | B<<16 | G<<8 | R: bytes in memory must read R, G, B, A.
            for (std::size_t i = 0; i < std::size_t{header_.width} * header_.height; ++i)
                raster[i] = std::byteswap(raster[i]);
        }
        return img;
    }

    // Counts the one band buffer that read_rows() allocates, four bytes to a pixel.
    std::uint64_t rows_bytes() const override { return plane_bytes(header_.width, rows_per_band(), 4, 1); }

    // libtiff's RGBA interface a band at a time: it reads the strips or tiles under each band.
    Result<void, DecodeError> read_rows(const rows::Sink& sink) override {
        char emsg[1024] = {};
        if (!TIFFRGBAImageOK(tif_, emsg))
            return fail(DecodeError::decode(fmt::format("tiff: {}", emsg)));
        const std::uint32_t n = rows_per_band();
        const std::uint64_t need = plane_bytes(header_.width, n, 4, 1);
        // Only one band has to fit the limit, so a picture too large for read_rgba() can still be
        // read here.
        if (need > limits_.max_alloc)
            return fail(alloc_error(need, limits_));
        std::vector<std::uint8_t> band(need);
        TIFFRGBAImage rgba{};
        if (!TIFFRGBAImageBegin(&rgba, tif_, 0, emsg))
            return fail(DecodeError::decode(fmt::format("tiff: {}", emsg)));
        rgba.req_orientation = rgba.orientation;
        Result<void, DecodeError> out;
        // Ends early once out holds an error. With 1000 rows and n = 256 the bands start at 0,
        // 256, 512 and 768, and the last one has 232 rows.
        for (std::uint32_t y = 0; y < header_.height && out; y += n) {
            const std::uint32_t count = std::min(n, header_.height - y);
            // Tells libtiff which picture row the raster starts at; the raster itself is refilled
            // from its beginning for each band.
            rgba.row_offset = static_cast<int>(y);
            rgba.col_offset = 0;
            auto* raster = reinterpret_cast<std::uint32_t*>(band.data());
            if (!TIFFRGBAImageGet(&rgba, raster, header_.width, count)) {
                out = fail(error("cannot decode the picture"));
                break;
            }
            if constexpr (std::endian::native == std::endian::big)
                for (std::size_t i = 0; i < std::size_t{header_.width} * count; ++i)
                    raster[i] = std::byteswap(raster[i]);
            // The next turn overwrites band, so the sink has to use or copy the rows before it
            // returns.
            out = sink({y, count, band.data(), std::size_t{header_.width} * 4});
        }
        // A failed decode breaks out of the loop instead of returning, so that this call is
        // reached.
        TIFFRGBAImageEnd(&rgba);
        return out;
    }

private:
    // Whole strips or rows of tiles, about a band's worth of them.
    std::uint32_t rows_per_band() const {
        std::uint32_t unit = 0;
        if (TIFFIsTiled(tif_))
            TIFFGetField(tif_, TIFFTAG_TILELENGTH, &unit);
        else
            TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &unit);
        // An absent rows-per-strip tag defaults to a huge number meaning one strip, which the
        // clamp turns into the picture's height. The lower bound of 1 prevents a division by zero
        // below.
        unit = std::clamp<std::uint32_t>(unit, 1, std::max<std::uint32_t>(header_.height, 1));
        // Rounds the band down to whole units so that no strip is decoded for two bands. If
        // band_rows gives 100, units of 16 make 96 rows; a unit of 128 makes 0, which the max
        // raises to one unit.
        return std::min(header_.height, std::max(unit, band_rows(header_.width) / unit * unit));
    }

    // Prefers libtiff's own message and uses the fallback only if none has been recorded.
    DecodeError error(const char* fallback) const {
        return DecodeError::decode(fmt::format("tiff: {}", messages_.last[0] ? messages_.last : fallback));
    }

    Limits limits_;
    Messages messages_;
    TIFF* tif_ = nullptr;
};

} // namespace

// Takes over the descriptor. If start() fails, the half-built decoder is destroyed here and only
// its error is passed on.
Result<std::unique_ptr<ImageDecoder>, DecodeError> open_tiff(UniqueFd fd, const std::string& path,
                                                             const Limits& limits) {
    auto dec = std::make_unique<TiffDecoder>(limits);
    if (auto r = dec->start(std::move(fd), path); !r)
        return fail(r.error());
    return std::unique_ptr<ImageDecoder>(std::move(dec));
}

} // namespace kesta::decode::codec::detail
