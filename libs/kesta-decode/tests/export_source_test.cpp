// The export's source decoding: the JPEG hint, the route per file kind, the profile of a JPEG
// and the refusal of cut-off JPEG and HEIF files.
#include "imageio_support.hpp"
#include "media_support.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/decode/heavy.hpp"
#include "tiff_builder.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace kesta::decode {
namespace {

using namespace testing;
using testing::Bytes;

TEST(DecodeHint, Table) {
    using M = SizeMode;
    const std::pair<std::uint32_t, std::uint32_t> big{6000, 4000};
    EXPECT_EQ(decode_hint(1000, M::MaxWidth, big, 6), 1502u); // portrait 1000 x 1500, plus 2
    EXPECT_EQ(decode_hint(1000, M::MaxWidth, big, 1), 1002u);
    EXPECT_EQ(decode_hint(8000, M::MinWidth, big, 6), std::nullopt);
    EXPECT_EQ(decode_hint(1000, M::MinHeight, big, 1), std::nullopt);
    EXPECT_EQ(decode_hint(2048, M::MaxLongEdge, big, 6), 2048u);
    EXPECT_EQ(decode_hint(2048, M::MaxLongEdge, std::nullopt, 1), 2048u);
    EXPECT_EQ(decode_hint(1000, std::nullopt, big, 1), std::nullopt);
    EXPECT_EQ(decode_hint(1000, M::MaxShortEdge, std::nullopt, 1), std::nullopt);
    EXPECT_EQ(decode_hint(1000, M::MaxHeight, std::pair{0u, 4000u}, 1), std::nullopt);
    EXPECT_EQ(decode_hint(9000, M::MaxShortEdge, big, 1), 6002u); // already fits: full size
}

// A raw-like TIFF with a JPEG preview through tags 513/514 and an orientation.
Bytes raw_with_preview(const Bytes& preview, std::uint16_t orientation) {
    TiffWriter t(true);
    std::vector<TiffEntry> ifd0 = {t.longs(256, {160}), t.longs(257, {120}), t.text(271, "Zelvik"),
                                   t.shorts(274, {orientation})};
    if (!preview.empty()) {
        const auto at = t.append(preview);
        ifd0.push_back(t.longs(513, {at}));
        ifd0.push_back(t.longs(514, {static_cast<std::uint32_t>(preview.size())}));
    }
    t.add_ifd(ifd0, true);
    return t.bytes();
}

TEST(DecodeSource, RawPreviewNeverReachesTheSystemDecoder) {
    kesta::TempDir dir("kesta-export-src");
    const Bytes preview = jpeg_of(64, 48);
    write_bytes(dir / "a.nef", raw_with_preview(preview, 6));
    write_bytes(dir / "b.nef", raw_with_preview({}, 1));
    int reads = 0;
    imageio::Context counting;
    counting.on_read = [&](std::uint64_t, std::uint64_t) { ++reads; };

    // Asked for more than the preview holds: the preview still wins.
    auto got = decode_source((dir / "a.nef").string(), FileKind::Raw, 4000, SizeMode::MaxLongEdge, counting);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(std::pair(got->picture.width, got->picture.height), std::pair(48u, 64u)); // turned upright
    EXPECT_EQ(got->jpeg, preview);

    // Without a preview the file goes to the system decoder (whatever it makes of it).
    (void)decode_source((dir / "b.nef").string(), FileKind::Raw, 4000, SizeMode::MaxLongEdge, counting);
    EXPECT_GT(reads, 0);
}

TEST(DecodeSource, JpegKeepsItsStreamAndJoinsItsProfile) {
    kesta::TempDir dir("kesta-export-src");
    const Bytes icc = wide_gamut_profile();
    const auto parts = icc_segments(icc, 3);
    const Bytes file = with_segments(make_jpeg(smooth_image(64, 48), 85), {parts[1], parts[0], parts[2]});
    write_bytes(dir / "a.jpg", file);
    auto got = decode_source((dir / "a.jpg").string(), FileKind::Jpeg, 0, std::nullopt);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->icc, icc);
    EXPECT_EQ(got->jpeg, file);
    EXPECT_EQ(std::pair(got->picture.width, got->picture.height), std::pair(64u, 48u));
    EXPECT_TRUE(check_complete((dir / "a.jpg").string(), FileKind::Jpeg, std::span(*got->jpeg)));

    // A stream decoded down to the hint never goes below it.
    auto small = decode_source((dir / "a.jpg").string(), FileKind::Jpeg, 20, SizeMode::MaxWidth);
    ASSERT_TRUE(small);
    EXPECT_GE(small->picture.width, 20u);
    EXPECT_LT(small->picture.width, 64u);
}

TEST(DecodeSource, KindsWithoutAPictureAndPdfSides) {
    EXPECT_EQ(decode_source("/nowhere/clip.mov", FileKind::Video, 0, std::nullopt).error(),
              DecodeError::unsupported("export: Video can only be exported as Original"));
    EXPECT_EQ(decode_source("/nowhere/x.ttf", FileKind::Font, 1000, SizeMode::MaxWidth).error().text(),
              "unsupported: export: Font can only be exported as Original");

    EXPECT_EQ(pdf_render_side(0, std::nullopt), 3508u);
    EXPECT_EQ(pdf_render_side(1000, SizeMode::MaxLongEdge), 1000u);
    EXPECT_EQ(pdf_render_side(1000, SizeMode::MaxWidth), 3508u);
    EXPECT_EQ(pdf_render_side(30000, SizeMode::MaxWidth), 20000u);
    EXPECT_EQ(pdf_render_side(5000, SizeMode::MinHeight), 5000u);

    kesta::TempDir dir("kesta-export-src");
    run_script("make_pdf.py", {(dir / "a4.pdf").string()});
    auto page = decode_source((dir / "a4.pdf").string(), FileKind::Pdf, 0, std::nullopt);
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(std::max(page->picture.width, page->picture.height), 3508u);
    EXPECT_FALSE(page->jpeg);
}

// ImageMagick stores a GIF's profile in an "ICCRGBG1012" application extension; the raster route
// hands it on, and a damaged one counts as none.
TEST(DecodeSource, GifProfileFromItsApplicationExtension) {
    kesta::TempDir dir("kesta-export-src");
    const Bytes icc = wide_gamut_profile();
    write_bytes(dir / "p.icc", icc);
    write_png(dir / "in.png", smooth_image(40, 30));
    auto made = run_tool({"convert", (dir / "in.png").string(), "-profile", (dir / "p.icc").string(),
                          (dir / "out.gif").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    auto got = decode_source((dir / "out.gif").string(), FileKind::Gif, 0, std::nullopt);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->icc, icc);
    EXPECT_EQ(std::pair(got->picture.width, got->picture.height), std::pair(40u, 30u));

    // The profile's own length field no longer matches what the sub-blocks hold.
    Bytes gif = read_bytes(dir / "out.gif");
    const std::string_view tag = "ICCRGBG1012";
    auto at = std::search(gif.begin(), gif.end(), tag.begin(), tag.end());
    ASSERT_NE(at, gif.end());
    at[tag.size() + 1 + 3] ^= 0x01; // past the sub-block length: the profile size's last byte
    write_bytes(dir / "damaged.gif", gif);
    auto damaged = decode_source((dir / "damaged.gif").string(), FileKind::Gif, 0, std::nullopt);
    ASSERT_TRUE(damaged) << damaged.error().text();
    EXPECT_FALSE(damaged->icc);
}

Bytes box(std::string_view type, const Bytes& body, std::optional<std::uint32_t> claimed = std::nullopt) {
    Bytes b(4, 0);
    put_be32(b, 0, claimed ? *claimed : static_cast<std::uint32_t>(body.size() + 8));
    b.insert(b.end(), type.begin(), type.end());
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

TEST(CheckComplete, CutOffJpegAndHeif) {
    kesta::TempDir dir("kesta-export-cut");
    const Bytes jpeg = make_jpeg(smooth_image(64, 48), 85);
    const Bytes ftyp = box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1'});
    const Bytes meta = box("meta", Bytes(20, 0));
    struct Case {
        const char* name;
        FileKind kind;
        Bytes bytes;
        bool complete;
    };
    const Case cases[] = {
        {"whole.jpg", FileKind::Jpeg, jpeg, true},
        {"cut.jpg", FileKind::Jpeg, Bytes(jpeg.begin(), jpeg.end() - 2), false},
        {"half.jpg", FileKind::Jpeg, Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), false},
        {"not-a-jpeg.jpg", FileKind::Jpeg, Bytes{'G', 'I', 'F', '8'}, true},
        {"whole.heic", FileKind::Heif, concat({&ftyp, &meta}), false}, // no media data
        {"long-mdat.heic", FileKind::Heif, [&] {
             Bytes mdat = box("mdat", Bytes(100, 1), 5000);
             return concat({&ftyp, &meta, &mdat});
         }(), false},
        {"good.heic", FileKind::Heif, [&] {
             Bytes mdat = box("mdat", Bytes(100, 1));
             return concat({&ftyp, &meta, &mdat});
         }(), true},
        {"to-the-end.heic", FileKind::Heif, [&] {
             Bytes mdat = box("mdat", Bytes(100, 1), 0);
             return concat({&ftyp, &meta, &mdat});
         }(), true},
        {"not-bmff.heic", FileKind::Heif, Bytes(64, 7), true},
        {"cut.png", FileKind::Png, Bytes{1, 2}, true},
    };
    for (const auto& c : cases) {
        write_bytes(dir / c.name, c.bytes);
        auto r = check_complete((dir / c.name).string(), c.kind);
        if (c.complete) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().text();
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), DecodeError::corrupt("file is cut off")) << c.name;
        }
    }
    // A real encoder's file passes; the same file without its last bytes does not.
    const Bytes heic = heif_enc(dir, smooth_image(64, 48));
    write_bytes(dir / "real.heic", heic);
    EXPECT_TRUE(check_complete((dir / "real.heic").string(), FileKind::Heif));
    write_bytes(dir / "real-cut.heic", Bytes(heic.begin(), heic.end() - 10));
    EXPECT_FALSE(check_complete((dir / "real-cut.heic").string(), FileKind::Heif));
    EXPECT_TRUE(check_complete((dir / "missing.jpg").string(), FileKind::Jpeg).error().is_io());
}

} // namespace
} // namespace kesta::decode

namespace kesta::decode {
namespace {

// A large CMYK JPEG: our stream decoder refuses it, so it goes on to the generic route. Two
// threads in that fallback at once must not ask for a permit while holding one.
TEST(DecodeSource, JpegFallbackTakesNoNestedPermit) {
    kesta::TempDir dir("kesta-export-src");
    const std::string path = (dir / "cmyk.jpg").string();
    auto made = run_tool({"convert", "-size", "2100x2100", "gradient:red-blue", "-colorspace", "CMYK", path});
    ASSERT_EQ(made.status, 0) << made.err;
    const auto first = decode_jpeg_stream(read_bytes(path), 1, std::nullopt);
    ASSERT_FALSE(first);
    const auto acquired = Permit::acquisitions();

    const auto nested = Permit::nested_requests();
    std::vector<Result<SourcePicture, DecodeError>> got(2, fail(DecodeError::cancelled()));
    {
        std::jthread a([&] { got[0] = decode_source(path, FileKind::Jpeg, 0, std::nullopt); });
        std::jthread b([&] { got[1] = decode_source(path, FileKind::Jpeg, 0, std::nullopt); });
    }
    // Both threads end the same way, whichever way the generic route answers.
    ASSERT_EQ(got[0].has_value(), got[1].has_value());
    if (!got[0]) {
        for (auto& r : got)
            EXPECT_EQ(r.error(), first.error());
    }
    EXPECT_GE(Permit::acquisitions(), acquired + 2);
    EXPECT_EQ(Permit::nested_requests(), nested);
}

} // namespace
} // namespace kesta::decode
