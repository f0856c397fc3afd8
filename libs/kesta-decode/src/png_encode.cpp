// libpng reports errors by longjmp: between setjmp and the libpng calls only trivially
// destructible locals live, and the output vector is reached through the state.
#include "kesta/decode/png_encode.hpp"

#include <fmt/core.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kesta::decode::png {
namespace {

struct WriteState {
    std::vector<std::uint8_t>* out = nullptr;
    char message[256] = {};
};

void on_error(png_structp png, png_const_charp msg) {
    auto* st = static_cast<WriteState*>(png_get_error_ptr(png));
    std::snprintf(st->message, sizeof st->message, "%s", msg ? msg : "error");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t size) {
    auto* st = static_cast<WriteState*>(png_get_io_ptr(png));
    st->out->insert(st->out->end(), data, data + size);
}

void on_flush(png_structp) {}

struct Rows {
    const std::uint8_t* data;
    std::uint32_t width;
    std::uint32_t height;
    int channels; // 3 or 4
    int filters = PNG_ALL_FILTERS;
    std::size_t stride() const { return std::size_t{width} * static_cast<std::size_t>(channels); }
};

// Returns false with the message in `st` when libpng failed.
bool write(png_structp png, png_infop info, WriteState& st, const Rows& rows, const Chunks& chunks) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, &st, on_write, on_flush);
    png_set_IHDR(png, info, rows.width, rows.height, 8,
                 rows.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A profile libpng finds malformed is left out with a warning rather than failing the picture.
    png_set_benign_errors(png, 1);
    // libpng copies both blocks; the casts only satisfy its non-const parameters.
    if (chunks.icc && !chunks.icc->empty())
        png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE,
                     const_cast<png_bytep>(chunks.icc->data()), static_cast<png_uint_32>(chunks.icc->size()));
    if (chunks.exif && !chunks.exif->empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(chunks.exif->size()),
                       const_cast<png_bytep>(chunks.exif->data()));
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, rows.filters);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < rows.height; ++y)
        png_write_row(png, rows.data + std::size_t{y} * rows.stride());
    // Without the info: libpng's end writes every chunk of the info again, eXIf included, so a
    // second copy would follow the image data.
    png_write_end(png, nullptr);
    return true;
}

Result<std::vector<std::uint8_t>, DecodeError> encode(const Rows& rows, const Chunks& chunks) {
    std::vector<std::uint8_t> out;
    out.reserve(rows.stride() * rows.height / 2 + 1024);
    WriteState st;
    st.out = &out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, on_error, on_warning);
    if (!png)
        return fail(DecodeError::decode("png: out of memory"));
    png_infop info = png_create_info_struct(png);
    const bool have_info = info != nullptr;
    const bool ok = have_info && write(png, info, st, rows, chunks);
    png_destroy_write_struct(&png, have_info ? &info : nullptr);
    if (!have_info)
        return fail(DecodeError::decode("png: out of memory"));
    if (!ok)
        return fail(DecodeError::decode(fmt::format("png: {}", st.message)));
    return out;
}

} // namespace

Result<std::vector<std::uint8_t>, DecodeError> encode_rgba(const RgbaImage& image, const Chunks& chunks) {
    if (image.width == 0 || image.height == 0)
        return fail(DecodeError::decode("png: empty image"));
    if (!image.holds_pixels())
        return fail(DecodeError::decode("png: pixel buffer too short"));
    return encode({image.pixels.data(), image.width, image.height, 4}, chunks);
}

Result<std::vector<std::uint8_t>, DecodeError> encode_rgb(std::span<const std::uint8_t> rgb,
                                                          std::uint32_t width, std::uint32_t height,
                                                          const Chunks& chunks) {
    if (width == 0 || height == 0)
        return fail(DecodeError::decode("png: empty image"));
    if (rgb.size() / 3 / width < height)
        return fail(DecodeError::decode("png: pixel buffer too short"));
    return encode({rgb.data(), width, height, 3}, chunks);
}

namespace {

struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Appends a chunk whose data already sits at out[at + 8 ...] (length and type are written here).
void close_chunk(std::vector<std::uint8_t>& out, std::size_t at, const char* type, std::size_t length) {
    put_be32(out.data() + at, static_cast<std::uint32_t>(length));
    std::memcpy(out.data() + at + 4, type, 4);
    std::uint8_t crc[4];
    put_be32(crc, static_cast<std::uint32_t>(libdeflate_crc32(0, out.data() + at + 4, length + 4)));
    out.insert(out.end(), crc, crc + 4);
}

} // namespace

Result<std::vector<std::uint8_t>, DecodeError> encode_rgb_quick(std::span<const std::uint8_t> rgb,
                                                                std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0)
        return fail(DecodeError::decode("png: empty image"));
    if (rgb.size() / 3 / width < height)
        return fail(DecodeError::decode("png: pixel buffer too short"));
    // Stored, not compressed: deflating a tile at the fastest level took 7 to 16 ms, a third of
    // the decode of its row of four, for a quarter fewer bytes that never leave this computer.
    // libdeflate wraps the rows in the zlib stream and its checksum; its compressor is kept per
    // thread.
    thread_local std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor{
        libdeflate_alloc_compressor(0)};
    if (!compressor)
        return fail(DecodeError::decode("png: out of memory"));
    const std::size_t stride = std::size_t{width} * 3;
    // Filter type 0 (none) before every row: a stored stream gains nothing from filtering.
    std::vector<std::uint8_t> filtered((stride + 1) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* out = filtered.data() + y * (stride + 1);
        out[0] = 0;
        std::memcpy(out + 1, rgb.data() + y * stride, stride);
    }
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filtered.size());
    std::vector<std::uint8_t> out;
    out.reserve(8 + 25 + 12 + bound + 12);
    out.assign(kSignature, kSignature + 8);
    // IHDR: 8-bit RGB, deflate, adaptive filtering, not interlaced.
    std::size_t at = out.size();
    out.resize(at + 8 + 13);
    put_be32(out.data() + at + 8, width);
    put_be32(out.data() + at + 12, height);
    const std::uint8_t ihdr_tail[5] = {8, 2, 0, 0, 0};
    std::memcpy(out.data() + at + 16, ihdr_tail, 5);
    close_chunk(out, at, "IHDR", 13);
    at = out.size();
    out.resize(at + 8 + bound);
    const std::size_t packed = libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(),
                                                        out.data() + at + 8, bound);
    if (packed == 0)
        return fail(DecodeError::decode("png: compression failed"));
    out.resize(at + 8 + packed);
    close_chunk(out, at, "IDAT", packed);
    at = out.size();
    out.resize(at + 8);
    close_chunk(out, at, "IEND", 0);
    return out;
}

} // namespace kesta::decode::png
