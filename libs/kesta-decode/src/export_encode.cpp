// The export encoders: JPEG with its metadata segments, and the RGB encoders (PNG, lossless WebP,
// our own uncompressed TIFF writer).
#include "kesta/decode/export.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/png_encode.hpp"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace kesta::decode {
namespace {

using Buffer = std::vector<std::uint8_t>;

// A JPEG segment's length field tops out at 65,535 and counts its own 2 bytes. With the 12-byte
// tag and the 2 numbering bytes that leaves 65,535 - 16 = 65,519 bytes of profile per segment.
constexpr std::size_t kIccChunk = 65'519;

// Byte by byte: g++ 12 misreads small initializer-list inserts as overflows.
void add(Buffer& out, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes)
        out.push_back(b);
}

// High byte first, as JPEG lengths are stored; the TIFF helpers below write the low byte first.
// Bits above the sixteenth are dropped, so the caller must keep the value under 65,536.
void put16be(Buffer& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Keeps only the detail text: whatever kind the encoder's error had, the result is of the decode
// kind.
DecodeError encode_error(const DecodeError& e) {
    return DecodeError::decode("encode: " + e.detail());
}

const char* webp_error_text(WebPEncodingError e) {
    switch (e) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
        return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION:
        return "bad picture dimensions";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
        return "file too big";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
        return "partition overflow";
    case VP8_ENC_ERROR_BAD_WRITE:
        return "write failed";
    case VP8_ENC_ERROR_USER_ABORT:
        return "aborted";
    default:
        return "encoder failure";
    }
}

// WebPPictureFree releases the pixel memory the picture owns, not the struct itself, so this
// deleter can guard a picture that lives on the stack.
struct PictureFree {
    void operator()(WebPPicture* p) const { WebPPictureFree(p); }
};
struct MuxFree {
    void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};

// ---- TIFF ----

void put16(Buffer& out, std::size_t at, std::uint32_t v) {
    // Overwrites bytes in place, low byte first, and does not grow the buffer: it must already
    // reach past the last byte written. The same holds for put32.
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Buffer& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The type codes TIFF gives its directory fields. A rational is two 32-bit numbers, eight bytes,
// so it can't sit inside the four-byte value field.
enum : std::uint16_t { kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

// One directory entry before it is laid out. The count is in units of the type, not bytes: three
// shorts have a count of 3 and 6 bytes of data. Non-empty data wins over value, which is then not
// written.
struct TiffEntry {
    TiffEntry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value = 0, Buffer data = {})
        : tag(tag), type(type), count(count), value(value), data(std::move(data)) {}
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value; // the value itself when it fits in four bytes
    Buffer data;         // otherwise the bytes stored after the directory
};

// Builds the file in the order header, directory, out-of-line values, pixel strips. Every size is
// settled before the first byte is written, because the directory holds absolute offsets to what
// follows it. The pixel buffer is read by width and height without a check here; encode_picture
// makes that check first.
Result<Buffer, DecodeError> encode_tiff(const RgbaImage& picture, std::optional<std::span<const std::uint8_t>> icc) {
    const std::uint32_t w = picture.width, h = picture.height;
    if (w == 0 || h == 0)
        return fail(DecodeError::decode("encode: tiff: empty picture"));
    const std::uint64_t row = std::uint64_t{w} * 3;
    // Rounded up, so a full strip holds at least 1,000,000 bytes and the row count is never zero.
    // At 4000x3000 a row is 12,000 bytes, a strip 84 rows (1,008,000 bytes), and there are 36
    // strips, the last with 60 rows.
    const auto rows_per_strip = static_cast<std::uint32_t>((1'000'000 + row - 1) / row);
    const std::uint32_t strips = static_cast<std::uint32_t>((std::uint64_t{h} + rows_per_strip - 1) / rows_per_strip);
    const std::uint64_t icc_size = icc ? icc->size() : 0;
    // Offsets are 32-bit: the whole file must stay below 4 GiB.
    if (row * h + icc_size + std::uint64_t{strips} * 8 + 1024 > 0xFFFF'FFFFull)
        return fail(DecodeError::decode("encode: tiff: picture too large for a TIFF file"));

    auto shorts = [](std::initializer_list<std::uint16_t> v) {
        Buffer b;
        for (auto x : v)
            add(b, {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8)});
        return b;
    };
    const Buffer one_over_one{1, 0, 0, 0, 1, 0, 0, 0};
    // TIFF wants the entries in ascending tag order. The code below also reaches the strip offsets
    // and strip byte counts by position, as entries 5 and 8, so an entry added before them must
    // move those indexes too.
    std::vector<TiffEntry> entries = {
        {256, kLong, 1, w},
        {257, kLong, 1, h},
        {258, kShort, 3, 0, shorts({8, 8, 8})},
        {259, kShort, 1, 1},
        {262, kShort, 1, 2},
        {273, kLong, strips}, // strip offsets, filled in below
        {277, kShort, 1, 3},
        {278, kLong, 1, rows_per_strip},
        {279, kLong, strips}, // strip byte counts
        {282, kRational, 1, 0, one_over_one},
        {283, kRational, 1, 0, one_over_one},
        {296, kShort, 1, 1},
        {317, kShort, 1, 1},
    };
    // The profile's tag is the highest number here, so appending it keeps the order and leaves
    // positions 5 and 8 alone.
    if (icc && !icc->empty())
        entries.emplace_back(34675, kUndefined, static_cast<std::uint32_t>(icc->size()), 0,
                             Buffer(icc->begin(), icc->end()));
    // A single offset or count fits in the entry itself; several need an array after the
    // directory. The arrays get their size now, though their contents come later, because their
    // length helps decide where the pixels start.
    if (strips > 1) {
        entries[5].data.resize(std::size_t{strips} * 4);
        entries[8].data.resize(std::size_t{strips} * 4);
    }

    // Two bytes for the entry count, 12 per entry and 4 for the next directory's offset. With 13
    // entries that is 162 bytes.
    const std::size_t dir_size = 2 + entries.size() * 12 + 4;
    std::size_t extra = 8 + dir_size;
    // Each out-of-line value is padded to an even length so that the next starts on an even
    // offset. With one strip and no profile, 8 + 162 + 6 + 8 + 8 puts the pixels at byte 192. The
    // write loop below must round the same way, or the offsets no longer match the data.
    for (auto& e : entries)
        if (!e.data.empty())
            extra += e.data.size() + (e.data.size() & 1);
    const std::size_t pixels_at = extra;
    // Strip layout: consecutive strips right after the out-of-line values.
    for (std::uint32_t s = 0; s < strips; ++s) {
        const std::uint32_t r0 = s * rows_per_strip;
        // The last strip takes the rows that are left. The subtraction can't wrap, since the strip
        // count was rounded up from the height and each strip starts inside the picture.
        const std::uint32_t n = std::min(rows_per_strip, h - r0);
        const auto offset = static_cast<std::uint32_t>(pixels_at + row * r0);
        const auto count = static_cast<std::uint32_t>(row * n);
        if (strips == 1) {
            entries[5].value = offset;
            entries[8].value = count;
        } else {
            put32(entries[5].data, std::size_t{s} * 4, offset);
            put32(entries[8].data, std::size_t{s} * 4, count);
        }
    }

    // The part before the pixels starts as zeros, so padding bytes need no writing. Reserving the
    // full size lets the rows be appended later without moving the buffer.
    Buffer out(pixels_at);
    out.reserve(pixels_at + row * h);
    out[0] = 'I';
    out[1] = 'I';
    put16(out, 2, 42);
    put32(out, 4, 8);
    put16(out, 8, static_cast<std::uint32_t>(entries.size()));
    std::size_t data_at = 8 + dir_size;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const std::size_t at = 10 + i * 12;
        put16(out, at, e.tag);
        put16(out, at + 2, e.type);
        put32(out, at + 4, e.count);
        if (e.data.empty()) {
            // A short occupies the first two bytes of the four-byte field; the other two keep
            // their zeros.
            if (e.type == kShort)
                put16(out, at + 8, e.value);
            else
                put32(out, at + 8, e.value);
            continue;
        }
        // The field now holds a file offset instead of a value, and data_at walks the same
        // even-rounded steps that were summed into pixels_at.
        put32(out, at + 8, static_cast<std::uint32_t>(data_at));
        std::memcpy(out.data() + data_at, e.data.data(), e.data.size());
        data_at += e.data.size() + (e.data.size() & 1);
    }
    put32(out, 10 + entries.size() * 12, 0); // no further directory
    // The samples row by row into the reserved space, without a whole RGB copy first.
    Buffer rgb(row);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* s = picture.pixels.data() + std::size_t{y} * picture.row_bytes();
        for (std::uint32_t x = 0; x < w; ++x) {
            rgb[x * 3] = s[x * 4];
            rgb[x * 3 + 1] = s[x * 4 + 1];
            rgb[x * 3 + 2] = s[x * 4 + 2];
        }
        out.insert(out.end(), rgb.begin(), rgb.end());
    }
    return out;
}

} // namespace

// Gathers the EXIF segment and then the profile segments into one block, so the long JPEG stream
// is shifted only once. Metadata that can't fit its segments is left out without an error, and the
// picture data itself is not touched.
std::vector<std::uint8_t> insert_jpeg_segments(std::vector<std::uint8_t> jpeg,
                                               std::optional<std::span<const std::uint8_t>> icc,
                                               std::optional<std::span<const std::uint8_t>> exif) {
    Buffer block;
    // The length field counts its own 2 bytes and the 6-byte Exif header, hence the 8. The largest
    // block that goes in is 65,527 bytes.
    if (exif && !exif->empty() && exif->size() + 8 < 65'536) {
        add(block, {0xFF, 0xE1});
        put16be(block, exif->size() + 8);
        add(block, {'E', 'x', 'i', 'f', 0, 0});
        block.insert(block.end(), exif->begin(), exif->end());
    }
    if (icc && !icc->empty()) {
        // Rounded up: a profile of 100,000 bytes becomes 2 chunks, of 65,519 and 34,481 bytes.
        const std::size_t chunks = (icc->size() + kIccChunk - 1) / kIccChunk;
        // The chunk number and the total are stored in one byte each, so 255 chunks, or 16,707,345
        // bytes, is the limit. A longer profile is skipped whole rather than cut.
        if (chunks <= 255) {
            for (std::size_t k = 0; k < chunks; ++k) {
                const std::size_t begin = k * kIccChunk;
                const std::size_t len = std::min(kIccChunk, icc->size() - begin);
                add(block, {0xFF, 0xE2});
                // 2 length bytes, 12 tag bytes and 2 numbering bytes; a full chunk gives exactly
                // 65,535.
                put16be(block, len + 16);
                static constexpr char kTag[] = "ICC_PROFILE";
                block.insert(block.end(), kTag, kTag + sizeof kTag); // with its zero byte
                // Chunk numbers start at 1, not 0. icc_of_jpeg sorts by this byte when it puts a
                // profile back together.
                block.push_back(static_cast<std::uint8_t>(k + 1));
                block.push_back(static_cast<std::uint8_t>(chunks));
                block.insert(block.end(), icc->begin() + static_cast<std::ptrdiff_t>(begin),
                             icc->begin() + static_cast<std::ptrdiff_t>(begin + len));
            }
        }
    }
    if (block.empty() || jpeg.size() < 2)
        return jpeg;
    // Offset 2 is just past the start-of-image marker, which has to stay first in the file.
    jpeg.insert(jpeg.begin() + 2, block.begin(), block.end());
    return jpeg;
}

// The picture without its fourth byte; transparency is dropped, not composited. The buffer holds
// its pixels.
std::vector<std::uint8_t> drop_alpha(const RgbaImage& picture) {
    // Widened before the multiplication, so a large picture's pixel count doesn't wrap at 32 bits.
    // The loop then reads four bytes per pixel with no gaps between rows.
    const std::size_t n = std::size_t{picture.width} * picture.height;
    std::vector<std::uint8_t> rgb(n * 3);
    const std::uint8_t* s = picture.pixels.data();
    std::uint8_t* d = rgb.data();
    for (std::size_t i = 0; i < n; ++i, s += 4, d += 3) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    }
    return rgb;
}

// Picks the encoder by format. Only JPEG uses the quality. JPEG errors are passed on as they are,
// while PNG and WebP errors get the encode prefix; the TIFF writer's own messages already carry
// it.
Result<std::vector<std::uint8_t>, DecodeError> encode_picture(const RgbaImage& picture, ExportFormat format,
                                                              std::uint8_t quality,
                                                              std::optional<std::span<const std::uint8_t>> icc,
                                                              std::optional<std::span<const std::uint8_t>> exif) {
    if (format == ExportFormat::Jpeg) {
        // The quality arrives as any byte value: 0 becomes 1, and 200 becomes 100.
        const int q = std::clamp<int>(quality, 1, 100);
        auto bytes = jpeg::encode_parallel(picture, q);
        if (!bytes)
            return fail(bytes.error());
        return insert_jpeg_segments(std::move(*bytes), icc, exif);
    }
    // Original has to be turned away before the switch, whose default branch would otherwise write
    // it as a TIFF.
    if (format == ExportFormat::Original)
        return fail(DecodeError::unsupported("encode: Original is a copy, not an encoding"));
    // drop_alpha, the WebP import and the TIFF writer all read as many bytes as width and height
    // call for, so a short buffer must stop here.
    if (!picture.holds_pixels())
        return fail(DecodeError::decode(fmt::format("encode: buffer of {} bytes is shorter than {}x{} pixels",
                                                    picture.pixels.size(), picture.width, picture.height)));
    switch (format) {
    case ExportFormat::Png: {
        auto png = png::encode_rgb(drop_alpha(picture), picture.width, picture.height, {icc, exif});
        if (!png)
            return fail(encode_error(png.error()));
        return png;
    }
    case ExportFormat::Webp: {
        auto webp = encode_webp_lossless(picture, false, icc, exif);
        if (!webp)
            return fail(encode_error(webp.error()));
        return webp;
    }
    default: // a TIFF export carries no EXIF block
        return encode_tiff(picture, icc);
    }
}

// Encodes into memory first, then, only if there is a profile or EXIF block to carry, wraps the
// result in a container with those chunks. With alpha false the fourth byte is ignored. The caller
// must make sure the buffer holds the picture's pixels, as that is not checked here.
Result<std::vector<std::uint8_t>, DecodeError> encode_webp_lossless(const RgbaImage& picture, bool alpha,
                                                                    std::optional<std::span<const std::uint8_t>> icc,
                                                                    std::optional<std::span<const std::uint8_t>> exif) {
    WebPConfig config;
    WebPPicture pic;
    // These calls fill in the defaults and compare the header's version with the library's, so
    // they come before any field is set. Lossless level 1 is near the fast end of the 0 to 9 scale
    // and costs some file size, not quality.
    if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, 1) || !WebPPictureInit(&pic))
        return fail(DecodeError::decode("webp: library version mismatch"));
    // Frees the imported pixels on every return below. It is created only after the picture has
    // been initialised, since freeing reads the picture's fields.
    std::unique_ptr<WebPPicture, PictureFree> owned(&pic);
    const std::uint32_t w = picture.width, h = picture.height;
    // Must be set before the import: without it the pixels are converted to YUV, which loses
    // colour detail.
    pic.use_argb = 1;
    // Capped before the cast so that a huge side can't turn negative as an int. The size test
    // below uses the uncapped values.
    pic.width = static_cast<int>(std::min<std::uint32_t>(w, 1u << 30));
    pic.height = static_cast<int>(std::min<std::uint32_t>(h, 1u << 30));
    if (w > WEBP_MAX_DIMENSION || h > WEBP_MAX_DIMENSION || w == 0 || h == 0)
        return fail(DecodeError::decode(fmt::format("webp: bad picture dimensions {}x{}", w, h)));
    // RGBX ignores the fourth byte, so transparency is dropped without compositing.
    const int stride = static_cast<int>(w * 4);
    if (!(alpha ? WebPPictureImportRGBA(&pic, picture.pixels.data(), stride)
                : WebPPictureImportRGBX(&pic, picture.pixels.data(), stride)))
        return fail(DecodeError::decode("webp: out of memory"));
    // The encoder hands its output to the writer piece by piece, and the writer gathers it in
    // memory of its own.
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    const bool ok = WebPEncode(&config, &pic);
    // Copied out and released before the result is looked at, so the writer's memory is freed on
    // failure as well.
    Buffer plain(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    if (!ok)
        return fail(DecodeError::decode(fmt::format("webp: {}", webp_error_text(pic.error_code))));
    const bool with_icc = icc && !icc->empty(), with_exif = exif && !exif->empty();
    if (!with_icc && !with_exif)
        return plain;

    // The muxer adds the chunks and writes the extended (VP8X) header that announces them.
    const WebPData image{plain.data(), plain.size()};
    // The 0 tells the muxer not to copy the picture: it points into plain, which must stay alive
    // and unchanged until the file is assembled.
    std::unique_ptr<WebPMux, MuxFree> mux(WebPMuxCreate(&image, 0));
    if (!mux)
        return fail(DecodeError::decode("webp: cannot read the encoded picture"));
    if (with_icc) {
        const WebPData chunk{icc->data(), icc->size()};
        // The 1 makes the muxer keep its own copy of the chunk.
        if (WebPMuxSetChunk(mux.get(), "ICCP", &chunk, 1) != WEBP_MUX_OK)
            return fail(DecodeError::decode("webp: cannot add the ICC profile"));
    }
    if (with_exif) {
        const WebPData chunk{exif->data(), exif->size()};
        if (WebPMuxSetChunk(mux.get(), "EXIF", &chunk, 1) != WEBP_MUX_OK)
            return fail(DecodeError::decode("webp: cannot add the EXIF block"));
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
        return fail(DecodeError::decode("webp: cannot assemble the file"));
    // The assembled bytes are allocated by the library, so they are copied into a vector and then
    // released with the library's own call.
    Buffer out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    return out;
}

} // namespace kesta::decode
