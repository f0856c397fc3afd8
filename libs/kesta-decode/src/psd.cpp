/*
 * Reads the composite image of a Photoshop file, either shrunk by a whole-number step into one
 * RGBA picture or at full size in bands of rows handed to a sink. Both ways first open the file
 * and build a table of absolute row offsets from the header, the three skipped sections and the
 * compression data. That table lets a band or a channel start reading at its own place, each with
 * its own buffered reader on the shared descriptor. Samples of 16 bits are cut to their high byte,
 * and channels beyond those the colour mode needs are not read.
 */
#include "kesta/decode/psd.hpp"

#include "kesta/base/file_text.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/decode/heavy.hpp"
#include "workers.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kesta::decode::psd {
namespace {

constexpr const char* kShortFile = "file is shorter than expected (truncated while reading?)";

// Big-endian. The result has room for four bytes, so read_u64 calls this twice.
std::uint32_t psd_be(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

// Answers 1 for unknown modes too, so psd_layout filters the modes before it asks. Only 1 and 8
// reach that last case from there.
unsigned psd_mode_channels(std::uint16_t mode) {
    return mode == 3 ? 3 : mode == 4 ? 4 : 1;
}

// Everything decode needs to know about where the used rows lie.
struct PsdLayout {
    PsdHeader head;
    unsigned used = 1;         // channels read
    std::size_t row_bytes = 0; // R: one row of one channel, unpacked
    bool rle = false;
    // Row r of channel ch has index k = ch * height + r, and start[k + 1] - start[k] is its stored
    // length. The extra end entry makes this hold for the last row too.
    std::vector<std::uint64_t> start; // used rows channel-major, plus the end of the last
    // Source pixels per output pixel along each side; decode sets it and the fields below,
    // decode_rows leaves them alone.
    std::uint32_t step = 1;
    std::uint32_t out_w = 0;
    std::uint32_t out_h = 0;
    std::uint32_t taps = 1;
    std::uint32_t spacing = 1;

    // Picks up to taps rows, spacing apart, out of every step rows. With step 10, taps 3 and
    // spacing 3 the offsets 0, 3 and 6 are taken; offset 9 is a multiple of 3 but fails the second
    // test, as 9 / 3 is not below 3.
    bool sampled(std::uint32_t row) const {
        const std::uint32_t off = row % step;
        return off % spacing == 0 && off / spacing < taps;
    }
};

// Expands one PackBits row until the output is full; input left over after that is ignored. The
// bytes 254, 7, 1, 5, 6 give 257 - 254 = 3 copies of 7, then two literals, so the row becomes 7 7
// 7 5 6.
Result<void, DecodeError> psd_unpack(std::span<const std::uint8_t> in, std::span<std::uint8_t> row) {
    std::size_t pos = 0, out = 0;
    while (out < row.size()) {
        if (pos >= in.size())
            return fail(DecodeError::corrupt("PSD: RLE row too short"));
        const std::uint8_t h = in[pos++];
        if (h < 128) {
            const std::size_t n = std::size_t{h} + 1;
            // Both length tests compare with what is left instead of adding to a position, so they
            // cannot wrap, and they come before the copy.
            if (n > in.size() - pos)
                return fail(DecodeError::corrupt("PSD: RLE literal past row end"));
            if (n > row.size() - out)
                return fail(DecodeError::corrupt("PSD: RLE row too long"));
            std::memcpy(row.data() + out, in.data() + pos, n);
            pos += n;
            out += n;
        } else if (h > 128) {
            // Values 129 to 255 mean runs of 128 down to 2. The value 128 matches neither branch:
            // it is consumed and writes nothing.
            const std::size_t n = 257 - std::size_t{h};
            if (pos >= in.size())
                return fail(DecodeError::corrupt("PSD: RLE run past row end"));
            if (n > row.size() - out)
                return fail(DecodeError::corrupt("PSD: RLE row too long"));
            std::memset(row.data() + out, in[pos++], n);
            out += n;
        }
    }
    return {};
}

// Output rows y0 .. y1-1: reads the sampled source rows of every used channel and adds their
// samples into the band's own accumulators (planar, channel by channel).
Result<void, DecodeError> psd_band(int fd, std::uint64_t file_length, const PsdLayout& lay, std::uint32_t y0,
                                   std::uint32_t y1, std::vector<std::uint32_t>& acc) {
    const std::uint32_t h = lay.head.height;
    const std::uint32_t w = lay.head.width;
    // Bands begin at multiples of step, so no output row is shared by two bands and they can add
    // into the same vector without a lock. The end is clipped because the last output row may
    // cover fewer source rows: with height 1001 and step 10, output row 100 ends at 1001, not
    // 1010.
    const std::uint32_t r0 = y0 * lay.step;
    const std::uint32_t r1 =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{y1} * lay.step, h));
    const std::size_t bps = lay.head.depth / 8;
    const std::size_t plane = std::size_t{lay.out_w} * lay.out_h;
    std::vector<std::uint8_t> row(lay.row_bytes);
    std::vector<std::uint8_t> packed;
    for (unsigned ch = 0; ch < lay.used; ++ch) {
        const std::size_t first = std::size_t{ch} * h + r0;
        // Each channel lies in its own stretch of the file, so each gets a reader placed at the
        // band's first row. Reads pass an explicit offset, which lets bands share the descriptor.
        SectionReader reader(fd, lay.start[first], file_length);
        std::uint32_t* plane_acc = acc.data() + ch * plane;
        for (std::uint32_t r = r0; r < r1; ++r) {
            const std::size_t k = std::size_t{ch} * h + r;
            const std::uint64_t len = lay.start[k + 1] - lay.start[k];
            // Rows that are not sampled must still be stepped over, or the reader would stand at
            // the wrong row for the next read.
            if (!lay.sampled(r)) {
                if (auto s = reader.skip(len); !s)
                    return s;
                continue;
            }
            if (!lay.rle) {
                if (auto s = reader.read_exact(row); !s)
                    return s;
            } else {
                // psd_layout has capped this length at twice the unpacked row plus 128, which
                // bounds the buffer.
                packed.resize(static_cast<std::size_t>(len));
                if (auto s = reader.read_exact(packed); !s)
                    return s;
                if (auto s = psd_unpack(packed, row); !s)
                    return s;
            }
            std::uint32_t* dst = plane_acc + std::size_t{r / lay.step} * lay.out_w;
            const std::uint8_t* src = row.data();
            // Every column is summed though only some rows are read; x runs on from one output
            // pixel to the next. The last output pixel may cover fewer columns, 3 of them for
            // width 1003 and step 10. Even at step 1171 a sum over three rows reaches only 3 *
            // 1171 * 255 = 895,815, far inside 32 bits.
            for (std::uint32_t ox = 0, x = 0; ox < lay.out_w; ++ox) {
                const std::uint32_t end = std::min(w, x + lay.step);
                std::uint32_t sum = 0;
                for (; x < end; ++x)
                    sum += src[std::size_t{x} * bps]; // the high byte of a 16-bit sample
                dst[ox] += sum;
            }
        }
    }
    return {};
}

// Steps up to the row table: header checks, the skipped sections, the compression and row lengths.
Result<PsdLayout, DecodeError> psd_layout(int fd, std::uint64_t length) {
    std::uint8_t head[kHeaderBytes];
    if (const auto got = pread_full(fd, head, sizeof head, 0); !got || *got < sizeof head)
        return fail(DecodeError::corrupt("PSD: header truncated"));
    auto parsed = parse_header(head);
    if (!parsed)
        return fail(std::move(parsed).error());
    PsdLayout lay;
    lay.head = *parsed;
    const PsdHeader& hd = lay.head;
    if (hd.colour_mode != 1 && hd.colour_mode != 3 && hd.colour_mode != 4 && hd.colour_mode != 8)
        return fail(DecodeError::unsupported(fmt::format("PSD colour mode {}", hd.colour_mode)));
    if (hd.depth != 8 && hd.depth != 16)
        return fail(DecodeError::unsupported(fmt::format("PSD depth {}", hd.depth)));
    lay.used = psd_mode_channels(hd.colour_mode);
    // More channels than needed are fine: they follow the used ones in the file and are left out.
    if (hd.channels < lay.used)
        return fail(DecodeError::corrupt("PSD: fewer channels than the colour mode needs"));

    SectionReader reader(fd, kHeaderBytes, length);
    // Three sections stand between header and image data: colour mode data, image resources, and
    // layers with masks. Each starts with its length, which is 8 bytes instead of 4 only for the
    // third one in a PSB.
    for (int section = 0; section < 3; ++section) {
        std::uint64_t len = 0;
        if (section == 2 && hd.psb) {
            auto v = reader.read_u64();
            if (!v)
                return fail(v.error());
            len = *v;
        } else {
            auto v = reader.read_u32();
            if (!v)
                return fail(v.error());
            len = *v;
        }
        if (auto s = reader.skip(len); !s)
            return fail(s.error());
    }
    auto compression = reader.read_u16();
    if (!compression)
        return fail(compression.error());
    if (*compression > 1)
        return fail(DecodeError::unsupported(fmt::format("PSD composite compression {}", *compression)));
    lay.rle = *compression == 1;
    lay.row_bytes = std::size_t{hd.width} * (hd.depth / 8);

    // The row table and the size checks count all channels, while only the used ones are stored in
    // start.
    const std::uint64_t all_rows = std::uint64_t{hd.height} * hd.channels;
    const std::uint64_t used_rows = std::uint64_t{hd.height} * lay.used;
    lay.start.resize(static_cast<std::size_t>(used_rows) + 1);
    if (lay.rle) {
        const unsigned entry = hd.psb ? 4 : 2;
        // Checked before the table is allocated, so a false header cannot ask for more table than
        // the file could hold.
        if (all_rows * entry > length)
            return fail(DecodeError::corrupt("PSD: RLE table larger than the file"));
        std::vector<std::uint8_t> table(static_cast<std::size_t>(used_rows) * entry);
        if (auto s = reader.read_exact(table); !s)
            return fail(s.error());
        // The byte counts of the unused channels must be passed over too, because the row data
        // begins after the whole table. With 4 channels, 3 of them used, and 100 rows in a PSD,
        // 600 bytes are read and 200 skipped.
        if (auto s = reader.skip((all_rows - used_rows) * entry); !s)
            return fail(s.error());
        // Generous room for rows that grow when packed: a row of 3000 bytes may take up to 6128.
        // Anything above that is treated as damage.
        const std::uint64_t limit = 2 * std::uint64_t{lay.row_bytes} + 128;
        std::uint64_t at = reader.position();
        for (std::size_t k = 0; k < used_rows; ++k) {
            const std::uint32_t count = psd_be(table.data() + k * entry, static_cast<int>(entry));
            if (count > limit)
                return fail(DecodeError::corrupt("PSD: RLE row byte count out of range"));
            // The file stores lengths only, so each row's place is the running sum of those before
            // it.
            lay.start[k] = at;
            at += count;
        }
        lay.start[used_rows] = at;
    } else {
        // Counts the unused channels as well, so this test can refuse a file even when the used
        // rows would fit.
        const unsigned __int128 raw = static_cast<unsigned __int128>(all_rows) * lay.row_bytes;
        if (raw > length)
            return fail(DecodeError::corrupt("PSD: raw image data larger than the file"));
        std::uint64_t at = reader.position();
        // Runs one past the last row, which stores the end entry in the same loop.
        for (std::size_t k = 0; k <= used_rows; ++k, at += lay.row_bytes)
            lay.start[k] = at;
    }
    // The offsets never decrease, so testing the last one covers every used row.
    if (lay.start[used_rows] > length)
        return fail(DecodeError::corrupt("PSD: image data truncated"));
    return lay;
}

// A file opened and read up to its row table.
struct OpenPsd {
    // The readers are given the plain descriptor number, so this object must live until the last
    // read is done.
    UniqueFd fd;
    std::uint64_t length = 0;
    PsdLayout lay;
};

Result<OpenPsd, DecodeError> psd_open(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(DecodeError::io(last_os_error()));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0)
        return fail(DecodeError::io(last_os_error()));
    // The length is fixed here. If the file shrinks afterwards, SectionReader::refill sees a short
    // read and reports an I/O error.
    const auto length = static_cast<std::uint64_t>(st.st_size);
    auto layout = psd_layout(fd.get(), length);
    if (!layout)
        return fail(std::move(layout).error());
    return OpenPsd{std::move(fd), length, std::move(*layout)};
}

} // namespace

// Checks signature, version, sides and channel count only; psd_layout judges depth and colour
// mode. Sides of zero are refused here, and later divisions rely on that.
Result<PsdHeader, DecodeError> parse_header(std::span<const std::uint8_t> head) {
    if (head.size() < kHeaderBytes)
        return fail(DecodeError::corrupt("PSD: header truncated"));
    if (std::memcmp(head.data(), "8BPS", 4) != 0)
        return fail(DecodeError::corrupt("PSD: not a Photoshop file"));
    const auto version = static_cast<std::uint16_t>(psd_be(head.data() + 4, 2));
    if (version != 1 && version != 2)
        return fail(DecodeError::corrupt(fmt::format("PSD: version {}", version)));
    PsdHeader h;
    h.psb = version == 2;
    h.channels = static_cast<std::uint16_t>(psd_be(head.data() + 12, 2));
    h.height = psd_be(head.data() + 14, 4);
    h.width = psd_be(head.data() + 18, 4);
    h.depth = static_cast<std::uint16_t>(psd_be(head.data() + 22, 2));
    h.colour_mode = static_cast<std::uint16_t>(psd_be(head.data() + 24, 2));
    // The version decides the limit: a width of 30,001 is refused in version 1 and accepted in
    // version 2.
    const std::uint32_t max_side = h.psb ? 300'000 : 30'000;
    if (h.width < 1 || h.height < 1 || h.width > max_side || h.height > max_side)
        return fail(DecodeError::corrupt("PSD: bad header"));
    if (h.channels < 1 || h.channels > 56)
        return fail(DecodeError::corrupt("PSD: bad header"));
    return h;
}

std::uint32_t step_for(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
    // The division rounds down, so the picture comes out no smaller than asked, unless the pixel
    // cap below steps in. For 5999 and max_side 1000 the step is 5 and the side 1200. A max_side
    // below 256 counts as 256, which also rules out dividing by zero.
    std::uint32_t s = std::max(width, height) / std::max<std::uint32_t>(max_side, 256);
    s = std::max<std::uint32_t>(s, 1);
    auto out = [&](std::uint32_t st) {
        return std::uint64_t{(width + st - 1) / st} * ((height + st - 1) / st);
    };
    // Very large pictures get a coarser step until the rounded-up output fits the pixel limit.
    while (out(s) > kMaxOutputPixels)
        ++s;
    return s;
}

// pos_ is the file offset of the next byte to hand out, and at_ is that same place inside buf_.
// Every method has to move both together.
SectionReader::SectionReader(int fd, std::uint64_t offset, std::uint64_t file_length)
    : fd_(fd), pos_(offset), length_(file_length) {}

// Loads from pos_, so it may only be called once the buffer is used up; unread bytes would be
// replaced.
Result<void, DecodeError> SectionReader::refill() {
    const std::uint64_t left = length_ > pos_ ? length_ - pos_ : 0;
    buf_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kRefillBytes, left)));
    at_ = 0;
    const auto got = pread_full(fd_, buf_.data(), buf_.size(), pos_);
    if (!got)
        return fail(DecodeError::io(got.error()));
    // The request was already clipped to the known length, so fewer bytes mean the file has
    // changed, not that its contents are damaged.
    if (*got < buf_.size())
        return fail(DecodeError::io(std::string(kShortFile)));
    return {};
}

Result<void, DecodeError> SectionReader::read_exact(std::span<std::uint8_t> out) {
    // The first test keeps the subtraction from wrapping. With length 100 and position 90, eleven
    // bytes fail because 90 > 89. Nothing has been copied or moved at that point.
    if (out.size() > length_ || pos_ > length_ - out.size())
        return fail(DecodeError::corrupt("PSD: image data truncated"));
    std::size_t put = 0;
    while (put < out.size()) {
        // The range check above guarantees bytes are left at pos_, so a refill brings in at least
        // one and the loop goes forward.
        if (at_ == buf_.size())
            if (auto r = refill(); !r)
                return r;
        const std::size_t n = std::min(out.size() - put, buf_.size() - at_);
        std::memcpy(out.data() + put, buf_.data() + at_, n);
        at_ += n;
        put += n;
        pos_ += n;
    }
    return {};
}

Result<void, DecodeError> SectionReader::skip(std::uint64_t n) {
    if (n > length_ || pos_ > length_ - n)
        return fail(DecodeError::corrupt("PSD: section runs past the end of the file"));
    // A short skip stays within the buffer. A longer one drops it without reading, and the next
    // read refills from the new position.
    const std::size_t in_buffer = buf_.size() - at_;
    if (n <= in_buffer) {
        at_ += static_cast<std::size_t>(n);
    } else {
        buf_.clear();
        at_ = 0;
    }
    pos_ += n;
    return {};
}

Result<std::uint16_t, DecodeError> SectionReader::read_u16() {
    std::uint8_t b[2];
    if (auto r = read_exact(b); !r)
        return fail(r.error());
    return static_cast<std::uint16_t>(psd_be(b, 2));
}

Result<std::uint32_t, DecodeError> SectionReader::read_u32() {
    std::uint8_t b[4];
    if (auto r = read_exact(b); !r)
        return fail(r.error());
    return psd_be(b, 4);
}

Result<std::uint64_t, DecodeError> SectionReader::read_u64() {
    std::uint8_t b[8];
    if (auto r = read_exact(b); !r)
        return fail(r.error());
    // The upper half is widened before the shift, as shifting 32 bits by 32 would be undefined.
    return std::uint64_t{psd_be(b, 4)} << 32 | psd_be(b + 4, 4);
}

// Averages blocks of step x step source pixels, using all their columns but at most three of their
// rows. Bands collect the sums in parallel, then one pass divides them and mixes the colours.
Result<RgbaImage, DecodeError> decode(const std::string& path, std::uint32_t max_side) {
    auto file = psd_open(path);
    if (!file)
        return fail(std::move(file).error());
    const int fd = file->fd.get();
    const std::uint64_t length = file->length;
    PsdLayout& lay = file->lay;
    const PsdHeader& hd = lay.head;
    lay.step = step_for(hd.width, hd.height, max_side);
    lay.out_w = (hd.width + lay.step - 1) / lay.step;
    lay.out_h = (hd.height + lay.step - 1) / lay.step;
    // Step 1 gives one row, step 2 both rows, and step 10 three rows at spacing 3.
    lay.taps = std::min<std::uint32_t>(lay.step, 3);
    lay.spacing = lay.step / lay.taps;

    // Source rows sampled for each output row (the divisor, at least 1).
    std::vector<std::uint32_t> rows_of(lay.out_h, 0);
    // The last output row can have fewer samples: with height 1001 and step 10 it gets only source
    // row 1000. Counting with the same test psd_band uses keeps divisor and sums in agreement.
    for (std::uint32_t r = 0; r < hd.height; ++r)
        if (lay.sampled(r))
            ++rows_of[r / lay.step];

    const std::size_t plane = std::size_t{lay.out_w} * lay.out_h;
    const std::uint64_t acc_bytes = std::uint64_t{plane} * lay.used * sizeof(std::uint32_t);
    // Taken before the big buffers are allocated and held until the function returns.
    std::optional<Permit> permit;
    if (acc_bytes > kPermitBytes)
        permit.emplace(Permit::acquire());
    std::vector<std::uint32_t> acc;
    RgbaImage out;
    try {
        acc.assign(plane * lay.used, 0);
        out.pixels.resize(plane * 4);
    } catch (const std::bad_alloc&) {
        return fail(DecodeError::decode("PSD: out of memory"));
    }

    const std::uint64_t src_pixels = std::uint64_t{hd.width} * hd.height;
    const std::size_t threads = src_pixels < kThreadPixels ? 1 : par::worker_count();
    // Both divisions round up. An output of 100 rows on 8 threads gives bands of 13 rows, the
    // eighth holding the last 9; 10 rows give only 5 bands of 2.
    const std::size_t band_rows = std::max<std::size_t>(1, (lay.out_h + threads - 1) / threads);
    const std::size_t bands = (lay.out_h + band_rows - 1) / band_rows;
    // One slot per band, written by that band alone; a slot still empty afterwards shows that the
    // band never ran.
    std::vector<std::optional<Result<void, DecodeError>>> results(bands);
    auto run_band = [&](std::size_t b) {
        // Exceptions are turned into a result here, so none leaves the worker.
        try {
            const auto y0 = static_cast<std::uint32_t>(b * band_rows);
            const auto y1 = static_cast<std::uint32_t>(std::min<std::size_t>(lay.out_h, y0 + band_rows));
            results[b] = psd_band(fd, length, lay, y0, y1, acc);
        } catch (...) {
            results[b] = fail(DecodeError::decode("PSD band thread panicked"));
        }
    };
    if (bands == 1)
        run_band(0);
    else
        par::run_workers(bands, run_band);
    // Io decides first, then the first failure in band order; a band that never ran panicked.
    std::optional<DecodeError> first;
    for (auto& r : results) {
        if (!r)
            r = fail(DecodeError::decode("PSD band thread panicked"));
        if (*r)
            continue;
        if (r->error().is_io())
            return fail(r->error());
        if (!first)
            first = r->error();
    }
    if (first)
        return fail(*first);

    out.width = lay.out_w;
    out.height = lay.out_h;
    for (std::uint32_t y = 0; y < lay.out_h; ++y) {
        const std::uint32_t rows = std::max<std::uint32_t>(1, rows_of[y]);
        for (std::uint32_t x = 0; x < lay.out_w; ++x) {
            // The divisor is the number of samples really summed, so edge pixels are not darkened.
            // Adding q / 2 rounds to nearest: 3 rows of 10 columns summing to 3825 give (3825 +
            // 15) / 30 = 128.
            const std::uint32_t cols = std::min(hd.width - x * lay.step, lay.step);
            const std::uint32_t q = rows * cols;
            const std::size_t i = std::size_t{y} * lay.out_w + x;
            std::uint32_t c[4] = {0, 0, 0, 0};
            for (unsigned ch = 0; ch < lay.used; ++ch)
                c[ch] = (acc[ch * plane + i] + q / 2) / q;
            std::uint8_t* o = out.pixels.data() + i * 4;
            if (lay.used == 1) {
                o[0] = o[1] = o[2] = static_cast<std::uint8_t>(c[0]);
            } else if (lay.used == 3) {
                o[0] = static_cast<std::uint8_t>(c[0]);
                o[1] = static_cast<std::uint8_t>(c[1]);
                o[2] = static_cast<std::uint8_t>(c[2]);
            } else {
                // Photoshop stores CMYK inverted, 255 meaning no ink, so multiplying by the black
                // plane darkens. A value of 200 with black 128 becomes (25600 + 127) / 255 = 100.
                for (int k = 0; k < 3; ++k)
                    o[k] = static_cast<std::uint8_t>((c[k] * c[3] + 127) / 255);
            }
            o[3] = 255;
        }
    }
    return out;
}

Result<void, DecodeError>
decode_rows(const std::string& path,
            const std::function<Result<void, DecodeError>(std::uint32_t width, std::uint32_t height)>& begin,
            const rows::Sink& sink) {
    auto file = psd_open(path);
    if (!file)
        return fail(std::move(file).error());
    const int fd = file->fd.get();
    const std::uint64_t length = file->length;
    const PsdLayout& lay = file->lay;
    const PsdHeader& hd = lay.head;
    // Called once, before any band, with the full size; an error from it stops the work before
    // pixels are read.
    if (auto r = begin(hd.width, hd.height); !r)
        return r;
    const std::size_t bps = hd.depth / 8;
    // Aims at about 1 MiB per band: a width of 4000 takes 16,000 bytes per row and gives 65 rows.
    // Very wide pictures still get one row.
    const auto n =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (1u << 20) / (std::uint64_t{hd.width} * 4)));
    std::vector<std::uint8_t> band, row(lay.row_bytes), packed;
    try {
        // The 255 is the alpha value. Nothing below writes the fourth byte, so it stays opaque
        // while the buffer is reused.
        band.assign(std::size_t{hd.width} * 4 * n, 255);
    } catch (const std::bad_alloc&) {
        return fail(DecodeError::decode("PSD: out of memory"));
    }
    // Each channel's rows lie apart in the file: one reader per channel goes on from band to band.
    std::vector<SectionReader> readers;
    for (unsigned ch = 0; ch < lay.used; ++ch)
        readers.emplace_back(fd, lay.start[std::size_t{ch} * hd.height], length);
    for (std::uint32_t y0 = 0; y0 < hd.height; y0 += n) {
        const std::uint32_t count = std::min(n, hd.height - y0);
        // The channels must run in this order, because the fourth one multiplies what the first
        // three have just written to the band.
        for (unsigned ch = 0; ch < lay.used; ++ch) {
            for (std::uint32_t j = 0; j < count; ++j) {
                // Needed only for the packed length. The reader already stands at this row, since
                // decode_rows reads every row of a channel in turn.
                const std::size_t k = std::size_t{ch} * hd.height + y0 + j;
                if (!lay.rle) {
                    if (auto s = readers[ch].read_exact(row); !s)
                        return s;
                } else {
                    packed.resize(static_cast<std::size_t>(lay.start[k + 1] - lay.start[k]));
                    if (auto s = readers[ch].read_exact(packed); !s)
                        return s;
                    if (auto s = psd_unpack(packed, row); !s)
                        return s;
                }
                std::uint8_t* o = band.data() + std::size_t{j} * hd.width * 4;
                const std::uint8_t* src = row.data();
                if (lay.used == 1) {
                    for (std::uint32_t x = 0; x < hd.width; ++x, o += 4)
                        o[0] = o[1] = o[2] = src[std::size_t{x} * bps];
                } else if (ch < 3) {
                    for (std::uint32_t x = 0; x < hd.width; ++x, o += 4)
                        o[ch] = src[std::size_t{x} * bps];
                } else {
                    // The fourth plane of CMYK scales the other three, as decode's blend does.
                    for (std::uint32_t x = 0; x < hd.width; ++x, o += 4)
                        for (int c = 0; c < 3; ++c)
                            o[c] = static_cast<std::uint8_t>(
                                (o[c] * unsigned{src[std::size_t{x} * bps]} + 127) / 255);
                }
            }
        }
        // Bands arrive from top to bottom and the next one overwrites the same buffer, so the sink
        // must be done with the pixels when it returns.
        if (auto r = sink({y0, count, band.data(), std::size_t{hd.width} * 4}); !r)
            return r;
    }
    return {};
}

} // namespace kesta::decode::psd
