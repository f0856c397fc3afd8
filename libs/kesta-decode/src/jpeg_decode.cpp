/*
 * Decodes JPEG data to four-byte RGBX pixels with a libjpeg decompressor that each thread keeps
 * and reuses. Both decode_into and decode_rows begin with read_header, then fix the output format,
 * check the sizes and read scanlines. libjpeg calls that can fail run inside guarded(), and error
 * returns after the header is read abort the decompressor so that the thread's next decode finds
 * it idle. decode_into fills one buffer supplied by a callback, which decode_scaled uses to fill
 * an RgbaImage; decode_rows passes bands of rows to a sink.
 */
#include "jpeg_common.hpp"
#include "jpeg_internal.hpp"
#include "kesta/base/log.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/switches.hpp"

#include <algorithm>
#include <array>
#include <memory>

namespace kesta::decode::jpeg {
namespace {

constexpr long kMaxMemory = 512L * 1024 * 1024;
constexpr int kScanLimit = 500;

// One per thread for the thread's whole life.
struct Decompressor {
    detail::ErrorMgr err;
    jpeg_progress_mgr progress{};
    jpeg_decompress_struct cinfo{};

    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

// libjpeg calls this while it works through the data. A small progressive file can demand very
// many passes over a large picture; scan 501 is the first to be refused, by a jump out of the
// running guarded() call.
void count_scans(j_common_ptr cinfo) {
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kScanLimit)
        detail::fatal(cinfo, "Progressive JPEG image has more than 500 scans");
}

Decompressor* thread_decompressor() {
    thread_local std::unique_ptr<Decompressor> tl;
    // tl is set only after creation succeeds, so a failed attempt is repeated on the thread's next
    // call.
    if (tl)
        return tl.get();
    auto d = std::make_unique<Decompressor>();
    d->cinfo.err = detail::install_errors(d->err);
    jpeg_decompress_struct* ci = &d->cinfo;
    // On failure the memory manager is still unset, which jpeg_destroy_decompress allows.
    if (!detail::guarded(d->err, [ci] { jpeg_create_decompress(ci); }))
        return nullptr;
    // Set after creation, because jpeg_create_decompress clears the struct except for err and
    // client_data.
    d->progress.progress_monitor = count_scans;
    d->cinfo.progress = &d->progress;
    tl = std::move(d);
    return tl.get();
}

struct Frame {
    std::uint8_t code = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 8 | b[at + 1];
}

// The first frame header, found by walking the marker segments from SOI; libjpeg 2.1 stops at a
// lossless frame before telling us its size, so this is how such frames are recognised.
std::optional<Frame> first_frame(std::span<const std::uint8_t> b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return std::nullopt;
    std::size_t pos = 2;
    // The step limit bounds the walk on odd data; fill bytes use up steps too. The size test makes
    // the byte after pos readable.
    for (int steps = 0; steps < 1024 && pos + 2 <= b.size(); ++steps) {
        if (b[pos] != 0xFF)
            return std::nullopt;
        const std::uint8_t code = b[pos + 1];
        // Extra FF bytes may precede a marker code, so move one byte and treat this FF as the new
        // prefix.
        if (code == 0xFF) {
            ++pos;
            continue;
        }
        // Restart markers and TEM have no length field; the next marker follows directly.
        if ((code >= 0xD0 && code <= 0xD7) || code == 0x01) {
            pos += 2;
            continue;
        }
        // The end of the image or the start of scan data before any frame header means there is
        // none to find.
        if (code == 0xD9 || code == 0xDA || pos + 4 > b.size())
            return std::nullopt;
        const std::size_t len = be16(b, pos + 2);
        if (len < 2)
            return std::nullopt;
        // C4, C8 and CC lie in the frame header range but are other segments: Huffman tables, a
        // reserved code and arithmetic conditioning.
        const bool sof = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (sof) {
            // The nine bytes are the marker (2), length (2), precision (1), height (2) and width
            // (2), which puts height at pos + 5 and width at pos + 7.
            if (len < 8 || pos + 9 > b.size())
                return std::nullopt;
            return Frame{code, be16(b, pos + 7), be16(b, pos + 5)};
        }
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
        // followed by one at 20.
        pos += 2 + len;
    }
    return std::nullopt;
}

DecodeError jpeg_error(const char* message) {
    return DecodeError::decode(fmt::format("jpeg: {}", message));
}

Result<void, DecodeError> check_size(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0)
        return fail(DecodeError::decode("jpeg: bad dimensions"));
    // Callers pass 32-bit sides, so the 64-bit product cannot wrap.
    if (width * height > kMaxPixels)
        return fail(DecodeError::decode(
            fmt::format("jpeg: {}x{} is larger than {} pixels", width, height, kMaxPixels)));
    return {};
}

// The thread's decompressor with the header of `jpeg` read. A lossless frame is raw sensor data, never
// a picture to show; libjpeg would stop at it, so it is refused first (by its size if that is too large).
Result<Decompressor*, DecodeError> read_header(std::span<const std::uint8_t> jpeg) {
    // On success the decompressor is left mid-decode, and the caller must finish or abort it. The
    // bytes of `jpeg` must stay alive until then, since libjpeg reads from them in place.
    Decompressor* d = thread_decompressor();
    if (!d)
        return fail(DecodeError::decode("tj3Init failed"));
    if (auto frame = first_frame(jpeg); frame && (frame->code == 0xC3 || frame->code == 0xCB)) {
        if (auto ok = check_size(frame->width, frame->height); !ok)
            return fail(ok.error());
        return fail(DecodeError::decode("jpeg: lossless (raw data), not a preview"));
    }
    jpeg_decompress_struct* ci = &d->cinfo;
    // The error manager is reused along with the decompressor, so the count from an earlier
    // picture is cleared.
    d->err.warnings = 0;
    ci->mem->max_memory_to_use = kMaxMemory;
    const std::uint8_t* data = jpeg.data();
    const auto size = static_cast<unsigned long>(jpeg.size());
    if (!detail::guarded(d->err, [=] {
            jpeg_mem_src(ci, data, size);
            jpeg_read_header(ci, TRUE);
        })) {
        jpeg_abort_decompress(ci);
        return fail(jpeg_error(d->err.message));
    }
    return d;
}

std::uint64_t scaled(std::uint64_t v, Scale s) {
    // Rounds up as libjpeg does for its output size: 1001 at 3/8 gives (3003 + 7) / 8 = 376.
    return (v * s.num + s.den - 1) / s.den;
}

} // namespace

// Picks the smallest scale whose longer side still reaches target. For 4000 and 1200, 3/8 gives
// 1500 and is chosen; with powers of two only, 1/4 gives 1000, too small, so 1/2 is used. A target
// of 0 gives 1/8.
Scale scale_for(std::uint32_t longer_side, std::uint32_t target, bool eighths) {
    static constexpr std::array<unsigned, 7> all = {1, 2, 3, 4, 5, 6, 7};
    static constexpr std::array<unsigned, 3> pow2 = {1, 2, 4};
    const bool fine = eighths && switch_on(Switch::JpegEighths);
    const std::span<const unsigned> candidates = fine ? std::span<const unsigned>(all) : pow2;
    for (unsigned n : candidates) {
        if ((std::uint64_t{longer_side} * n + 7) / 8 >= target) {
            // Even counts of eighths are returned in lowest terms, so 2/8 becomes 1/4.
            switch (n) {
            case 2:
                return {1, 4};
            case 4:
                return {1, 2};
            case 6:
                return {3, 4};
            default:
                return {n, 8};
            }
        }
    }
    // No reduction reaches the target, so the picture keeps its full size and is not enlarged.
    return {1, 1};
}

Result<void, DecodeError> detail::decode_into(std::span<const std::uint8_t> jpeg, std::uint32_t max_side,
                                              std::optional<Scale> scale, bool eighths, bool fast_upsample,
                                              bool fast_dct, const Destination& dst) {
    auto started = read_header(jpeg);
    if (!started)
        return fail(started.error());
    Decompressor* d = *started;
    jpeg_decompress_struct* ci = &d->cinfo;

    const std::uint32_t width = ci->image_width, height = ci->image_height;
    if (auto ok = check_size(width, height); !ok) {
        jpeg_abort_decompress(ci);
        return fail(ok.error());
    }
    const Scale s = scale.value_or(scale_for(std::max(width, height), max_side, eighths));
    // The zero tests come first because scaled() divides by s.den.
    if (s.num == 0 || s.den == 0 || scaled(width, s) * scaled(height, s) > kMaxPixels) {
        jpeg_abort_decompress(ci);
        return fail(DecodeError::decode("jpeg: image too large"));
    }

    ci->scale_num = s.num;
    ci->scale_denom = s.den;
    ci->do_fancy_upsampling = fast_upsample ? FALSE : TRUE;
    ci->dct_method = fast_dct ? JDCT_IFAST : JDCT_ISLOW;
    ci->out_color_space = JCS_EXT_RGBX;
    // The output size is worked out before decoding starts, so that dst can be asked for a buffer
    // of the right size.
    if (!detail::guarded(d->err, [=] { jpeg_calc_output_dimensions(ci); })) {
        jpeg_abort_decompress(ci);
        return fail(jpeg_error(d->err.message));
    }

    const std::uint32_t out_w = ci->output_width, out_h = ci->output_height;
    // Checked again with libjpeg's own numbers, since these are what the buffer and the row loop
    // use.
    if (ci->output_components != 4 || std::uint64_t{out_w} * out_h > kMaxPixels) {
        jpeg_abort_decompress(ci);
        return fail(DecodeError::decode("jpeg: image too large"));
    }
    const std::size_t pitch = std::size_t{out_w} * 4;
    // One line per decode: a debugging aid, kept out of the application's log.
    if (!fast_dct)
        log::debug("viewer", "jpeg decode {}x{} scale={}/{} out={}x{} pitch={} in={}", width, height, s.num,
                   s.den, out_w, out_h, pitch, jpeg.size());
    std::uint8_t* base = nullptr;
    try {
        // Called outside guarded() because it may allocate, and a jump would skip destructors. A
        // null result and bad_alloc end the same way. The buffer must hold out_w * out_h * 4
        // bytes.
        base = dst(out_w, out_h);
    } catch (const std::bad_alloc&) {
        base = nullptr;
    }
    if (!base) {
        jpeg_abort_decompress(ci);
        return fail(DecodeError::decode("jpeg: out of memory"));
    }

    if (!detail::guarded(d->err, [=] {
            jpeg_start_decompress(ci);
            while (ci->output_scanline < ci->output_height) {
                JSAMPROW row = base + ci->output_scanline * pitch;
                if (jpeg_read_scanlines(ci, &row, 1) != 1)
                    break;
            }
            // If the loop stopped early, libjpeg raises an error here for the missing scanlines,
            // so a short picture is not reported as success.
            jpeg_finish_decompress(ci);
        })) {
        jpeg_abort_decompress(ci);
        return fail(jpeg_error(d->err.message));
    }
    return {};
}

Result<void, DecodeError> decode_rows(std::span<const std::uint8_t> jpeg, const rows::Sink& sink) {
    auto started = read_header(jpeg);
    if (!started)
        return fail(started.error());
    Decompressor* d = *started;
    jpeg_decompress_struct* ci = &d->cinfo;
    if (!detail::guarded(d->err, [=] {
            // Reading the header has put libjpeg's defaults back, including scale 1/1, so settings
            // of an earlier scaled decode on this thread do not carry over.
            ci->out_color_space = JCS_EXT_RGBX;
            jpeg_calc_output_dimensions(ci);
        })) {
        jpeg_abort_decompress(ci);
        return fail(jpeg_error(d->err.message));
    }
    const std::uint32_t width = ci->output_width, height = ci->output_height;
    if (auto ok = check_size(width, height); !ok || ci->output_components != 4) {
        jpeg_abort_decompress(ci);
        return ok ? fail(DecodeError::decode("jpeg: image too large")) : fail(ok.error());
    }
    const std::size_t pitch = std::size_t{width} * 4;
    // A band holds about 1 MiB but at least 16 rows: width 4000 gives 1048576 / 16000 = 65 rows,
    // width 20000 gives 13 and is raised to 16. check_size has ruled out a zero pitch.
    const auto n = static_cast<std::uint32_t>(std::max<std::size_t>(16, (1u << 20) / pitch));
    std::vector<std::uint8_t> band;
    try {
        band.resize(pitch * n);
    } catch (const std::bad_alloc&) {
        jpeg_abort_decompress(ci);
        return fail(DecodeError::decode("jpeg: out of memory"));
    }
    if (!detail::guarded(d->err, [=] { jpeg_start_decompress(ci); })) {
        jpeg_abort_decompress(ci);
        return fail(jpeg_error(d->err.message));
    }
    std::uint8_t* base = band.data();
    while (ci->output_scanline < height) {
        const std::uint32_t y = ci->output_scanline;
        const std::uint32_t count = std::min(n, height - y);
        // Each band gets its own guard, which ends before the sink runs, so no libjpeg error can
        // jump across the sink's code.
        if (!detail::guarded(d->err, [=] {
                while (ci->output_scanline < y + count) {
                    JSAMPROW row = base + (ci->output_scanline - y) * pitch;
                    if (jpeg_read_scanlines(ci, &row, 1) != 1)
                        break;
                }
            })) {
            jpeg_abort_decompress(ci);
            return fail(jpeg_error(d->err.message));
        }
        // An incomplete band is refused; its remaining rows would still hold data from the band
        // before.
        if (ci->output_scanline != y + count) {
            jpeg_abort_decompress(ci);
            return fail(DecodeError::decode("jpeg: picture data ends early"));
        }
        // The next band overwrites the same memory, so the sink must be done with the rows when it
        // returns. Its error stops the decode and is passed on unchanged.
        if (auto r = sink({y, count, base, pitch}); !r) {
            jpeg_abort_decompress(ci);
            return r;
        }
    }
    // An error here is still returned, although the sink has by then received all rows.
    if (!detail::guarded(d->err, [=] { jpeg_finish_decompress(ci); })) {
        jpeg_abort_decompress(ci);
        return fail(jpeg_error(d->err.message));
    }
    return {};
}

Result<RgbaImage, DecodeError> decode_scaled(std::span<const std::uint8_t> jpeg, std::uint32_t max_side,
                                             std::optional<Scale> scale, bool eighths, bool fast_upsample,
                                             bool fast_dct) {
    RgbaImage out;
    auto done = detail::decode_into(jpeg, max_side, scale, eighths, fast_upsample, fast_dct,
                                    [&](std::uint32_t w, std::uint32_t h) {
                                        // The sizes are set before byte_size() is asked for. The
                                        // returned pointer is written to after this lambda ends,
                                        // so pixels must not be resized until decoding is over.
                                        out.width = w;
                                        out.height = h;
                                        out.pixels.assign(out.byte_size(), 0);
                                        return out.pixels.data();
                                    });
    if (!done)
        return fail(done.error());
    return out;
}

} // namespace kesta::decode::jpeg
