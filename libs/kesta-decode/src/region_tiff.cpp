// Parts of a TIFF, from the strips or tiles under them. libtiff decompresses; the samples become
// RGBA here as libtiff's RGBA interface makes them for the whole picture (whose own offsets do
// not work for 16-bit samples), and then as the codec front end finishes them: premultiplied
// colours composited over white. Only the layouts converted here are opened: 8- or 16-bit
// unsigned samples, interleaved, as RGB with or without one alpha sample, or as grey.
#include "kesta/base/file_text.hpp"
#include "kesta/decode/generic.hpp"
#include "region_internal.hpp"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kesta::decode::region::detail {
namespace {

// A strip or tile of more than this is read whole by nothing here.
constexpr std::uint64_t kMaxBlockBytes = 64u << 20;
constexpr std::uint64_t kMaxAlloc = 536'870'912;

enum class Layout { Rgb, RgbAssociated, RgbUnassociated, Grey };

struct Messages {
    char last[256] = {};
};

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<Messages*>(user);
    char text[200];
    std::vsnprintf(text, sizeof text, fmt, ap);
    std::snprintf(m->last, sizeof m->last, "%s%s%s", module ? module : "", module ? ": " : "", text);
    return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffHandle {
    TIFF* tif = nullptr;
    Messages messages;
    TiffHandle() = default;
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;
    ~TiffHandle() {
        if (tif)
            TIFFClose(tif);
    }
    DecodeError error(const char* fallback) const {
        return DecodeError::decode(fmt::format("tiff: {}", messages.last[0] ? messages.last : fallback));
    }
};

// libtiff over a file descriptor it owns from then on, with the codec front end's options.
Result<std::unique_ptr<TiffHandle>, DecodeError> tiff_open(UniqueFd fd, const std::string& name) {
    auto h = std::make_unique<TiffHandle>();
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts)
        return fail(DecodeError::decode("tiff: out of memory"));
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kMaxAlloc));
    TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &h->messages);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, nullptr);
    h->tif = TIFFFdOpenExt(fd.get(), name.c_str(), "rm", opts);
    TIFFOpenOptionsFree(opts);
    if (!h->tif)
        return fail(h->error("cannot read the TIFF header"));
    fd.release();
    return h;
}

// libtiff's RGBA interface: 16-bit colour samples rounded to 8 bits, grey ones cut to their high
// byte, unassociated alpha multiplied in with rounding.
const std::array<std::uint8_t, 65536>& to8() {
    static const auto table = [] {
        std::array<std::uint8_t, 65536> t{};
        for (std::uint32_t v = 0; v < 65536; ++v)
            t[v] = static_cast<std::uint8_t>((v + 128) / 257);
        return t;
    }();
    return table;
}

std::uint8_t times_alpha(std::uint32_t v, std::uint32_t a) {
    return static_cast<std::uint8_t>((v * a + 127) / 255);
}

template <class Sample>
void convert(const Sample* in, std::size_t n, Layout layout, std::uint32_t spp, std::uint8_t* out) {
    auto eight = [](Sample v) -> std::uint32_t {
        if constexpr (sizeof(Sample) == 1)
            return v;
        else
            return to8()[v];
    };
    for (std::size_t i = 0; i < n; ++i, in += spp, out += 4) {
        switch (layout) {
        case Layout::Rgb:
            out[0] = static_cast<std::uint8_t>(eight(in[0]));
            out[1] = static_cast<std::uint8_t>(eight(in[1]));
            out[2] = static_cast<std::uint8_t>(eight(in[2]));
            out[3] = 255;
            break;
        case Layout::RgbAssociated:
            for (int c = 0; c < 4; ++c)
                out[c] = static_cast<std::uint8_t>(eight(in[c]));
            break;
        case Layout::RgbUnassociated: {
            const std::uint32_t a = eight(in[3]);
            for (int c = 0; c < 3; ++c)
                out[c] = times_alpha(eight(in[c]), a);
            out[3] = static_cast<std::uint8_t>(a);
            break;
        }
        case Layout::Grey: {
            std::uint8_t g;
            if constexpr (sizeof(Sample) == 1)
                g = in[0];
            else
                g = static_cast<std::uint8_t>(in[0] >> 8);
            out[0] = out[1] = out[2] = g;
            out[3] = 255;
            break;
        }
        }
    }
}

struct Facts {
    std::uint32_t width = 0, height = 0;
    std::uint16_t spp = 1, bps = 8, orientation = 1;
    Layout layout = Layout::Rgb;
    bool composite = false; // the codec front end composites it over white
    bool tiled = false;
    std::uint32_t block_w = 0, block_h = 0; // a tile, or a strip (the picture's width)
};

Result<Facts, DecodeError> facts_of(TiffHandle& h) {
    TIFF* t = h.tif;
    Facts f;
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &f.width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &f.height) ||
        f.width == 0 || f.height == 0)
        return fail(DecodeError::decode("tiff: missing or empty image size"));
    if (std::uint64_t{f.width} * f.height > kGenericMaxPixels)
        return fail(DecodeError::decode(
            fmt::format("image: {}x{} is larger than {} pixels", f.width, f.height, kGenericMaxPixels)));
    std::uint16_t planar = PLANARCONFIG_CONTIG, photometric = 0, format = SAMPLEFORMAT_UINT, extra_count = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &f.spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &f.bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    std::uint16_t orientation = 1;
    if (TIFFGetField(t, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
        f.orientation = orientation;
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric))
        return fail(DecodeError::unsupported("region: TIFF without a photometric interpretation"));
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if ((f.bps != 8 && f.bps != 16) || format != SAMPLEFORMAT_UINT || planar != PLANARCONFIG_CONTIG ||
        !TIFFIsCODECConfigured(compression))
        return fail(DecodeError::unsupported("region: TIFF sample layout"));
    if (photometric == PHOTOMETRIC_MINISBLACK && f.spp == 1) {
        f.layout = Layout::Grey;
    } else if (photometric == PHOTOMETRIC_RGB && f.spp == 3) {
        f.layout = Layout::Rgb;
    } else if (photometric == PHOTOMETRIC_RGB && f.spp == 4 && extra_count <= 1) {
        // libtiff's RGBA interface reads a fourth sample without a meaning as associated alpha;
        // the codec front end composites only what the file calls alpha, or a fourth sample the
        // file says nothing of.
        const std::uint16_t kind = extra_count == 0 ? EXTRASAMPLE_ASSOCALPHA : extra[0];
        f.layout = kind == EXTRASAMPLE_UNASSALPHA ? Layout::RgbUnassociated : Layout::RgbAssociated;
        f.composite = extra_count == 0 || kind != EXTRASAMPLE_UNSPECIFIED;
    } else {
        return fail(DecodeError::unsupported("region: TIFF colour layout"));
    }
    f.tiled = TIFFIsTiled(t) != 0;
    // libtiff's whole decode of 16-bit grey tiles shifts the rows of a tile cut by the right edge:
    // a part read here would not match it.
    if (f.tiled && f.layout == Layout::Grey && f.bps == 16)
        return fail(DecodeError::unsupported("region: TIFF sample layout"));
    std::uint64_t block_bytes;
    if (f.tiled) {
        if (!TIFFGetField(t, TIFFTAG_TILEWIDTH, &f.block_w) ||
            !TIFFGetField(t, TIFFTAG_TILELENGTH, &f.block_h) || f.block_w == 0 || f.block_h == 0)
            return fail(DecodeError::corrupt("region: TIFF tile size"));
        block_bytes = static_cast<std::uint64_t>(TIFFTileSize64(t));
    } else {
        std::uint32_t rows = f.height;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows);
        f.block_w = f.width;
        f.block_h = std::max<std::uint32_t>(1, std::min(rows, f.height));
        block_bytes = static_cast<std::uint64_t>(TIFFStripSize64(t));
    }
    const std::uint64_t need = std::uint64_t{f.block_w} * f.block_h * f.spp * (f.bps / 8);
    if (block_bytes == 0 || block_bytes > kMaxBlockBytes || block_bytes < need)
        return fail(DecodeError::unsupported("region: TIFF strips or tiles too large"));
    return f;
}

class TiffPicture final : public Picture {
public:
    TiffPicture(UniqueFd fd, std::string path, Facts facts)
        : Picture(facts.width, facts.height, facts.orientation), fd_(std::move(fd)), path_(std::move(path)),
          f_(facts) {}

protected:
    Result<RgbaImage, DecodeError> read_stored(const Rect& s) const override;

private:
    UniqueFd fd_;
    std::string path_;
    Facts f_;
};

Result<RgbaImage, DecodeError> TiffPicture::read_stored(const Rect& s) const {
    // libtiff reads through the descriptor's own position: each read opens the same file anew.
    UniqueFd fd(::open(fmt::format("/proc/self/fd/{}", fd_.get()).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(DecodeError::io(last_os_error()));
    auto h = tiff_open(std::move(fd), path_);
    if (!h)
        return fail(h.error());
    TIFF* t = (*h)->tif;
    RgbaImage out;
    std::vector<std::uint8_t> block;
    try {
        out.width = s.width;
        out.height = s.height;
        out.pixels.resize(out.byte_size());
        block.resize(static_cast<std::size_t>(f_.tiled ? TIFFTileSize64(t) : TIFFStripSize64(t)));
    } catch (const std::bad_alloc&) {
        return fail(DecodeError::decode("tiff: out of memory"));
    }
    const std::size_t sample = f_.bps / 8;
    const std::size_t block_pitch = std::size_t{f_.block_w} * f_.spp * sample;
    const std::uint32_t x_end = s.x + s.width, y_end = s.y + s.height;
    for (std::uint32_t by = s.y / f_.block_h * f_.block_h; by < y_end; by += f_.block_h) {
        for (std::uint32_t bx = s.x / f_.block_w * f_.block_w; bx < x_end; bx += f_.block_w) {
            const tmsize_t got = f_.tiled
                                     ? TIFFReadEncodedTile(t, TIFFComputeTile(t, bx, by, 0, 0), block.data(),
                                                           static_cast<tmsize_t>(block.size()))
                                     : TIFFReadEncodedStrip(t, TIFFComputeStrip(t, by, 0), block.data(),
                                                            static_cast<tmsize_t>(block.size()));
            if (got < 0)
                return fail((*h)->error("cannot decode the picture"));
            // The rows and columns of this block inside the part.
            const std::uint32_t r0 = std::max(by, s.y), r1 = std::min(by + f_.block_h, y_end);
            const std::uint32_t c0 = std::max(bx, s.x), c1 = std::min(bx + f_.block_w, x_end);
            for (std::uint32_t y = r0; y < r1; ++y) {
                const std::size_t at =
                    std::size_t{y - by} * block_pitch + std::size_t{c0 - bx} * f_.spp * sample;
                if (at + std::size_t{c1 - c0} * f_.spp * sample > static_cast<std::size_t>(got))
                    return fail(DecodeError::decode("tiff: cannot decode the picture"));
                std::uint8_t* o = out.pixels.data() + (std::size_t{y - s.y} * s.width + (c0 - s.x)) * 4;
                if (sample == 1)
                    convert(block.data() + at, c1 - c0, f_.layout, f_.spp, o);
                else
                    convert(reinterpret_cast<const std::uint16_t*>(block.data() + at), c1 - c0, f_.layout,
                            f_.spp, o);
            }
        }
    }
    if (f_.composite)
        composite_premultiplied_over_white(out);
    return out;
}

} // namespace

Result<std::shared_ptr<const Picture>, DecodeError> open_tiff(UniqueFd fd, const std::string& path) {
    UniqueFd probe(::dup(fd.get()));
    if (!probe)
        return fail(DecodeError::io(last_os_error()));
    auto h = tiff_open(std::move(probe), path);
    if (!h)
        return fail(h.error());
    auto facts = facts_of(**h);
    if (!facts)
        return fail(facts.error());
    return std::shared_ptr<const Picture>(std::make_shared<TiffPicture>(std::move(fd), path, *facts));
}

} // namespace kesta::decode::region::detail
