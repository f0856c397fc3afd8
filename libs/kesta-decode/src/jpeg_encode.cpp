/*
 * Compresses four-byte RGBX pixels to JPEG through libjpeg into a malloc buffer that Impl owns.
 * compress_rgbx performs one compression and copies the result out; encode calls it with a
 * compressor kept per thread. encode_parallel cuts a large picture into strips, compresses them on
 * workers with a restart marker after each MCU row, and lets splice join their scan data under the
 * first strip's header. When the strips cannot be made or joined, the whole picture goes through
 * encode instead.
 */
#include "jpeg_common.hpp"
#include "kesta/base/log.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/switches.hpp"
#include "workers.hpp"

#include <jerror.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kesta::decode::jpeg {

// A growing malloc buffer as libjpeg's destination, owned here so that an error half-way leaves
// nothing behind that we cannot free.
struct Compressor::Impl {
    struct Dest {
        jpeg_destination_mgr pub; // first: libjpeg hands back a pointer to it
        Impl* owner;
    };
    detail::ErrorMgr err;
    jpeg_compress_struct cinfo{};
    // Stores this object's address, so an Impl must not be copied or moved; make() keeps it behind
    // a unique_ptr.
    Dest dest{{}, this};
    unsigned char* buf = nullptr;
    std::size_t cap = 0;
    std::size_t first_cap = 64 * 1024;

    ~Impl() {
        jpeg_destroy_compress(&cinfo);
        std::free(buf);
    }

    // A null buf tells init_destination to allocate afresh, so the pointer and capacity are reset
    // together.
    void drop_buffer() {
        std::free(buf);
        buf = nullptr;
        cap = 0;
    }
};

namespace {

Compressor::Impl& impl_of(j_compress_ptr cinfo) {
    return *reinterpret_cast<Compressor::Impl::Dest*>(cinfo->dest)->owner;
}

void init_destination(j_compress_ptr cinfo) {
    auto& im = impl_of(cinfo);
    if (!im.buf) {
        // At least 1, because empty_output_buffer doubles the capacity and zero would stay zero.
        im.cap = std::max<std::size_t>(im.first_cap, 1);
        im.buf = static_cast<unsigned char*>(std::malloc(im.cap));
        if (!im.buf) {
            im.cap = 0;
            ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
        }
    }
    im.dest.pub.next_output_byte = im.buf;
    im.dest.pub.free_in_buffer = im.cap;
}

// libjpeg calls this when the buffer is full, and the whole old capacity counts as written.
// Growing from 65536 to 131072 bytes therefore continues at offset 65536 with 65536 free.
boolean empty_output_buffer(j_compress_ptr cinfo) {
    auto& im = impl_of(cinfo);
    const std::size_t grown = im.cap * 2;
    // The result goes to p first: if realloc fails, im.buf still owns the old block and it can be
    // freed later.
    auto* p = static_cast<unsigned char*>(std::realloc(im.buf, grown));
    if (!p)
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    im.dest.pub.next_output_byte = p + im.cap;
    im.dest.pub.free_in_buffer = grown - im.cap;
    im.buf = p;
    im.cap = grown;
    return TRUE;
}

// Nothing to flush: compress_rgbx works out the length from the free space that is left.
void term_destination(j_compress_ptr) {}

bool fits_int32(std::uint64_t v) {
    return v <= static_cast<std::uint64_t>(INT_MAX);
}

} // namespace

Compressor::Compressor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Compressor::~Compressor() = default;

std::unique_ptr<Compressor> Compressor::make() {
    auto im = std::make_unique<Impl>();
    im->cinfo.err = detail::install_errors(im->err);
    jpeg_compress_struct* ci = &im->cinfo;
    if (!detail::guarded(im->err, [ci] { jpeg_create_compress(ci); }))
        return nullptr;
    // The destination is attached after creation, because jpeg_create_compress clears the struct
    // except for err and client_data.
    im->dest.pub.init_destination = init_destination;
    im->dest.pub.empty_output_buffer = empty_output_buffer;
    im->dest.pub.term_destination = term_destination;
    im->cinfo.dest = &im->dest.pub;
    return std::unique_ptr<Compressor>(new Compressor(std::move(im)));
}

std::optional<std::vector<std::uint8_t>> compress_rgbx(Compressor& compressor,
                                                       std::span<const std::uint8_t> pixels,
                                                       std::uint32_t width, std::uint32_t height) {
    const std::uint64_t pitch = std::uint64_t{width} * 4;
    // The width limit keeps width * 4 within a signed 32-bit int (536870911 * 4 = 2147483644), and
    // with height limited as well, pitch * height cannot wrap in 64 bits.
    if (width > 536'870'911 || !fits_int32(height) || pitch * height > pixels.size())
        return std::nullopt;
    Compressor::Impl& im = *compressor.impl_;
    jpeg_compress_struct* ci = &im.cinfo;
    const int quality = compressor.quality_;
    const int restart_rows = compressor.restart_rows_;
    const bool progressive = compressor.progressive_;
    const bool full_chroma = compressor.full_chroma_;
    const std::uint8_t jfif_minor = compressor.jfif_minor_;
    im.first_cap = compressor.initial_capacity_;
    const std::uint8_t* base = pixels.data();
    const bool ok = detail::guarded(im.err, [=] {
        ci->image_width = width;
        ci->image_height = height;
        ci->input_components = 4;
        ci->in_color_space = JCS_EXT_RGBX;
        // Needs in_color_space to be set already, since it derives the JPEG colour space from it.
        // It also resets quality, sampling, restart and scan settings, so those must follow it,
        // and nothing is left from an earlier use.
        jpeg_set_defaults(ci);
        jpeg_set_quality(ci, quality, TRUE);
        ci->JFIF_minor_version = jfif_minor;
        // 4:2:0: luma sampled 2x2, both chroma components once per MCU; full chroma: all 1x1.
        ci->comp_info[0].h_samp_factor = full_chroma ? 1 : 2;
        ci->comp_info[0].v_samp_factor = full_chroma ? 1 : 2;
        for (int c = 1; c < 3; ++c) {
            ci->comp_info[c].h_samp_factor = 1;
            ci->comp_info[c].v_samp_factor = 1;
        }
        // Counted in MCU rows, not pixel rows; 0 writes no restart markers.
        ci->restart_in_rows = restart_rows;
        if (progressive) {
            jpeg_simple_progression(ci);
            ci->optimize_coding = TRUE;
        }
        jpeg_start_compress(ci, TRUE);
        while (ci->next_scanline < ci->image_height) {
            auto row = const_cast<JSAMPROW>(base + ci->next_scanline * pitch);
            if (jpeg_write_scanlines(ci, &row, 1) != 1)
                break;
        }
        jpeg_finish_compress(ci);
    });
    std::optional<std::vector<std::uint8_t>> out;
    if (ok) {
        // The unused tail is subtracted: a capacity of 131072 with 31072 free means 100000 bytes
        // of JPEG.
        const std::size_t len = im.cap - im.dest.pub.free_in_buffer;
        try {
            out.emplace(im.buf, im.buf + len);
        } catch (const std::bad_alloc&) {
            out.reset();
        }
    } else {
        // Brings the compressor back to idle, so that it can be used again after an error.
        jpeg_abort_compress(ci);
    }
    im.drop_buffer();
    return out;
}

Result<std::vector<std::uint8_t>, DecodeError> encode(const RgbaImage& image, int quality) {
    thread_local std::unique_ptr<Compressor> tl;
    if (!tl)
        tl = Compressor::make();
    if (!tl)
        return fail(DecodeError::decode("jpeg: encoder unavailable"));
    // The compressor outlives this call, so quality and restart rows are set every time.
    tl->set_quality(quality);
    tl->set_restart_rows(0);
    auto bytes = compress_rgbx(*tl, image.pixels, image.width, image.height);
    if (!bytes)
        return fail(DecodeError::decode("jpeg: encode failed"));
    return std::move(*bytes);
}

namespace {

struct HeaderShape {
    std::size_t end = 0;       // first byte after the SOS segment
    std::size_t height_at = 0; // the SOF0 height field
};

bool framed(const std::vector<std::uint8_t>& b) {
    return b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8 && b[b.size() - 2] == 0xFF && b.back() == 0xD9;
}

// The marker segments up to and including SOS, at most 64 of them.
std::optional<HeaderShape> walk_header(const std::vector<std::uint8_t>& b) {
    // Starts after SOI, which the caller has checked with framed(). A header without a baseline
    // SOF0 before SOS gives nothing, so progressive strips are not joined.
    std::size_t pos = 2;
    std::optional<std::size_t> height_at;
    for (int i = 0; i < 64; ++i) {
        if (pos + 4 > b.size() || b[pos] != 0xFF)
            return std::nullopt;
        const std::uint8_t code = b[pos + 1];
        const std::size_t len = std::size_t{b[pos + 2]} << 8 | b[pos + 3];
        if (len < 2 || pos + 2 + len > b.size())
            return std::nullopt;
        if (code == 0xC0) {
            if (len < 7)
                return std::nullopt;
            // The height follows the marker (2), the length (2) and the precision (1).
            height_at = pos + 5;
        } else if (code == 0xDA) {
            if (!height_at)
                return std::nullopt;
            return HeaderShape{pos + 2 + len, *height_at};
        }
        pos += 2 + len;
    }
    return std::nullopt;
}

// Joins strips encoded with a restart marker after every MCU row into one JPEG; nothing when
// anything about them does not match.
std::optional<std::vector<std::uint8_t>>
splice(const std::vector<std::optional<std::vector<std::uint8_t>>>& strips,
       const std::vector<std::uint32_t>& strip_rows, std::uint32_t height) {
    if (strips.empty() || !strips[0] || !framed(*strips[0]))
        return std::nullopt;
    const auto& first = *strips[0];
    const auto shape = walk_header(first);
    // The height field has 16 bits, so a taller picture cannot be described by one header.
    if (!shape || height > 65'535)
        return std::nullopt;

    std::size_t capacity = 0;
    // The two extra bytes per strip cover the restart marker before it or, for one of them, the
    // closing EOI.
    for (const auto& s : strips)
        capacity += (s ? s->size() : 0) + 2;
    std::vector<std::uint8_t> out;
    out.reserve(capacity);
    out.insert(out.end(), first.begin(), first.begin() + static_cast<std::ptrdiff_t>(shape->end));
    // The copied header gives the first strip's height; the full one replaces it, high byte first:
    // 1000 becomes 03 E8.
    out[shape->height_at] = static_cast<std::uint8_t>(height >> 8);
    out[shape->height_at + 1] = static_cast<std::uint8_t>(height & 0xFF);

    std::uint64_t mcu_rows = 0;
    for (std::size_t k = 0; k < strips.size(); ++k) {
        if (!strips[k] || !framed(*strips[k]))
            return std::nullopt;
        const auto& s = *strips[k];
        const auto sh = walk_header(s);
        if (!sh || sh->end != shape->end || sh->height_at != shape->height_at)
            return std::nullopt;
        // One header has to serve all the strips, so their tables and settings must be identical;
        // just the two height bytes may differ.
        for (std::size_t i = 0; i < shape->end; ++i) {
            if (i != shape->height_at && i != shape->height_at + 1 && s[i] != first[i])
                return std::nullopt;
        }
        if (k > 0) {
            out.push_back(0xFF);
            // Strips have no marker after their last row, so it is added here. After 16 MCU rows
            // it is (16 - 1) % 8 = 7, D7, and the next strip's own markers go on from D0. This
            // fits because strips before the last hold a multiple of 8 MCU rows.
            out.push_back(static_cast<std::uint8_t>(0xD0 + (mcu_rows - 1) % 8));
        }
        // Copies the scan data alone, without the strip's header and its two EOI bytes.
        out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(sh->end), s.end() - 2);
        mcu_rows += (strip_rows[k] + 15) / 16;
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

} // namespace

Result<std::vector<std::uint8_t>, DecodeError> encode_parallel(const RgbaImage& image, int quality) {
    const unsigned processors = par::online_processors().value_or(1);
    const unsigned threads = std::min(processors, par::kMaxWorkers);
    const std::uint32_t w = image.width, h = image.height;
    const bool split =
        h >= 256 && processors >= 2 && std::uint64_t{w} * h >= 1'500'000 && switch_on(Switch::JpegParEncode);
    log::debug("viewer", "encode {}x{} q={} strips={}", w, h, quality, split);
    if (!split)
        return encode(image, quality);

    // Strips are whole blocks of 128 rows, 8 MCU rows of 16, which keeps restart numbers in step.
    // With h = 3000 and 8 threads: 24 blocks, 3 per strip, so 384 rows each, 8 strips, and 312
    // rows in the last.
    const std::uint32_t blocks = (h + 127) / 128;
    const std::uint32_t rows_per_strip = std::max<std::uint32_t>(1, (blocks + threads - 1) / threads) * 128;
    const std::uint32_t count = (h + rows_per_strip - 1) / rows_per_strip;
    if (count <= 1 || !image.holds_pixels())
        return encode(image, quality);

    // Sized before the workers start; each one writes just its own slot, so no lock is needed.
    std::vector<std::optional<std::vector<std::uint8_t>>> strips(count);
    std::vector<std::uint32_t> strip_rows(count);
    for (std::uint32_t k = 0; k < count; ++k)
        strip_rows[k] = std::min(h, (k + 1) * rows_per_strip) - k * rows_per_strip;
    const bool started = par::run_workers(count, [&](std::size_t k) {
        const std::size_t offset = std::size_t{k} * rows_per_strip * image.row_bytes();
        const std::size_t length = std::size_t{strip_rows[k]} * image.row_bytes();
        try {
            auto c = Compressor::make();
            if (!c)
                return;
            c->set_quality(quality);
            c->set_restart_rows(1);
            strips[k] = compress_rgbx(*c, std::span(image.pixels).subspan(offset, length), w, strip_rows[k]);
        } catch (...) {
            strips[k].reset();
        }
    });
    if (started) {
        try {
            if (auto joined = splice(strips, strip_rows, h))
                return std::move(*joined);
        } catch (const std::bad_alloc&) {
        }
    }
    // Frees the strips before the whole picture is encoded again, to keep peak memory down.
    strips.clear();
    return encode(image, quality);
}

} // namespace kesta::decode::jpeg
