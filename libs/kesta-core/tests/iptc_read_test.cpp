// The embedded-keyword readers over bytes built here and TIFFs written with libtiff.
#include "iptc_support.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/iptc.hpp"
#include "kesta/core/xmp_read.hpp"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace kesta::core {
namespace {

using namespace testing;
using Keywords = std::vector<std::string>;

// Checks the keyword readers from the innermost bytes outwards. iim_keywords, resource_keywords
// and xmp_subjects each take one kind of payload; bytes_keywords finds such payloads in a JPEG or
// TIFF and joins their keywords in the order it meets them; file_keywords starts from a path.
// Their results are raw, repeats included, and clean_keywords trims, shortens and thins out such a
// list as a separate step. Most tests are tables of input and expected list, where damaged input
// gives fewer keywords or none instead of an error.
Keywords iim_of(const ByteVec& b) {
    return iptc::iim_keywords(b);
}
Keywords resources_of(const ByteVec& b) {
    return iptc::resource_keywords(b);
}
Keywords xmp_of(std::string_view s) {
    return iptc::xmp_subjects(bytes_of(s));
}

TEST(IptcIim, Datasets) {
    struct Case {
        const char* what;
        ByteVec data;
        Keywords want;
    };
    // Over 32,767 bytes, the most a plain length can state, because the top bit of the length
    // field marks the extended form. Here the field is 0x8002 and the two bytes after it are
    // 0x9C40, which is 40,000.
    const std::string big(40000, 'k');
    // Only datasets 2:25 and 2:20 give keywords. Bytes that are not the 0x1C marker are passed
    // over, but a length that cannot be used ends the reading and keeps what came before. The
    // charset is settled per keyword: the lone byte E9 becomes é without a declaration, U+FFFD
    // after ESC % G, and é again once another 1:90 value follows. A dataset header takes five
    // bytes, so four give nothing.
    const std::vector<Case> cases = {
        {"keywords and supplemental categories, other datasets passed over",
         cat({iim(2, 5, "Title"), iim_keyword("One"), iim(2, 20, "Cat"), iim(1, 0, "xx")}),
         {"One", "Cat"}},
        {"junk between datasets",
         cat({bytes_of("zz"), iim_keyword("A1"), bytes_of("\x01\x02"), iim_keyword("B2")}),
         {"A1", "B2"}},
        {"extended length of 2 bytes", iim(2, 25, big, 2), {big}},
        {"extended length of 5 bytes ends the reading",
         cat({iim_keyword("Kept"), iim(2, 25, "Lost", 5)}),
         {"Kept"}},
        {"extended length of 0 bytes ends the reading",
         cat({iim_keyword("Kept"), ByteVec{0x1C, 2, 25, 0x80, 0}, iim_keyword("Lost")}),
         {"Kept"}},
        {"data past the end", cat({iim_keyword("Kept"), ByteVec{0x1C, 2, 25, 0, 50, 'a', 'b'}}), {"Kept"}},
        {"E9 without 1:90 is ISO 8859-1", iim_keyword("caf\xE9"), {"café"}},
        {"E9 after ESC % G is replaced", cat({iim_utf8_declared(), iim_keyword("caf\xE9")}), {"caf\uFFFD"}},
        {"another 1:90 value withdraws it",
         cat({iim_utf8_declared(), iim(1, 90, "\x1b%@"), iim_keyword("caf\xE9")}),
         {"café"}},
        {"valid UTF-8 is kept without a declaration", iim_keyword("caf\xC3\xA9"), {"café"}},
        {"four bytes are too few", ByteVec{0x1C, 2, 25, 0}, {}},
        {"an empty keyword is still a dataset", cat({iim_keyword(""), iim_keyword("X")}), {"", "X"}},
    };
    // The label names the failing row, and EXPECT lets the remaining rows run.
    for (const auto& c : cases)
        EXPECT_EQ(iim_of(c.data), c.want) << c.what;
}

TEST(IptcResources, Blocks) {
    struct Case {
        const char* what;
        ByteVec data;
        Keywords want;
    };
    const ByteVec odd_iim = iim_keyword("Odd"); // 8 bytes, made odd below by one junk byte
    // In the first block the name's length byte and "ab" make 3 bytes, padded to 4, and its 9 data
    // bytes are padded to 10. A reader that missed either pad byte would not land on the next 8BIM
    // and would lose "Next". The block claiming 65,535 bytes stops the walk without its data being
    // read. The smallest header is 12 bytes: signature, id, empty name with padding, and size.
    const std::vector<Case> cases = {
        {"odd name and odd data are padded",
         cat({resource(0x0404, cat({odd_iim, bytes_of("!")}), "ab"),
              resource(0x0404, iim_keyword("Next"), "x")}),
         {"Odd", "Next"}},
        {"other resources are passed over",
         cat({resource(0x03ED, bytes_of("12345678")), resource(0x0404, iim_keyword("Only"))}),
         {"Only"}},
        {"a size past the end ends the walk",
         cat({resource(0x0404, iim_keyword("Kept")), bytes_of("8BIM"),
              ByteVec{0x04, 0x04, 0, 0, 0, 0, 0xFF, 0xFF}, iim_keyword("Lost")}),
         {"Kept"}},
        {"anything but 8BIM ends the walk",
         cat({bytes_of("XBIM"), resource(0x0404, iim_keyword("Lost"))}),
         {}},
        {"eleven bytes are too few", bytes_of(std::string_view("8BIM\x04\x04\0\0\0\0\0", 11)), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resources_of(c.data), c.want) << c.what;
}

TEST(IptcXmp, Subjects) {
    struct Case {
        const char* what;
        std::string packet;
        Keywords want;
    };
    // References are decoded only in the plain forms: &#65;&#x42;&#X43;&#233; gives ABCé. Anything
    // else stays as written, including &#0000000065; with its eleven characters between & and the
    // semicolon. The prefix is compared as text, so dcx gives nothing although it is bound to the
    // same namespace. A subject element without its end gives nothing, while an item without its
    // end loses only itself.
    const std::vector<Case> cases = {
        {"items in order", xmp_packet({"Bride", "Groom"}), {"Bride", "Groom"}},
        {"named references",
         xmp_packet({"R&amp;D", "&lt;a&gt; &quot;q&quot; &apos;"}),
         {"R&D", "<a> \"q\" '"}},
        {"numeric references", xmp_packet({"&#65;&#x42;&#X43;&#233;"}), {"ABCé"}},
        {"unknown, signed, surrogate and unterminated stay",
         xmp_packet({"&bogus; &#+65; &#xD800; & a &#;"}),
         {"&bogus; &#+65; &#xD800; & a &#;"}},
        {"a ; beyond ten bytes", xmp_packet({"&#0000000065;"}), {"&#0000000065;"}},
        {"empty items are skipped, attributes allowed",
         "<dc:subject><rdf:Bag><rdf:li/><rdf:li xml:lang=\"en\">A</rdf:li></rdf:Bag></dc:subject>",
         {"A"}},
        {"another prefix gives nothing", xmp_packet({"Bride"}, "dcx"), {}},
        {"only the first element",
         "<dc:subject><rdf:li>One</rdf:li></dc:subject><dc:subject><rdf:li>Two</rdf:li></dc:subject>",
         {"One"}},
        {"no closing element", "<dc:subject><rdf:li>One</rdf:li>", {}},
        {"an item without its end", "<dc:subject><rdf:li>One</rdf:li><rdf:li>Two</dc:subject>", {"One"}},
        {"invalid UTF-8 is replaced", "<dc:subject><rdf:li>caf\xE9</rdf:li></dc:subject>", {"caf\uFFFD"}},
        {"nested elements stay", "<dc:subject><rdf:li><b>x</b></rdf:li></dc:subject>", {"<b>x</b>"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xmp_of(c.packet), c.want) << c.what;
}

// Pins the difference, so that one decoder cannot take the other's place unnoticed.
TEST(IptcXmp, ReferencesDifferFromThePacketReader) {
    // The packet reader takes a sign in numeric references; the keyword reader keeps it as text.
    EXPECT_EQ(xmp::unescape("&#+65;"), "A");
    EXPECT_EQ(xmp_of(xmp_packet({"&#+65;"})), Keywords{"&#+65;"});
    // Both agree on the plain forms.
    EXPECT_EQ(xmp::unescape("R&amp;D&#x41;"), "R&DA");
    EXPECT_EQ(xmp_of(xmp_packet({"R&amp;D&#x41;"})), Keywords{"R&DA"});
}

TEST(IptcJpeg, MarkerWalk) {
    struct Case {
        const char* what;
        ByteVec file;
        Keywords want;
    };
    const ByteVec keyword_app13 = app13(resource(0x0404, iim_keyword("Late")));
    // The length is passed because a string_view made from the bare literal would stop at the
    // first zero, right after Exif. The 19 bytes include the zero that ends the literal.
    const ByteVec exif_app1 = segment(0xE1, bytes_of(std::string_view("Exif\0\0<dc:subject>", 19)));
    // The keyword segment "Late" stands behind each obstacle and shows whether the walk got past
    // it. Markers FF01 and FFD0 to FFD7 carry no length and take just two bytes. A segment's
    // length counts its own two bytes, so 1 is impossible and ends the walk. "Photoshop 3.0"
    // without its closing zero is one byte short of the signature and is skipped. Repeats such as
    // Wedding and wedding are both returned, since cleaning is not done here.
    const std::vector<Case> cases = {
        {"APP1 before APP13, file order", bride_wedding_jpeg(), {"Bride", "Wedding", "wedding"}},
        {"APP13 before APP1",
         jpeg({app13(resource(0x0404, iim_keyword("First"))), app1_xmp(xmp_packet({"Second"}))}),
         {"First", "Second"}},
        {"markers without length are stepped over",
         cat({ByteVec{0xFF, 0xD8, 0xFF, 0x01, 0xFF, 0xD0, 0xFF, 0xD7}, keyword_app13}),
         {"Late"}},
        {"start of scan ends the walk", cat({jpeg({}), keyword_app13}), {}},
        {"end of image ends the walk", cat({ByteVec{0xFF, 0xD8, 0xFF, 0xD9}, keyword_app13}), {}},
        {"a length of 1 ends the walk",
         cat({ByteVec{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01}, keyword_app13}),
         {}},
        {"a segment past the data ends the walk",
         ByteVec{0xFF, 0xD8, 0xFF, 0xED, 0x40, 0x00, 'P', 'h', 'o'},
         {}},
        {"a byte other than FF ends the walk", cat({ByteVec{0xFF, 0xD8, 0x00}, keyword_app13}), {}},
        {"other APP1 and short signatures are passed over",
         jpeg({exif_app1, segment(0xED, bytes_of("Photoshop 3.0")), keyword_app13}),
         {"Late"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iptc::bytes_keywords(c.file), c.want) << c.what;
}

TEST(IptcJpeg, OnlyTheFirstFourMegabytes) {
    // Comment segments push the keyword segment across the 4 MiB mark.
    auto with_filler = [](std::size_t filler_bytes) {
        ByteVec file{0xFF, 0xD8};
        while (filler_bytes > 0) {
            // The 16-bit length field includes its own two bytes, so a segment holds at most
            // 65,533 bytes of payload.
            const std::size_t n = std::min<std::size_t>(filler_bytes, 60000);
            put(file, segment(0xFE, ByteVec(n, 'c')));
            filler_bytes -= n;
        }
        put(file, app13(resource(0x0404, iim_keyword("Deep"))));
        return file;
    };
    EXPECT_EQ(iptc::bytes_keywords(with_filler(1000)), Keywords{"Deep"});
    // The filler payload alone fills the limit, so the start marker and the four header bytes of
    // each comment segment put the keyword segment wholly beyond it.
    const ByteVec far = with_filler(iptc::kJpegHeadBytes);
    // Without this, an empty result could come from a file that was too small to test the limit.
    EXPECT_GT(far.size(), iptc::kJpegHeadBytes);
    EXPECT_TRUE(iptc::bytes_keywords(far).empty());
}

// A TIFF of one entry-less picture built by hand, for the directory rules libtiff will not write.
struct TiffEntry {
    std::uint16_t tag, type;
    // Counts values of the given type, not bytes.
    std::uint32_t count;
    ByteVec value; // stored after the directory when longer than 4 bytes
    // Replaces the computed position, for entries that point outside the file. It has no effect on
    // values of up to 4 bytes, which are stored in the entry.
    std::optional<std::uint32_t> offset = {};
};

// Lays out the header, one directory at byte 8 and then the long values. claimed changes only the
// entry count that is written, so the directory can promise more entries than it has.
ByteVec tiff_le(const std::vector<TiffEntry>& entries, std::optional<std::uint16_t> claimed = {}) {
    auto le = [](ByteVec& out, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    ByteVec out{'I', 'I', 42, 0};
    le(out, 8, 4);
    le(out, claimed.value_or(static_cast<std::uint16_t>(entries.size())), 2);
    // The first byte after the directory: header, entry count, 12 bytes per entry and the 4-byte
    // link to a next directory. With one entry that is 8 + 2 + 12 + 4 = 26.
    std::uint32_t data_at = 8 + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    ByteVec data;
    for (const auto& e : entries) {
        le(out, e.tag, 2);
        le(out, e.type, 2);
        le(out, e.count, 4);
        // A value of up to 4 bytes sits in the offset field itself, filled up with zeros.
        if (e.value.size() <= 4) {
            ByteVec inl = e.value;
            inl.resize(4, 0);
            put(out, inl);
        } else {
            // Long values follow one another, so the position is the start of the data plus what
            // has been collected so far. The value is appended even when offset points elsewhere.
            le(out, e.offset.value_or(data_at + static_cast<std::uint32_t>(data.size())), 4);
            put(data, e.value);
        }
    }
    // A zero link says that no further directory follows.
    le(out, 0, 4);
    put(out, data);
    return out;
}

TEST(IptcTiff, Directory) {
    const ByteVec iim_value = cat({iim_keyword("Raw"), iim_keyword("Iim")});
    const ByteVec res_value = resource(0x0404, iim_keyword("Res"));
    const std::string packet = xmp_packet({"Xmp"});
    auto entry = [](std::uint16_t tag, const ByteVec& v) {
        // Type 7 has one-byte values, so the count is the size in bytes.
        return TiffEntry{tag, 7, static_cast<std::uint32_t>(v.size()), v};
    };
    struct Case {
        const char* what;
        ByteVec file;
        Keywords want;
    };
    // A thousand harmless entries put the keyword entry at place 1001, just past the last one
    // read.
    std::vector<TiffEntry> many(1000, TiffEntry{256, 3, 1, {1, 0}});
    many.push_back(entry(33723, iim_value));
    // Sizes are count times type size. The unknown type 99 counts as 8 bytes, so the 16 bytes of
    // IIM need a count of 2. Type 4 has 4 bytes, so 1,048,577 values make 4,194,308 bytes, four
    // over the limit. The offset 0xFFFFFFF0 plus 16 is exactly 2^32, which would wrap to 0 in
    // 32-bit arithmetic and pass a bounds check. A bad entry is skipped and the next one still
    // read, but a directory that does not fit gives nothing.
    const std::vector<Case> cases = {
        {"the three tags in entry order",
         tiff_le({entry(34377, res_value), entry(700, bytes_of(packet)), entry(33723, iim_value)}),
         {"Res", "Xmp", "Raw", "Iim"}},
        {"33723 beginning 8BIM is read as resources", tiff_le({entry(33723, res_value)}), {"Res"}},
        {"a count of 0 is skipped",
         tiff_le({TiffEntry{33723, 7, 0, iim_value}, entry(700, bytes_of(packet))}),
         {"Xmp"}},
        {"type sizes: 8 for unknown types",
         tiff_le({TiffEntry{33723, 99, static_cast<std::uint32_t>(iim_value.size() / 8), iim_value}}),
         {"Raw", "Iim"}},
        {"a value over 4 MiB is skipped",
         tiff_le({TiffEntry{33723, 4, 1024 * 1024 + 1, iim_value}, entry(700, bytes_of(packet))}),
         {"Xmp"}},
        {"an offset past the file skips the entry",
         tiff_le({TiffEntry{33723, 7, static_cast<std::uint32_t>(iim_value.size()), iim_value, 0xFFFFFFF0u},
                  entry(700, bytes_of(packet))}),
         {"Xmp"}},
        {"entries past the first 1000 are not read", tiff_le(many), {}},
        {"a directory past the end gives nothing",
         cat({ByteVec{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0}, ByteVec(8, 0)}),
         {}},
        {"a directory claiming more entries than the file holds gives nothing",
         tiff_le({entry(700, bytes_of(packet))}, 900),
         {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iptc::bytes_keywords(c.file), c.want) << c.what;
}

// Returns void because the fatal ASSERT macros need it; they leave only this function, and the
// caller goes on.
void write_tiff(const std::filesystem::path& path, bool big_endian, const std::function<void(TIFF*)>& tags) {
    TIFF* tif = TIFFOpen(path.c_str(), big_endian ? "wb" : "wl");
    ASSERT_NE(tif, nullptr);
    // A grey picture of 2 by 1 pixels with 8 bits each, which is why one row of two bytes
    // completes it.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The tags go in before the first row, as libtiff expects fields to be set before picture data
    // is written.
    tags(tif);
    std::uint8_t row[2] = {0, 255};
    ASSERT_EQ(TIFFWriteScanline(tif, row, 0, 0), 1);
    // Closing writes the directory, so the file can be read for its tags only after this.
    TIFFClose(tif);
}

TEST(IptcTiff, WrittenByLibtiff) {
    TempDir dir;
    const std::string packet = xmp_packet({"Xmp Kw"});
    const ByteVec raw_iim = cat({iim_keyword("Iim Kw"), iim(2, 20, "Category")});
    const ByteVec bim = resource(0x0404, iim_keyword("Bim Kw"), "n");
    const ByteVec photoshop =
        cat({resource(0x03ED, bytes_of("resolution")), resource(0x0404, iim_keyword("Ps Kw"))});
    // Runs the same cases in both byte orders, since the reader must follow the order named in the
    // file's header.
    for (bool big : {false, true}) {
        struct Case {
            const char* what;
            std::function<void(TIFF*)> tags;
            Keywords want;
        };
        const std::vector<Case> cases = {
            {"XMLPACKET",
             [&](TIFF* t) {
                 TIFFSetField(t, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(packet.size()), packet.data());
             },
             {"Xmp Kw"}},
            {"RICHTIFFIPTC with raw IIM",
             [&](TIFF* t) {
                 TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(raw_iim.size()),
                              raw_iim.data());
             },
             {"Iim Kw", "Category"}},
            {"RICHTIFFIPTC beginning 8BIM",
             [&](TIFF* t) {
                 TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(bim.size()), bim.data());
             },
             {"Bim Kw"}},
            {"PHOTOSHOP",
             [&](TIFF* t) {
                 TIFFSetField(t, TIFFTAG_PHOTOSHOP, static_cast<std::uint32_t>(photoshop.size()),
                              photoshop.data());
             },
             {"Ps Kw"}},
        };
        for (const auto& c : cases) {
            // The address difference is the case's index, so the second case in big-endian order
            // becomes mm-1.tif and no case overwrites another's file.
            const auto path =
                dir.path() / (std::string(big ? "mm-" : "ii-") + std::to_string(&c - &cases[0]) + ".tif");
            write_tiff(path, big, c.tags);
            EXPECT_EQ(iptc::file_keywords(path), c.want) << c.what << (big ? " (MM)" : " (II)");
        }
    }
}

TEST(IptcClean, Keywords) {
    std::string long_kw;
    // One-byte and two-byte characters alternate, so a cut by bytes would give a different result
    // from a cut by characters. The 255 characters expected below take 128 + 2 * 127 = 382 bytes.
    for (int i = 0; i < 300; ++i)
        long_kw += i % 2 ? "é" : "a";
    std::string first_255;
    for (int i = 0; i < 255; ++i)
        first_255 += i % 2 ? "é" : "a";
    struct Case {
        const char* what;
        Keywords raw;
        Keywords want;
    };
    // The first literal is split because \x01b would be read as a single escape. Controls go from
    // inside a keyword too, U+0085 and U+0090 among them, and trimming covers U+00A0 and U+3000.
    // Repeats are compared after trimming and without regard to case, so " été " matches "Été",
    // but accents count and "ete" stays.
    const std::vector<Case> cases = {
        {"controls removed, white space trimmed",
         {"a\x01"
          "b\x7F",
          "\u0085 c\u0090d \u3000", "\tx\r\n"},
         {"ab", "cd", "x"}},
        {"only spaces and controls is dropped", {" \x01 \x1F\u00A0 ", "", "kept"}, {"kept"}},
        {"300 characters become the first 255", {long_kw}, {first_255}},
        {"repeats in any case are dropped, the first spelling kept",
         {"Été", "ÉTÉ", " été ", "ete"},
         {"Été", "ete"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iptc::clean_keywords(c.raw), c.want) << c.what;

    Keywords many;
    for (int i = 0; i < 250; ++i)
        many.push_back("k" + std::to_string(i));
    // The limit keeps the first 200 in their order and drops k200 to k249.
    const auto kept = iptc::clean_keywords(many);
    ASSERT_EQ(kept.size(), 200u);
    EXPECT_EQ(kept.front(), "k0");
    EXPECT_EQ(kept.back(), "k199");
}

} // namespace
} // namespace kesta::core
