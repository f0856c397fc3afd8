/*
 * Table-driven checks of the text helpers: quoting and durations for debug output, ASCII case and
 * trimming, hex, decimal, base64, data URLs, SHA-256 text, constant-time comparison and joined
 * constants. The rows concentrate on the edges of each rule, such as the characters next to a
 * range, the three tail lengths of base64 and the limits of integers. Encoders and decoders are
 * checked against fixed texts as well as against each other, so a matching mistake in both would
 * still show.
 */
#include "kesta/base/ascii.hpp"
#include "kesta/base/base64.hpp"
#include "kesta/base/constant_time.hpp"
#include "kesta/base/debug_text.hpp"
#include "kesta/base/product.hpp"
#include "kesta/base/sha256.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace kesta;

namespace {

// Each char becomes an unsigned byte, so 0xff arrives as 255 and not as a negative number.
std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

} // namespace

TEST(DebugQuoted, EscapesQuotesBackslashesAndEveryCharacterThatPrintsNothing) {
    const struct {
        // Owns its text, so the row with a zero byte can be built with an explicit length; from a
        // plain literal the string would end at the zero.
        std::string in;
        const char* want;
    } cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"a\\b", R"("a\\b")"},
        {"x\ny\t\r", R"("x\ny\t\r")"},
        {std::string("n\0l", 3), R"("n\0l")"},
        {"\x01\x1f", R"("\u{1}\u{1f}")"},
        {"del\x7f", R"("del\u{7f}")"},       // DEL is a control character, never raw
        {"c1\xc2\x85", R"("c1\u{85}")"},     // C1 controls too
        {"\xc2\xa0nbsp", R"("\u{a0}nbsp")"}, // spaces other than U+0020 print nothing
        {"zw\u200bj\u2028\ue000", R"("zw\u{200b}j\u{2028}\u{e000}")"}, // Cf, Zl, Co
        {"\u0378", R"("\u{378}")"},                                    // unassigned
        {"a b\u0301", "\"a b\u0301\""},                                // marks and U+0020 print
        {"Đà Lạt 🎉", "\"Đà Lạt 🎉\""},
        {"bad\xff", "\"bad\xef\xbf\xbd\""}, // invalid UTF-8 shows as U+FFFD
    };
    for (const auto& c : cases)
        EXPECT_EQ(debug_quoted(c.in), c.want) << c.want;
}

// The unit is the largest one that fits at least once, and seconds are the largest of all, so 61 s
// stays in seconds. For 12003 ns that is 12 whole microseconds and a rest of 003; for 1000500 ns
// the rest 000500 loses its last two zeros.
TEST(DebugDuration, LargestWholeUnitWithTrailingZerosDropped) {
    using std::chrono::nanoseconds;
    const struct {
        std::int64_t ns;
        std::string_view want;
    } cases[] = {
        {0, "0ns"},
        {999, "999ns"},
        {1'000, "1\u00b5s"},
        {12'003, "12.003\u00b5s"},
        {250'000'000, "250ms"},
        {1'000'500, "1.0005ms"},
        {1'500'000'000, "1.5s"},
        {61'000'000'001, "61.000000001s"},
        {-1'500, "-1.5\u00b5s"},
        {INT64_MIN, "-9223372036.854775808s"},
    };
    // The smallest 64-bit value has no positive counterpart in the same type, so its digits must
    // come out right without a plain negation.
    for (const auto& c : cases)
        EXPECT_EQ(debug_duration(nanoseconds(c.ns)), c.want) << c.ns;
}

TEST(Ascii, LowersOnlyAToZAndComparesSo) {
    const struct {
        std::string_view in, want;
    } cases[] = {
        {"", ""},
        {"JPG", "jpg"},
        {"Content-Type", "content-type"},
        {"@[`{", "@[`{"},
        {"ÉTÉ", "\xc3\x89t\xc3\x89"},
    };
    // In "ÉTÉ" the T alone changes; the bytes of the accented letters are outside A to Z and pass
    // through as they are.
    for (const auto& c : cases)
        EXPECT_EQ(ascii_lower(c.in), c.want) << c.in;
    // Evaluated while compiling, so the character version must stay constexpr. '[' directly
    // follows 'Z' and marks the end of the range.
    static_assert(ascii_lower('Z') == 'z' && ascii_lower('[') == '[' && ascii_lower('a') == 'a');

    EXPECT_TRUE(ascii_iequals("Bearer", "bEARER"));
    // A difference in length is enough: the trailing space is not ignored.
    EXPECT_FALSE(ascii_iequals("Bearer", "Bearer "));
    EXPECT_FALSE(ascii_iequals("É", "é")); // other bytes must match exactly
    EXPECT_FALSE(ascii_iequals("@", "`")); // 0x40 and 0x60 differ by the case bit only
    EXPECT_TRUE(ascii_istarts_with("HTTPS://x", "https://"));
    // An empty prefix matches any text, while a text shorter than its prefix, as in the next line,
    // does not match.
    EXPECT_TRUE(ascii_istarts_with("http", ""));
    EXPECT_FALSE(ascii_istarts_with("http", "https://"));
    EXPECT_FALSE(ascii_istarts_with("ftp://", "https://"));

    EXPECT_EQ(ascii_trim(" \t br;q=0 \r\n"), "br;q=0");
    // White space is removed at the two ends; the space inside stays.
    EXPECT_EQ(ascii_trim("a b"), "a b");
    EXPECT_EQ(ascii_trim(" \f\v "), "");
    EXPECT_EQ(ascii_trim(""), "");
    EXPECT_EQ(ascii_trim("\xC2\xA0x"), "\xC2\xA0x"); // only ASCII white space
}

TEST(Hex, DigitsOfEitherCaseAndBytes) {
    // Takes the digit table and the lookup as inverses of each other: the digit at position v must
    // have the value v.
    for (int v = 0; v < 16; ++v)
        EXPECT_EQ(hex_value(kHexDigits[v]), v);
    const struct {
        char c;
        // -1 stands for no hex digit. The rejected characters include the direct neighbours of the
        // three ranges: '/' and ':', '@' and 'G', '`' and 'g'.
        int want;
    } cases[] = {{'0', 0},  {'9', 9},  {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15}, {'g', -1},
                 {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}};
    for (const auto& c : cases)
        EXPECT_EQ(hex_value(c.c), c.want) << c.c;
    const unsigned char raw[] = {0x00, 0x0f, 0xa5, 0xff};
    // Each byte gives two digits, so 0x00 and 0x0f keep their leading zeros.
    EXPECT_EQ(to_hex(raw), "000fa5ff");
    EXPECT_EQ(to_hex({}), "");
}

// Digits only, within the bound: a sign, a space, a letter, nothing or one digit too many give none.
TEST(AsciiDecimal, DigitsOnlyWithinTheBound) {
    struct Case {
        std::string_view text;
        // The largest number of digits, not the largest value: with 9, "999999999" passes and
        // "1000000000", one digit longer, does not. Leading zeros are accepted, as in "007".
        std::size_t max;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 9, 0},
        {"007", 9, 7},
        {"480", 9, 480},
        {"999999999", 9, 999'999'999},
        {"1000000000", 9, std::nullopt},
        {"9999999999999999999", 19, 9'999'999'999'999'999'999ULL},
        {"", 9, std::nullopt},
        {"+1", 9, std::nullopt},
        {"-1", 9, std::nullopt},
        {" 1", 9, std::nullopt},
        {"1 ", 9, std::nullopt},
        {"1.5", 9, std::nullopt},
        {"12a", 9, std::nullopt},
        {"\xd9\xa3", 9, std::nullopt}, // ARABIC-INDIC DIGIT THREE is not an ASCII digit
    };
    for (const auto& c : cases)
        EXPECT_EQ(ascii_decimal<std::uint64_t>(c.text, c.max), c.value) << '"' << c.text << '"';
    // The largest 32-bit value has ten digits, so it must still be read whole at that bound.
    EXPECT_EQ(ascii_decimal<std::uint32_t>("4294967295", 10), 4'294'967'295U);
}

TEST(Base64, EncodesPaddedOrNotAndDecodesOnlyCanonicalUnpaddedText) {
    // The RFC 4648 test vectors.
    const struct {
        std::string_view raw, padded, unpadded;
    } vectors[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(base64_encode(bytes(v.raw)), v.padded);
        // The second argument turns the padding off; the symbols themselves stay the same.
        EXPECT_EQ(base64_encode(bytes(v.raw), false), v.unpadded);
        EXPECT_EQ(base64_decode_unpadded(v.unpadded), bytes(v.raw)) << v.unpadded;
    }
    // These 24 bits split into the six-bit groups 62, 63, 62, 63, the two values whose symbols
    // differ between the standard and the URL-safe alphabet.
    const std::vector<std::uint8_t> high = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64_encode(high), "+/+/");
    EXPECT_EQ(base64_decode_unpadded("+/+/"), high);
    // The URL-safe alphabet differs in exactly those two characters and never pads.
    EXPECT_EQ(base64url_encode(high), "-_-_");
    EXPECT_EQ(base64url_encode(bytes("fo")), "Zm8");
    EXPECT_EQ(base64url_decode_unpadded("-_-_"), high);
    EXPECT_EQ(base64url_decode_unpadded("Zm8"), bytes("fo"));
    // Refused in turn: the standard alphabet's symbols, padding, a last symbol with unused bits
    // set, and a single symbol, whose six bits cannot fill a byte.
    for (std::string_view bad : {"+/+/", "Zm8=", "Zm9", "Z"})
        EXPECT_EQ(base64url_decode_unpadded(bad), std::nullopt) << bad;

    // "Zh" decodes to the same byte as "Zg" if the four spare bits are ignored. Refusing it leaves
    // exactly one accepted text for each byte sequence.
    for (std::string_view bad : {"Zg==", "Zm8=", "Z", "Zm9vY", "Zh", "Zm9", "Zm-v", "Zm_v", "Zm v", "Zm9v\n"})
        EXPECT_EQ(base64_decode_unpadded(bad), std::nullopt) << bad;
}

TEST(Base64, StrictDecodeTakesOnlyCanonicalPaddedTextAndNamesEachFault) {
    for (std::string_view raw : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        const auto text = base64_encode(bytes(raw));
        EXPECT_EQ(base64_decode(text), bytes(raw)) << text;
    }
    EXPECT_EQ(base64_decode("+/+/"), (std::vector<std::uint8_t>{0xfb, 0xff, 0xbf}));
    // Every byte value through a full round trip, at each of the three tail lengths.
    std::vector<std::uint8_t> all(256);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<std::uint8_t>(i);
    // 256, 255 and 254 bytes leave a rest of 1, 0 and 2 when divided by 3, so the texts end with
    // two, no and one padding character.
    for (std::size_t cut = 0; cut < 3; ++cut) {
        const std::span<const std::uint8_t> part(all.data(), all.size() - cut);
        EXPECT_EQ(base64_decode(base64_encode(part)), std::vector(part.begin(), part.end()));
    }

    const struct {
        // The message names the first fault by a fixed precedence: a foreign symbol is reported
        // before a bad length, as the 9 characters of "Zm9v\nYmFy" show. In "Zm9=" the 9 has the
        // value 61, whose two lowest bits are not zero although no byte uses them.
        std::string_view text, fault;
    } faults[] = {
        {"Zg", "invalid length 2 (not a multiple of 4)"},
        {"Zm8", "invalid length 3 (not a multiple of 4)"},
        {"Zm9vY", "invalid length 5 (not a multiple of 4)"},
        {"Zm9v\nYmFy", "invalid symbol 0x0A at offset 4"},
        {"Zm9v\r\nYmFy", "invalid symbol 0x0D at offset 4"},
        {"Zm 9", "invalid symbol 0x20 at offset 2"},
        {" Zm9", "invalid symbol 0x20 at offset 0"},
        {"Zm-v", "invalid symbol 0x2D at offset 2"},
        {"Zm_v", "invalid symbol 0x5F at offset 2"},
        {"Zm9\xc3\xa9", "invalid symbol 0xC3 at offset 3"},
        {"Zg==Zg==", "misplaced \"=\" at offset 2"},
        {"Z=g=", "misplaced \"=\" at offset 1"},
        {"Zm9v====", "misplaced \"=\" at offset 4"},
        {"Z===", "misplaced \"=\" at offset 1"},
        {"====", "misplaced \"=\" at offset 0"},
        {"Zg=", "invalid length 3 (not a multiple of 4)"},
        {"Zh==", "invalid last symbol at offset 1 (unused bits set)"},
        {"Zm9=", "invalid last symbol at offset 2 (unused bits set)"},
        {"Zm9vYmFyZm+=", "invalid last symbol at offset 10 (unused bits set)"},
    };
    for (const auto& f : faults) {
        const auto got = base64_decode(f.text);
        ASSERT_FALSE(got) << debug_quoted(f.text);
        EXPECT_EQ(got.error(), f.fault) << debug_quoted(f.text);
    }
}

TEST(DataUrl, LengthAndPaddingFollowTheByteCount) {
    constexpr std::string_view prefix = "data:image/jpeg;base64,";
    // Sizes 0 to 5 meet each remainder of a division by 3 twice, the empty image included.
    for (std::size_t n = 0; n <= 5; ++n) {
        const std::vector<std::uint8_t> jpeg(n, 0xd8);
        const std::string url = data_url_jpeg(jpeg);
        ASSERT_TRUE(url.starts_with(prefix)) << url;
        // The prefix has 23 characters and each started group of 3 bytes adds 4: 4 bytes need two
        // groups, which gives 31.
        EXPECT_EQ(url.size(), 23 + 4 * ((n + 2) / 3)) << n;
        // The prefix ends in a comma, so a character other than '=' is found even for an empty
        // image, and the count is then 0.
        const auto pads = url.size() - url.find_last_not_of('=') - 1;
        EXPECT_EQ(pads, n % 3 == 0 ? 0u : 3 - n % 3) << url;
        EXPECT_EQ(url.substr(prefix.size()), base64_encode(jpeg));
    }
}

// The FIPS 180-2 example and the empty text, in both written forms.
TEST(Sha256Text, HexAndBase64OfKnownDigests) {
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The same 32 bytes as in the hex form, in the standard alphabet and with padding.
    EXPECT_EQ(sha256_base64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    EXPECT_EQ(sha256_base64(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

TEST(ConstantTime, EqualOnlyForTheSameBytesAndLength) {
    const struct {
        // The last row gives its lengths explicitly, because the difference lies after a zero byte
        // and the comparison must not stop there.
        std::string_view a, b;
        bool want;
    } cases[] = {
        {"", "", true},
        {"token", "token", true},
        {"token", "tokeN", false},
        {"Token", "token", false},
        {"token", "toke", false},
        {"tok", "token", false},
        {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
    };
    for (const auto& c : cases) {
        // Each row goes through the text version and the byte version. The checks cover the answer
        // alone, not the time it takes.
        EXPECT_EQ(constant_time_equal(c.a, c.b), c.want) << c.a << " / " << c.b;
        EXPECT_EQ(constant_time_equal(bytes(c.a), bytes(c.b)), c.want) << c.a << " / " << c.b;
    }
}

namespace {
// Both are template arguments of joined, which is why they stand at namespace scope with static
// storage and not inside the test.
constexpr std::string_view kIs = " is locked";
constexpr std::string_view kAbout = "About ";
} // namespace

// Everything here is checked while compiling: a wrong text stops the build, and the test body does
// nothing when it runs. The spaces between the parts belong to the constants, since joined adds no
// separator.
TEST(Product, NameAndJoinedTexts) {
    static_assert(kProductName == "Zelvik Ateln");
    static_assert(joined<kProductName, kIs> == "Zelvik Ateln is locked");
    static_assert(joined<kAbout, kProductName> == "About Zelvik Ateln");
    // A single part comes back unchanged.
    static_assert(joined<kProductName> == kProductName);
}
