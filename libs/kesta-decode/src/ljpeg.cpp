/*
 * Turns a lossless Huffman JPEG stream (SOF3) into rows of interleaved 16-bit samples. decode
 * walks the marker segments and gathers tables, frame and restart interval until the scan header,
 * then hands the bytes behind it to decode_scan. That goes row by row through decode_row with one
 * BitReader, whose position and leftover bits carry over from row to row. A sample is a prediction
 * from its neighbours plus a coded difference, so rows must be decoded in order. The first scan
 * ends the work.
 */
#include "kesta/decode/ljpeg.hpp"

#include "dng_texts.hpp"

#include <optional>

namespace kesta::decode::ljpeg {
namespace {

using text::corrupt;

// Bits most significant first from a left-aligned 64-bit buffer. FF 00 is one data byte FF; any
// other marker, an FF as the last byte and the end of the data stop the reader, and zero bits
// follow from then on.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> data) : d_(data) {}

    std::uint32_t bits() const { return bits_; }

    // Tops the buffer up to more than 56 bits, several bytes in one go.
    void fill() {
        const std::uint8_t* d = d_.data();
        const std::size_t n = d_.size();
        while (bits_ <= 56) {
            if (stopped_) {
                // The full count lets peek and skip run on over zeros, with no test for the end of
                // the data at each sample.
                bits_ = 64; // the low bits are already zero
                return;
            }
            if (pos_ >= n) {
                stopped_ = true;
                continue;
            }
            std::uint8_t b = d[pos_];
            if (b == 0xFF) {
                // restart searches from pos_, so the FF of a marker must not be consumed here.
                if (pos_ + 1 >= n || d[pos_ + 1] != 0) {
                    stopped_ = true; // a marker: stay in front of it
                    continue;
                }
                pos_ += 2;
            } else {
                ++pos_;
            }
            // The byte goes right below the bits held: with 10 held it is shifted by 46 and fills
            // bits 53 to 46.
            acc_ |= std::uint64_t{b} << (56 - bits_);
            bits_ += 8;
        }
    }

    // 1 <= n <= 32, with at least n bits buffered.
    std::uint32_t peek(std::uint32_t n) const { return static_cast<std::uint32_t>(acc_ >> (64 - n)); }
    // n may not exceed the bits held, or the unsigned count wraps and fill takes the buffer for
    // full.
    void skip(std::uint32_t n) {
        acc_ <<= n;
        bits_ -= n;
    }

    // Drops the buffered bits and goes on after the next RST0..RST7 from the first byte not yet
    // taken in; false when another marker or the end of the data comes first.
    bool restart() {
        // fill does not go past a marker, so the bits dropped here all come from before the one
        // looked for.
        acc_ = 0;
        bits_ = 0;
        const std::size_t n = d_.size();
        for (std::size_t i = pos_; i + 1 < n; ++i) {
            if (d_[i] != 0xFF)
                continue;
            const std::uint8_t m = d_[i + 1];
            // A stuffed FF 00 is data left over from the interval before; both bytes are passed
            // over.
            if (m == 0) {
                ++i;
                continue;
            }
            // Each of the eight is accepted; the number is not compared with that of the restart
            // before.
            if (m < 0xD0 || m > 0xD7)
                return false;
            pos_ = i + 2;
            // fill may have stopped at this very marker, and would go on giving zeros without
            // this.
            stopped_ = false;
            return true;
        }
        return false;
    }

private:
    std::span<const std::uint8_t> d_;
    std::size_t pos_ = 0;
    std::uint64_t acc_ = 0;
    std::uint32_t bits_ = 0;
    bool stopped_ = false;
};

// BadCode: the bits match no code of the table. BadCategory: the code is there, but its symbol is
// above 16.
enum class Status { Ok, BadCode, BadCategory };

// One difference: the category's code, then its extra bits. Needs 31 bits buffered.
inline Status difference(BitReader& br, const Huff& h, std::int32_t& diff) {
    int s;
    // A code has at most 16 bits and at most 15 extra bits follow, hence the 31 bits needed. Codes
    // of up to 9 bits are found in one step; length 0 marks an index where no such code begins.
    const Huff::Code e = h.lookup[br.peek(9)];
    if (e.length) {
        br.skip(e.length);
        s = e.symbol;
    } else {
        // No code of 9 bits or fewer begins here, so the walk goes on from length 10.
        const std::uint32_t p16 = br.peek(16);
        s = -1;
        for (int l = 10; l <= 16; ++l) {
            const auto code = static_cast<std::int32_t>(p16 >> (16 - l));
            // Codes of one length are consecutive numbers, so the first length whose largest code
            // is not below these bits is the right one. A length without codes has -1 here and
            // cannot match.
            if (code <= h.maxcode[l]) {
                const std::int64_t at = std::int64_t{h.valptr[l]} + code - h.mincode[l];
                // Keeps the index within the symbols that build_table copied.
                if (at < 0 || at >= h.count)
                    return Status::BadCode;
                br.skip(static_cast<std::uint32_t>(l));
                s = h.huffval[static_cast<std::size_t>(at)];
                break;
            }
        }
        if (s < 0)
            return Status::BadCode;
    }
    if (s == 0) {
        diff = 0;
    } else if (s == 16) {
        // Category 16 has no extra bits: it stands for this one difference.
        diff = 32768;
    } else if (s > 16) {
        return Status::BadCategory;
    } else {
        // The upper half of the s-bit values stands for itself, the lower half for negatives. With
        // s = 3, 101 gives 5, and 010 gives 2 - 7 = -5.
        const std::uint32_t v = br.peek(static_cast<std::uint32_t>(s));
        br.skip(static_cast<std::uint32_t>(s));
        diff = v >= (1u << (s - 1)) ? static_cast<std::int32_t>(v)
                                    : static_cast<std::int32_t>(v) - ((1 << s) - 1);
    }
    return Status::Ok;
}

// What stays the same for all rows of a scan. tables has one entry per component, and al is the
// number of low bits the point transform took away.
struct RowCtx {
    std::uint32_t width;
    std::uint32_t nf;
    const Huff* const* tables;
    int al;
    // Keeps a sum of prediction and difference within the precision: with 8 bits, 250 + 10 gives
    // 260 & 255 = 4.
    std::int32_t mask;
    // The prediction for the first pixel of a `first` row, half the range of the reduced samples.
    std::int32_t initial;
};

// One row. `first` rows (the scan's first and each first after a restart) start from the initial
// value and predict from the left; others start from above and use predictor P.
template <int P>
Status decode_row(BitReader& br, const RowCtx& c, std::uint16_t* row, const std::uint16_t* above,
                  bool first) {
    // P is a template parameter so that the choice of predictor is settled at compile time and not
    // made again for each sample. `above` is null for a `first` row and must not be read there.
    const std::uint32_t nf = c.nf;
    const int al = c.al;
    auto put = [&](std::uint16_t* dst, std::int32_t pred, const Huff& h) {
        // difference takes at most 31 bits, and a fill leaves at least 57, so it is not needed at
        // every sample.
        if (br.bits() < 31)
            br.fill();
        std::int32_t diff;
        Status s = difference(br, h, diff);
        if (s != Status::Ok)
            return s;
        *dst = static_cast<std::uint16_t>(static_cast<std::uint32_t>((pred + diff) & c.mask) << al);
        return Status::Ok;
    };
    // The first pixel has no left neighbour, so each component starts from the initial value or
    // from the sample above it.
    for (std::uint32_t k = 0; k < nf; ++k) {
        const std::int32_t pred = first ? c.initial : above[k] >> al;
        if (Status s = put(row + k, pred, *c.tables[k]); s != Status::Ok)
            return s;
    }
    const std::uint32_t end = c.width * nf;
    // i counts samples, not pixels. The left neighbour of the same component lies nf samples back,
    // and k picks that component's table.
    for (std::uint32_t i = nf; i < end;) {
        for (std::uint32_t k = 0; k < nf; ++k, ++i) {
            // Rows hold samples already shifted up by al; the prediction works on the reduced
            // values, so they are shifted back down first.
            const std::int32_t ra = row[i - nf] >> al;
            std::int32_t pred;
            if (first || P == 1) {
                pred = ra;
            } else {
                const std::int32_t rb = above[i] >> al;
                const std::int32_t rc = above[i - nf] >> al;
                switch (P) {
                case 2:
                    pred = rb;
                    break;
                case 3:
                    pred = rc;
                    break;
                case 4:
                    pred = ra + rb - rc;
                    break;
                case 5:
                    // The shift rounds towards minus infinity, unlike a division: ra = 10, rb = 3,
                    // rc = 6 gives 10 + (-3 >> 1) = 8, where -3 / 2 would give 9. The encoder's
                    // prediction has to be matched exactly.
                    pred = ra + ((rb - rc) >> 1);
                    break;
                case 6:
                    pred = rb + ((ra - rc) >> 1);
                    break;
                default:
                    pred = (ra + rb) >> 1;
                    break;
                }
            }
            if (Status s = put(row + i, pred, *c.tables[k]); s != Status::Ok)
                return s;
        }
    }
    return Status::Ok;
}

std::uint32_t be16(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 8 | p[1];
}

} // namespace

// Builds the decoding tables from the number of codes of each length 1 to 16 and the symbols in
// code order. Codes are given out in rising order, and going one bit longer doubles the next free
// code: with two codes of 2 bits (00, 01) and one of 3, the third is 2 << 1 = 100.
Result<Huff, DecodeError> build_table(std::span<const std::uint8_t, 16> counts,
                                      std::span<const std::uint8_t> symbols) {
    Huff h;
    std::uint32_t total = 0;
    for (auto n : counts)
        total += n;
    if (total > 256 || symbols.size() < total)
        return fail(corrupt(text::kBadTable));
    std::int64_t code = 0;
    std::int32_t k = 0;
    for (int l = 1; l <= 16; ++l) {
        const std::int32_t n = counts[static_cast<std::size_t>(l - 1)];
        // Set for a length without codes too; the -1 in maxcode is what marks such a length as
        // empty.
        h.mincode[l] = static_cast<std::int32_t>(code);
        h.valptr[l] = k;
        h.maxcode[l] = n ? static_cast<std::int32_t>(code + n - 1) : -1;
        const std::int64_t first = code;
        code += n;
        // More codes than l bits can tell apart, such as three of length 1. Tested before the
        // lookup is filled, as this also keeps its index below 512.
        if (code > (std::int64_t{1} << l))
            return fail(corrupt(text::kOverSubscribed));
        if (l <= 9) {
            // Every 9-bit value that begins with the code gets its entry: the 2-bit code 01 fills
            // the 128 entries from 128 to 255.
            const int span = 1 << (9 - l);
            for (std::int64_t c = first; c < code; ++c) {
                const auto sym = symbols[static_cast<std::size_t>(k + (c - first))];
                for (int j = 0; j < span; ++j)
                    h.lookup[static_cast<std::size_t>((c << (9 - l)) + j)] = {static_cast<std::uint8_t>(l),
                                                                              sym};
            }
        }
        k += n;
        code <<= 1;
    }
    for (std::uint32_t i = 0; i < total; ++i)
        h.huffval[i] = symbols[i];
    h.count = total;
    return h;
}

// Decodes the entropy-coded data of one scan. The arguments are checked here again, but the number
// of samples is not limited: decode has compared it with its maximum before. A rows_per_interval
// of 0 means a scan without restart markers.
Result<std::vector<std::uint16_t>, DecodeError>
decode_scan(std::span<const std::uint8_t> data, const Frame& frame, std::span<const Huff* const> tables,
            int predictor, int point_transform, std::uint32_t rows_per_interval) {
    const std::uint32_t nf = frame.components;
    const int p = frame.precision;
    if (nf < 1 || nf > 4 || tables.size() < nf || p < 2 || p > 16 || predictor < 1 || predictor > 7 ||
        point_transform < 0 || point_transform >= p)
        return fail(corrupt(text::kPredictor));
    for (std::uint32_t k = 0; k < nf; ++k)
        if (!tables[k])
            return fail(corrupt(text::kMissingTable));
    const std::size_t row_len = std::size_t{frame.width} * nf;
    std::vector<std::uint16_t> out(row_len * frame.height, 0);
    // The initial value is half the range left after the point transform: precision 14 and a
    // transform of 2 give 1 << 11 = 2048.
    const RowCtx ctx{frame.width,
                     nf,
                     tables.data(),
                     point_transform,
                     p == 16 ? 0xFFFF : (1 << p) - 1,
                     1 << (p - point_transform - 1)};
    BitReader br(data);
    for (std::uint32_t r = 0; r < frame.height; ++r) {
        bool first = r == 0;
        // With 2 rows per interval, a marker is expected before rows 2, 4, 6 and so on. Prediction
        // starts afresh behind it, so the row above no longer counts.
        if (rows_per_interval && r > 0 && r % rows_per_interval == 0) {
            if (!br.restart())
                return fail(corrupt(text::kMissingRestart));
            first = true;
        }
        std::uint16_t* row = out.data() + r * row_len;
        const std::uint16_t* above = first ? nullptr : row - row_len;
        Status s;
        // A first row predicts from the left whatever the predictor, so it can share the code of
        // predictor 1.
        switch (first ? 1 : predictor) {
        case 1:
            s = decode_row<1>(br, ctx, row, above, first);
            break;
        case 2:
            s = decode_row<2>(br, ctx, row, above, first);
            break;
        case 3:
            s = decode_row<3>(br, ctx, row, above, first);
            break;
        case 4:
            s = decode_row<4>(br, ctx, row, above, first);
            break;
        case 5:
            s = decode_row<5>(br, ctx, row, above, first);
            break;
        case 6:
            s = decode_row<6>(br, ctx, row, above, first);
            break;
        default:
            s = decode_row<7>(br, ctx, row, above, first);
            break;
        }
        if (s == Status::BadCode)
            return fail(corrupt(text::kBadCode));
        if (s == Status::BadCategory)
            return fail(corrupt(text::kBadCategory));
    }
    return out;
}

// Reads a stream from its SOI to the end of the first scan. Tables and restart interval apply as
// they stand when the scan header comes; a later definition replaces an earlier one.
Result<std::vector<std::uint16_t>, DecodeError> decode(std::span<const std::uint8_t> stream,
                                                       std::uint64_t max_samples) {
    const std::uint8_t* d = stream.data();
    const std::size_t n = stream.size();
    if (n < 2 || d[0] != 0xFF || d[1] != 0xD8)
        return fail(corrupt(text::kNoSoi));
    std::array<std::optional<Huff>, 4> slots;
    std::optional<Frame> frame;
    std::uint32_t restart_interval = 0;
    std::size_t pos = 2;
    for (;;) {
        if (pos >= n || d[pos] != 0xFF)
            return fail(corrupt(text::kMarkerExpected));
        // A marker may be preceded by any number of FF fill bytes.
        while (pos < n && d[pos] == 0xFF)
            ++pos;
        if (pos >= n)
            return fail(corrupt(text::kTruncated));
        const std::uint8_t marker = d[pos++];
        if (marker == 0xD9)
            return fail(corrupt(text::kNoScan));
        if (n - pos < 2)
            return fail(corrupt(text::kTruncated));
        // The length counts its own two bytes, so the contents are two shorter and a value below 2
        // is damage.
        const std::size_t len = be16(d + pos);
        if (len < 2 || len > n - pos)
            return fail(corrupt(text::kSegmentPastEnd));
        const std::uint8_t* seg = d + pos + 2;
        const std::size_t size = len - 2;
        // Moved on before the segment is handled: at the scan header, pos is then already the
        // first entropy-coded byte.
        pos += len;

        if (marker == 0xC4) {
            // One segment may hold several tables, each of 17 bytes (slot and 16 counts) plus its
            // symbols.
            for (std::size_t q = 0; q < size;) {
                if (size - q < 17)
                    return fail(corrupt(text::kDhtTruncated));
                std::uint32_t sum = 0;
                for (int i = 1; i <= 16; ++i)
                    sum += seg[q + static_cast<std::size_t>(i)];
                if (size - q < 17 + std::size_t{sum})
                    return fail(corrupt(text::kDhtTruncated));
                const unsigned slot = seg[q] & 0x0F;
                if (slot > 3)
                    return fail(corrupt(text::kDhtSlot));
                if (sum > 256)
                    return fail(corrupt(text::kBadTable));
                auto table = build_table(std::span<const std::uint8_t, 16>(seg + q + 1, 16),
                                         std::span<const std::uint8_t>(seg + q + 17, sum));
                if (!table)
                    return fail(std::move(table.error()));
                slots[slot] = std::move(*table);
                q += 17 + std::size_t{sum};
            }
        } else if (marker == 0xC3) {
            if (size < 6)
                return fail(corrupt(text::kSof3Truncated));
            Frame f;
            const unsigned precision = seg[0];
            f.height = static_cast<std::uint16_t>(be16(seg + 1));
            f.width = static_cast<std::uint16_t>(be16(seg + 3));
            const unsigned nf = seg[5];
            // Zero sizes are refused here, so the division by the width at the scan header is
            // sound.
            if (precision < 2 || precision > 16 || f.height == 0 || f.width == 0 || nf < 1 || nf > 4 ||
                size < 6 + 3 * std::size_t{nf})
                return fail(corrupt(text::kUnsupportedSof3));
            f.precision = static_cast<std::uint8_t>(precision);
            f.components = static_cast<std::uint8_t>(nf);
            for (unsigned k = 0; k < nf; ++k)
                f.ids[k] = seg[6 + 3 * k];
            frame = f;
        } else if (marker == 0xC8 || marker == 0xCC) {
            // JPG extension and arithmetic-coding conditioning: nothing for us
        } else if (marker >= 0xC0 && marker <= 0xCF) {
            // C3 and C4 were taken above; what is left in this range are frames of other coding
            // processes, so the stream is unsupported rather than corrupt.
            return fail(DecodeError::unsupported(text::kNotLossless));
        } else if (marker == 0xDD) {
            if (size < 2)
                return fail(corrupt(text::kDri));
            // Counted in pixels, with 0 for no restarts; the scan header turns it into rows.
            restart_interval = be16(seg);
        } else if (marker == 0xDA) {
            if (!frame)
                return fail(corrupt(text::kSosBeforeSof3));
            if (size == 0)
                return fail(corrupt(text::kSos));
            const std::size_t ns = seg[0];
            // One count byte, two bytes per component and three closing bytes make 2 * ns + 4. The
            // scan must hold all the frame's components, as the samples are decoded interleaved.
            if (ns != frame->components || size < 2 * ns + 4)
                return fail(corrupt(text::kSosComponents));
            std::array<const Huff*, 4> tables{};
            for (std::size_t k = 0; k < ns; ++k) {
                if (seg[1 + 2 * k] != frame->ids[k])
                    return fail(corrupt(text::kSosOrder));
                const std::uint8_t t = seg[2 + 2 * k];
                // The upper four bits name the table, so 0x10 means slot 1; the limit of 0x3F
                // keeps the slot at 3 or below.
                if (t > 0x3F || !slots[t >> 4])
                    return fail(corrupt(text::kMissingTable));
                tables[k] = &*slots[t >> 4];
            }
            const int predictor = seg[1 + 2 * ns];
            const int al = seg[3 + 2 * ns] & 0x0F;
            if (predictor < 1 || predictor > 7 || al >= frame->precision)
                return fail(corrupt(text::kPredictor));
            // At most 65535 x 65535 x 4: no overflow in 64 bits.
            if (std::uint64_t{frame->width} * frame->height * ns > max_samples)
                return fail(corrupt(text::kTooLarge));
            // decode_scan restarts between rows and not inside one: a width of 100 with an
            // interval of 200 gives 2 rows, an interval of 150 is refused.
            if (restart_interval % frame->width != 0)
                return fail(DecodeError::unsupported(text::kRestartNotRow));
            // The table pointers lead into slots, which lives until this call has returned.
            return decode_scan(stream.subspan(pos), *frame, std::span<const Huff* const>(tables.data(), ns),
                               predictor, al, restart_interval / frame->width);
        }
        // every other segment (APPn, COM, DQT, ...) is skipped by its length
    }
}

} // namespace kesta::decode::ljpeg
