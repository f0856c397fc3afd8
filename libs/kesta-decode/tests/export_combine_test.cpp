// Contact sheets: the layout geometry and the sheet written under a free name.
#include "imageio_support.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/codec.hpp"
#include "kesta/decode/export.hpp"

#include <gtest/gtest.h>

namespace kesta::decode {
namespace {

using namespace testing;
using testing::Bytes;
namespace fs = std::filesystem;
using Sizes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The last three arguments share a type, so a swapped pair still compiles: the order is columns,
// gap, cell edge. Format, file name and background keep their defaults until a test sets them.
CombineOptions options(Layout layout, std::uint32_t columns, std::uint32_t gap, std::uint32_t edge) {
    CombineOptions o;
    o.layout = layout;
    o.columns = columns;
    o.gap = gap;
    o.cell_edge = edge;
    return o;
}

TEST(CombineLayout, Table) {
    const Sizes two = {{1000, 667}, {667, 1000}};
    // A row shares the smallest height, here 667. The second picture shrinks to 667 * 667 / 1000 =
    // 444.9, cut to 444. It starts at 20 + 1000 + 20 = 1040, and the closing gap makes the width
    // 1040 + 444 + 20 = 1504.
    auto h = combine_layout(two, options(Layout::Horizontal, 0, 20, 1000));
    EXPECT_EQ(h.places, (std::vector<Placement>{{20, 20, 1000, 667}, {1040, 20, 444, 667}}));
    EXPECT_EQ(std::pair(h.width, h.height), std::pair(1504u, 707u));

    // Grid pictures keep their size and are centred in square cells: (1000 - 667) / 2 = 166, so
    // the first sits at y = 20 + 166 and the second at x = 1040 + 166. Gaps also run round the
    // outside, hence three of them across two columns.
    auto g = combine_layout(two, options(Layout::Grid, 2, 20, 1000));
    EXPECT_EQ(g.places, (std::vector<Placement>{{20, 186, 1000, 667}, {1206, 20, 667, 1000}}));
    EXPECT_EQ(std::pair(g.width, g.height), std::pair(2060u, 1040u));

    // The row case turned on its side: the smallest width, 667, is shared and the first picture's
    // height drops to 444.
    auto v = combine_layout(two, options(Layout::Vertical, 0, 20, 1000));
    EXPECT_EQ(v.places, (std::vector<Placement>{{20, 20, 667, 444}, {20, 484, 667, 1000}}));
    EXPECT_EQ(std::pair(v.width, v.height), std::pair(707u, 1504u));

    // Columns: at most 8 and the number of pictures; 0 is one column.
    const Sizes twenty(20, {100, 100});
    // 12 columns become 8, so 20 pictures need three rows, the last one partly filled.
    auto wide = combine_layout(twenty, options(Layout::Grid, 12, 0, 100));
    EXPECT_EQ(std::pair(wide.width, wide.height), std::pair(800u, 300u));
    auto single = combine_layout(twenty, options(Layout::Grid, 0, 0, 100));
    EXPECT_EQ(std::pair(single.width, single.height), std::pair(100u, 2000u));
    auto few = combine_layout(Sizes(3, {100, 100}), options(Layout::Grid, 6, 0, 100));
    EXPECT_EQ(few.width, 300u);

    // The gap is at most 500 and the cell at least 16; pictures are never enlarged.
    auto capped = combine_layout(Sizes{{10, 10}, {10, 10}}, options(Layout::Grid, 2, 2000, 8));
    // Gap 2000 is cut to 500 and cell 8 raised to 16. The 10 x 10 pictures stay as they are,
    // centred at 500 + (16 - 10) / 2 = 503.
    EXPECT_EQ(std::pair(capped.width, capped.height), std::pair(2 * 16u + 3 * 500u, 16u + 2 * 500u));
    EXPECT_EQ(capped.places[0], (Placement{503, 503, 10, 10}));
    // Zero sides count as one.
    auto zero = combine_layout(Sizes{{0, 0}, {50, 0}}, options(Layout::Horizontal, 0, 0, 100));
    // Raising zero sides to one keeps the shared height from being 0, which would leave nothing to
    // scale by.
    EXPECT_EQ(zero.places, (std::vector<Placement>{{0, 0, 1, 1}, {1, 0, 50, 1}}));
}

// Sources and output live in sibling folders because combine_images refuses to write into a folder
// that holds a source. `root` must stay declared before `src` and `out`, whose initialisers use
// it.
struct Sheet {
    kesta::TempDir root{"kesta-combine"};
    fs::path src = root / "photos";
    fs::path out = root / "out";
    std::vector<std::string> paths;
    Sheet() {
        fs::create_directory(src);
        fs::create_directory(out);
    }
    // The order of calls is the order of the pictures on the sheet, since `paths` is passed on as
    // it stands.
    void add(const std::string& name, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
        write_bytes(src / name, make_jpeg(smooth_image(w, h, seed), 90));
        paths.push_back((src / name).string());
    }
};

TEST(CombineImages, HorizontalSheetOfTwo) {
    Sheet s;
    s.add("a.jpg", 6000, 4000, 1);
    s.add("b.jpg", 4000, 6000, 2);
    CombineOptions o = options(Layout::Horizontal, 0, 20, 1000);
    // PNG is lossless, so the background can be compared exactly after reading the sheet back.
    o.background = {10, 200, 30};
    o.format = ExportFormat::Png;
    auto got = combine_images(s.paths, o, s.out);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, s.out / "Combined.png");
    auto dec = codec::open(got->string());
    ASSERT_TRUE(dec);
    auto sheet = (*dec)->read_rgba();
    ASSERT_TRUE(sheet);
    // The sources fit a 1000 edge as 1000 x 667 and 667 x 1000, the sizes of the layout table, so
    // the same 1504 x 707 comes out. The gap between the pictures spans x 1020 to 1039, which is
    // where the point at 1030 falls.
    EXPECT_EQ(std::pair(sheet->width, sheet->height), std::pair(1504u, 707u));
    // The background around the pictures and in the gap, opaque.
    for (auto [x, y] : {std::pair{5u, 5u}, {1030u, 300u}, {1500u, 700u}, {1200u, 10u}})
        EXPECT_EQ(Bytes(px(*sheet, x, y), px(*sheet, x, y) + 4), (Bytes{10, 200, 30, 255})) << x << "," << y;
    EXPECT_NE(Bytes(px(*sheet, 500, 300), px(*sheet, 500, 300) + 3), (Bytes{10, 200, 30}));
}

TEST(CombineImages, NamesAndFormats) {
    Sheet s;
    s.add("a.jpg", 64, 48, 1);
    s.add("b.jpg", 48, 64, 2);
    CombineOptions o = options(Layout::Grid, 2, 4, 32);
    o.format = ExportFormat::Png;
    o.file_name = "sheet.PNG";
    auto got = combine_images(s.paths, o, s.out);
    ASSERT_TRUE(got) << got.error().text();
    // The extension follows the format and replaces the one typed in the name.
    EXPECT_EQ(*got, s.out / "sheet.png");
    EXPECT_EQ(read_bytes(*got)[1], 'P');

    o.file_name.reset();
    // Order matters: each sheet stays in the folder, so the next one gets a higher number. WebP
    // and TIFF requests come out as JPEG, which the leading FF D8 bytes confirm as well as the
    // name.
    for (auto [format, want] : {std::pair{ExportFormat::Jpeg, "Combined.jpg"}, {ExportFormat::Webp, "Combined (2).jpg"},
                                {ExportFormat::Tiff, "Combined (3).jpg"}}) {
        o.format = format;
        got = combine_images(s.paths, o, s.out);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, s.out / want);
        const Bytes b = read_bytes(*got);
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 2), (Bytes{0xFF, 0xD8})) << want;
    }
    // Nothing usable is left of a name made of spaces and a dot, so the default name returns. The
    // format is still the loop's last one, TIFF, hence .jpg again.
    o.file_name = "  . ";
    got = combine_images(s.paths, o, s.out);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, s.out / "Combined (4).jpg");
}

TEST(CombineImages, RefusalsWriteNothing) {
    Sheet s;
    s.add("a.jpg", 64, 48, 1);
    s.add("b.jpg", 48, 64, 2);
    write_bytes(s.root / "file.txt", Bytes{1});
    write_bytes(s.out / "clip.txt", Bytes{1});
    const CombineOptions o = options(Layout::Grid, 2, 0, 100);
    const std::string too_large = "combine: result too large, lower the size or the number of pictures";
    struct Case {
        std::vector<std::string> paths;
        fs::path dest;
        std::string want; // empty: not Unsupported
    };
    // One source in the destination is enough for a refusal, even when the others lie elsewhere.
    // clip.txt is no picture, yet the folder message is expected, not a decoding error.
    const Case cases[] = {
        {{s.paths[0]}, s.out, "combine: need at least two pictures"},
        {s.paths, s.root / "file.txt", "combine: destination is not a folder"},
        {s.paths, s.src, "combine: destination is a source's own folder"},
        {{s.paths[0], (s.out / "clip.txt").string()}, s.out, "combine: destination is a source's own folder"},
        {{s.paths[0], (s.src / "none.jpg").string()}, s.out, ""}, // a picture that fails fails the sheet
    };
    for (const auto& c : cases) {
        auto got = combine_images(c.paths, o, c.dest);
        ASSERT_FALSE(got) << c.dest;
        if (c.want.empty())
            EXPECT_NE(got.error().kind(), DecodeErrorKind::Unsupported) << got.error().text();
        else
            EXPECT_EQ(got.error(), DecodeError::unsupported(c.want));
    }
    // A destination that does not exist is an io error, unlike an existing file, which is
    // Unsupported.
    auto missing = combine_images(s.paths, o, s.root / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_io());
    // The one entry left is clip.txt, so even the sheet that failed on its second picture left no
    // partial file.
    EXPECT_EQ(std::distance(fs::directory_iterator(s.out), fs::directory_iterator()), 1);
}

TEST(CombineImages, LimitsBeforeAndWhileDecoding) {
    kesta::TempDir out("kesta-combine");
    const std::string too_large = "combine: result too large, lower the size or the number of pictures";
    int decodes = 0;
    // Stands in for the picture reader and counts its calls. It ignores the path, so the files
    // need not exist. The size is captured by value because the returned lambda outlives these
    // parameters.
    auto fake = [&](std::uint32_t w, std::uint32_t h) {
        return [&decodes, w, h](const std::string&, std::uint32_t) -> Result<SourcePicture, DecodeError> {
            ++decodes;
            return SourcePicture{RgbaImage{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 128)}, {}, {}};
        };
    };
    // 2,000 cells of 2000: refused before any decode.
    std::vector<std::string> many(2000, "/nowhere/x.jpg");
    // A grid's size follows from the count and the cell alone: 8 columns by 250 rows of 2000 gives
    // 16,000 x 500,000, whatever the pictures measure. That is why it can be refused with no
    // decode.
    auto got = combine_images(many, options(Layout::Grid, 8, 0, 2000), out.path(), fake(10, 10));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), DecodeError::too_large(too_large));
    EXPECT_EQ(decodes, 0);

    // A row too long for the sheet, found after decoding.
    std::vector<std::string> row(30, "/nowhere/x.jpg");
    got = combine_images(row, options(Layout::Horizontal, 0, 0, 1000), out.path(), fake(1000, 1000));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), DecodeError::too_large(too_large));
    // A row's width depends on the real picture sizes, here 30 * 1000, so all must be read first.
    // The counter was still 0 before this call, and the repeated path is decoded each time.
    EXPECT_EQ(decodes, 30);
}

} // namespace
} // namespace kesta::decode
