/*
 * Checks how floating-point numbers become JSON text: fixed tables pin the layouts for double and
 * float, and seeded random bit patterns check that values survive the trip bit for bit. A float
 * can be written directly by format_f32, or widened by f32_digits to a double that shows the same
 * digits. layout_ok works out the expected layout from the value itself, independently of the
 * formatters.
 */
#include "kesta/base/json_number.hpp"
#include "kesta/base/json_value.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

using kesta::json::f32_digits;
using kesta::json::format_f32;
using kesta::json::format_f64;
using kesta::json::format_positional;

TEST(FloatJson, F64Layouts) {
    struct Case {
        double v;
        const char* text;
    };
    // The plain layout ends between 1e15 and 1e16 at the large end, and between 1e-5 and 1e-6 at
    // the small end.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {123456789012345.6, "123456789012345.6"},
        {12.34, "12.34"},
        {0.1, "0.1"},
        {1e-5, "0.00001"},
        {1.25e-5, "0.0000125"},
        {1e-6, "1e-6"},
        {1e-7, "1e-7"},
        {-2.5e-10, "-2.5e-10"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {5e-324, "5e-324"},
        {0.30000001192092896, "0.30000001192092896"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_f64(c.v), c.text) << c.text;
}

TEST(FloatJson, F32LayoutsComeFromTheFloat) {
    struct Case {
        float v;
        const char* text;
    };
    // The limits differ from those for double: 1e12 is still plain and 1e13 is not, 1e-6 is plain
    // and 1e-7 is not. Formatting 0.9f as a double would give 0.8999999761581421.
    const Case cases[] = {
        {0.9f, "0.9"},
        {0.3f, "0.3"},
        {1.0f, "1.0"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e13"},
        {1e-6f, "0.000001"},
        {1e-7f, "1e-7"},
        {-0.0f, "-0.0"},
        {3.4028235e38f, "3.4028235e38"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_f32(c.v), c.text) << c.text;
}

// A float held as f64 (inside a Value) shows its own digits and narrows back to itself.
TEST(FloatJson, F32DigitsSurviveAsF64) {
    struct Case {
        float v;
        const char* text;
    };
    // A plain cast of 0.1f gives the double 0.10000000149011612; f32_digits has to give the double
    // that prints as 0.1.
    const Case cases[] = {
        {0.1f, "0.1"},
        {0.4f, "0.4"},
        {-0.3f, "-0.3"},
        {1.0f, "1.0"},
        {3.4028235e38f, "3.4028235e38"},
        {1e-7f, "1e-7"},
        {-0.0f, "-0.0"},
        {16777217.0f, "16777216.0"}, // the float nearest
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_f64(f32_digits(c.v)), c.text) << c.text;
    EXPECT_TRUE(std::isinf(f32_digits(std::numeric_limits<float>::infinity())));
    EXPECT_TRUE(std::isnan(f32_digits(std::numeric_limits<float>::quiet_NaN())));

    std::mt19937_64 rng(7);
    for (int i = 0; i < 100000; ++i) {
        // The cast keeps the low 32 bits, so infinities and NaNs can come up as well and are
        // skipped.
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        if (!std::isfinite(f))
            continue;
        const double wide = f32_digits(f);
        // Bits are compared because == would take 0.0 and -0.0 for equal.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(wide)), std::bit_cast<std::uint32_t>(f))
            << format_f32(f);
        // The same decimal value as the float's own text, whatever the layout.
        double from_text = 0;
        const std::string t = format_f32(f);
        std::from_chars(t.data(), t.data() + t.size(), from_text);
        ASSERT_EQ(wide, from_text) << t;
    }
}

TEST(FloatJson, PositionalFormNamesFoundValues) {
    // No exponent appears at either end: -1e-7 is written out here, while format_f64 uses an
    // exponent for that magnitude.
    EXPECT_EQ(format_positional(1e12), "1000000000000.0");
    EXPECT_EQ(format_positional(90.0), "90.0");
    EXPECT_EQ(format_positional(1.5), "1.5");
    EXPECT_EQ(format_positional(-1e-7), "-0.0000001");
}

namespace {

// The layout class a text must have for its value: integer-looking with ".0", plain decimal, or
// exponent, by the decimal exponent of the first digit.
bool layout_ok(const std::string& s, int max_int, int min_frac) {
    std::string t = s[0] == '-' ? s.substr(1) : s;
    auto e = t.find('e');
    double v = std::strtod(t.c_str(), nullptr);
    // Zero has to leave here, since log10(0) is minus infinity and cannot be converted to int.
    if (v == 0)
        return t == "0.0";
    int exp10 = static_cast<int>(std::floor(std::log10(v)));
    // For a value of 1 or more, exp10 + 1 is the number of digits before the point. With limits 16
    // and -5, 1e15 gives 16 and is plain, 1e16 gives 17 and is not; 1e-5 gives -4 and is plain,
    // 1e-6 gives -5 and is not.
    bool plain = exp10 + 1 <= max_int && exp10 + 1 > min_frac;
    // An exponent carries no plus sign and no zero right after the e: "1e16", not "1e+16".
    if (!plain)
        return e != std::string::npos && t.find("e+") == std::string::npos &&
               t.find("e0") == std::string::npos;
    return e == std::string::npos && t.find('.') != std::string::npos;
}

} // namespace

TEST(FloatJson, RandomBitPatternsRoundTrip) {
    std::mt19937_64 rng(42);
    int checked = 0;
    for (int i = 0; i < 100000; ++i) {
        double d = std::bit_cast<double>(rng());
        if (!std::isfinite(d))
            continue;
        std::string s = format_f64(d);
        auto v = kesta::json::parse_value(s);
        ASSERT_TRUE(v) << s;
        // Whole numbers must come back as doubles too, not as integers.
        ASSERT_TRUE(v->is_f64()) << s;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(*v->as_f64()), std::bit_cast<std::uint64_t>(d)) << s;
        ASSERT_TRUE(layout_ok(s, 16, -5)) << s;
        ++checked;
    }
    // About 1 pattern in 2048 is not finite, some 49 of 100,000, so the bound leaves wide room and
    // only guards against a loop that skips nearly everything.
    EXPECT_GT(checked, 90000);
    for (int i = 0; i < 100000; ++i) {
        float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        if (!std::isfinite(f))
            continue;
        std::string s = format_f32(f);
        // The reader narrows the parsed double, so check that path.
        double wide = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), wide);
        ASSERT_EQ(r.ec, std::errc()) << s;
        // The value is rounded twice, to double and then to float, and must still land on the same
        // bits.
        float back = static_cast<float>(wide);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(f)) << s;
        ASSERT_TRUE(layout_ok(s, 13, -6)) << s;
    }
}
