#pragma once
// The system image decoder bridge: every picture the library does not decode on its own route
// (raw files without a usable preview, HEIF and AVIF, PSD documents its reader declines, anything
// else a system engine reads) becomes an image source here, gets a thumbnail no larger than a
// requested side, upright and turned to 8-bit sRGB, and its size can be probed cheaply.
//
// The engine is chosen by the content's first bytes (and for a path by its file kind): HEIF/AVIF
// brands go to libheif, JPEG to our own JPEG decoder, PNG, GIF, WebP, BMP and non-raw TIFF to the
// codec front end, "8BPS" to the PSD engine, and everything else to libraw.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/file_kind.hpp"
#include "kesta/decode/image.hpp"
#include "kesta/platform/image_system.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kesta::decode::imageio {

namespace is = kesta::platform::image_system;

inline constexpr std::uint64_t kMaxPixels = 200'000'000;
inline constexpr std::uint64_t kProbeBytes = 1'048'576;
inline constexpr std::uint64_t kPermitBytes = 16'777'216;
inline constexpr std::uint64_t kMemoryBytes = 536'870'912;
inline constexpr std::uint32_t kUnknownSide = 4'294'967'295u;

// What the bridge reaches outside itself; tests replace the engines and watch the reads. A
// source keeps using the system it was made with, which must outlive it.
struct Context {
    is::ImageSystem* system = nullptr; // null: the Linux engines
    // Every positional read of a file: offset and length asked.
    std::function<void(std::uint64_t offset, std::uint64_t length)> on_read{};

    is::ImageSystem& engines() const;
};

// One picture accepted by an engine; owns the bytes or the path it reads from. Move-only.
class ImageSource {
public:
    explicit ImageSource(std::unique_ptr<is::Decoder> engine, const Context& context = {});
    ImageSource(ImageSource&&) noexcept = default;
    ImageSource& operator=(ImageSource&&) noexcept = default;
    ImageSource(const ImageSource&) = delete;
    ImageSource& operator=(const ImageSource&) = delete;

    is::Decoder& engine() const { return *engine_; }
    // Hands the engine out (tests wrap it); the source is empty afterwards.
    std::unique_ptr<is::Decoder> take_engine() { return std::move(engine_); }
    const Context& context() const { return context_; }

private:
    std::unique_ptr<is::Decoder> engine_;
    Context context_;
};

// What thumbnail_at gives: at most max_side on the longer side, upright, with the colour
// description it came with.
struct SystemImage {
    RgbaImage image;
    is::Colour colour;
    bool from_thumbnail = false;
};

using Size = is::PixelSize;

Result<RgbaImage, DecodeError> decode_file(const std::string& path, std::uint32_t max_side, bool always,
                                           const Context& context = {});
Result<RgbaImage, DecodeError> thumbnail_rgba(ImageSource& source, std::uint32_t max_side, bool always);
std::optional<SystemImage> thumbnail_at(ImageSource& source, std::uint32_t max_side, bool always);
// 8-bit sRGB, four bytes per pixel, the fourth always 255.
Result<RgbaImage, DecodeError> draw_rgba(SystemImage image, const Context& context = {});

Result<ImageSource, DecodeError> source_from_bytes(std::vector<std::uint8_t> bytes,
                                                   const Context& context = {});
// The whole open file (`size` bytes) read into memory; `kind` is the path's file kind.
Result<ImageSource, DecodeError> source_from_data(int fd, std::uint64_t size, FileKind kind = FileKind::Other,
                                                  const Context& context = {});
Result<ImageSource, DecodeError> source_from_path(const std::string& path, const Context& context = {});
// Exactly `length` bytes from offset 0.
Result<std::vector<std::uint8_t>, DecodeError> read_cfdata(int fd, std::uint64_t length,
                                                           const Context& context = {});

// The whole picture of the file at `path` as its engine holds it after decoding it (a raw
// developed at half size when `half`), read by path, not copied into memory first; "cannot
// decode" when the engine gives none. Pictures over 200,000,000 pixels are refused first.
Result<is::HeldPicture, DecodeError> whole_picture(const std::string& path, bool half,
                                                   const Context& context = {});

// The stored size (before orientation), each side below 2^32.
std::optional<Size> image_size(ImageSource& source);
// The cheap dimension probe; only I/O failures are errors.
Result<std::optional<Size>, DecodeError> pixel_size(const std::string& path, const Context& context = {});

} // namespace kesta::decode::imageio
