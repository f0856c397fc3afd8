#pragma once
// JPEG decoding at a reduced scale chosen in eighths, and JPEG encoding (4:2:0, baseline), both
// on libjpeg-turbo. Each thread keeps one decompressor and one compressor for its whole life.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/image.hpp"
#include "kesta/decode/rows.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kesta::decode::jpeg {

inline constexpr std::uint64_t kMaxPixels = 200'000'000;

struct Scale {
    unsigned num = 1;
    unsigned den = 1;
    friend bool operator==(const Scale&, const Scale&) = default;
};

// The smallest scale n/8 whose result keeps the longer side at least `target`: n from 1 to 7
// when `eighths` and ZELVIK_JPEG_EIGHTHS allow it, else 1, 2 and 4; 1/1 when none reaches it.
// The fraction is reduced (2/8 is 1/4).
Scale scale_for(std::uint32_t longer_side, std::uint32_t target, bool eighths);

// Decodes at full size to opaque RGBA, handing the rows over a band at a time as libjpeg gives
// them (a progressive file keeps its coefficients, the decoder's own memory, until the end).
// Refusals and warnings as decode_scaled.
Result<void, DecodeError> decode_rows(std::span<const std::uint8_t> jpeg, const rows::Sink& sink);

// Decodes to opaque RGBA at `scale`, or at scale_for(longer side, max_side, eighths) when none is
// given. Warnings about damaged data are not failures: such a picture comes back as decoded.
// Pictures over 200,000,000 pixels, over 500 scans, and lossless (raw sensor) JPEGs are refused
// before their pixels are allocated.
Result<RgbaImage, DecodeError> decode_scaled(std::span<const std::uint8_t> jpeg, std::uint32_t max_side,
                                             std::optional<Scale> scale, bool eighths, bool fast_upsample,
                                             bool fast_dct);

// A JPEG compressor: quality, 4:2:0 unless full chroma, optionally progressive, and optionally a restart
// marker after every `restart_rows` MCU rows. Reused across compressions.
class Compressor {
public:
    // Nothing when libjpeg cannot make one.
    static std::unique_ptr<Compressor> make();
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    void set_quality(int quality) { quality_ = quality; }
    void set_restart_rows(int rows) { restart_rows_ = rows; }
    // Progressive scans with optimised Huffman tables instead of one baseline scan.
    void set_progressive(bool on) { progressive_ = on; }
    // Chroma sampled like luma (1x1) instead of 4:2:0.
    void set_full_chroma(bool on) { full_chroma_ = on; }
    // The minor version of the JFIF header (libjpeg writes 1.01 unless set).
    void set_jfif_minor(std::uint8_t minor) { jfif_minor_ = minor; }
    // The first size of the output buffer, which doubles as it fills (64 KiB unless set; at least 1).
    void set_initial_capacity(std::size_t bytes) { initial_capacity_ = bytes; }

    struct Impl; // libjpeg's state, kept out of this header

private:
    friend std::optional<std::vector<std::uint8_t>> compress_rgbx(Compressor&, std::span<const std::uint8_t>,
                                                                  std::uint32_t, std::uint32_t);
    explicit Compressor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    int quality_ = 75;
    int restart_rows_ = 0;
    bool progressive_ = false;
    bool full_chroma_ = false;
    std::uint8_t jfif_minor_ = 1;
    std::size_t initial_capacity_ = 64 * 1024;
};

// One compression of width x height RGBX pixels (row pitch width x 4; the fourth byte ignored).
// Nothing when the size overflows or exceeds the buffer, when width > 536,870,911 or height does
// not fit a signed 32-bit integer, or when libjpeg refuses.
std::optional<std::vector<std::uint8_t>> compress_rgbx(Compressor& compressor,
                                                       std::span<const std::uint8_t> pixels,
                                                       std::uint32_t width, std::uint32_t height);

// The single-stream encoder on this thread's compressor: "jpeg: encoder unavailable",
// "jpeg: encode failed".
Result<std::vector<std::uint8_t>, DecodeError> encode(const RgbaImage& image, int quality);

// Large pictures (at least 256 rows and 1.5 MP, 2+ processors, ZELVIK_JPEG_PAR_ENCODE on) are
// encoded as strips of whole 128-row blocks on their own threads, with a restart marker after
// every MCU row, and spliced into one JPEG. Anything unexpected falls back to encode().
Result<std::vector<std::uint8_t>, DecodeError> encode_parallel(const RgbaImage& image, int quality);

} // namespace kesta::decode::jpeg
