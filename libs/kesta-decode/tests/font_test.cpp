/*
 * Checks how fonts are read, described, measured and drawn, using font files that a Python script
 * generates on first use. Data moves in stages, from file bytes to descriptors to a face or a
 * canvas, and a stage's result is checked before the next one takes it. Whether a font is
 * installed is asked through InstalledFonts, mostly backed by a fake font system so that the
 * answer does not depend on the machine. The drawing tests share a fixture that owns the pixels
 * and inspect them directly after drawing.
 */
#include "kesta/base/json.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/decode/font.hpp"
#include "media_support.hpp"

#include <fcntl.h>
#include <unistd.h>

// fontconfig 2.14 leaks a piece of its configuration while parsing its config files, once per
// process; nothing of ours is involved.
extern "C" const char* __lsan_default_suppressions() {
    // The leak sanitizer finds this hook by its unmangled name, hence the C linkage. The pattern
    // matches the library, so leaks whose stack passes through fontconfig are ignored and others
    // are still reported.
    return "leak:libfontconfig.so\n";
}

namespace kesta::decode {
namespace {

using namespace std::chrono_literals;

// The font fixtures are made once per test program: fontTools is slow to start.
const std::filesystem::path& fonts() {
    static kesta::TempDir dir("kesta-fonts");
    // The script writes into dir, so dir has to be initialised first. A static local is
    // initialised once even with concurrent callers; later calls just return the path.
    static bool made = [] {
        testing::run_script("make_fonts.py", {dir.path().string()});
        return true;
    }();
    (void)made;
    return dir.path();
}

TEST(FontFiles, FileSizeLimits) {
    kesta::TempDir dir("kesta-font-size");
    // One byte short of the 12-byte header that opens a TrueType file.
    testing::write_bytes(dir / "eleven.ttf", testing::Bytes(11, 0));
    // The folder itself is the second input: it must give the same error as a short file, not an
    // I/O error.
    for (const auto& p : {dir / "eleven.ttf", dir.path()}) {
        auto r = font::read_font_file(p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), DecodeErrorKind::Corrupt);
        EXPECT_EQ(r.error().detail(), "font: empty or too small");
    }
    // Sparse files: only their sizes are real.
    auto sparse = [&](const char* name, std::uint64_t size) {
        const auto p = dir / name;
        testing::write_bytes(p, {});
        std::filesystem::resize_file(p, size);
        return p;
    };
    // 200,000,000 / 1,048,576 is 190.7, and the message shows 190: whole units, rounded down.
    auto big = font::read_font_file(sparse("big.ttf", 200'000'000));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind(), DecodeErrorKind::Unsupported);
    EXPECT_EQ(big.error().detail(), "font: 190 MB is too large");

    // 128 x 1,048,576 bytes, a size that is still accepted. The contents read back as zeros, so
    // the parser is what refuses them, with Corrupt instead of Unsupported.
    auto limit = font::read_font_file(sparse("limit.ttf", 134'217'728));
    ASSERT_TRUE(limit) << limit.error().text();
    EXPECT_EQ(limit->size(), 134'217'728u);
    auto none = font::descriptors_from_data(std::move(*limit));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), DecodeErrorKind::Corrupt);
    EXPECT_EQ(none.error().detail(), "font: CoreText cannot read this file");

    EXPECT_TRUE(font::read_font_file(dir / "missing.ttf").error().is_io());
}

TEST(FontFiles, InfoOfInstalledAndCutDownFaces) {
    auto full = font::font_info(fonts() / "full.ttf");
    ASSERT_TRUE(full) << full.error().text();
    EXPECT_EQ(full->family, "DejaVu Sans");
    EXPECT_EQ(full->style, "Book");
    EXPECT_EQ(full->postscript_name, "DejaVuSans");
    EXPECT_EQ(full->faces, 1u);
    EXPECT_TRUE(full->vietnamese);
    EXPECT_EQ(full->installed, true) << "fonts-dejavu-core is installed";
    EXPECT_GT(full->glyphs, 5000u);
    // The search string spans three neighbouring keys, so it fixes the order of the fields as well
    // as their values.
    const auto json = json::to_json(*full).value();
    EXPECT_NE(json.find("\"faces\":1,\"vietnamese\":true,\"installed\":true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"postscriptName\":\"DejaVuSans\""), std::string::npos) << json;
    auto back = json::from_json<font::FontInfo>(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *full);

    // A fake that lists no fonts makes installed false whatever the machine has.
    platform::FakeFontSystem fake;
    font::InstalledFonts installed(fake);
    auto latin = font::font_info(fonts() / "latin.ttf", installed);
    ASSERT_TRUE(latin) << latin.error().text();
    EXPECT_FALSE(latin->vietnamese) << "no ơ";
    EXPECT_EQ(latin->installed, false);
    EXPECT_LT(latin->glyphs, 200u);

    // The same face packed as WOFF2 reads alike.
    auto woff2 = font::font_info(fonts() / "latin.woff2", installed);
    ASSERT_TRUE(woff2) << woff2.error().text();
    EXPECT_EQ(*woff2, *latin);
}

TEST(FontFiles, CollectionsNamesAndHiddenFaces) {
    platform::FakeFontSystem fake;
    font::InstalledFonts installed(fake);
    auto ttc = font::font_info(fonts() / "three.ttc", installed);
    ASSERT_TRUE(ttc) << ttc.error().text();
    EXPECT_EQ(ttc->faces, 3u);
    EXPECT_EQ(ttc->family, "DejaVu Sans");
    EXPECT_EQ(ttc->style, "Book");

    auto hidden = font::font_info(fonts() / "hidden.ttf", installed);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->postscript_name, ".ZelvikHidden");
    EXPECT_EQ(hidden->installed, false);
    // A false result alone could also come from a failed match. The recorded calls show that a
    // name with a leading dot is turned down without asking the system.
    const auto calls = fake.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "match .ZelvikHidden"), 0);

    auto blank = font::font_info(fonts() / "blank.ttf", installed);
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->designer, std::nullopt);
    EXPECT_EQ(blank->manufacturer, "Zelvik Type");
    // An absent designer leaves its key out of the JSON; it is not written as null.
    EXPECT_EQ(json::to_json(*blank).value().find("designer"), std::string::npos);

    // Windows US English first, then any Windows Unicode entry, then Macintosh Roman.
    auto names = font::font_info(fonts() / "names.ttf", installed);
    ASSERT_TRUE(names);
    EXPECT_EQ(names->family, "Zelvik Café");
    EXPECT_EQ(names->designer, "Concepteur");
    EXPECT_EQ(names->manufacturer, "Maker");

    // This goes into the folder shared by the whole program, so the name must not collide with a
    // generated font. At 4096 bytes it is past the minimum size, which leaves the refusal to the
    // parser.
    const auto junk = fonts() / "junk.ttf";
    testing::write_bytes(junk, testing::Bytes(4096, 0x5A));
    auto bad = font::font_info(junk);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().detail(), "font: CoreText cannot read this file");
}

TEST(FontFiles, InstalledSetIsRebuiltEveryThirtySeconds) {
    platform::FakeFontSystem fake;
    fake.installed = {"Listed"};
    fake.matchable = {"Unlisted"};
    auto now = std::chrono::steady_clock::time_point{} + 1000s;
    // The clock is captured by reference, so changing now ages the cached set without sleeping.
    font::InstalledFonts installed(fake, [&] { return now; });

    EXPECT_TRUE(installed.is_installed("Listed"));
    EXPECT_EQ(fake.list_calls(), 1);
    // At 29.999 s the set is still used. One more millisecond makes exactly 30 s, and the next
    // query lists the fonts again.
    now += 29'999ms;
    EXPECT_TRUE(installed.is_installed("Listed"));
    EXPECT_EQ(fake.list_calls(), 1);
    now += 1ms;
    EXPECT_TRUE(installed.is_installed("Listed"));
    EXPECT_EQ(fake.list_calls(), 2);

    // Not listed: the font found by that name must read back the same name.
    EXPECT_TRUE(installed.is_installed("Unlisted"));
    EXPECT_FALSE(installed.is_installed("Absent"));
    // Looking up an unlisted name asks for a match but does not rebuild the list, whether it hits
    // or misses.
    EXPECT_EQ(fake.list_calls(), 2);
    EXPECT_FALSE(installed.is_installed(".Listed"));
    EXPECT_EQ(fake.calls().back(), "match Absent");
}

TEST(FontFiles, GlyphsPerCharacter) {
    auto bytes = font::read_font_file(fonts() / "latin.ttf");
    ASSERT_TRUE(bytes);
    auto faces = font::descriptors_from_data(std::move(*bytes));
    ASSERT_TRUE(faces);
    auto face = font::Face::open(faces->front(), 12);
    ASSERT_TRUE(face);
    // Characters of 1, 2, 4 and 1 bytes must give four entries. The emoji takes two UTF-16 units,
    // so counting those would give five.
    auto g = font::glyphs_for(*face, "Aơ😀b");
    ASSERT_EQ(g.glyphs.size(), 4u);
    EXPECT_NE(g.glyphs[0], 0u);
    // A character the face lacks keeps its place as glyph 0, so entry i still belongs to character
    // i.
    EXPECT_EQ(g.glyphs[1], 0u);
    EXPECT_EQ(g.glyphs[2], 0u);
    EXPECT_NE(g.glyphs[3], 0u);
    EXPECT_FALSE(g.all_found);
    auto none = font::glyphs_for(*face, "");
    EXPECT_TRUE(none.glyphs.empty());
    EXPECT_TRUE(none.all_found);

    EXPECT_EQ(utf8::scalar_count(font::kVietnameseLetters), 134u);
}

// Holds the faces of full.ttf and a white 500 x 500 RGBA picture. The canvases draw into pixels_
// through a raw pointer, so it must not be resized while one is alive. Inside the tests the plain
// name Canvas means this fixture, which is why they write font::Canvas.
class Canvas : public ::testing::Test {
protected:
    void SetUp() override {
        auto bytes = font::read_font_file(fonts() / "full.ttf");
        ASSERT_TRUE(bytes);
        auto faces = font::descriptors_from_data(std::move(*bytes));
        ASSERT_TRUE(faces);
        faces_ = std::move(*faces);
        pixels_.assign(std::size_t{kSide} * kSide * 4, 255);
    }
    // The lowest row with any ink, or -1.
    int lowest_inked_row() const {
        // Only the red byte is compared, so the fill colour needs a red other than 255.
        for (int y = kSide - 1; y >= 0; --y)
            for (int x = 0; x < kSide; ++x)
                if (pixels_[(std::size_t(y) * kSide + x) * 4] != 255)
                    return y;
        return -1;
    }
    static constexpr int kSide = 500;
    std::vector<font::Descriptor> faces_;
    std::vector<std::uint8_t> pixels_;
};

TEST_F(Canvas, EmptyTextDrawsNothing) {
    font::Canvas canvas(faces_.front(), pixels_.data(), kSide, kSide, {0, 0, 0, 255});
    EXPECT_EQ(canvas.width("", 40), 0.0);
    EXPECT_TRUE(canvas.draw("", 40, 10, 100));
    EXPECT_TRUE(canvas.has(""));
    EXPECT_EQ(lowest_inked_row(), -1);
}

TEST_F(Canvas, BaselineIsMeasuredFromTheTop) {
    font::Canvas canvas(faces_.front(), pixels_.data(), kSide, kSide, {0, 0, 0, 255});
    ASSERT_TRUE(canvas.draw("H", 40, 10, 100));
    // Rows count from 0 at the top. With the baseline at 100, an H has its last ink in row 99 and
    // leaves row 100 white.
    EXPECT_EQ(lowest_inked_row(), 99);
    // The ink is the fill colour where the glyph fully covers a pixel.
    const auto* p = &pixels_[(std::size_t(90) * kSide + 14) * 4];
    EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{0, 0, 0, 255}));
}

TEST_F(Canvas, MeasuresWithUnhintedAdvances) {
    font::Canvas canvas(faces_.front(), pixels_.data(), kSide, kSide, {200, 0, 0, 255});
    const double h = canvas.width("H", 100);
    // An advance rounded to whole pixels, 75 or 76, would miss this range.
    EXPECT_NEAR(h, 75.2, 0.1); // DejaVu Sans: 1540 units of 2048
    EXPECT_NEAR(canvas.width("HH", 100), 2 * h, 1e-9);
    auto [ascent, descent] = canvas.metrics(100);
    EXPECT_NEAR(ascent, 100.0 * 1901 / 2048, 1e-9);
    EXPECT_NEAR(descent, 100.0 * 483 / 2048, 1e-9);
    EXPECT_TRUE(canvas.has("Tiếng Việt"));
    EXPECT_FALSE(canvas.has("漢"));

    // Glyphs follow each other by their advances: a second H starts where the first ends.
    ASSERT_TRUE(canvas.draw("HH", 100, 0, 200));
    // The search starts at column 75, where the advance of the first H ends, so it cannot stop at
    // that letter's right stem. Green is compared because the fill (200, 0, 0) takes it from 255
    // down to 0.
    int first_ink_second = -1;
    for (int x = static_cast<int>(h); x < kSide && first_ink_second < 0; ++x)
        if (pixels_[(std::size_t(150) * kSide + x) * 4 + 1] != 255)
            first_ink_second = x;
    int first_ink_first = -1;
    for (int x = 0; x < kSide && first_ink_first < 0; ++x)
        if (pixels_[(std::size_t(150) * kSide + x) * 4 + 1] != 255)
            first_ink_first = x;
    // Comparing the same edge of both letters cancels the left bearing, which leaves the advance.
    // The tolerance covers the rounding to whole columns.
    EXPECT_NEAR(first_ink_second - first_ink_first, h, 1.0);
}

} // namespace
} // namespace kesta::decode
