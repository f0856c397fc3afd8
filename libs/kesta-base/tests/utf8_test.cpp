#include "kesta/base/utf8.hpp"

#include <gtest/gtest.h>

using namespace kesta;

TEST(Utf8, NormalizationRoundTrips) {
    struct Case {
        const char* nfc;
        const char* nfd;
    } cases[] = {
        {"Ti\xe1\xba\xbfng Vi\xe1\xbb\x87t", "Tie\xcc\x82\xcc\x81ng Vie\xcc\xa3\xcc\x82t"}, // Tiếng Việt
        {"\xc3\x85ngstr\xc3\xb6m", "A\xcc\x8a"
                                   "ngstro\xcc\x88m"}, // Ångström
        {"plain ascii", "plain ascii"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::to_nfd(c.nfc), c.nfd) << c.nfc;
        EXPECT_EQ(utf8::to_nfc(c.nfd), c.nfc) << c.nfc;
        EXPECT_EQ(utf8::to_nfc(utf8::to_nfd(c.nfc)), c.nfc);
        EXPECT_TRUE(utf8::is_nfc(c.nfc));
    }
    EXPECT_FALSE(utf8::is_nfc("Vie\xcc\xa3\xcc\x82t"));
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"\xe3\x80\x80"
         "c\xc3\xb4 d\xc3\xa2u\xe3\x80\x80",
         "c\xc3\xb4 d\xc3\xa2u"},         // U+3000 ideographic space
        {"\xc2\xa0name\xc2\xa0", "name"}, // U+00A0
        {" \t\n x y \r\n", "x y"},
        {"\xe3\x80\x80\xc2\xa0 ", ""},
        {"\xe2\x80\x8bzero", "\xe2\x80\x8bzero"}, // U+200B is not White_Space
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8::trim(c.in), c.out) << c.in;
}

TEST(Utf8, FullLowerCase) {
    // U+0130 maps to "i" followed by U+0307 under the full mapping.
    EXPECT_EQ(utf8::to_lower_full("\xc4\xb0stanbul"), "i\xcc\x87stanbul");
    EXPECT_EQ(utf8::to_lower_full("\xc4\x90\xe1\xba\xa0I"), "\xc4\x91\xe1\xba\xa1i"); // ĐẠI -> đại
    std::string one;
    utf8::append_lower_full(one, 0x130);
    EXPECT_EQ(one, "i\xcc\x87");
    // Per character there is no final-sigma context: Σ always becomes σ.
    std::string sigma;
    utf8::append_lower_full(sigma, 0x3A3);
    EXPECT_EQ(sigma, "\xcf\x83");
}

TEST(Utf8, ValidationAndDecoding) {
    EXPECT_TRUE(utf8::is_valid("Vi\xe1\xbb\x87t"));
    EXPECT_FALSE(utf8::is_valid("\xc3"));         // truncated
    EXPECT_FALSE(utf8::is_valid("\xed\xa0\x80")); // encoded surrogate
    EXPECT_FALSE(utf8::is_valid("\xc0\xaf"));     // overlong
    std::string_view s = "a\xffz";
    std::size_t pos = 0;
    EXPECT_EQ(utf8::next(s, pos), U'a');
    EXPECT_EQ(utf8::next(s, pos), U'\uFFFD');
    EXPECT_EQ(utf8::next(s, pos), U'z');
    EXPECT_EQ(utf8::next(s, pos), std::nullopt);
}

// Every invalid sequence becomes U+FFFD, the valid text around it stays as it was.
TEST(Utf8, LossyReplacesOnlyTheBadSequences) {
    const std::string r = "\xef\xbf\xbd"; // U+FFFD
    struct Case {
        std::string_view in;
        std::string out;
    } cases[] = {
        {"Vi\xe1\xbb\x87t", "Vi\xe1\xbb\x87t"},
        {"", ""},
        {"a\xffz", "a" + r + "z"},
        {"Vi\xe1\xbb", "Vi" + r},    // truncated at the end: one replacement
        {"\xc0\xaf/", r + r + "/"},  // overlong: no lead byte, two replacements
        {"\xed\xa0\x80", r + r + r}, // encoded surrogate
        {std::string_view("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        const std::string got = utf8::lossy(c.in);
        EXPECT_EQ(got, c.out) << testing::PrintToString(std::string(c.in));
        EXPECT_TRUE(utf8::is_valid(got));
    }
}

TEST(Utf8, CombiningMarks) {
    EXPECT_TRUE(utf8::is_combining_mark(0x0301)); // Mn acute
    EXPECT_TRUE(utf8::is_combining_mark(0x0903)); // Mc
    EXPECT_TRUE(utf8::is_combining_mark(0x20DD)); // Me
    EXPECT_FALSE(utf8::is_combining_mark(U'a'));
    EXPECT_FALSE(utf8::is_combining_mark(0x0110)); // Đ
}

TEST(Utf8, BidiControls) {
    for (char32_t cp : {U'\u061C', U'\u200E', U'\u200F', U'\u202A', U'\u202E', U'\u2066', U'\u2069'})
        EXPECT_TRUE(utf8::is_bidi_control(cp)) << std::hex << static_cast<unsigned>(cp);
    // Zero-width characters and the other format characters around them are not bidi controls.
    for (char32_t cp : {U'\u200B', U'\u200D', U'\u2029', U'\u202F', U'\u2065', U'\u206A', U'\uFEFF', U'a'})
        EXPECT_FALSE(utf8::is_bidi_control(cp)) << std::hex << static_cast<unsigned>(cp);
}

TEST(Utf8, DefaultIgnorables) {
    // Drawn as nothing: zero-width space and joiner, the bidi marks, word joiner, Hangul fillers,
    // a variation selector, a tag character, the byte-order mark.
    for (char32_t cp : {U'\u00AD', U'\u034F', U'\u115F', U'\u200B', U'\u200D', U'\u200F', U'\u202E', U'\u2060',
                        U'\u2064', U'\u3164', U'\uFE0F', U'\uFEFF', U'\uFFA0', U'\U0001D173', U'\U000E0041'})
        EXPECT_TRUE(utf8::is_default_ignorable(cp)) << std::hex << static_cast<unsigned>(cp);
    // Visible letters, spaces and line separators are not.
    for (char32_t cp : {U'a', U' ', U'\u00A0', U'\u0110', U'\u2028', U'\u3000', U'\uFFFD'})
        EXPECT_FALSE(utf8::is_default_ignorable(cp)) << std::hex << static_cast<unsigned>(cp);
}

// A name is shown as typed: one that a control, a bidi control or a character drawn as nothing
// would show otherwise than it is stored (or hide a part of) is refused.
TEST(Utf8, ReadsAsTyped) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"Cưới Lan & Minh", true},
        {"", true},
        {"Ảnh 2024/10 · đẹp", true},
        {"a\u00A0b", true},         // a no-break space is seen as space
        {"C\u01B0\u0301", true},    // a combining mark is drawn
        {"Cưới \u202E Lan", false}, // right-to-left override
        {"a\u200Fb", false},        // right-to-left mark
        {"a\u2067b", false},        // right-to-left isolate
        {"a\u200Bb", false},        // zero-width space
        {"a\u200Db", false},        // zero-width joiner
        {"a\u00ADb", false},        // soft hyphen
        {"\uFEFFa", false},         // byte-order mark
        {"a\U000E0041", false},     // tag character
        {"a\nb", false},           // a C0 control
        {"a\x7F", false},          // DEL
        {"a\u0085", false},        // a C1 control
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8::reads_as_typed(c.text), c.ok) << c.text;
}

TEST(Utf8, PrintableAndGraphemeExtend) {
    struct Case {
        char32_t cp;
        bool printable;
        bool extend;
    };
    const Case cases[] = {
        {U' ', true, false},    {U'a', true, false},
        {0x1EA2, true, false}, // Ả
        {0x0301, true, true},   {0x0903, true, false},
        {0x200C, false, true}, // Mc is no extender; ZWNJ is Cf
        {0x0000, false, false}, {0x007F, false, false},
        {0x00A0, false, false}, // NBSP is Zs
        {0x2028, false, false}, {0x2029, false, false},
        {0xE000, false, false}, // Zl, Zp, Co
        {0xD800, false, false}, {0x0378, false, false},
        {0xFFFD, true, false}, // Cs, Cn
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::is_printable(c.cp), c.printable) << std::hex << static_cast<unsigned>(c.cp);
        EXPECT_EQ(utf8::is_grapheme_extend(c.cp), c.extend) << std::hex << static_cast<unsigned>(c.cp);
    }
}
