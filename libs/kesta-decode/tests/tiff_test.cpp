/*
 * Builds small TIFF files in memory and checks what the reader accepts, refuses and converts. A
 * TiffWriter lays out entries and an IFD, its bytes become a Source, Header::parse finds the byte
 * order and the first IFD offset, and Ifd::read turns that offset into entries whose values are
 * looked up by tag. The steps depend on each other in that order, since an IFD is read through its
 * header, which supplies the base for its offsets. Failures are expected as absent results, at the
 * header, the IFD or the single value.
 */
#include "kesta/decode/tiff.hpp"
#include "tiff_builder.hpp"

#include <gtest/gtest.h>

namespace kesta::decode::tiff {
namespace {

using testing::TiffWriter;

Source source_of(const std::vector<std::uint8_t>& bytes) {
    return Source::from_bytes(bytes);
}
Source source_of(std::string_view s) {
    // The iterator pair copies by length, so NUL bytes inside the view reach the source.
    return Source::from_bytes({s.begin(), s.end()});
}

TEST(TiffReader, HeaderByteOrdersAndMagics) {
    // For rows with ok false, le and first are only placeholders: the loop compares them only
    // after a successful parse.
    struct Case {
        std::string_view bytes;
        bool ok;
        bool le;
        std::uint32_t first;
    };
    using namespace std::string_view_literals;
    // The sv suffix keeps the embedded NULs; a plain literal would end at the first one. In the
    // first row 2a 00 reads as 42 and 08 00 00 00 as offset 8, both low byte first.
    const Case cases[] = {
        {"II\x2a\0\x08\0\0\0"sv, true, true, 8},  {"MM\0\x2a\0\0\0\x08"sv, true, false, 8},
        {"II\x55\0\x08\0\0\0"sv, true, true, 8}, // RW2
        {"IIRO\x08\0\0\0"sv, true, true, 8},     // ORF 0x4F52
        {"MMSR\0\0\0\x08"sv, true, false, 8},    // ORF 0x5352
        {"IM\x2a\0\x08\0\0\0"sv, false, true, 0}, {"MI\0\x2a\0\0\0\x08"sv, false, true, 0},
        {"II\x2b\0\x08\0\0\0"sv, false, true, 0}, // BigTIFF
        {"II\x2a\0\x08\0"sv, false, true, 0},     // cut short
        {"JJ\x2a\0\x08\0\0\0"sv, false, true, 0},
    };
    for (const auto& c : cases) {
        auto src = source_of(c.bytes);
        auto h = Header::parse(src, 0);
        ASSERT_EQ(h.has_value(), c.ok) << c.bytes.substr(0, 4);
        if (h) {
            EXPECT_EQ(h->little_endian, c.le);
            EXPECT_EQ(h->first_ifd, c.first);
            EXPECT_EQ(h->base, 0u);
        }
    }
}

TEST(TiffReader, HeaderAtAnOffsetIsTheBaseOfItsOffsets) {
    for (bool le : {true, false}) {
        // The explicit length 12 takes in the two NULs after Exif, so the TIFF header begins at
        // byte 12.
        TiffWriter w(le, std::string_view("Exif\0\0pad123", 12));
        w.add_ifd({w.shorts(274, {6})}, true);
        auto src = source_of(w.bytes());
        auto h = Header::parse(src, 12);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->base, 12u);
        auto ifd = Ifd::read(*h, h->first_ifd);
        ASSERT_TRUE(ifd);
        // The stored offset counts from the header, while position counts from the start of the
        // source: a first_ifd of 8 would give 20.
        EXPECT_EQ(ifd->position, 12u + h->first_ifd);
        EXPECT_EQ(ifd->uint(274), 6u);
        // Byte 0 holds "Ex", which is no byte order mark, so parsing does not search ahead for the
        // header.
        EXPECT_FALSE(Header::parse(src, 0));
    }
}

TEST(TiffReader, IfdCountLimits) {
    using namespace std::string_view_literals;
    // count 0 and 2049 are refused
    for (std::uint16_t count : {0, 2049}) {
        TiffWriter w;
        // Taken before the append, so it is the offset of the count itself.
        std::uint32_t at = w.rel();
        std::string c(reinterpret_cast<const char*>(&count), 2);
        w.append(c);
        // 2049 records of 12 bytes need 24588 bytes. Padding to 40000 leaves room for them, so the
        // refusal comes from the count and not from a short file.
        w.pad_to(40000);
        auto src = source_of(w.bytes());
        auto h = Header::parse(src, 0);
        EXPECT_FALSE(Ifd::read(*h, at)) << count;
    }
    // 2048 records ending exactly at the end of the file, with no room for a next offset
    std::vector<testing::TiffEntry> entries;
    TiffWriter w;
    // Tags run from 1000 to 3047 and each value is its index, so a lookup shows which record was
    // read.
    for (int i = 0; i < 2048; ++i)
        entries.push_back(w.shorts(static_cast<std::uint16_t>(1000 + i), {static_cast<std::uint16_t>(i)}));
    auto at = w.add_ifd(entries, true);
    auto bytes = w.bytes();
    bytes.resize(bytes.size() - 4); // drop the next-IFD field
    auto src = source_of(bytes);
    auto h = Header::parse(src, 0);
    auto ifd = Ifd::read(*h, at);
    ASSERT_TRUE(ifd);
    EXPECT_EQ(ifd->count, 2048);
    // A missing next offset reads as 0, the same as the end of the chain.
    EXPECT_EQ(ifd->next, 0u);
    // Tag 3047 is the last record, whose final byte is also the last byte of the file.
    EXPECT_EQ(ifd->uint(1000 + 2047), 2047u);
    EXPECT_FALSE(ifd->get(999));
    // One byte less leaves 11 of the last record's 12 bytes, and the whole IFD is refused rather
    // than shortened to 2047 entries.
    bytes.resize(bytes.size() - 1);
    auto cut = source_of(bytes);
    EXPECT_FALSE(Ifd::read(*Header::parse(cut, 0), at));

    EXPECT_FALSE(Ifd::read(*h, 0));
    EXPECT_FALSE(Ifd::read(*h, bytes.size() + 10));
    // Adding even the 2-byte count to this offset wraps round to 1, so a bounds check done by
    // plain addition would let it pass.
    EXPECT_FALSE(Ifd::read(*h, UINT64_MAX));
}

// The parameter is the byte order, true for little-endian, so the same table of expectations must
// hold for both.
struct TiffReaderConversions : ::testing::TestWithParam<bool> {};

TEST_P(TiffReaderConversions, FieldTypeTable) {
    const bool le = GetParam();
    TiffWriter w(le);
    // Passes the float's bit pattern through longs, which writes it in the file's byte order under
    // type 11.
    auto f32 = [&](float f) {
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        return w.longs(1011, {u}, 11);
    };
    std::uint64_t dbits;
    double d = -2.5e10;
    std::memcpy(&dbits, &d, 8);
    std::string dbytes;
    // Eight bytes do not fit one LONG, so the double is laid out by hand: shifts go 0, 8 up to 56
    // for little-endian and 56 down to 0 for big-endian.
    for (int i = 0; i < 8; ++i)
        dbytes.push_back(static_cast<char>(dbits >> (le ? 8 * i : 8 * (7 - i))));
    w.add_ifd(
        {
            w.raw(1001, 1, 3, "\x05\x06\x07"),         // BYTE
            w.shorts(1003, {7, 65535}),                // SHORT ×2 inline
            w.shorts(1004, {1, 2, 3}),                 // SHORT ×3 through an offset
            w.longs(1005, {0xFFFFFFFFu}),              // LONG
            w.rationals(1006, {{0, 0}, {3, 2}}),       // RATIONAL
            w.raw(1007, 6, 1, "\xff"),                 // SBYTE
            w.raw(1008, 7, 2, "\x09\x0a"),             // UNDEFINED
            w.shorts(1009, {0xFFFE}, 8),               // SSHORT -2
            w.longs(1010, {0xFFFFFFF0u}, 9),           // SLONG -16
            w.rationals(1012, {{0xFFFFFFFFu, 3}}, 10), // SRATIONAL -1/3
            f32(1.5f),                                 // FLOAT
            w.raw(1013, 12, 1, dbytes),                // DOUBLE
            w.longs(1014, {77}, 13),                   // IFD
            w.raw(1015, 0, 1, "\x01"),                 // type 0
            w.raw(1016, 14, 1, "\x01"),                // type 14
        },
        true);
    auto src = source_of(w.bytes());
    auto h = Header::parse(src, 0);
    auto ifd = Ifd::read(*h, h->first_ifd);
    ASSERT_TRUE(ifd);
    // value() throws if the tag is missing, so a lost entry fails the test instead of being
    // dereferenced.
    auto e = [&](std::uint16_t tag) { return ifd->get(tag).value(); };

    EXPECT_EQ(e(1001).uint(2), 7u);
    EXPECT_EQ(e(1001).f64(0), 5.0);
    EXPECT_FALSE(e(1001).uint(3));
    EXPECT_EQ(e(1003).uint(1), 65535u);
    // Two SHORTs fill the 4-byte value field, which follows tag (2), type (2) and count (4), hence
    // position + 8. Three SHORTs need 6 bytes and must live elsewhere.
    EXPECT_EQ(e(1003).data_range()->first, e(1003).position + 8);
    EXPECT_EQ(e(1004).uint(2), 3u);
    EXPECT_NE(e(1004).data_range()->first, e(1004).position + 8);
    EXPECT_EQ(e(1005).uint(0), 0xFFFFFFFFu);
    EXPECT_FALSE(e(1006).uint(0));
    EXPECT_FALSE(e(1006).f64(0)); // 0/0
    // The raw pair stays readable although 0/0 has no value as a double.
    EXPECT_EQ(e(1006).rational(0), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    EXPECT_EQ(e(1006).f64(1), 1.5);
    EXPECT_FALSE(e(1007).uint(0));
    EXPECT_FALSE(e(1007).f64(0));
    EXPECT_EQ(e(1008).uint(1), 10u);
    // 0xFFFE is -2 as a signed 16-bit number. uint() gives nothing rather than 65534, and f64()
    // carries the sign.
    EXPECT_FALSE(e(1009).uint(0));
    EXPECT_EQ(e(1009).f64(0), -2.0);
    EXPECT_FALSE(e(1010).uint(0));
    EXPECT_EQ(e(1010).f64(0), -16.0);
    EXPECT_EQ(e(1012).rational(0), (std::pair<std::int64_t, std::int64_t>{-1, 3}));
    EXPECT_NEAR(e(1012).f64(0).value(), -1.0 / 3, 1e-12);
    EXPECT_EQ(e(1011).f64(0), 1.5);
    EXPECT_FALSE(e(1011).uint(0));
    EXPECT_EQ(e(1013).f64(0), -2.5e10);
    EXPECT_EQ(e(1014).uint(0), 77u);
    // Types 0 and 14 have no known element size. The entries are still found by tag, but no
    // accessor yields a value.
    for (std::uint16_t t : {1015, 1016}) {
        EXPECT_FALSE(e(t).data_range());
        EXPECT_FALSE(e(t).uint(0));
        EXPECT_FALSE(e(t).f64(0));
        EXPECT_FALSE(e(t).ascii());
        EXPECT_FALSE(e(t).rational(0));
    }
    EXPECT_FALSE(e(1003).rational(0));
    EXPECT_FALSE(e(1003).ascii());
}

INSTANTIATE_TEST_SUITE_P(BothByteOrders, TiffReaderConversions, ::testing::Bool());

TEST(TiffReader, AsciiValues) {
    using namespace std::string_view_literals;
    TiffWriter w;
    w.add_ifd(
        {
            w.raw(271, 2, 14, "  Canon\0more\0\0"sv), w.raw(272, 2, 6, "\0\0\0\0\0\0"sv),
            w.raw(273, 2, 5, "   \t "sv),
            w.raw(274, 7, 6,
                  "ab\xff"
                  "cd\0"sv),                                       // invalid UTF-8 is replaced
            w.raw(275, 1, 3, "OK\0"sv), w.raw(276, 2, 3, "R03"sv), // inline, no NUL
        },
        true);
    auto src = source_of(w.bytes());
    // The header takes 8 bytes and the IFD is written first, so it starts at offset 8.
    auto ifd = Ifd::read(*Header::parse(src, 0), 8).value();
    // Text ends at the first NUL and loses its leading spaces, so "more" is dropped.
    EXPECT_EQ(ifd.ascii(271), "Canon");
    // Nothing but NULs, or nothing but blanks as in 273, counts as absent and not as an empty
    // string.
    EXPECT_FALSE(ifd.ascii(272));
    EXPECT_FALSE(ifd.ascii(273));
    // The bytes EF BF BD are U+FFFD in UTF-8. The literal is split because "cd" would otherwise be
    // read as more digits of the hex escape.
    EXPECT_EQ(ifd.ascii(274), "ab\xEF\xBF\xBD"
                              "cd");
    EXPECT_EQ(ifd.ascii(275), "OK");
    EXPECT_EQ(ifd.ascii(276), "R03");
    EXPECT_FALSE(ifd.ascii(999));
}

TEST(TiffReader, ValuesOutsideTheFileAreAbsent) {
    TiffWriter w;
    w.add_ifd(
        {
            w.pointing(700, 7, 100, 0xFFFFFF00u), // offset past the end
            w.pointing(701, 4, 2, 0),             // offset 0 is inside the file
            w.pointing(702, 3, 1000, 8),          // runs past the end
        },
        true);
    auto src = source_of(w.bytes());
    auto ifd = Ifd::read(*Header::parse(src, 0), 8).value();
    EXPECT_FALSE(ifd.get(700)->data_range());
    EXPECT_FALSE(ifd.get(700)->uint(0));
    EXPECT_FALSE(ifd.get(700)->bytes());
    // Two LONGs at offset 0 cover the 8 header bytes. Zero is a valid place for a value, though
    // not for an IFD.
    EXPECT_TRUE(ifd.get(701)->data_range());
    EXPECT_FALSE(ifd.get(702)->data_range());
    // Element 0 would lie inside the file at offset 8, but the range is checked as a whole: 1000
    // SHORTs would run to byte 2008.
    EXPECT_FALSE(ifd.get(702)->uint(0));
}

// The strict read refuses what the lenient one lets by: a missing next-IFD offset, or an entry
// of a known type whose value leaves the file; an empty IFD and an unknown type pass.
TEST(TiffReader, StrictIfdRead) {
    struct Case {
        const char* name;
        std::uint16_t type;
        std::uint32_t count;
        std::size_t cut; // bytes taken off the end
        bool strict;
        bool lenient;
    };
    // Type 99 passes the strict read with count 100 because, without an element size, there is no
    // range to check. The empty IFD is the one case where strict accepts and lenient refuses.
    const Case cases[] = {
        {"whole", 3, 1, 0, true, true},
        {"no next offset", 3, 1, 4, false, true},
        {"value past the end", 4, 100, 0, false, true},
        {"unknown type", 99, 100, 0, true, true},
        {"empty", 0, 0, 0, true, false},
    };
    for (const auto& c : cases) {
        TiffWriter w(true);
        std::vector<testing::TiffEntry> entries;
        // Type 0 stands for no entry at all. A count of 1 stays inline, so the file ends with the
        // next-IFD field and a cut of 4 removes just that.
        if (c.type != 0)
            entries.push_back(c.count == 1 ? w.shorts(274, {1}, c.type) : w.pointing(273, c.type, c.count, 8));
        w.add_ifd(entries, true);
        auto bytes = w.bytes();
        bytes.resize(bytes.size() - c.cut);
        Source src = source_of(bytes);
        auto header = Header::parse(src, 0);
        ASSERT_TRUE(header) << c.name;
        EXPECT_EQ(Ifd::read_strict(*header, header->first_ifd).has_value(), c.strict) << c.name;
        EXPECT_EQ(Ifd::read(*header, header->first_ifd).has_value(), c.lenient) << c.name;
    }
}

} // namespace
} // namespace kesta::decode::tiff
