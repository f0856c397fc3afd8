// export_image end to end: the rendering pipeline, plain copies and the refusals that write nothing.
#include "imageio_support.hpp"
#include "media_support.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/codec.hpp"
#include "kesta/decode/export.hpp"

#include <gtest/gtest.h>

namespace kesta::decode {
namespace {

using namespace testing;
using testing::Bytes;
namespace fs = std::filesystem;

// Entries of any kind are counted, though not those in subfolders, so a leftover partial file
// would show up as well as a finished export.
std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

std::pair<std::uint32_t, std::uint32_t> size_of(const fs::path& file) {
    auto dec = codec::open(file.string());
    EXPECT_TRUE(dec) << file;
    // A file that cannot be opened is reported above and gives 0 x 0, so the caller's comparison
    // fails without touching an empty result.
    return dec ? std::pair((*dec)->header().width, (*dec)->header().height) : std::pair(0u, 0u);
}

struct Folders {
    // `root` must stay the first member: `src` and `out` are initialised from it, in declaration
    // order. They are siblings, so an export does not hit the refusal to write into the photo's
    // own folder.
    kesta::TempDir root{"kesta-export"};
    fs::path src = root / "photos";
    fs::path out = root / "out";
    Folders() {
        fs::create_directory(src);
        fs::create_directory(out);
    }
};

TEST(ExportImage, JpegUnderSizeRuleAndCrop) {
    Folders f;
    const Bytes icc = wide_gamut_profile();
    write_bytes(f.src / "src.jpg", with_segments(make_jpeg(smooth_image(6000, 4000), 80),
                                                 {exif_segment(1), icc_segments(icc, 1)[0]}));
    ExportOptions o;
    o.format = ExportFormat::Jpeg;
    o.quality = 85;
    // The long edge goes from 6000 to 2048, so the short one becomes 4000 * 2048 / 6000 = 1365.3,
    // expected below as 1365.
    o.size = decode::Size{SizeMode::MaxLongEdge, 2048};
    o.keep_metadata = true;
    auto got = export_image(f.src / "src.jpg", o, f.out);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, f.out / "src.jpg");
    EXPECT_EQ(size_of(*got), std::pair(2048u, 1365u));
    // The first segments after SOI: the Exif APP1, then the ICC APP2.
    const Bytes written = read_bytes(*got);
    ASSERT_GT(written.size(), 20u);
    EXPECT_EQ(written[3], 0xE1);
    // The length at offset 4 counts itself, so the next segment begins at `4 + app1` with 0xFF,
    // and its marker is one byte further. Its identifier follows the two marker and two length
    // bytes.
    const std::size_t app1 = std::size_t{written[4]} << 8 | written[5];
    EXPECT_EQ(std::string(written.begin() + 6, written.begin() + 10), "Exif");
    EXPECT_EQ(written[4 + app1 + 1], 0xE2);
    EXPECT_EQ(std::string(written.begin() + 4 + app1 + 4, written.begin() + 4 + app1 + 15), "ICC_PROFILE");
    EXPECT_EQ(icc_of_jpeg(written), icc);

    // Crop first, then the rule on the cropped part; the second export takes the next name.
    o.size = decode::Size{SizeMode::MaxLongEdge, 1000};
    // The left half is 3000 x 4000, and a long edge of 1000 turns it into 750 x 1000. Sizing first
    // would give 1000 x 667 and then 500 x 667, so the expected size proves the order.
    o.crop = std::array<float, 4>{0, 0, 0.5f, 1};
    o.keep_metadata = false;
    got = export_image(f.src / "src.jpg", o, f.out);
    ASSERT_TRUE(got) << got.error().text();
    // "src.jpg" from the first export is still in the folder, so the new file gets a number and
    // does not overwrite it.
    EXPECT_EQ(*got, f.out / "src (2).jpg");
    EXPECT_EQ(size_of(*got), std::pair(750u, 1000u));
    EXPECT_NE(read_bytes(*got)[3], 0xE1); // no EXIF without keepMetadata
}

TEST(ExportImage, OriginalCopiesTheBytesEvenOfAVideo) {
    Folders f;
    ffmpeg({"-f", "lavfi", "-i", "testsrc=d=1:s=64x48", (f.src / "clip.mp4").string()});
    ExportOptions o;
    o.format = ExportFormat::Original;
    // The name is given without an extension; the copy takes ".mp4" from the source.
    o.file_name = "wedding";
    auto got = export_image(f.src / "clip.mp4", o, f.out);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, f.out / "wedding.mp4");
    EXPECT_EQ(read_bytes(*got), read_bytes(f.src / "clip.mp4"));

    // A video in a picture format is refused by the decoding step.
    o.format = ExportFormat::Jpeg;
    auto refused = export_image(f.src / "clip.mp4", o, f.out);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), DecodeErrorKind::Unsupported);
    // The one entry is the copy made above, so the refused export left nothing behind.
    EXPECT_EQ(entries(f.out), 1u);
}

TEST(ExportImage, RefusalsWriteNothing) {
    Folders f;
    write_bytes(f.src / "a.jpg", make_jpeg(smooth_image(64, 48)));
    write_bytes(f.root / "file.txt", Bytes{1, 2, 3});
    // The link leads to the photo's folder under another path. Comparing the paths as text would
    // miss it, so the cases below use it both as destination and as part of the source.
    fs::create_directory_symlink(f.src, f.root / "link");
    ExportOptions o;
    o.format = ExportFormat::Png;
    struct Case {
        fs::path source, dest;
        std::optional<std::array<float, 4>> crop;
        std::string want; // empty: an Io error
    };
    const Case cases[] = {
        {f.src / "a.jpg", f.src, {}, "export: destination is the photo's own folder"},
        {f.src / "a.jpg", f.root / "link", {}, "export: destination is the photo's own folder"},
        {f.root / "link" / "a.jpg", f.src, {}, "export: destination is the photo's own folder"},
        {f.src, f.out, {}, "export: source is not a file"},
        {f.src / "a.jpg", f.root / "file.txt", {}, "export: destination is not a folder"},
        {f.src / "none.jpg", f.out, {}, ""},
        {f.src / "a.jpg", f.root / "missing", {}, ""},
        {f.src / "a.jpg", f.out, std::array<float, 4>{0, 0, 0, 1}, "export: bad crop rectangle"},
    };
    for (const auto& c : cases) {
        // The options are shared by all cases, so the crop is set on each pass, which also clears
        // the one from the case before.
        o.crop = c.crop;
        auto got = export_image(c.source, o, c.dest);
        ASSERT_FALSE(got) << c.source << " -> " << c.dest;
        // The text of an Io error depends on the system, so only its kind is checked. The other
        // refusals must match in kind and message.
        if (c.want.empty())
            EXPECT_TRUE(got.error().is_io()) << got.error().text();
        else
            EXPECT_EQ(got.error(), DecodeError::unsupported(c.want));
    }
    EXPECT_EQ(entries(f.out), 0u);
    // The source folder is counted too, because some cases name it as the destination. It must
    // still hold just the photo.
    EXPECT_EQ(entries(f.src), 1u);
}

// The decoder composites PNG transparency over white, so a PNG export is white there.
TEST(ExportImage, TransparentPngBecomesWhite) {
    Folders f;
    RgbaImage img = smooth_image(32, 32);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) {
            // The upper 16 rows become fully transparent but keep a reddish colour. A decoder that
            // merely dropped alpha would show 200, 10, 10 there, not white.
            std::uint8_t* p = img.pixels.data() + (std::size_t{y} * 32 + x) * 4;
            p[0] = 200;
            p[1] = 10;
            p[2] = 10;
            p[3] = 0;
        }
    write_png(f.src / "t.png", img);
    ExportOptions o;
    o.format = ExportFormat::Png;
    auto got = export_image(f.src / "t.png", o, f.out);
    ASSERT_TRUE(got) << got.error().text();
    auto dec = codec::open(got->string());
    ASSERT_TRUE(dec);
    auto back = (*dec)->read_rgba();
    ASSERT_TRUE(back);
    EXPECT_EQ(Bytes(px(*back, 5, 5), px(*back, 5, 5) + 3), (Bytes{255, 255, 255}));
    // Row 20 lies in the opaque lower half. Its samples must survive unchanged, so the compositing
    // touches transparent pixels alone.
    EXPECT_EQ(Bytes(px(*back, 5, 20), px(*back, 5, 20) + 3), Bytes(px(img, 5, 20), px(img, 5, 20) + 3));
}

TEST(ExportImage, WatermarkIsDrawnBeforeEncoding) {
    Folders f;
    write_bytes(f.src / "a.jpg", make_jpeg(smooth_image(400, 300), 95));
    ExportOptions o;
    o.format = ExportFormat::Png;
    auto plain = export_image(f.src / "a.jpg", o, f.out);
    o.watermark = Watermark{"Zelvik", std::nullopt, WatermarkPos::Center, 1.0f, 0.3f, 0.0f, {255, 0, 255}};
    // Source and folder are the same as for the plain export, so this one lands under the next
    // free name and both files can be compared.
    auto marked = export_image(f.src / "a.jpg", o, f.out);
    ASSERT_TRUE(plain && marked);
    auto a = codec::open(plain->string()), b = codec::open(marked->string());
    ASSERT_TRUE(a && b);
    auto pa = (*a)->read_rgba(), pb = (*b)->read_rgba();
    ASSERT_TRUE(pa && pb);
    EXPECT_NE(*pa, *pb);
    // The mark is centred, so pixel (2, 2) lies outside it. PNG is lossless, which allows an exact
    // comparison.
    EXPECT_EQ(Bytes(px(*pa, 2, 2), px(*pa, 2, 2) + 4), Bytes(px(*pb, 2, 2), px(*pb, 2, 2) + 4)); // corner untouched

    // A watermark that fails (a missing picture) fails the file and writes nothing more.
    o.watermark->image = (f.root / "none.png").string();
    auto failed = export_image(f.src / "a.jpg", o, f.out);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is_io());
    // The two files are the plain and the marked export from above.
    EXPECT_EQ(entries(f.out), 2u);
}

} // namespace
} // namespace kesta::decode
