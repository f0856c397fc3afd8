// The way into a baseline JPEG without restart markers at any iMCU row: one walk over the
// entropy-coded data records, at the start of every row, where its first bit lies and what each
// component's DC predictor holds; a part is then decoded from a stream of its own that starts with
// a made-up row of MCUs (DC differences only, so no block of the file is coded again) bringing the
// predictors to those values, followed by the file's bits from the recorded one on.
#include "kesta/decode/source.hpp"
#include "region_internal.hpp"

#include <xxhash.h>

#include <algorithm>
#include <cstdlib>

namespace kesta::decode::region::detail {
namespace {

constexpr std::size_t kWalkChunk = 1u << 20;
constexpr int kMaxDcCategory = 11; // 8-bit samples

// Big-endian, and in a JPEG segment the length counts its own two bytes.
std::uint32_t seg_length(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 8 | p[1];
}

// Assigns canonical Huffman codes: within a length they count up, and the next length starts at
// twice the following code. One 2-bit and two 3-bit codes become 00, 010 and 011. There valoff[3]
// is 1 - 2 = -1, so code 3 finds symbols[2]. look, maxcode and valoff serve reading, code and size
// serve writing, and the fast tables serve the AC part of the walk.
bool build_table(EntropyCoder::Table& t) {
    std::uint32_t total = 0;
    for (int l = 1; l <= 16; ++l)
        total += t.counts[l];
    // Bounds p below, which indexes symbols once per code.
    if (total == 0 || total > 256 || total > t.symbols.size())
        return false;
    std::int32_t code = 0;
    std::uint32_t p = 0;
    t.look.fill(0);
    t.size.fill(0);
    for (int l = 1; l <= 16; ++l) {
        t.valoff[l] = static_cast<std::int32_t>(p) - code;
        for (std::uint32_t i = 0; i < t.counts[l]; ++i, ++p, ++code) {
            if (code >= (std::int32_t{1} << l))
                return false; // more codes of this length than there are
            const std::uint8_t sym = t.symbols[p];
            // A symbol listed twice keeps its first code, which is no longer than the later one. A
            // size of zero means that the symbol has no code.
            if (t.size[sym] == 0) {
                t.size[sym] = static_cast<std::uint8_t>(l);
                t.code[sym] = static_cast<std::uint16_t>(code);
            }
            if (l <= 9) {
                // Each 9-bit pattern that begins with the code gets the entry, so 010 fills 128 to
                // 191. The length sits in the high byte and is at least 1, which leaves zero free
                // to mean that no code of up to 9 bits matches.
                const std::uint32_t base = static_cast<std::uint32_t>(code) << (9 - l);
                for (std::uint32_t j = 0; j < (1u << (9 - l)); ++j)
                    t.look[base + j] = static_cast<std::uint16_t>(l << 8 | sym);
            }
        }
        // The code of all ones must stay unused at every length. Two 1-bit codes, 0 and 1, leave
        // code at 2 and are refused.
        if (code >= (std::int32_t{1} << l))
            return false;
        // With no codes of this length, -1 is below any bit pattern, so next_symbol goes on to a
        // longer one.
        t.maxcode[l] = t.counts[l] ? code - 1 : -1;
        code <<= 1;
    }
    t.maxcode[17] = INT32_MAX;
    t.fast_len.fill(0);
    t.fast_step.fill(0);
    // Where an AC symbol and its z value bits fit in 10 bits together, one lookup passes over
    // both. Symbol 0x21 with a 4-bit code gets length 5 and step 3: two zeros and one coefficient.
    // 0xF0 steps 16, and step 0 ends the block. A fast_len of zero sends the walk to next_symbol
    // instead.
    for (int sym = 0; sym < 256; ++sym) {
        const int l = t.size[sym], z = sym & 15, r = sym >> 4;
        if (l == 0 || l + z > 10)
            continue;
        const std::uint32_t base = std::uint32_t{t.code[sym]} << (10 - l);
        for (std::uint32_t j = 0; j < (1u << (10 - l)); ++j) {
            t.fast_len[base + j] = static_cast<std::uint8_t>(l + z);
            t.fast_step[base + j] = static_cast<std::uint8_t>(z ? r + 1 : r == 15 ? 16 : 0);
        }
    }
    return true;
}

// The file's entropy-coded bits, unstuffed, with the file offset of each of the last bytes taken
// in, so that the position of the next bit is known. Past the data's end (a marker, or the file's
// end) come zero bits, as libjpeg gives.
class ScanBits {
public:
    // Keeps a reference to read, so the function must outlive this object.
    ScanBits(const ReadFn& read, std::uint64_t at, std::uint64_t file_size)
        : read_(read), next_(at), file_size_(file_size), buf_(kWalkChunk) {}

    // Leaves 57 to 64 bits available. FF 00 becomes a data byte FF, and FF followed by another
    // value, after any repeated FF, ends the data. Zero bits then make up the count, so callers
    // can peek without testing for the end.
    void fill() {
        while (nbits_ <= 56) {
            if (ended_) {
                acc_ <<= 8;
                nbits_ += 8;
                ++fake_;
                continue;
            }
            const int b = get();
            // get gives -1 both at the file's end and on a failed read; error() tells the two
            // apart.
            if (b < 0) {
                ended_ = true;
                continue;
            }
            // Taken before the byte after an FF is read, so the recorded offset is that of the FF
            // itself and a reader starting there meets the whole stuffed pair.
            const std::uint64_t at = at_ - 1;
            if (b == 0xFF) {
                int c;
                do
                    c = get();
                while (c == 0xFF);
                if (c != 0) {
                    ended_ = true;
                    continue;
                }
            }
            acc_ = acc_ << 8 | static_cast<std::uint64_t>(b);
            nbits_ += 8;
            // At most 64 bits wait in the accumulator, so the byte with the next bit is among the
            // last eight taken in and its offset is still in the ring of 16.
            offs_[real_++ & 15] = at;
        }
    }

    // n runs from 1 to available(). Bits already dropped stay above the window and are masked off.
    std::uint32_t peek(int n) const {
        return static_cast<std::uint32_t>(acc_ >> (nbits_ - n)) & ((1u << n) - 1);
    }
    void drop(int n) { nbits_ -= n; }
    int available() const { return nbits_; }

    // Where the next bit lies; nothing once it is past the data.
    std::optional<EntropyPoint> here() const {
        // Bits taken in less bits still waiting. With 8 real bytes and 61 bits waiting, 3 are
        // used, so the next is bit 3 of byte 0, counted from the high end. Made-up bytes come
        // after all real ones, so an index of real_ or more is past the data.
        const std::uint64_t used = (real_ + fake_) * 8 - static_cast<std::uint64_t>(nbits_);
        const std::uint64_t byte = used >> 3;
        if (byte >= real_)
            return std::nullopt;
        EntropyPoint p;
        p.at = offs_[byte & 15];
        p.bit = static_cast<std::uint8_t>(used & 7);
        return p;
    }
    // Using up the last real bit exactly is not an overrun; one made-up bit is.
    bool overrun() const { return (real_ + fake_) * 8 - static_cast<std::uint64_t>(nbits_) > real_ * 8; }
    const std::optional<DecodeError>& error() const { return error_; }

private:
    int get() {
        if (i_ == n_) {
            // After an error the stream stays ended and the read is not tried again.
            if (error_ || next_ >= file_size_)
                return -1;
            auto got = read_(
                buf_.data(),
                static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size(), file_size_ - next_)), next_);
            if (!got || *got == 0) {
                // An empty read before file_size is recorded as truncation, whereas reaching
                // file_size is an ordinary end without an error.
                error_ = got ? DecodeError::io(std::string(kTruncatedText)) : got.error();
                return -1;
            }
            i_ = 0;
            n_ = *got;
            next_ += *got;
        }
        ++at_;
        return buf_[i_++];
    }

    const ReadFn& read_;
    std::uint64_t next_, file_size_;
    std::vector<std::uint8_t> buf_;
    std::size_t i_ = 0, n_ = 0;
    // Takes its start from next_, which has to be declared before it.
    std::uint64_t at_ = next_; // the file offset after the byte get() gave last
    std::uint64_t acc_ = 0;
    int nbits_ = 0;
    std::uint64_t real_ = 0, fake_ = 0;
    std::uint64_t offs_[16] = {};
    bool ended_ = false;
    std::optional<DecodeError> error_;
};

// One Huffman symbol; -1 for a code the table does not have. At least 16 bits are available.
inline int next_symbol(ScanBits& bits, const EntropyCoder::Table& t) {
    const std::uint16_t e = t.look[bits.peek(9)];
    if (e) {
        bits.drop(e >> 8);
        return e & 0xFF;
    }
    // The lookup has ruled out codes of up to 9 bits. Codes of a length are consecutive, so the
    // first length whose maxcode is not below the bits read is the code's own.
    int l = 10;
    std::int32_t code = static_cast<std::int32_t>(bits.peek(l));
    while (code > t.maxcode[l]) {
        if (++l > 16)
            return -1;
        code = static_cast<std::int32_t>(bits.peek(l));
    }
    bits.drop(l);
    const std::int32_t at = code + t.valoff[l];
    if (at < 0 || static_cast<std::size_t>(at) >= t.symbols.size())
        return -1;
    return t.symbols[static_cast<std::size_t>(at)];
}

// The number of bits in the magnitude: 0 gives 0, -5 gives 3 and 8 gives 4.
int dc_category(std::int32_t v) {
    std::uint32_t a = static_cast<std::uint32_t>(std::abs(v));
    int n = 0;
    while (a) {
        ++n;
        a >>= 1;
    }
    return n;
}

constexpr std::uint8_t kRecordMagic[4] = {'K', 'E', 'P', 'X'};
constexpr std::uint32_t kRecordVersion = 1;
// Magic, version, file size, header hash, scan start and point count take 40 bytes. A point takes
// 21: offset, bit and three predictors. With the closing 8-byte hash, 100 rows make 40 + 2100 + 8
// = 2148 bytes. read_entropy_record uses these positions as plain numbers, so the two must change
// together, along with the version.
constexpr std::size_t kRecordHead = 4 + 4 + 8 + 8 + 8 + 8;
constexpr std::size_t kRecordPoint = 8 + 1 + 3 * 4;
// Far beyond any 8-bit DC value: a predictor past it is no walk's.
constexpr std::int32_t kMaxDc = 1 << 15;

// Written by shifts, so the bytes are the same whatever the machine's byte order.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get_le(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}

} // namespace

// File size, header hash and scan start tie the record to one file, and the closing hash covers
// every byte before it. The points are written as given; their order and ranges are checked on
// reading.
std::vector<std::uint8_t> entropy_record(const JpegLayout& layout, std::uint64_t file_size,
                                         const std::vector<EntropyPoint>& points) {
    std::vector<std::uint8_t> out;
    out.reserve(kRecordHead + points.size() * kRecordPoint + 8);
    out.insert(out.end(), std::begin(kRecordMagic), std::end(kRecordMagic));
    put_le(out, kRecordVersion, 4);
    put_le(out, file_size, 8);
    put_le(out, XXH3_64bits(layout.header.data(), layout.header.size()), 8);
    put_le(out, layout.scan_start, 8);
    put_le(out, points.size(), 8);
    for (const EntropyPoint& p : points) {
        put_le(out, p.at, 8);
        out.push_back(p.bit);
        // Negative predictors travel as their 32-bit two's complement pattern and are cast back on
        // reading.
        for (std::int32_t dc : p.dc)
            put_le(out, static_cast<std::uint32_t>(dc), 4);
    }
    put_le(out, XXH3_64bits(out.data(), out.size()), 8);
    return out;
}

// Gives nothing for a record that is damaged, of another version or made for another file, so a
// caller can treat it as absent.
std::optional<std::vector<EntropyPoint>> read_entropy_record(std::span<const std::uint8_t> r,
                                                             const JpegLayout& layout,
                                                             std::uint64_t file_size, std::uint64_t rows) {
    // The minimum size is tested first so that the subtractions cannot wrap. Dividing the size,
    // instead of multiplying rows, keeps a huge row count from overflowing.
    if (rows == 0 || r.size() < kRecordHead + 8 || (r.size() - kRecordHead - 8) / kRecordPoint != rows ||
        (r.size() - kRecordHead - 8) % kRecordPoint != 0)
        return std::nullopt;
    const std::uint8_t* p = r.data();
    if (!std::equal(std::begin(kRecordMagic), std::end(kRecordMagic), p) ||
        get_le(p + 4, 4) != kRecordVersion || get_le(p + 8, 8) != file_size ||
        get_le(p + 16, 8) != XXH3_64bits(layout.header.data(), layout.header.size()) ||
        get_le(p + 24, 8) != layout.scan_start || get_le(p + 32, 8) != rows ||
        get_le(p + r.size() - 8, 8) != XXH3_64bits(p, r.size() - 8))
        return std::nullopt;
    std::vector<EntropyPoint> points(static_cast<std::size_t>(rows));
    const std::uint8_t* q = p + kRecordHead;
    for (std::size_t i = 0; i < points.size(); ++i, q += kRecordPoint) {
        EntropyPoint& e = points[i];
        e.at = get_le(q, 8);
        e.bit = q[8];
        for (int c = 0; c < 3; ++c)
            e.dc[c] = static_cast<std::int32_t>(static_cast<std::uint32_t>(get_le(q + 9 + 4 * c, 4)));
        // The points are checked even though the hash matched, since they decide where in the file
        // a read begins.
        if (e.at < layout.scan_start || e.at >= file_size || e.bit > 7)
            return std::nullopt;
        for (std::int32_t dc : e.dc)
            if (dc <= -kMaxDc || dc >= kMaxDc)
                return std::nullopt;
        // The first row starts at the scan's first bit with zero predictors. A row uses at least
        // one bit, so later points must rise strictly: after (900, 3), (900, 5) is accepted and
        // (900, 3) again is not.
        if (i == 0 ? e != EntropyPoint{layout.scan_start, 0, {}}
                   : std::pair(e.at, e.bit) <= std::pair(points[i - 1].at, points[i - 1].bit))
            return std::nullopt;
    }
    return points;
}

// Collects Huffman tables and frame components from the header's segments and finishes at the
// start of scan, which needs both. A header that has no scan segment, or a layout the walk does
// not handle, gives nothing.
std::optional<EntropyCoder> EntropyCoder::of(const JpegLayout& l) {
    EntropyCoder c;
    const std::vector<std::uint8_t>& h = l.header;
    struct FrameComp {
        std::uint8_t id, hs, vs;
    };
    std::vector<FrameComp> frame;
    std::array<bool, 8> defined{};
    // Starts after the two-byte start-of-image marker.
    std::size_t pos = 2;
    while (pos + 4 <= h.size()) {
        const std::uint8_t code = h[pos + 1];
        const std::size_t len = seg_length(h.data() + pos + 2);
        // Keeps len - 2 from wrapping and the segment's n bytes inside the header.
        if (len < 2 || pos + 2 + len > h.size())
            return std::nullopt;
        const std::uint8_t* s = h.data() + pos + 4;
        const std::size_t n = len - 2;
        if (code == 0xC4) {
            // One segment may define several tables, one after another.
            for (std::size_t at = 0; at < n;) {
                if (at + 17 > n)
                    return std::nullopt;
                const std::uint8_t tc = s[at] >> 4, th = s[at] & 15;
                if (tc > 1 || th > 3)
                    return std::nullopt;
                // DC tables take slots 0 to 3 and AC tables 4 to 7; a later definition replaces an
                // earlier one in the same slot.
                Table& t = c.tables_[tc * 4 + th];
                std::uint32_t total = 0;
                for (int k = 1; k <= 16; ++k)
                    total += t.counts[k] = s[at + k];
                if (at + 17 + total > n)
                    return std::nullopt;
                t.symbols.assign(s + at + 17, s + at + 17 + total);
                if (!build_table(t))
                    return std::nullopt;
                defined[tc * 4 + th] = true;
                at += 17 + total;
            }
        } else if (code == 0xC0 || code == 0xC1) {
            if (n < 6)
                return std::nullopt;
            // A segment too short for its component count yields fewer entries, and the scan's
            // count then fails to match.
            for (std::size_t k = 0; k < s[5] && 6 + 3 * k + 2 < n; ++k)
                frame.push_back({s[6 + 3 * k], static_cast<std::uint8_t>(s[7 + 3 * k] >> 4),
                                 static_cast<std::uint8_t>(s[7 + 3 * k] & 15)});
        } else if (code == 0xDA) {
            // The scan must hold all of the frame's components, one or three, so that a single
            // walk covers the whole picture.
            if (n < 1 || n < 1 + 2 * std::size_t{s[0]} || (s[0] != 1 && s[0] != 3) || s[0] != frame.size())
                return std::nullopt;
            c.comps_ = s[0];
            for (std::uint8_t k = 0; k < s[0]; ++k) {
                auto f = std::find_if(frame.begin(), frame.end(),
                                      [&](const FrameComp& fc) { return fc.id == s[1 + 2 * k]; });
                if (f == frame.end())
                    return std::nullopt;
                const std::uint8_t td = s[2 + 2 * k] >> 4, ta = s[2 + 2 * k] & 15;
                if (td > 3 || ta > 3 || !defined[td] || !defined[4 + ta])
                    return std::nullopt;
                // A lone component is coded block by block whatever its sampling.
                if (s[0] == 1 && (f->hs != 1 || f->vs != 1))
                    return std::nullopt;
                // An MCU lists each component's blocks in coding order. With 2x2 luma and 1x1
                // chroma that is 4 + 1 + 1 = 6 entries. More than 10, the limit JPEG sets for an
                // interleaved MCU, is refused below.
                const int blocks = s[0] == 1 ? 1 : f->hs * f->vs;
                for (int b = 0; b < blocks; ++b)
                    c.mcu_.push_back({k, td, static_cast<std::uint8_t>(4 + ta)});
            }
            if (c.mcu_.size() > 10)
                return std::nullopt;
            // Partial MCUs at the edges are coded whole, so both counts round up. A 1000x750
            // picture with 16x16 MCUs has 63 to a row and 47 rows.
            const std::uint64_t mw = 8 * l.hmax, mh = 8 * l.vmax;
            c.row_height_ = static_cast<std::uint32_t>(mh);
            c.per_row_ = (l.width + mw - 1) / mw;
            c.rows_ = (l.height + mh - 1) / mh;
            return c;
        }
        pos += 2 + len;
    }
    return std::nullopt;
}

// Decodes just enough to follow the bits: DC differences are summed, AC values are skipped. It
// yields one point per row, nothing when the data is malformed or ends early, and an error when a
// read fails or memory runs out.
Result<std::optional<std::vector<EntropyPoint>>, DecodeError>
EntropyCoder::walk(const ReadFn& read, std::uint64_t scan_start, std::uint64_t file_size) const {
    using Out = std::optional<std::vector<EntropyPoint>>;
    std::vector<EntropyPoint> points;
    try {
        points.reserve(static_cast<std::size_t>(rows_));
    } catch (const std::bad_alloc&) {
        return fail(DecodeError::decode("jpeg: out of memory"));
    }
    ScanBits bits(read, scan_start, file_size);
    std::array<std::int32_t, 3> dc{};
    const Block* const blocks = mcu_.data();
    const std::size_t nblocks = mcu_.size();
    for (std::uint64_t row = 0; row < rows_; ++row) {
        bits.fill();
        auto here = bits.here();
        // A failed read also looks like the end of the data, so the error is asked for first;
        // otherwise an I/O fault would pass for a picture that cannot be walked. The same test
        // follows each bad symbol.
        if (!here)
            return bits.error() ? Result<Out, DecodeError>(fail(*bits.error())) : Out{};
        // The predictors as they stand before the row's first block, which is what a decode
        // starting here needs.
        here->dc = dc;
        points.push_back(*here);
        for (std::uint64_t m = 0; m < per_row_; ++m) {
            for (std::size_t b = 0; b < nblocks; ++b) {
                const Table& dct = tables_[blocks[b].dc];
                const Table& act = tables_[blocks[b].ac];
                // One symbol with its value takes at most 16 + 15 = 31 bits, so 32 are enough for
                // each step.
                if (bits.available() < 32)
                    bits.fill();
                const int s = next_symbol(bits, dct);
                if (s < 0 || s > 15)
                    return bits.error() ? Result<Out, DecodeError>(fail(*bits.error())) : Out{};
                if (s) {
                    std::int32_t v = static_cast<std::int32_t>(bits.peek(s));
                    bits.drop(s);
                    // JPEG codes negative values in the lower half of a category. With s = 3, bits
                    // 101 are 5, while 010 is 2, below 4, and becomes 2 - 7 = -5.
                    if (v < (1 << (s - 1)))
                        v -= (1 << s) - 1;
                    dc[blocks[b].comp] += v;
                }
                for (int k = 1; k < 64; ++k) {
                    if (bits.available() < 32)
                        bits.fill();
                    const std::uint32_t ahead = bits.peek(10);
                    if (const int len = act.fast_len[ahead]) {
                        bits.drop(len);
                        const int step = act.fast_step[ahead];
                        if (step == 0)
                            break;
                        // The loop adds the last one itself. A step of 3 at k = 1 moves to 3, and
                        // ++k to 4, the next coefficient to read.
                        k += step - 1;
                        continue;
                    }
                    const int rs = next_symbol(bits, act);
                    if (rs < 0)
                        return bits.error() ? Result<Out, DecodeError>(fail(*bits.error())) : Out{};
                    const int r = rs >> 4, z = rs & 15;
                    if (z) {
                        k += r;
                        bits.drop(z);
                    } else {
                        // A size of zero with run 15 stands for sixteen zeros, 15 here and one
                        // from ++k. Any other run ends the block, as a zero fast_step does.
                        if (r != 15)
                            break;
                        k += 15;
                    }
                }
            }
        }
    }
    // Zero bits supplied after a failed read can still decode as valid symbols, so reaching the
    // last row proves nothing until both the error and the overrun have been ruled out.
    if (bits.error())
        return fail(*bits.error());
    if (bits.overrun())
        return Out{};
    return Out{std::move(points)};
}

// Gives one DC difference per block of an MCU row, in scan order, such that each component's
// differences add up to its value in dc. They may use only categories the file's own tables have
// codes for. Gives nothing when those tables or the number of blocks do not allow it.
std::optional<std::vector<std::int32_t>>
EntropyCoder::entry_differences(const std::array<std::int32_t, 3>& dc) const {
    std::vector<std::int32_t> out;
    try {
        out.assign(static_cast<std::size_t>(per_row_ * mcu_.size()), 0);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    for (const Block& b : mcu_)
        if (tables_[b.ac].size[0] == 0)
            return std::nullopt; // no end of block
    for (std::uint8_t comp = 0; comp < comps_; ++comp) {
        const Block* first = nullptr;
        std::size_t per_mcu = 0;
        for (const Block& b : mcu_)
            if (b.comp == comp) {
                first = first ? first : &b;
                ++per_mcu;
            }
        const Table& t = tables_[first->dc];
        auto has = [&](int k) { return k <= kMaxDcCategory && t.size[k] != 0; };
        // Largest steps first; where none fits below what is left, a step past it that leaves a
        // whole category's smallest value to come back by.
        std::vector<std::int32_t> steps;
        std::int32_t left = dc[comp];
        // One step fits in each of the component's blocks, so a row has this many at most.
        const std::size_t room = static_cast<std::size_t>(per_row_) * per_mcu;
        while (left != 0 && steps.size() < room) {
            const std::int32_t a = std::abs(left), sign = left < 0 ? -1 : 1;
            int k = kMaxDcCategory;
            // Finds the largest coded category whose smallest value, 2^(k-1), is not above what is
            // left. With all categories coded, 100 is reached in one step of category 7, which
            // holds 64 to 127.
            while (k >= 1 && !(has(k) && (1 << (k - 1)) <= a))
                --k;
            std::int32_t step;
            if (k >= 1) {
                step = std::min(a, (1 << k) - 1);
            } else {
                k = 1;
                while (k <= kMaxDcCategory && !has(k))
                    ++k;
                if (k > kMaxDcCategory)
                    return std::nullopt;
                // If only categories 0 and 4 have codes and 3 is left, the step is 3 + 8 = 11,
                // which leaves -8, and the next step of -8 reaches zero. The smallest coded
                // category is used, so a is below 2^(k-1) and the step stays within that category.
                step = a + (1 << (k - 1));
            }
            steps.push_back(sign * step);
            left -= sign * step;
        }
        // Blocks without a step carry a difference of zero, which itself needs a code for category
        // 0.
        if (left != 0 || (steps.size() < room && !has(0)))
            return std::nullopt;
        // The component's blocks in the scan's order.
        std::size_t next = 0;
        for (std::size_t i = 0; i < out.size() && next < steps.size(); ++i)
            if (mcu_[i % mcu_.size()].comp == comp)
                out[i] = steps[next++];
    }
    return out;
}

// Codes the made-up row into head_, each block as a DC difference and an end of block. Up to 7
// bits stay in the accumulator unflushed, because the file's bits must follow with no gap. The
// differences must come from entry_differences of the same coder, which has checked that the codes
// used here exist.
EntryStream::EntryStream(const EntropyCoder& coder, const std::vector<std::int32_t>& differences,
                         EntropyPoint from)
    : pos_(from.at), skip_bits_(from.bit) {
    out_ = &head_;
    const auto& blocks = coder.blocks();
    for (std::size_t i = 0; i < differences.size(); ++i) {
        const EntropyCoder::Block& b = blocks[i % blocks.size()];
        const EntropyCoder::Table& dc = coder.table(b.dc);
        const EntropyCoder::Table& ac = coder.table(b.ac);
        const std::int32_t v = differences[i];
        const int k = dc_category(v);
        put(dc.code[k], dc.size[k]);
        // The inverse of the walk's reading: -5 has k = 3 and is written as -5 + 7 = 2, bits 010.
        if (k)
            put(static_cast<std::uint32_t>(v > 0 ? v : v + (1 << k) - 1), k);
        put(ac.code[0], ac.size[0]);
    }
}

// Appends the low n bits, high bit first, and sends out whole bytes, with a zero stuffed after
// each FF. Fewer than 8 bits remain afterwards.
void EntryStream::put(std::uint32_t bits, int n) {
    acc_ = acc_ << n | (bits & ((1u << n) - 1));
    nbits_ += n;
    while (nbits_ >= 8) {
        const auto b = static_cast<std::uint8_t>(acc_ >> (nbits_ - 8));
        out_->push_back(b);
        if (b == 0xFF)
            out_->push_back(0);
        nbits_ -= 8;
    }
    acc_ &= (std::uint64_t{1} << nbits_) - 1;
}

// Each call replaces out with the next piece, and the first also brings the made-up row. False
// marks the end, but the call that reaches it still leaves bytes in out, so they must be used
// before stopping. Later calls give false and an empty out.
Result<bool, DecodeError> EntryStream::next(const ReadFn& read, std::vector<std::uint8_t>& out,
                                            std::size_t chunk) {
    out.clear();
    out_ = &out;
    if (!started_) {
        started_ = true;
        out.swap(head_);
    }
    if (closed_)
        return false;
    bool close = false;
    in_.resize(chunk);
    auto got = read(in_.data(), chunk, pos_);
    if (!got)
        return fail(got.error());
    if (*got == 0)
        return fail(DecodeError::io(std::string(kTruncatedText))); // the file ends before its data
    pos_ += *got;
    // The first byte may begin with bits of the previous row. With skip_bits_ = 3, the byte
    // 10110110 adds just 10110. From then on the bits may sit at another alignment than in the
    // file, which is why stuffing is removed here and put adds it anew.
    auto data = [&](std::uint8_t b) {
        if (skip_bits_) {
            put(b, 8 - skip_bits_);
            skip_bits_ = 0;
        } else {
            put(b, 8);
        }
    };
    for (std::size_t i = 0; i < *got && !close; ++i) {
        const std::uint8_t b = in_[i];
        // ff_ is a member so that an FF at the end of one chunk is judged by the first byte of the
        // next. Repeated FFs count as one.
        if (ff_) {
            if (b == 0xFF)
                continue;
            ff_ = false;
            if (b == 0)
                data(0xFF);
            else
                close = true;
            continue;
        }
        if (b == 0xFF)
            ff_ = true;
        else
            data(b);
    }
    if (!close)
        return true;
    // Fills the last byte with ones, as JPEG pads its data. The end-of-image marker is then pushed
    // directly, since put would stuff a zero after its FF.
    if (nbits_ > 0)
        put(0xFF, 8 - nbits_);
    out.push_back(0xFF);
    out.push_back(0xD9);
    closed_ = true;
    return false;
}

} // namespace kesta::decode::region::detail
