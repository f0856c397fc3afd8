// Parts of a baseline JPEG. The decode of a part covers one iMCU more on every side than the part
// (where the picture has it): libjpeg treats the edges of what it decodes as the picture's edges
// when it upsamples chroma, so only pixels that far in are the whole decode's. When the file has
// restart markers, the decode starts at the last interval above the part that begins a row of
// MCUs, wrapped as a JPEG of its own with its markers renumbered from RST0 (an interval resets
// every predictor); without them, once the picture is prepared (its data walked, see
// region_entropy.cpp) the decode starts at the iMCU row above the part the same way, behind a
// made-up row that sets the predictors. Before that, or where the tables cannot set them, libjpeg
// skips the rows above (entropy decoding only), and the decoder is kept where it stopped, so that
// the part below it in the same columns (the next row of tiles) goes on from there instead of
// from the top. Columns outside the part are never
// transformed (jpeg_crop_scanline), and only the rows the decode needs are read from the file.
#include "jpeg_common.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/jpeg_scan.hpp"
#include "kesta/decode/source.hpp"
#include "region_internal.hpp"
#include "workers.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <numeric>

namespace kesta::decode::region::detail {
namespace {

std::atomic<std::uint64_t> passed_over{0};

void pass_over(j_decompress_ptr ci, JDIMENSION rows) {
    passed_over.fetch_add(rows, std::memory_order_relaxed);
    jpeg_skip_scanlines(ci, rows);
}

constexpr std::size_t kMaxHeaderBytes = 16u << 20;
constexpr int kMaxSegments = 1024;
constexpr std::size_t kScanChunk = 1u << 20;
constexpr std::size_t kFeedChunk = 256u << 10;
constexpr long kMaxMemory = 512L * 1024 * 1024;

std::uint32_t be16(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 8 | p[1];
}

// The header's bytes, read as the walk needs them.
class Head {
public:
    explicit Head(const ReadFn& read) : read_(read) {}
    // [at, at + n) in memory, or why not.
    Result<const std::uint8_t*, DecodeError> bytes(std::uint64_t at, std::size_t n) {
        if (at + n > kMaxHeaderBytes)
            return fail(DecodeError::corrupt("region: JPEG header too long"));
        while (at + n > buf_.size() && !ended_) {
            const std::size_t old = buf_.size();
            const std::size_t want =
                std::min(kMaxHeaderBytes, std::max<std::size_t>(64u << 10, old * 2)) - old;
            buf_.resize(old + want);
            auto got = read_(buf_.data() + old, want, old);
            if (!got)
                return fail(got.error());
            buf_.resize(old + *got);
            ended_ = *got < want;
        }
        if (at + n > buf_.size())
            return fail(DecodeError::corrupt("region: JPEG header ends early"));
        return buf_.data() + at;
    }

private:
    const ReadFn& read_;
    std::vector<std::uint8_t> buf_;
    bool ended_ = false;
};

// Kept in the rebuilt header: tables, restart interval, JFIF and Adobe segments (they decide the
// colour space), comments. Other APPn segments are metadata the decode does not need.
bool kept(std::uint8_t code) {
    return code == 0xC4 || code == 0xDB || code == 0xDD || code == 0xE0 || code == 0xEE || code == 0xFE;
}

bool skipped(std::uint8_t code) {
    return (code >= 0xE1 && code <= 0xED) || code == 0xEF;
}

} // namespace

Result<JpegLayout, DecodeError> read_jpeg_layout(const ReadFn& read) {
    Head head(read);
    JpegLayout l;
    auto soi = head.bytes(0, 2);
    if (!soi)
        return fail(soi.error());
    if ((*soi)[0] != 0xFF || (*soi)[1] != 0xD8)
        return fail(DecodeError::unsupported("region: not a JPEG"));
    l.header = {0xFF, 0xD8};
    std::uint32_t components = 0;
    bool sof = false;
    std::uint64_t pos = 2;
    for (int segments = 0; segments < kMaxSegments; ++segments) {
        auto mark = head.bytes(pos, 2);
        if (!mark)
            return fail(mark.error());
        if ((*mark)[0] != 0xFF)
            return fail(DecodeError::corrupt("region: JPEG marker expected"));
        const std::uint8_t code = (*mark)[1];
        if (code == 0xFF) {
            ++pos;
            continue;
        }
        const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame && code != 0xC0 && code != 0xC1)
            return fail(DecodeError::unsupported(code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE
                                                     ? "region: progressive JPEG"
                                                     : "region: JPEG frame type"));
        if (!frame && code != 0xDA && !kept(code) && !skipped(code))
            return fail(DecodeError::corrupt("region: unexpected JPEG marker"));
        auto lenp = head.bytes(pos + 2, 2);
        if (!lenp)
            return fail(lenp.error());
        const std::uint32_t len = be16(*lenp);
        if (len < 2)
            return fail(DecodeError::corrupt("region: JPEG segment length"));
        auto seg = head.bytes(pos, 2 + len);
        if (!seg)
            return fail(seg.error());
        const std::uint8_t* s = *seg;
        if (frame) {
            if (sof || len < 8 || s[4] != 8)
                return fail(DecodeError::unsupported("region: JPEG frame"));
            components = s[9];
            if ((components != 1 && components != 3) || len < 8 + 3 * components)
                return fail(DecodeError::unsupported("region: JPEG components"));
            for (std::uint32_t c = 0; c < components; ++c) {
                const std::uint32_t h = s[11 + 3 * c] >> 4, v = s[11 + 3 * c] & 15;
                if (h < 1 || h > 4 || v < 1 || v > 4)
                    return fail(DecodeError::corrupt("region: JPEG sampling factors"));
                l.hmax = std::max(l.hmax, h);
                l.vmax = std::max(l.vmax, v);
            }
            l.height = be16(s + 5);
            l.width = be16(s + 7);
            if (l.width == 0 || l.height == 0)
                return fail(DecodeError::unsupported("region: JPEG without a height"));
            if (std::uint64_t{l.width} * l.height > jpeg::kMaxPixels)
                return fail(DecodeError::decode(fmt::format("jpeg: {}x{} is larger than {} pixels", l.width,
                                                            l.height, jpeg::kMaxPixels)));
            l.height_at = l.header.size() + 5;
            sof = true;
        } else if (code == 0xDD) {
            if (len < 4)
                return fail(DecodeError::corrupt("region: JPEG restart interval"));
            l.ri = be16(s + 4);
        } else if (code == 0xDA) {
            if (!sof)
                return fail(DecodeError::corrupt("region: JPEG scan before its frame"));
            if (len < 3 || s[4] != components)
                return fail(DecodeError::unsupported("region: JPEG with more than one scan"));
            l.header.insert(l.header.end(), s, s + 2 + len);
            l.scan_start = pos + 2 + len;
            return l;
        }
        if (!skipped(code))
            l.header.insert(l.header.end(), s, s + 2 + len);
        pos += 2 + len;
    }
    return fail(DecodeError::corrupt("region: too many JPEG segments"));
}

namespace {

// The markers of one part of the entropy-coded data: those whose first FF lies in [begin, end).
// A marker begun before `begin` is the previous part's; one begun before `end` is read past it.
struct MarkerScan {
    std::vector<std::uint64_t> ff, after;
    std::vector<std::uint8_t> codes;
    enum class Stop { End, Eoi, Other } stop = Stop::End;
    std::uint64_t eoi = 0;
    std::optional<DecodeError> error;
};

void scan_part(const ReadFn& read, std::uint64_t begin, std::uint64_t end, std::uint64_t file_size,
               bool first, MarkerScan& out) {
    std::vector<std::uint8_t> chunk(kScanChunk);
    // Where the marker being read began; none between markers.
    constexpr std::uint64_t kNone = UINT64_MAX;
    std::uint64_t open_ff = kNone;
    // Bytes of a marker the previous part began: its fill bytes and its code.
    bool skipping = false;
    if (!first) {
        std::uint8_t before = 0;
        auto got = read(&before, 1, begin - 1);
        if (!got || *got != 1) {
            out.error = got ? DecodeError::io(std::string(kTruncatedText)) : got.error();
            return;
        }
        skipping = before == 0xFF;
    }
    for (std::uint64_t at = begin; at < file_size;) {
        if (at >= end && open_ff == kNone && !skipping)
            return;
        auto got = read(chunk.data(),
                        static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, file_size - at)), at);
        if (!got) {
            out.error = got.error();
            return;
        }
        if (*got == 0) {
            out.error = DecodeError::io(std::string(kTruncatedText));
            return;
        }
        const std::uint8_t* b = chunk.data();
        std::size_t i = 0;
        while (i < *got) {
            if (skipping) {
                skipping = b[i++] == 0xFF;
                continue;
            }
            if (open_ff == kNone) {
                if (at + i >= end)
                    return;
                const std::size_t stop = static_cast<std::size_t>(std::min<std::uint64_t>(*got, end - at));
                const void* hit = std::memchr(b + i, 0xFF, stop - i);
                if (!hit) {
                    i = stop;
                    continue;
                }
                i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - b);
                open_ff = at + i;
                ++i;
                continue;
            }
            const std::uint8_t code = b[i++];
            if (code == 0xFF)
                continue;
            const std::uint64_t ff = open_ff;
            open_ff = kNone;
            if (code == 0x00)
                continue;
            if (code >= 0xD0 && code <= 0xD7) {
                out.ff.push_back(ff);
                out.after.push_back(at + i);
                out.codes.push_back(code);
                continue;
            }
            out.stop = code == 0xD9 ? MarkerScan::Stop::Eoi : MarkerScan::Stop::Other;
            out.eoi = ff;
            return;
        }
        at += *got;
    }
    if (open_ff != kNone)
        out.stop = MarkerScan::Stop::Other; // the file ends inside a marker
}

} // namespace

std::uint64_t rows_passed_over() {
    return passed_over.load(std::memory_order_relaxed);
}

Result<std::optional<RestartIndex>, DecodeError>
index_restarts(const ReadFn& read, const JpegLayout& l, std::uint64_t file_size, std::uint64_t part_bytes) {
    if (l.ri == 0 || l.scan_start >= file_size)
        return std::optional<RestartIndex>{};
    const std::uint64_t mcu_w = 8 * l.hmax, mcu_h = 8 * l.vmax;
    const std::uint64_t per_row = (l.width + mcu_w - 1) / mcu_w;
    const std::uint64_t mcu_rows = (l.height + mcu_h - 1) / mcu_h;
    const std::uint64_t expected = (per_row * mcu_rows + l.ri - 1) / l.ri;
    const std::uint64_t rest = file_size - l.scan_start;
    const std::uint64_t parts =
        std::clamp<std::uint64_t>(rest / std::max<std::uint64_t>(1, part_bytes), 1, par::worker_count());
    std::vector<MarkerScan> scans(parts);
    const bool ran = par::run_workers(parts, [&](std::size_t k) {
        try {
            scan_part(read, l.scan_start + rest * k / parts, l.scan_start + rest * (k + 1) / parts, file_size,
                      k == 0, scans[k]);
        } catch (const std::bad_alloc&) {
            scans[k].error = DecodeError::decode("jpeg: out of memory");
        }
    });
    if (!ran)
        return std::optional<RestartIndex>{};
    RestartIndex index;
    for (auto& part : scans) {
        if (part.error)
            return fail(*part.error);
        for (std::size_t i = 0; i < part.codes.size(); ++i) {
            if (index.after.size() + 1 >= expected || part.codes[i] != 0xD0 + index.after.size() % 8)
                return std::optional<RestartIndex>{};
            index.ff.push_back(part.ff[i]);
            index.after.push_back(part.after[i]);
        }
        if (part.stop == MarkerScan::Stop::Other)
            return std::optional<RestartIndex>{};
        if (part.stop == MarkerScan::Stop::Eoi) {
            if (index.after.size() + 1 != expected)
                return std::optional<RestartIndex>{};
            index.eoi = part.eoi;
            return std::optional<RestartIndex>{std::move(index)};
        }
    }
    return std::optional<RestartIndex>{};
}

namespace {

// libjpeg's input: the rebuilt header from memory, then a range of the file read a chunk at a
// time, then EOI (again and again should the decoder ask past it, as libjpeg's own sources do).
struct Feed {
    jpeg_source_mgr pub{};
    jpeg::detail::ErrorMgr* err = nullptr;
    const std::vector<std::uint8_t>* header = nullptr;
    const ReadFn* read = nullptr;
    std::uint64_t pos = 0, end = 0;
    int phase = 0;
    std::vector<std::uint8_t> buf;
    std::optional<DecodeError> io;
    // The restart markers' code bytes, renumbered as they pass from RST0 on: a stretch may start
    // at any interval, while libjpeg counts the first marker it meets as RST0.
    const std::vector<std::uint64_t>* after = nullptr;
    std::size_t first_marker = 0, next_marker = 0;
};

constexpr std::uint8_t kEoi[2] = {0xFF, 0xD9};

boolean feed_fill(j_decompress_ptr cinfo) {
    auto* f = reinterpret_cast<Feed*>(cinfo->src);
    if (f->phase == 0 && f->header) {
        f->phase = 1;
        f->pub.next_input_byte = f->header->data();
        f->pub.bytes_in_buffer = f->header->size();
        return TRUE;
    }
    f->phase = std::max(f->phase, 1);
    if (f->phase == 1 && f->pos < f->end) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(f->buf.size(), f->end - f->pos));
        auto got = (*f->read)(f->buf.data(), n, f->pos);
        if (!got || *got == 0) {
            f->io = got ? DecodeError::io(std::string(kTruncatedText)) : got.error();
            jpeg::detail::fatal(reinterpret_cast<j_common_ptr>(cinfo), "read failed");
        }
        if (f->after) {
            const std::vector<std::uint64_t>& after = *f->after;
            for (; f->next_marker < after.size() && after[f->next_marker] - 1 < f->pos + *got;
                 ++f->next_marker) {
                const std::uint64_t code = after[f->next_marker] - 1;
                if (code >= f->pos)
                    f->buf[code - f->pos] =
                        static_cast<std::uint8_t>(0xD0 + (f->next_marker - f->first_marker) % 8);
            }
        }
        f->pos += *got;
        f->pub.next_input_byte = f->buf.data();
        f->pub.bytes_in_buffer = *got;
        return TRUE;
    }
    f->phase = 2;
    f->pub.next_input_byte = kEoi;
    f->pub.bytes_in_buffer = sizeof kEoi;
    return TRUE;
}

void feed_skip(j_decompress_ptr cinfo, long n) {
    auto* f = reinterpret_cast<Feed*>(cinfo->src);
    while (n > 0) {
        if (f->pub.bytes_in_buffer == 0)
            feed_fill(cinfo);
        const auto step = std::min<std::size_t>(static_cast<std::size_t>(n), f->pub.bytes_in_buffer);
        f->pub.next_input_byte += step;
        f->pub.bytes_in_buffer -= step;
        n -= static_cast<long>(step);
    }
}

void feed_nothing(j_decompress_ptr) {}

class JpegPicture final : public Picture {
public:
    // Out of line: a constructor that throws destroys the parked decoders, whose type is complete
    // only below.
    JpegPicture(UniqueFd fd, std::uint64_t file_size, JpegLayout layout, std::optional<RestartIndex> index,
                int orientation);

    ~JpegPicture() override;

    void prepare() const override;
    bool needs_prepare() const override;
    std::vector<std::uint8_t> prepared_record() const override;
    bool use_prepared_record(std::span<const std::uint8_t> record) const override;

protected:
    Result<RgbaImage, DecodeError> read_stored(const Rect& s) const override;

private:
    // A decoder of the whole scan, for files without restart markers, cropped to columns
    // [x0, x1) and stopped after `next` rows.
    struct Onward;
    Result<RgbaImage, DecodeError> read_onward(const Rect& s) const;

    // Without restart markers: the part decoded from the recorded coder state at the iMCU row
    // above it; nothing where the tables cannot set the predictors in one row.
    std::optional<Result<RgbaImage, DecodeError>> read_entered(const Rect& s,
                                                               const std::vector<EntropyPoint>& points) const;
    // The walk's points once prepare() has walked the data; nothing before, or when the data
    // cannot be walked. The points never change once there.
    const std::vector<EntropyPoint>* entropy_points() const;

    // The stretch of MCU rows [r0, r1) that holds rows [y0, y1) of pixels, with its file range and
    // the header that makes a JPEG of it.
    struct Stretch {
        std::uint64_t r0 = 0;
        std::uint64_t begin = 0, end = 0;
        std::uint32_t rows = 0;       // the stretch's height in pixels
        std::size_t first_marker = 0; // the first restart marker inside it
    };
    Stretch stretch(std::uint64_t y0, std::uint64_t y1) const;

    UniqueFd fd_;
    std::uint64_t file_size_;
    JpegLayout l_;
    std::optional<RestartIndex> index_;
    ReadFn read_;
    std::uint64_t mcu_w_ = 8, mcu_h_ = 8, per_row_ = 1, mcu_rows_ = 1, unit_rows_ = 0;
    // The stopped decoders, oldest first; one is taken out while it decodes.
    mutable std::mutex onward_mu_;
    mutable std::vector<std::unique_ptr<Onward>> parked_;
    std::optional<EntropyCoder> coder_;
    enum class Entropy { None, Walking, Done };
    mutable std::mutex entropy_mu_;
    mutable Entropy entropy_state_ = Entropy::None;
    mutable std::optional<std::vector<EntropyPoint>> entropy_points_;
};

// A few columns of tiles are read down at once. Each parked decoder holds libjpeg's few rows of
// the picture's width (about 1.5 MB at 14,000 pixels across) and a chunk of the file.
constexpr std::size_t kMaxParked = 4;

struct JpegPicture::Onward {
    jpeg::detail::ErrorMgr err;
    jpeg_decompress_struct ci{};
    Feed feed;
    std::vector<std::uint8_t> header, row;
    std::uint64_t x0 = 0, x1 = 0;
    JDIMENSION xoff = 0, cw = 0;
    bool created = false;

    Onward() = default;
    Onward(const Onward&) = delete;
    Onward& operator=(const Onward&) = delete;
    ~Onward() {
        if (created)
            jpeg_destroy_decompress(&ci);
    }
};

JpegPicture::JpegPicture(UniqueFd fd, std::uint64_t file_size, JpegLayout layout,
                         std::optional<RestartIndex> index, int orientation)
    : Picture(layout.width, layout.height, orientation), fd_(std::move(fd)), file_size_(file_size),
      l_(std::move(layout)), index_(std::move(index)) {
    read_ = [fd = fd_.get()](std::uint8_t* out, std::size_t n,
                             std::uint64_t offset) -> Result<std::size_t, DecodeError> {
        auto got = pread_full(fd, out, n, offset);
        if (!got)
            return fail(DecodeError::io(got.error()));
        return *got;
    };
    mcu_w_ = 8 * l_.hmax;
    mcu_h_ = 8 * l_.vmax;
    per_row_ = (l_.width + mcu_w_ - 1) / mcu_w_;
    mcu_rows_ = (l_.height + mcu_h_ - 1) / mcu_h_;
    // An interval starts a row of MCUs every unit_rows rows.
    if (index_)
        unit_rows_ = l_.ri / std::gcd(per_row_, std::uint64_t{l_.ri});
    else if (l_.ri == 0)
        coder_ = EntropyCoder::of(l_);
}

JpegPicture::~JpegPicture() = default;

JpegPicture::Stretch JpegPicture::stretch(std::uint64_t y0, std::uint64_t y1) const {
    if (!index_ || unit_rows_ == 0)
        return {0, l_.scan_start, file_size_, l_.height, 0};
    // Unit k starts at MCU row k x unit_rows, right after the marker that closes interval
    // k x unit_rows x per_row / ri.
    auto offset = [&](std::uint64_t row) {
        return row == 0 ? l_.scan_start : index_->after[row * per_row_ / l_.ri - 1];
    };
    const std::uint64_t k0 = y0 / mcu_h_ / unit_rows_;
    const std::uint64_t r0 = k0 * unit_rows_;
    std::uint64_t r1 = ((y1 + mcu_h_ - 1) / mcu_h_ + unit_rows_ - 1) / unit_rows_ * unit_rows_;
    Stretch st;
    st.r0 = r0;
    st.begin = offset(r0);
    st.first_marker = static_cast<std::size_t>(r0 * per_row_ / l_.ri);
    if (r1 >= mcu_rows_) {
        st.end = index_->eoi;
        st.rows = static_cast<std::uint32_t>(l_.height - r0 * mcu_h_);
    } else {
        st.end = index_->ff[r1 * per_row_ / l_.ri - 1];
        st.rows = static_cast<std::uint32_t>((r1 - r0) * mcu_h_);
    }
    return st;
}

namespace {

// Rows [skip, last) of the JPEG `src` gives, columns [x0, x1) of it cropped; rows from `want_y` on
// are the part's (columns from s.x on).
Result<RgbaImage, DecodeError> decode_rows(jpeg_source_mgr& src, jpeg::detail::ErrorMgr& err,
                                           const std::optional<DecodeError>& io, const Rect& s,
                                           std::uint64_t x0, std::uint64_t x1, std::uint64_t margin,
                                           JDIMENSION skip, JDIMENSION want_y, JDIMENSION last) {
    RgbaImage out;
    std::vector<std::uint8_t> row;
    try {
        out.width = s.width;
        out.height = s.height;
        out.pixels.resize(out.byte_size());
        row.resize(static_cast<std::size_t>(x1 - x0 + 2 * margin) * 4);
    } catch (const std::bad_alloc&) {
        return fail(DecodeError::decode("jpeg: out of memory"));
    }
    jpeg_decompress_struct ci{};
    ci.err = jpeg::detail::install_errors(err);
    if (!jpeg::detail::guarded(err, [&ci] { jpeg_create_decompress(&ci); }))
        return fail(DecodeError::decode("jpeg: decoder unavailable"));
    ci.src = &src;
    ci.mem->max_memory_to_use = kMaxMemory;

    JDIMENSION xoff = static_cast<JDIMENSION>(x0), cw = static_cast<JDIMENSION>(x1 - x0);
    const std::uint32_t want_x = s.x;
    std::uint8_t* dst = out.pixels.data();
    std::uint8_t* line = row.data();
    const std::size_t row_cap = row.size();
    bool sized = true;
    const bool ok = jpeg::detail::guarded(err, [&] {
        jpeg_read_header(&ci, TRUE);
        ci.out_color_space = JCS_EXT_RGBX;
        ci.do_fancy_upsampling = TRUE;
        ci.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&ci);
        jpeg_crop_scanline(&ci, &xoff, &cw);
        if (xoff > want_x || std::size_t{cw} * 4 > row_cap || xoff + cw < want_x + s.width) {
            sized = false;
            return;
        }
        if (skip > 0)
            pass_over(&ci, skip);
        while (ci.output_scanline < last) {
            const JDIMENSION y = ci.output_scanline;
            JSAMPROW r = line;
            if (jpeg_read_scanlines(&ci, &r, 1) != 1)
                break;
            if (y >= want_y)
                std::memcpy(dst + std::size_t{y - want_y} * s.width * 4,
                            line + std::size_t{want_x - xoff} * 4, std::size_t{s.width} * 4);
        }
    });
    const bool complete = ok && sized && ci.output_scanline >= last;
    jpeg_destroy_decompress(&ci);
    if (io)
        return fail(*io);
    if (!ok)
        return fail(DecodeError::decode(fmt::format("jpeg: {}", err.message)));
    if (!complete)
        return fail(DecodeError::decode("jpeg: region not decoded"));
    return out;
}

// libjpeg's input for a part entered at an iMCU row: the rebuilt header, then the entry stream.
struct EntryFeed {
    jpeg_source_mgr pub{};
    const std::vector<std::uint8_t>* header = nullptr;
    const ReadFn* read = nullptr;
    std::optional<EntryStream> stream;
    int phase = 0;
    std::vector<std::uint8_t> buf;
    std::optional<DecodeError> io;
};

boolean entry_fill(j_decompress_ptr cinfo) {
    auto* f = reinterpret_cast<EntryFeed*>(cinfo->src);
    if (f->phase == 0) {
        f->phase = 1;
        f->pub.next_input_byte = f->header->data();
        f->pub.bytes_in_buffer = f->header->size();
        return TRUE;
    }
    while (f->phase == 1) {
        bool more = false;
        {
            // Out of scope before the error leaves by longjmp, which runs no destructor.
            auto next = f->stream->next(*f->read, f->buf, kFeedChunk);
            if (!next)
                f->io = next.error();
            else
                more = *next;
        }
        if (f->io)
            jpeg::detail::fatal(reinterpret_cast<j_common_ptr>(cinfo), "read failed");
        if (!more)
            f->phase = 2;
        if (!f->buf.empty()) {
            f->pub.next_input_byte = f->buf.data();
            f->pub.bytes_in_buffer = f->buf.size();
            return TRUE;
        }
    }
    f->pub.next_input_byte = kEoi;
    f->pub.bytes_in_buffer = sizeof kEoi;
    return TRUE;
}

void entry_skip(j_decompress_ptr cinfo, long n) {
    while (n > 0) {
        if (cinfo->src->bytes_in_buffer == 0)
            entry_fill(cinfo);
        const auto step = std::min<std::size_t>(static_cast<std::size_t>(n), cinfo->src->bytes_in_buffer);
        cinfo->src->next_input_byte += step;
        cinfo->src->bytes_in_buffer -= step;
        n -= static_cast<long>(step);
    }
}

} // namespace

Result<RgbaImage, DecodeError> JpegPicture::read_stored(const Rect& s) const {
    if (!index_ || unit_rows_ == 0) {
        if (const std::vector<EntropyPoint>* points = entropy_points())
            if (auto part = read_entered(s, *points))
                return std::move(*part);
        return read_onward(s);
    }
    const std::uint64_t x0 = s.x >= mcu_w_ ? s.x - mcu_w_ : 0;
    const std::uint64_t x1 = std::min<std::uint64_t>(l_.width, std::uint64_t{s.x} + s.width + mcu_w_);
    const std::uint64_t y0 = s.y >= mcu_h_ ? s.y - mcu_h_ : 0;
    const std::uint64_t y1 = std::min<std::uint64_t>(l_.height, std::uint64_t{s.y} + s.height + mcu_h_);
    const Stretch st = stretch(y0, y1);
    const std::uint64_t top = st.r0 * mcu_h_;

    std::vector<std::uint8_t> header = l_.header;
    header[l_.height_at] = static_cast<std::uint8_t>(st.rows >> 8);
    header[l_.height_at + 1] = static_cast<std::uint8_t>(st.rows & 0xFF);

    jpeg::detail::ErrorMgr err;
    Feed feed;
    feed.err = &err;
    feed.header = &header;
    feed.read = &read_;
    feed.pos = st.begin;
    feed.end = st.end;
    try {
        feed.buf.resize(kFeedChunk);
    } catch (const std::bad_alloc&) {
        return fail(DecodeError::decode("jpeg: out of memory"));
    }
    if (index_) {
        feed.after = &index_->after;
        feed.first_marker = feed.next_marker = st.first_marker;
    }
    feed.pub.init_source = feed_nothing;
    feed.pub.fill_input_buffer = feed_fill;
    feed.pub.skip_input_data = feed_skip;
    feed.pub.resync_to_restart = jpeg_resync_to_restart;
    feed.pub.term_source = feed_nothing;
    return decode_rows(feed.pub, err, feed.io, s, x0, x1, mcu_w_, static_cast<JDIMENSION>(y0 - top),
                       static_cast<JDIMENSION>(s.y - top), static_cast<JDIMENSION>(s.y + s.height - top));
}

const std::vector<EntropyPoint>* JpegPicture::entropy_points() const {
    std::lock_guard lock(entropy_mu_);
    return entropy_state_ == Entropy::Done && entropy_points_ ? &*entropy_points_ : nullptr;
}

bool JpegPicture::needs_prepare() const {
    if (!coder_)
        return false;
    std::lock_guard lock(entropy_mu_);
    return entropy_state_ != Entropy::Done;
}

std::vector<std::uint8_t> JpegPicture::prepared_record() const {
    const std::vector<EntropyPoint>* points = entropy_points();
    return points ? entropy_record(l_, file_size_, *points) : std::vector<std::uint8_t>{};
}

bool JpegPicture::use_prepared_record(std::span<const std::uint8_t> record) const {
    if (!coder_)
        return false;
    std::optional<std::vector<EntropyPoint>> points;
    try {
        points = read_entropy_record(record, l_, file_size_, coder_->rows());
    } catch (const std::bad_alloc&) {
    }
    if (!points)
        return false;
    std::lock_guard lock(entropy_mu_);
    if (entropy_state_ != Entropy::None)
        return false;
    entropy_points_ = std::move(points);
    entropy_state_ = Entropy::Done;
    return true;
}

void JpegPicture::prepare() const {
    if (!coder_)
        return;
    {
        std::lock_guard lock(entropy_mu_);
        if (entropy_state_ != Entropy::None)
            return;
        entropy_state_ = Entropy::Walking;
    }
    std::optional<std::vector<EntropyPoint>> points;
    try {
        if (auto walked = coder_->walk(read_, l_.scan_start, file_size_))
            points = std::move(*walked);
    } catch (const std::bad_alloc&) {
    }
    std::lock_guard lock(entropy_mu_);
    entropy_points_ = std::move(points);
    entropy_state_ = Entropy::Done;
}

std::optional<Result<RgbaImage, DecodeError>>
JpegPicture::read_entered(const Rect& s, const std::vector<EntropyPoint>& points) const {
    const std::uint64_t x0 = s.x >= mcu_w_ ? s.x - mcu_w_ : 0;
    const std::uint64_t x1 = std::min<std::uint64_t>(l_.width, std::uint64_t{s.x} + s.width + mcu_w_);
    const std::uint64_t y0 = s.y >= mcu_h_ ? s.y - mcu_h_ : 0;
    const std::uint64_t rh = coder_->row_height();
    const std::uint64_t r0 = y0 / rh;
    if (r0 >= points.size())
        return std::nullopt;
    const std::uint64_t top = r0 * rh;
    // Above the top row the stream starts with a row that sets the predictors; it is passed over.
    std::vector<std::int32_t> differences;
    std::uint64_t made = 0;
    if (r0 > 0) {
        auto d = coder_->entry_differences(points[r0].dc);
        if (!d)
            return std::nullopt;
        differences = std::move(*d);
        made = rh;
    }
    const std::uint64_t rows = made + l_.height - top;
    EntryFeed feed;
    jpeg::detail::ErrorMgr err;
    try {
        feed.stream.emplace(*coder_, differences, points[r0]);
        feed.buf.reserve(kFeedChunk + kFeedChunk / 8);
    } catch (const std::bad_alloc&) {
        return Result<RgbaImage, DecodeError>(fail(DecodeError::decode("jpeg: out of memory")));
    }
    std::vector<std::uint8_t> header = l_.header;
    header[l_.height_at] = static_cast<std::uint8_t>(rows >> 8);
    header[l_.height_at + 1] = static_cast<std::uint8_t>(rows & 0xFF);
    feed.header = &header;
    feed.read = &read_;
    feed.pub.init_source = feed_nothing;
    feed.pub.fill_input_buffer = entry_fill;
    feed.pub.skip_input_data = entry_skip;
    feed.pub.resync_to_restart = jpeg_resync_to_restart;
    feed.pub.term_source = feed_nothing;
    return decode_rows(feed.pub, err, feed.io, s, x0, x1, mcu_w_, static_cast<JDIMENSION>(made + y0 - top),
                       static_cast<JDIMENSION>(made + s.y - top),
                       static_cast<JDIMENSION>(made + s.y + s.height - top));
}

Result<RgbaImage, DecodeError> JpegPicture::read_onward(const Rect& s) const {
    // The decode is never cut at the top, so only the columns need the margin.
    const std::uint64_t x0 = s.x >= mcu_w_ ? s.x - mcu_w_ : 0;
    const std::uint64_t x1 = std::min<std::uint64_t>(l_.width, std::uint64_t{s.x} + s.width + mcu_w_);
    const auto last = static_cast<JDIMENSION>(s.y + s.height);

    // The parked decoder of these columns furthest down that has not passed the part's top.
    std::unique_ptr<Onward> d;
    {
        std::lock_guard lock(onward_mu_);
        std::size_t best = parked_.size();
        for (std::size_t i = 0; i < parked_.size(); ++i) {
            const Onward& p = *parked_[i];
            if (p.x0 == x0 && p.x1 == x1 && p.ci.output_scanline <= s.y &&
                (best == parked_.size() || p.ci.output_scanline > parked_[best]->ci.output_scanline))
                best = i;
        }
        if (best < parked_.size()) {
            d = std::move(parked_[best]);
            parked_.erase(parked_.begin() + static_cast<std::ptrdiff_t>(best));
        }
    }

    RgbaImage out;
    try {
        out.width = s.width;
        out.height = s.height;
        out.pixels.resize(out.byte_size());
        if (!d) {
            d = std::make_unique<Onward>();
            d->x0 = x0;
            d->x1 = x1;
            d->header = l_.header;
            d->header[l_.height_at] = static_cast<std::uint8_t>(l_.height >> 8);
            d->header[l_.height_at + 1] = static_cast<std::uint8_t>(l_.height & 0xFF);
            d->row.resize(static_cast<std::size_t>(x1 - x0 + 2 * mcu_w_) * 4);
            d->feed.buf.resize(kFeedChunk);
        }
    } catch (const std::bad_alloc&) {
        return fail(DecodeError::decode("jpeg: out of memory"));
    }

    Onward& o = *d;
    const bool fresh = !o.created;
    if (fresh) {
        o.ci.err = jpeg::detail::install_errors(o.err);
        if (!jpeg::detail::guarded(o.err, [&o] { jpeg_create_decompress(&o.ci); }))
            return fail(DecodeError::decode("jpeg: decoder unavailable"));
        o.created = true;
        o.feed.err = &o.err;
        o.feed.header = &o.header;
        o.feed.read = &read_;
        o.feed.pos = l_.scan_start;
        o.feed.end = file_size_;
        o.feed.pub.init_source = feed_nothing;
        o.feed.pub.fill_input_buffer = feed_fill;
        o.feed.pub.skip_input_data = feed_skip;
        o.feed.pub.resync_to_restart = jpeg_resync_to_restart;
        o.feed.pub.term_source = feed_nothing;
        o.ci.src = &o.feed.pub;
        o.ci.mem->max_memory_to_use = kMaxMemory;
        o.xoff = static_cast<JDIMENSION>(x0);
        o.cw = static_cast<JDIMENSION>(x1 - x0);
    }
    const std::uint32_t want_x = s.x, want_y = s.y;
    std::uint8_t* dst = out.pixels.data();
    bool sized = true;
    const bool ok = jpeg::detail::guarded(o.err, [&] {
        if (fresh) {
            jpeg_read_header(&o.ci, TRUE);
            o.ci.out_color_space = JCS_EXT_RGBX;
            o.ci.do_fancy_upsampling = TRUE;
            o.ci.dct_method = JDCT_ISLOW;
            jpeg_start_decompress(&o.ci);
            jpeg_crop_scanline(&o.ci, &o.xoff, &o.cw);
        }
        if (o.xoff > want_x || std::size_t{o.cw} * 4 > o.row.size() || o.xoff + o.cw < want_x + s.width) {
            sized = false;
            return;
        }
        if (o.ci.output_scanline < want_y)
            pass_over(&o.ci, want_y - o.ci.output_scanline);
        while (o.ci.output_scanline < last) {
            const JDIMENSION y = o.ci.output_scanline;
            JSAMPROW r = o.row.data();
            if (jpeg_read_scanlines(&o.ci, &r, 1) != 1)
                break;
            if (y >= want_y)
                std::memcpy(dst + std::size_t{y - want_y} * s.width * 4,
                            o.row.data() + std::size_t{want_x - o.xoff} * 4, std::size_t{s.width} * 4);
        }
    });
    const bool complete = ok && sized && o.ci.output_scanline >= last;
    if (o.feed.io)
        return fail(*o.feed.io);
    if (!ok)
        return fail(DecodeError::decode(fmt::format("jpeg: {}", o.err.message)));
    if (!complete)
        return fail(DecodeError::decode("jpeg: region not decoded"));
    // Kept for the part below, unless it has reached the bottom.
    if (o.ci.output_scanline < o.ci.output_height) {
        std::unique_ptr<Onward> dropped;
        std::lock_guard lock(onward_mu_);
        if (parked_.size() >= kMaxParked) {
            dropped = std::move(parked_.front());
            parked_.erase(parked_.begin());
        }
        parked_.push_back(std::move(d));
    }
    return out;
}

} // namespace

Result<std::shared_ptr<const Picture>, DecodeError> open_jpeg(UniqueFd fd, const std::string& path) {
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0)
        return fail(DecodeError::io(last_os_error()));
    const int raw = fd.get();
    const ReadFn read = [raw](std::uint8_t* out, std::size_t n,
                              std::uint64_t offset) -> Result<std::size_t, DecodeError> {
        auto got = pread_full(raw, out, n, offset);
        if (!got)
            return fail(DecodeError::io(got.error()));
        return *got;
    };
    auto layout = read_jpeg_layout(read);
    if (!layout)
        return fail(layout.error());
    auto index = index_restarts(read, *layout, static_cast<std::uint64_t>(st.st_size));
    if (!index)
        return fail(index.error());
    // The EXIF orientation, as the preview routes read it.
    int orientation = 1;
    if (auto source = Source::open(path)) {
        if (auto scan = jpeg::scan_container(*source))
            orientation = scan->orientation;
    }
    return std::shared_ptr<const Picture>(
        std::make_shared<JpegPicture>(std::move(fd), static_cast<std::uint64_t>(st.st_size),
                                      std::move(*layout), std::move(*index), orientation));
}

} // namespace kesta::decode::region::detail

namespace kesta::decode::region {

bool needs_walk(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    const int raw = fd.get();
    const detail::ReadFn read = [raw](std::uint8_t* out, std::size_t n,
                                      std::uint64_t offset) -> Result<std::size_t, DecodeError> {
        auto got = pread_full(raw, out, n, offset);
        if (!got)
            return fail(DecodeError::io(got.error()));
        return *got;
    };
    auto layout = detail::read_jpeg_layout(read);
    return layout && layout->ri == 0 && detail::EntropyCoder::of(*layout).has_value();
}

} // namespace kesta::decode::region
