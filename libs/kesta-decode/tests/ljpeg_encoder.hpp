/*
 * Turns a block of samples into a complete byte stream in two passes over the rows. The first pass
 * predicts each sample, stores the difference and counts its category per component; the counts
 * then become one canonical Huffman table per component. The headers are written next, and the
 * second pass codes the stored differences through a bit writer that appends to the same vector as
 * the headers. Because of that shared vector, the bit writer must be flushed before a marker is
 * pushed directly. Both passes use the same test for restart rows, so prediction resets exactly
 * where a marker is written.
 */
#pragma once
// A small lossless JPEG (SOF3) encoder for fixtures, written from the format rather than from our
// decoder: predictors 1 to 7, point transform, restart intervals, one Huffman table per component
// built from the symbol counts with the usual length limiting to 16 bits.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kesta::decode::testing {

// The encoder does not check these values, so a caller must keep to the ranges given. The sample
// span must hold at least width * height * components values.
struct LjpegOptions {
    std::uint16_t width = 16;           // samples per line X
    std::uint16_t height = 16;          // lines Y
    int components = 1;                 // Nf, 1..4, interleaved side by side in each column
    int precision = 16;                 // P, 2..16
    int predictor = 1;                  // selection value 1..7
    int point_transform = 0;            // Al; input samples are stored values (multiples of 2^Al)
    std::uint32_t restart_interval = 0; // DRI value (a multiple of X for whole rows); 0 writes no DRI
    std::uint8_t dht_class = 0x00;      // high nibble of each DHT table byte (either class fills the slot)
};

namespace ljpeg_detail {

inline void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// The length field counts its own two bytes but not the marker: a 2-byte payload is written with
// length 4.
inline void segment(std::vector<std::uint8_t>& out, std::uint8_t marker,
                    const std::vector<std::uint8_t>& payload) {
    out.push_back(0xFF);
    out.push_back(marker);
    put16(out, static_cast<std::uint32_t>(payload.size() + 2));
    out.insert(out.end(), payload.begin(), payload.end());
}

// Code lengths from symbol frequencies (17 categories), limited to 16 bits, one code point kept
// back so that no code is all ones.
struct Table {
    std::array<std::uint8_t, 16> counts{};
    std::vector<std::uint8_t> symbols;
    // Both arrays are indexed by category, 0 to 16. A size of 0 means the category never occurred
    // and has no code.
    std::array<std::uint32_t, 17> code{};
    std::array<int, 17> size{};
};

// At least one count must be nonzero. With only category 0 in use, it and the reserved point merge
// once and get one bit each; after the reserved point is dropped, category 0 has the code 0 and
// the code 1 stays unused.
inline Table make_table(std::array<std::uint64_t, 17> used) {
    std::array<std::uint64_t, 18> freq{};
    for (int i = 0; i < 17; ++i)
        freq[static_cast<std::size_t>(i)] = used[static_cast<std::size_t>(i)];
    freq[17] = 1; // the reserved code point
    std::array<int, 18> codesize{}, others;
    others.fill(-1);
    for (;;) {
        // Picks the two smallest nonzero frequencies. The <= lets the higher index win a tie, so
        // the reserved point at 17, with frequency 1, goes first and ends up among the longest
        // codes.
        int v1 = -1, v2 = -1;
        for (int i = 0; i < 18; ++i)
            if (freq[i] && (v1 < 0 || freq[i] <= freq[v1]))
                v1 = i;
        for (int i = 0; i < 18; ++i)
            if (freq[i] && i != v1 && (v2 < 0 || freq[i] <= freq[v2]))
                v2 = i;
        if (v2 < 0)
            break;
        freq[v1] += freq[v2];
        freq[v2] = 0;
        // Merging two groups puts each member one level deeper. The others chain links the members
        // of a group, so this walk adds one bit to each and stops at the tail, where the second
        // group is attached.
        for (++codesize[v1]; others[v1] >= 0; ++codesize[v1])
            v1 = others[v1];
        others[v1] = v2;
        for (++codesize[v2]; others[v2] >= 0; ++codesize[v2])
            v2 = others[v2];
    }
    std::array<int, 40> bits{};
    for (int i = 0; i < 18; ++i)
        if (codesize[i])
            ++bits[codesize[i]];
    // Shortens codes above 16 bits without changing how many there are. Two codes of length i go:
    // one comes back at i - 1, and the other joins a shorter code of length j, which is split into
    // two of length j + 1. The code space used stays the same.
    for (int i = 39; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0)
                --j;
            bits[i] -= 2;
            ++bits[i - 1];
            bits[j + 1] += 2;
            --bits[j];
        }
    }
    int i = 16;
    while (bits[i] == 0)
        --i;
    --bits[i]; // drop the reserved point
    Table t;
    for (int l = 1; l <= 16; ++l)
        t.counts[l - 1] = static_cast<std::uint8_t>(bits[l]);
    // Symbols by code size, then value; the reserved point (17) is the longest and was dropped.
    std::vector<int> order;
    for (int s = 0; s < 17; ++s)
        if (codesize[s])
            order.push_back(s);
    // After limiting, codesize serves only for the order; the final lengths come from bits. More
    // frequent categories still get the shorter codes.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return codesize[a] < codesize[b]; });
    std::uint32_t code = 0;
    std::size_t k = 0;
    for (int l = 1; l <= 16; ++l) {
        for (int n = 0; n < bits[l]; ++n, ++k) {
            const int s = order[k];
            t.symbols.push_back(static_cast<std::uint8_t>(s));
            // Codes count upwards within a length and gain a zero bit at the next one. One code
            // each of lengths 1, 2 and 3 gives 0, 10 and 110, leaving 111 unused.
            t.code[static_cast<std::size_t>(s)] = code++;
            t.size[static_cast<std::size_t>(s)] = l;
        }
        code <<= 1;
    }
    return t;
}

// Packs bits with the highest first. Up to seven bits wait in acc_ between calls, so bytes may be
// pushed to the shared vector from outside only after flush().
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void put(std::uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc_ = acc_ << 1 | ((v >> i) & 1);
            if (++count_ == 8)
                emit();
        }
    }
    void flush() { // pad with ones
        while (count_ != 0)
            put(1, 1);
    }

private:
    void emit() {
        out_.push_back(static_cast<std::uint8_t>(acc_));
        // A 0xFF data byte is followed by a zero so that it cannot be read as a marker. Padding
        // passes through here as well.
        if (acc_ == 0xFF)
            out_.push_back(0x00);
        acc_ = 0;
        count_ = 0;
    }
    std::vector<std::uint8_t>& out_;
    std::uint32_t acc_ = 0;
    int count_ = 0;
};

} // namespace ljpeg_detail

// A complete stream (SOI ... EOI) of `samples`, X x Y x Nf values laid out as the decoder answers them.
inline std::vector<std::uint8_t> encode_ljpeg(std::span<const std::uint16_t> samples, const LjpegOptions& o) {
    using namespace ljpeg_detail;
    const int X = o.width, Y = o.height, nf = o.components, al = o.point_transform;
    const int rows_per_interval = o.restart_interval ? static_cast<int>(o.restart_interval) / X : 0;
    // Drops the low Al bits, so samples that are not multiples of 2^Al would not come back
    // exactly.
    auto at = [&](int r, int c, int k) -> int {
        return samples[(static_cast<std::size_t>(r) * X + c) * nf + k] >> al;
    };
    auto first_row = [&](int r) { return r == 0 || (rows_per_interval && r % rows_per_interval == 0); };
    // Differences first, so the tables can be sized from them.
    std::vector<int> diffs(static_cast<std::size_t>(X) * Y * nf);
    std::vector<std::array<std::uint64_t, 17>> used(static_cast<std::size_t>(nf));
    for (int r = 0; r < Y; ++r) {
        for (int c = 0; c < X; ++c) {
            for (int k = 0; k < nf; ++k) {
                int pred;
                // The first row of the picture or of a restart interval has no usable row above,
                // so it predicts from the left whatever the predictor, starting at half the range:
                // 32768 for P 16 and Al 0.
                if (first_row(r))
                    pred = c == 0 ? 1 << (o.precision - al - 1) : at(r, c - 1, k);
                else if (c == 0)
                    pred = at(r - 1, 0, k);
                else {
                    const int a = at(r, c - 1, k), b = at(r - 1, c, k), d = at(r - 1, c - 1, k);
                    switch (o.predictor) {
                    case 1:
                        pred = a;
                        break;
                    case 2:
                        pred = b;
                        break;
                    case 3:
                        pred = d;
                        break;
                    case 4:
                        pred = a + b - d;
                        break;
                    case 5:
                        // The right shift rounds towards minus infinity: a b - d of -3 gives -2,
                        // where a division would give -1.
                        pred = a + ((b - d) >> 1);
                        break;
                    case 6:
                        pred = b + ((a - d) >> 1);
                        break;
                    default:
                        pred = (a + b) >> 1;
                        break;
                    }
                }
                // For example, 65535 predicted as 0 becomes -1, and 0 predicted as 32768 becomes
                // +32768, the one value in category 16.
                int diff = (at(r, c, k) - pred) % 65536; // modulo 2^16, into -32767 .. 32768
                if (diff > 32768)
                    diff -= 65536;
                if (diff <= -32768)
                    diff += 65536;
                // The category is the bit length of the magnitude: 0 gives 0, 5 gives 3 and 32768
                // gives 16.
                int s = 0;
                for (int m = diff < 0 ? -diff : diff; m; m >>= 1)
                    ++s;
                diffs[(static_cast<std::size_t>(r) * X + c) * nf + k] = diff;
                ++used[static_cast<std::size_t>(k)][static_cast<std::size_t>(s)];
            }
        }
    }
    std::vector<Table> tables;
    for (int k = 0; k < nf; ++k)
        tables.push_back(make_table(used[static_cast<std::size_t>(k)]));

    std::vector<std::uint8_t> out = {0xFF, 0xD8};
    std::vector<std::uint8_t> dht;
    for (int k = 0; k < nf; ++k) {
        dht.push_back(static_cast<std::uint8_t>(o.dht_class | k));
        dht.insert(dht.end(), tables[k].counts.begin(), tables[k].counts.end());
        dht.insert(dht.end(), tables[k].symbols.begin(), tables[k].symbols.end());
    }
    segment(out, 0xC4, dht);
    std::vector<std::uint8_t> sof = {static_cast<std::uint8_t>(o.precision)};
    put16(sof, static_cast<std::uint32_t>(Y));
    put16(sof, static_cast<std::uint32_t>(X));
    sof.push_back(static_cast<std::uint8_t>(nf));
    for (int k = 0; k < nf; ++k)
        sof.insert(sof.end(), {static_cast<std::uint8_t>(k + 1), 0x11, 0x00});
    segment(out, 0xC3, sof);
    if (o.restart_interval) {
        std::vector<std::uint8_t> dri;
        put16(dri, o.restart_interval);
        segment(out, 0xDD, dri);
    }
    std::vector<std::uint8_t> sos = {static_cast<std::uint8_t>(nf)};
    // The table slot goes in the high nibble, matching the slot k written in the DHT above.
    for (int k = 0; k < nf; ++k)
        sos.insert(sos.end(), {static_cast<std::uint8_t>(k + 1), static_cast<std::uint8_t>(k << 4)});
    sos.insert(sos.end(), {static_cast<std::uint8_t>(o.predictor), 0x00, static_cast<std::uint8_t>(al)});
    segment(out, 0xDA, sos);

    BitWriter bw(out);
    int restarts = 0;
    for (int r = 0; r < Y; ++r) {
        // The flush completes the last byte, so the marker starts on a byte boundary. Marker
        // numbers run from 0 to 7 and then start over.
        if (r > 0 && first_row(r)) {
            bw.flush();
            out.push_back(0xFF);
            out.push_back(static_cast<std::uint8_t>(0xD0 + restarts++ % 8));
        }
        for (int c = 0; c < X; ++c) {
            for (int k = 0; k < nf; ++k) {
                const int diff = diffs[(static_cast<std::size_t>(r) * X + c) * nf + k];
                int s = 0;
                for (int m = diff < 0 ? -diff : diff; m; m >>= 1)
                    ++s;
                const Table& t = tables[static_cast<std::size_t>(k)];
                bw.put(t.code[static_cast<std::size_t>(s)], t.size[static_cast<std::size_t>(s)]);
                // A negative value is stored as the low s bits of diff - 1: 5 gives 101 and -5
                // gives 010. Category 16 stands for a single value, so it has no extra bits.
                if (s > 0 && s < 16)
                    bw.put(static_cast<std::uint32_t>(diff > 0 ? diff : diff - 1) & ((1u << s) - 1), s);
            }
        }
    }
    bw.flush();
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

} // namespace kesta::decode::testing
