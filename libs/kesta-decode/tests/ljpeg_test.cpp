/*
 * Checks the lossless JPEG decoder against two kinds of input. Small streams are joined from
 * hand-built segments, which gives full control over each byte, including malformed ones; larger
 * streams come from the test encoder and are used whole or with bytes cut, inserted or changed.
 * Good streams must return the exact samples. Bad ones must fail with an exact text, so rewording
 * a decoder message means changing the tables here too.
 */
#include "kesta/decode/ljpeg.hpp"

#include "ljpeg_encoder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kesta::decode {
namespace {

using testing::encode_ljpeg;
using testing::LjpegOptions;
using Bytes = std::vector<std::uint8_t>;

// Values stay within P - Al bits and are then shifted up by Al, so the encoder's right shift loses
// nothing and an exact comparison is fair. For P 10 and Al 3 the top is 127 and the samples are
// multiples of 8 up to 1016.
std::vector<std::uint16_t> random_samples(const LjpegOptions& o, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const std::uint32_t top = (1u << (o.precision - o.point_transform)) - 1;
    std::vector<std::uint16_t> s(std::size_t{o.width} * o.height * static_cast<std::size_t>(o.components));
    // A smooth walk with jumps, so both short and long categories occur.
    std::uint32_t v = top / 2;
    for (auto& x : s) {
        // About one sample in eight jumps anywhere in the range; the others rise by 0 to 4 and
        // stop at the top.
        v = (rng() % 8 == 0) ? rng() % (top + 1) : std::min<std::uint32_t>(top, v + rng() % 5);
        x = static_cast<std::uint16_t>(v << o.point_transform);
    }
    return s;
}

// Both length bytes include the 2 bytes of the length itself. Tests that need a wrong length write
// the raw bytes instead.
Bytes segment(std::uint8_t marker, const Bytes& payload) {
    Bytes out = {0xFF, marker, static_cast<std::uint8_t>((payload.size() + 2) >> 8),
                 static_cast<std::uint8_t>(payload.size() + 2)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kSoi = {0xFF, 0xD8};

// DHT payload of one table: slot byte, 16 counts, symbols.
Bytes dht(std::uint8_t slot, std::vector<std::uint8_t> counts, const Bytes& symbols) {
    // Callers give only the leading counts: {1, 2} means one code of length 1 and two of length 2,
    // and the rest become zero. The symbols are not matched against the counts, so a test can
    // build a table whose symbols are cut short.
    counts.resize(16, 0);
    Bytes p = {slot};
    p.insert(p.end(), counts.begin(), counts.end());
    p.insert(p.end(), symbols.begin(), symbols.end());
    return p;
}

// Component ids run from 1 upwards, each with 1 x 1 sampling. Nothing is range-checked, which lets
// the failure cases ask for precision 17 or zero width.
Bytes sof3(std::uint8_t precision, std::uint16_t y, std::uint16_t x, std::uint8_t nf) {
    Bytes p = {precision,
               static_cast<std::uint8_t>(y >> 8),
               static_cast<std::uint8_t>(y),
               static_cast<std::uint8_t>(x >> 8),
               static_cast<std::uint8_t>(x),
               nf};
    for (std::uint8_t k = 0; k < nf; ++k)
        p.insert(p.end(), {static_cast<std::uint8_t>(k + 1), 0x11, 0x00});
    return p;
}

// Unlike the test encoder, which gives each component its own slot, this points each component at
// table slot 0, so one DHT is enough.
Bytes sos(std::uint8_t nf, std::uint8_t predictor, std::uint8_t al) {
    Bytes p = {nf};
    for (std::uint8_t k = 0; k < nf; ++k)
        p.insert(p.end(), {static_cast<std::uint8_t>(k + 1), 0x00});
    p.insert(p.end(), {predictor, 0x00, al});
    return p;
}

// Codes 0 -> category 0, 10 -> 1, 11 -> 2.
const Bytes kSmallTable = dht(0, {1, 2}, {0, 1, 2});

// Where a marker segment begins in an encoded stream.
std::size_t find_marker(const Bytes& b, std::uint8_t marker) {
    // Returns the offset of the 0xFF, so + 1 is the marker code and + 2 the length. Coded data
    // cannot match a marker by chance, because the encoder puts a zero after each 0xFF there. When
    // the marker is absent the result is the stream's size, not a valid index.
    for (std::size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == marker)
            return i;
    return b.size();
}

TEST(LjpegDecode, HandAssembledStreamGivesKnownSamples) {
    // P 8, 2 x 2, predictor 1: 128+1, 129-2 | 129+0, 129-1 (column 0 of row 1 predicts from above).
    // Bits 10 1 | 11 01 | 0 | 10 0, padded with ones: BA 8F.
    const Bytes s = join({kSoi, segment(0xC4, kSmallTable), segment(0xC3, sof3(8, 2, 2, 1)),
                          segment(0xDA, sos(1, 1, 0)), Bytes{0xBA, 0x8F, 0xFF, 0xD9}});
    auto out = ljpeg::decode(s, 4);
    ASSERT_TRUE(out.has_value()) << out.error().text();
    EXPECT_EQ(*out, (std::vector<std::uint16_t>{129, 127, 129, 128}));
}

TEST(LjpegDecode, InitialValueAndPointTransform) {
    // A one-symbol table and no data: every difference is 0, so every sample is the initial value
    // 2^(P - Al - 1) shifted back by Al.
    struct Case {
        std::uint8_t p, al;
        std::uint16_t expect;
    };
    // Worked for P 14 and Al 2: 2^(14 - 2 - 1) is 2048, shifted back by 2 gives 8192. For P 2 and
    // Al 1 the start is 1 and the sample 2.
    for (Case c : {Case{16, 0, 32768}, Case{14, 2, 8192}, Case{12, 0, 2048}, Case{2, 1, 2}}) {
        // Nothing follows the scan header, not even an EOI; the decoder has to supply zero bits,
        // and the table's only code is a single 0. Predictor 4 changes nothing, since with equal
        // neighbours a + b - d is that same value.
        const Bytes s = join({kSoi, segment(0xC4, dht(0, {1}, {0})), segment(0xC3, sof3(c.p, 3, 5, 1)),
                              segment(0xDA, sos(1, 4, c.al))});
        auto out = ljpeg::decode(s, 15);
        ASSERT_TRUE(out.has_value()) << out.error().text();
        EXPECT_EQ(*out, std::vector<std::uint16_t>(15, c.expect)) << int(c.p) << "/" << int(c.al);
    }
}

// The restart distance is in rows here and is turned into samples per line when the options are
// filled in; 0 means no restarts.
struct RoundTrip {
    int components, precision, predictor, al;
    std::uint16_t width, height;
    std::uint32_t restart_rows;
};

class LjpegRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(LjpegRoundTrip, EncoderOutputDecodesExactly) {
    const RoundTrip c = GetParam();
    LjpegOptions o;
    o.width = c.width;
    o.height = c.height;
    o.components = c.components;
    o.precision = c.precision;
    o.predictor = c.predictor;
    o.point_transform = c.al;
    o.restart_interval = c.restart_rows * c.width;
    // The seed comes from the case itself, so a failing case gives the same samples on each run.
    const auto samples = random_samples(o, static_cast<std::uint32_t>(c.predictor * 31 + c.precision));
    auto out = ljpeg::decode(encode_ljpeg(samples, o), samples.size());
    ASSERT_TRUE(out.has_value()) << out.error().text();
    EXPECT_EQ(*out, samples);
}

std::vector<RoundTrip> round_trips() {
    std::vector<RoundTrip> v;
    // Covers each predictor with one, two and four components at full 16-bit depth, where
    // differences can wrap around. The odd 37 x 23 size keeps width and height from being mixed up
    // unnoticed.
    for (int pred = 1; pred <= 7; ++pred)
        for (int nf : {1, 2, 4})
            v.push_back({nf, 16, pred, 0, 37, 23, 0});
    for (int p : {2, 8, 12, 14})
        v.push_back({1, p, 4, 0, 40, 9, 0});
    v.push_back({2, 14, 6, 2, 31, 17, 0}); // point transform
    // Twenty rows need 19 markers, so the numbering passes RST7 and starts again at RST0. As each
    // row is a first row, prediction here comes only from the left or from the start value.
    v.push_back({2, 16, 5, 0, 16, 20, 1}); // a restart before every row
    // Markers come before rows 7, 14, 21 and 28, leaving a last interval of two rows.
    v.push_back({1, 12, 7, 0, 64, 30, 7}); // restarts that do not divide the height
    // With a single column there is no left neighbour, so samples are predicted from the row above
    // or from the start value.
    v.push_back({3, 10, 1, 3, 1, 12, 2});  // one column
    return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, LjpegRoundTrip, ::testing::ValuesIn(round_trips()),
                         [](const ::testing::TestParamInfo<RoundTrip>& i) {
                             // Test names must be unique within the suite and contain only
                             // letters, digits and underscores, so each field that tells two cases
                             // apart has to appear. The first case becomes
                             // P16_pred1_nf1_al0_37x23_rst0.
                             const RoundTrip& c = i.param;
                             return "P" + std::to_string(c.precision) + "_pred" +
                                    std::to_string(c.predictor) + "_nf" + std::to_string(c.components) +
                                    "_al" + std::to_string(c.al) + "_" + std::to_string(c.width) + "x" +
                                    std::to_string(c.height) + "_rst" + std::to_string(c.restart_rows);
                         });

// Predictor 1, no point transform and no restarts come from the defaults; the tests change only
// what they are about.
LjpegOptions small(int components = 1) {
    LjpegOptions o;
    o.width = 12;
    o.height = 10;
    o.components = components;
    o.precision = 16;
    return o;
}

TEST(LjpegDecode, CategorySixteenWrapsWithinSixteenBits) {
    // 0 after the initial 32768 is a difference of -32768, written as category 16 (+32768).
    LjpegOptions o = small();
    std::vector<std::uint16_t> s(120);
    // The width of 12 is even, so each row starts with 0 and alternates. With predictor 1, each
    // sample after the first in a row differs by 32768 from its left neighbour, and the decoder
    // must wrap 32768 + 32768 back to 0.
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = (i % 2) ? 32768 : 0;
    const Bytes b = encode_ljpeg(s, o);
    auto out = ljpeg::decode(b, s.size());
    ASSERT_TRUE(out.has_value()) << out.error().text();
    EXPECT_EQ(*out, s);
}

TEST(LjpegDecode, CutScanDecodesTheRestFromZeroBits) {
    LjpegOptions o = small(2);
    const auto s = random_samples(o, 7);
    Bytes b = encode_ljpeg(s, o);
    const std::size_t sos_at = find_marker(b, 0xDA);
    // The scan data begins after the two marker bytes and the SOS length, which is read high byte
    // first. With two components that length is 10, so the data starts 12 bytes after the marker.
    const std::size_t data = sos_at + 2 + (std::size_t{b[sos_at + 2]} << 8 | b[sos_at + 3]);
    const std::size_t cut = data + (b.size() - data) / 2;
    Bytes cut_short(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(cut));
    Bytes zero_filled = cut_short;
    // Extends well past the original size, so that the decoder reads real zero bytes where the cut
    // stream has nothing left. Equal results show that missing data counts as zero bits.
    zero_filled.resize(b.size() + 64, 0x00);
    auto a = ljpeg::decode(cut_short, s.size());
    auto z = ljpeg::decode(zero_filled, s.size());
    ASSERT_TRUE(a.has_value()) << a.error().text();
    ASSERT_TRUE(z.has_value());
    EXPECT_EQ(*a, *z);
    // The first eight values are four columns of two components, which lie before the cut. The
    // last check makes sure that the cut really lost something.
    EXPECT_EQ(std::vector<std::uint16_t>(a->begin(), a->begin() + 8),
              std::vector<std::uint16_t>(s.begin(), s.begin() + 8));
    EXPECT_NE(*a, s);
}

TEST(LjpegDecode, SegmentsThatDoNotChangeTheResult) {
    LjpegOptions o = small(2);
    o.predictor = 6;
    const auto s = random_samples(o, 11);
    const Bytes b = encode_ljpeg(s, o);
    // The stream without its SOI, so that other segments can be put between a new SOI and the real
    // headers.
    const Bytes body(b.begin() + 2, b.end());
    // This table's only code means category 5, and the frame below is 3 x 3 with 8 bits. Either
    // would spoil the result if it were still in force at the scan.
    const Bytes bogus_table = segment(0xC4, dht(0, {1}, {5}));
    const Bytes bogus_frame = segment(0xC3, sof3(8, 3, 3, 1));
    struct Case {
        const char* name;
        Bytes stream;
    };
    const Case cases[] = {
        {"APP1, COM, DQT and fill bytes", join({kSoi, segment(0xE1, {'E', 'x'}), segment(0xFE, {'c'}),
                                                segment(0xDB, Bytes(65, 1)), Bytes{0xFF, 0xFF}, body})},
        {"C8 and CC skipped", join({kSoi, segment(0xC8, {1}), segment(0xCC, {1, 2}), body})},
        {"an earlier DHT and SOF3 are replaced", join({kSoi, bogus_table, bogus_frame, body})},
        {"a class 1 table fills the slot",
         [&] {
             LjpegOptions c = o;
             c.dht_class = 0x10;
             return encode_ljpeg(s, c);
         }()},
    };
    for (const auto& c : cases) {
        auto out = ljpeg::decode(c.stream, s.size());
        ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().text();
        EXPECT_EQ(*out, s) << c.name;
    }
    // A later table for the same slot wins: one placed right before the scan spoils it.
    Bytes late = b;
    const std::size_t at = find_marker(late, 0xDA);
    late.insert(late.begin() + static_cast<std::ptrdiff_t>(at), bogus_table.begin(), bogus_table.end());
    auto spoiled = ljpeg::decode(late, s.size());
    // The wrong table may cause an error or just wrong samples; both show that it replaced the
    // good one in slot 0.
    EXPECT_TRUE(!spoiled || *spoiled != s);
}

TEST(LjpegDecode, RestartMarkers) {
    LjpegOptions o = small();
    o.restart_interval = o.width; // a marker before every row but the first
    o.predictor = 7;
    const auto s = random_samples(o, 5);
    const Bytes b = encode_ljpeg(s, o);
    // Out of sequence: RST3 where RST0 is due.
    Bytes renumbered = b;
    // Changes only the number of the first restart marker. The samples must still be exact, so the
    // decoder may not insist on the sequence.
    renumbered[find_marker(b, 0xD0) + 1] = 0xD3;
    auto out = ljpeg::decode(renumbered, s.size());
    ASSERT_TRUE(out.has_value()) << out.error().text();
    EXPECT_EQ(*out, s);

    // Without DRI an RST marker just ends the data: the rest decodes from zero bits, as if the
    // scan ended there.
    const std::size_t dri = find_marker(b, 0xDD);
    Bytes no_dri = b;
    no_dri.erase(no_dri.begin() + static_cast<std::ptrdiff_t>(dri),
                 no_dri.begin() + static_cast<std::ptrdiff_t>(dri + 6));
    Bytes ends_there(no_dri.begin(), no_dri.begin() + static_cast<std::ptrdiff_t>(find_marker(no_dri, 0xD0)));
    auto a = ljpeg::decode(no_dri, s.size());
    auto e = ljpeg::decode(ends_there, s.size());
    ASSERT_TRUE(a.has_value()) << a.error().text();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(*a, *e);
    // The first row comes before the first RST, so it survives in both streams.
    EXPECT_EQ(std::vector<std::uint16_t>(a->begin(), a->begin() + o.width),
              std::vector<std::uint16_t>(s.begin(), s.begin() + o.width));

    // A restart that is due but missing.
    Bytes missing = b;
    // Turns the first RST into an EOI, so the data ends exactly where the second row needs a
    // restart.
    missing[find_marker(b, 0xD0) + 1] = 0xD9;
    auto m = ljpeg::decode(missing, s.size());
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().text(), "corrupt: lossless JPEG: missing restart marker");
}

TEST(LjpegDecode, MaxSamplesBoundsTheFrame) {
    LjpegOptions o = small(3);
    const auto s = random_samples(o, 3);
    const Bytes b = encode_ljpeg(s, o);
    EXPECT_TRUE(ljpeg::decode(b, s.size()).has_value());
    // The limit counts samples over all components: 12 * 10 * 3 = 360 passes and 359 fails.
    auto r = ljpeg::decode(b, s.size() - 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "corrupt: lossless JPEG: frame larger than expected");
}

TEST(LjpegDecode, EveryFailureText) {
    const Bytes table = segment(0xC4, kSmallTable);
    const Bytes frame = segment(0xC3, sof3(8, 2, 2, 1));
    const Bytes scan = segment(0xDA, sos(1, 1, 0));
    const Bytes data = {0xBA, 0x8F, 0xFF, 0xD9};
    Bytes two_frame = sof3(8, 2, 2, 2);
    Bytes swapped = sos(2, 1, 0);
    // Bytes 1 and 3 are the two component ids, so the scan lists component 2 before component 1
    // while the rest stays valid.
    std::swap(swapped[1], swapped[3]);
    Bytes big_table = {0};
    big_table.resize(17, 0);
    // Counts of 255 at length 15 and 2 at length 16 add up to 257 codes, one more than a byte can
    // number. They fit easily in the code space and all 257 symbols are present, so neither the
    // over-subscription nor the truncation error can come first.
    big_table[15] = 255;
    big_table[16] = 2;
    big_table.resize(17 + 257, 0);
    struct Case {
        const char* name;
        Bytes stream;
        std::string text;
    };
    // Each stream is valid up to the point it tests, so the order of the decoder's checks matters.
    // "no codes" fills the slot with an empty table, which gets past the missing-table check and
    // fails at the first code. "over-subscribed" asks for three 1-bit codes where two exist.
    // "restart due" sets an interval of one row, but the data has no marker before row 1.
    const Case cases[] = {
        {"one byte", {0xFF}, "corrupt: lossless JPEG: no SOI"},
        {"not SOI", {0xFF, 0xD9, 0xFF}, "corrupt: lossless JPEG: no SOI"},
        {"only SOI", kSoi, "corrupt: lossless JPEG: marker expected"},
        {"not a marker", join({kSoi, Bytes{0x00}}), "corrupt: lossless JPEG: marker expected"},
        {"ends after a segment", join({kSoi, table}), "corrupt: lossless JPEG: marker expected"},
        {"FF last", join({kSoi, Bytes{0xFF, 0xFF}}), "corrupt: lossless JPEG: truncated"},
        {"length cut", join({kSoi, Bytes{0xFF, 0xC4, 0x00}}), "corrupt: lossless JPEG: truncated"},
        {"EOI first", join({kSoi, Bytes{0xFF, 0xD9}}), "corrupt: lossless JPEG: no scan"},
        {"length 1", join({kSoi, Bytes{0xFF, 0xFE, 0x00, 0x01}}), "corrupt: lossless JPEG: segment past end"},
        {"beyond the end", join({kSoi, Bytes{0xFF, 0xFE, 0x00, 0x09, 1}}),
         "corrupt: lossless JPEG: segment past end"},
        {"DHT counts cut", join({kSoi, segment(0xC4, Bytes(10, 0))}),
         "corrupt: lossless JPEG: DHT truncated"},
        {"DHT symbols cut", join({kSoi, segment(0xC4, dht(0, {0, 3}, {1, 2}))}),
         "corrupt: lossless JPEG: DHT truncated"},
        {"DHT slot", join({kSoi, segment(0xC4, dht(0x04, {1}, {0}))}), "corrupt: lossless JPEG: DHT slot"},
        {"257 codes", join({kSoi, segment(0xC4, big_table)}), "corrupt: lossless JPEG: bad Huffman table"},
        {"over-subscribed", join({kSoi, segment(0xC4, dht(0, {3}, {0, 1, 2}))}),
         "corrupt: lossless JPEG: over-subscribed Huffman table"},
        {"SOF3 cut", join({kSoi, segment(0xC3, {8, 0, 2, 0, 2})}), "corrupt: lossless JPEG: SOF3 truncated"},
        {"precision 1", join({kSoi, segment(0xC3, sof3(1, 2, 2, 1))}),
         "corrupt: lossless JPEG: unsupported SOF3"},
        {"precision 17", join({kSoi, segment(0xC3, sof3(17, 2, 2, 1))}),
         "corrupt: lossless JPEG: unsupported SOF3"},
        {"zero width", join({kSoi, segment(0xC3, sof3(8, 2, 0, 1))}),
         "corrupt: lossless JPEG: unsupported SOF3"},
        {"five components", join({kSoi, segment(0xC3, sof3(8, 2, 2, 5))}),
         "corrupt: lossless JPEG: unsupported SOF3"},
        {"components cut", join({kSoi, segment(0xC3, {8, 0, 2, 0, 2, 2, 1, 0x11, 0, 2})}),
         "corrupt: lossless JPEG: unsupported SOF3"},
        {"DRI of one byte", join({kSoi, segment(0xDD, {0})}), "corrupt: lossless JPEG: DRI"},
        {"SOS first", join({kSoi, table, scan, data}), "corrupt: lossless JPEG: SOS before SOF3"},
        {"empty SOS", join({kSoi, table, frame, segment(0xDA, {})}), "corrupt: lossless JPEG: SOS"},
        {"Ns not Nf", join({kSoi, table, frame, segment(0xDA, sos(2, 1, 0))}),
         "corrupt: lossless JPEG: SOS components"},
        {"SOS cut", join({kSoi, table, frame, segment(0xDA, {1, 1, 0, 1, 0})}),
         "corrupt: lossless JPEG: SOS components"},
        {"order", join({kSoi, table, segment(0xC3, two_frame), segment(0xDA, swapped)}),
         "corrupt: lossless JPEG: SOS component order"},
        {"empty slot", join({kSoi, table, frame, segment(0xDA, {1, 1, 0x10, 1, 0, 0})}),
         "corrupt: lossless JPEG: missing Huffman table"},
        {"table byte 0x40", join({kSoi, table, frame, segment(0xDA, {1, 1, 0x40, 1, 0, 0})}),
         "corrupt: lossless JPEG: missing Huffman table"},
        {"predictor 0", join({kSoi, table, frame, segment(0xDA, sos(1, 0, 0)), data}),
         "corrupt: lossless JPEG: predictor"},
        {"predictor 8", join({kSoi, table, frame, segment(0xDA, sos(1, 8, 0)), data}),
         "corrupt: lossless JPEG: predictor"},
        {"Al = P", join({kSoi, table, frame, segment(0xDA, sos(1, 1, 8)), data}),
         "corrupt: lossless JPEG: predictor"},
        {"no codes", join({kSoi, segment(0xC4, dht(0, {}, {})), frame, scan, data}),
         "corrupt: lossless JPEG: bad Huffman code"},
        {"category 17", join({kSoi, segment(0xC4, dht(0, {1}, {17})), frame, scan, Bytes{0x00}}),
         "corrupt: lossless JPEG: bad difference category"},
        {"restart due", join({kSoi, table, frame, segment(0xDD, {0, 2}), scan, data}),
         "corrupt: lossless JPEG: missing restart marker"},
        {"SOF0", join({kSoi, segment(0xC0, sof3(8, 2, 2, 1)), table, frame, scan, data}),
         "unsupported: not a lossless JPEG"},
        {"SOF15", join({kSoi, table, frame, segment(0xCF, {}), scan, data}),
         "unsupported: not a lossless JPEG"},
        {"DRI 3 on width 2", join({kSoi, table, frame, segment(0xDD, {0, 3}), scan, data}),
         "unsupported: lossless JPEG restart interval not a whole row"},
    };
    for (const auto& c : cases) {
        // The frames with valid sizes hold at most 8 samples, so a limit of 1000 keeps the size
        // error from hiding the expected one.
        auto r = ljpeg::decode(c.stream, 1000);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().text(), c.text) << c.name;
    }
}

} // namespace
} // namespace kesta::decode
