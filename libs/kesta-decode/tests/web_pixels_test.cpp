// The pixel steps of the web variants: colour conversion to sRGB, sharpening and the ThumbHash.
#include "../src/web_internal.hpp"
#include "scan_support.hpp"
#include "tiff_builder.hpp"

#include "kesta/base/base64.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/paths.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/decode/resize.hpp"
#include "kesta/decode/web.hpp"

#include <lcms2.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

namespace kesta::decode::web {
namespace {

using namespace kesta::decode::testing;
using testing::Bytes;
using K = VariantKind;

// Serialises a profile in two calls: with a null buffer lcms2 reports the byte count in size, then
// the second call fills a buffer of that length. It takes over the handle and closes it, so a
// caller must not use or close the profile afterwards. The checks are EXPECT because ASSERT cannot
// be used in a function that returns a value.
Bytes save(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
    Bytes out(size);
    EXPECT_TRUE(cmsSaveProfileToMem(profile, out.data(), &size));
    cmsCloseProfile(profile);
    return out;
}

// lcms2's parametric type 4 reads p as gamma, a, b, c, d: (a*x + b)^gamma from d upwards and c*x
// below it. Where the parts join, at 0.04045, the linear one gives 0.04045 / 12.92, about 0.00313.
// The caller frees the curve.
cmsToneCurve* srgb_curve() {
    const cmsFloat64Number p[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, p);
}

// Returns an open profile that the caller has to close, through save or, as lut_only does,
// directly.
cmsHPROFILE display_p3() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    cmsToneCurve* curve = srgb_curve();
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile holds its own copy of the curve data, and the three entries of curves are one
    // handle, so it is freed once.
    cmsFreeToneCurve(curve);
    return p;
}

// The built-in sRGB colorants with the given red (and green, blue) curve.
Bytes srgb_colorants(cmsToneCurve* curve) {
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, cmsSigDisplayClass);
    cmsSetColorSpace(p, cmsSigRgbData);
    cmsSetPCS(p, cmsSigXYZData);
    // One row of X, Y, Z per primary. The rows add up to about 0.964, 1.0 and 0.825, the D50
    // white, so equal red, green and blue stay neutral.
    cmsCIEXYZ xyz[3] = {{0.4358437, 0.2223735, 0.0139288}, {0.3853088, 0.7170282, 0.0971568},
                        {0.1430595, 0.0605984, 0.7141027}};
    cmsWriteTag(p, cmsSigMediaWhitePointTag, const_cast<cmsCIEXYZ*>(cmsD50_XYZ()));
    cmsWriteTag(p, cmsSigRedColorantTag, &xyz[0]);
    cmsWriteTag(p, cmsSigGreenColorantTag, &xyz[1]);
    cmsWriteTag(p, cmsSigBlueColorantTag, &xyz[2]);
    cmsWriteTag(p, cmsSigRedTRCTag, curve);
    cmsWriteTag(p, cmsSigGreenTRCTag, curve);
    cmsWriteTag(p, cmsSigBlueTRCTag, curve);
    // Takes over the curve: callers pass one they have just built and keep no handle. Writing a
    // tag copies the data, so freeing comes after the third write.
    cmsFreeToneCurve(curve);
    return save(p);
}

// An RGB profile described only by an A2B0 lookup table (Display P3 sampled to XYZ).
Bytes lut_only() {
    cmsHPROFILE p3 = display_p3();
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHTRANSFORM t = cmsCreateTransform(p3, TYPE_RGB_16, xyz, TYPE_XYZ_16, INTENT_PERCEPTUAL, 0);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
    // Nine grid points on each of the three input axes make 729 nodes of three 16-bit values;
    // colours between the nodes are interpolated.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 3, 3, nullptr);
    cmsStageSampleCLut16bit(
        clut,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
            // A lambda without captures converts to the C callback type, so the transform has to
            // arrive through cargo. Returning FALSE would stop the sampling.
            cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), in, out, 1);
            return TRUE;
        },
        t, 0);
    // From here the pipeline owns the stage: cmsPipelineFree releases both, and clut must not be
    // freed separately.
    cmsPipelineInsertStage(lut, cmsAT_END, clut);
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 2.1);
    cmsSetDeviceClass(p, cmsSigInputClass);
    cmsSetColorSpace(p, cmsSigRgbData);
    cmsSetPCS(p, cmsSigXYZData);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, const_cast<cmsCIEXYZ*>(cmsD50_XYZ()));
    cmsWriteTag(p, cmsSigAToB0Tag, lut);
    cmsPipelineFree(lut);
    cmsDeleteTransform(t);
    cmsCloseProfile(xyz);
    cmsCloseProfile(p3);
    return save(p);
}

// A header without tags is enough here, since the colour space it declares is what the conversion
// has to reject.
Bytes cmyk() {
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    return save(p);
}

Bytes long_curve() {
    std::vector<cmsUInt16Number> table(50'000);
    // A straight ramp from 0 to 65535: entry 25,000 is 32768 and entry 49,999 is 65535. The
    // largest product, 49,999 * 65535, is beyond a signed 32-bit integer, so the index is a
    // std::size_t.
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<cmsUInt16Number>(i * 65535 / (table.size() - 1));
    cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data());
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    // With Display P3 primaries and a linear curve the profile is far from sRGB, so converting
    // with it would visibly change the picture. An unchanged picture therefore proves that the
    // profile was refused.
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return save(p);
}

TEST(ToSrgb, Table) {
    const RgbaImage original = test_image(70, 40, 5);
    Bytes huge = save(cmsCreate_sRGBProfile());
    // 10,485,761 is 10 * 1024 * 1024 + 1, one byte over the limit. The front is still a valid sRGB
    // profile, which alone gives no warning, so the size is what causes the one expected.
    huge.resize(10'485'761);
    struct Case {
        const char* name;
        std::optional<Bytes> icc;
        bool adobe;
        bool changed;
        std::string warning; // a prefix; empty for none
    };
    // The two gamma rows share their colorants and differ in the curve, which shows that both
    // count: 2.2 is near enough to sRGB to leave the pixels alone, 1.0 is not. A present sRGB
    // profile outranks the Adobe RGB flag.
    const Case cases[] = {
        {"no profile", std::nullopt, false, false, ""},
        {"Adobe RGB flag", std::nullopt, true, true, ""},
        {"sRGB", save(cmsCreate_sRGBProfile()), false, false, ""},
        {"sRGB wins over the flag", save(cmsCreate_sRGBProfile()), true, false, ""},
        {"CMYK", cmyk(), false, false, "ICC profile is not RGB: treated as sRGB"},
        {"sRGB colorants, gamma 2.2", srgb_colorants(cmsBuildGamma(nullptr, 2.2)), false, false, ""},
        {"sRGB colorants, linear", srgb_colorants(cmsBuildGamma(nullptr, 1.0)), false, true, ""},
        {"Display P3", save(display_p3()), false, true, ""},
        {"lookup tables only", lut_only(), false, true, ""},
        {"over 10 MiB", huge, false, false, "unreadable ICC profile ("},
        {"50,000-entry curve", long_curve(), false, false, "unreadable ICC profile ("},
        {"garbage", Bytes(200, 7), false, false, "unreadable ICC profile ("},
    };
    for (const auto& c : cases) {
        // to_srgb edits the picture in place, so each case starts from a fresh copy. The span
        // passed to it borrows the case's own bytes.
        RgbaImage picture = original;
        std::vector<std::string> warnings;
        to_srgb(picture, c.icc ? std::optional<std::span<const std::uint8_t>>(*c.icc) : std::nullopt, c.adobe,
                warnings);
        EXPECT_EQ(picture != original, c.changed) << c.name;
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty()) << c.name << ": " << (warnings.empty() ? "" : warnings[0]);
        } else {
            ASSERT_EQ(warnings.size(), 1u) << c.name;
            // The reason in the parentheses is left open, so the two ends of the text are checked
            // separately.
            EXPECT_TRUE(warnings[0].starts_with(c.warning)) << c.name << ": " << warnings[0];
            EXPECT_TRUE(warnings[0].ends_with("treated as sRGB")) << c.name;
        }
        if (c.changed) {
            // Alpha is the fourth byte of a pixel, hence the start at 3 and the step of 4.
            for (std::size_t i = 3; i < picture.pixels.size(); i += 4)
                ASSERT_EQ(picture.pixels[i], original.pixels[i]) << c.name << ": alpha is copied";
        }
    }
}

// The pictures the encoder is handed, by kind.
struct Capture {
    std::mutex mutex;
    std::map<K, RgbaImage> pictures;
    detail::Seams seams() {
        detail::Seams s;
        s.encoder = [this](const RgbaImage& p, WebFormat, std::uint8_t, std::uint8_t)
            -> Result<std::vector<std::uint8_t>, DecodeError> {
            // The encoder may be called from several threads, and inserting into the map must not
            // overlap.
            std::lock_guard lock(mutex);
            // Kinds are told apart by width, as the encoder is not given one. A grid is at most
            // 800 wide, so the split at 1000 holds as long as the view pictures tested are at
            // least that wide.
            pictures[p.width >= 1000 ? K::view : K::grid] = p;
            // One byte meets any budget in use, so the first attempt is accepted.
            return std::vector<std::uint8_t>(1);
        };
        return s;
    }
};

RgbaImage encoded(const std::string& path, std::vector<K> kinds, bool sharpen, K which) {
    WebVariantOptions options;
    options.kinds = std::move(kinds);
    options.avif = false;
    options.sharpen = sharpen;
    CancelFlag cancel{0};
    Capture capture;
    // The seams hold a pointer to capture, so it has to outlive the run.
    auto got = detail::guarded_run(path, options, cancel, capture.seams());
    EXPECT_TRUE(got) << got.error().text();
    // Indexing adds an empty picture when the kind was not encoded, so a missing one shows up as a
    // size of zero in the caller.
    return capture.pictures[which];
}

// Adobe RGB told by the EXIF colour space or the interoperability index (trailing NULs and white
// space dropped); an sRGB colour space with another index stays as it is.
TEST(ToSrgb, AdobeRgbFromExifIsConverted) {
    kesta::TempDir dir("kesta-web-colour");
    const Bytes jpeg = make_jpeg(test_image(900, 600, 6), 90);
    write_bytes(dir / "plain.jpg", jpeg);
    // The baseline has the same JPEG bytes but no EXIF, and sharpening is off, so a pixel that
    // differs later comes from the colour conversion.
    const RgbaImage plain = encoded((dir / "plain.jpg").string(), {K::grid}, false, K::grid);
    struct Case {
        const char* name;
        std::uint16_t color_space;
        std::optional<std::string> index;
        bool converted;
    };
    // Lengths are given explicitly because a plain conversion from the literal would stop at the
    // first NUL and lose the padding under test.
    const Case cases[] = {
        {"colour space 2", 2, std::nullopt, true},
        {"R03", 1, std::string("R03\0", 4), true},
        {"padded R03", 65535, std::string(" R03 \0\0", 8), true},
        {"R98", 1, std::string("R98\0", 4), false},
    };
    for (const auto& c : cases) {
        TiffWriter t(true);
        std::vector<TiffEntry> exif = {t.shorts(0xA001, {c.color_space})};
        // Directories are written from the inside out, since a pointer entry needs the offset of a
        // directory that already exists: interoperability (0xA005), then EXIF (34665), then the
        // outermost one.
        if (c.index) {
            const auto interop = t.add_ifd({t.text(1, *c.index, 2)});
            exif.push_back(t.longs(0xA005, {interop}));
        }
        const auto exif_ifd = t.add_ifd(exif);
        t.add_ifd({t.longs(34665, {exif_ifd})}, true);
        const auto path = dir / (std::string(c.name) + ".jpg");
        write_bytes(path, with_exif(jpeg, t.bytes()));
        const RgbaImage got = encoded(path.string(), {K::grid}, false, K::grid);
        ASSERT_EQ(plain.width, got.width) << c.name;
        EXPECT_EQ(plain.pixels != got.pixels, c.converted) << c.name;
    }
}

TEST(Sharpen, Weights) {
    // The five weights add up to 256, with the middle one taking the rounding remainder. For 0.5
    // the neighbours are 27.25, rounded to 27, and the middle is 256 - 2 * 27 = 202, although its
    // own share is 201.4.
    EXPECT_EQ(sharpen_weights(0.5f), (std::array<int, 5>{0, 27, 202, 27, 0}));
    EXPECT_EQ(sharpen_weights(0.6f), (std::array<int, 5>{1, 42, 170, 42, 1}));
    // A radius of zero would divide by zero in the Gaussian; it gives the same weights as 0.1.
    EXPECT_EQ(sharpen_weights(0.0f), sharpen_weights(0.1f));
}

TEST(Sharpen, EdgeOvershootAndUntouchedPictures) {
    // Left half 100, right half 200: the pixels beside the edge are pushed apart.
    RgbaImage edge{70, 70, {}};
    for (std::uint32_t y = 0; y < 70; ++y)
        for (std::uint32_t x = 0; x < 70; ++x) {
            const std::uint8_t v = x < 35 ? 100 : 200;
            edge.pixels.insert(edge.pixels.end(), {v, v, v, 255});
        }
    RgbaImage out = edge;
    sharpen(out, 0.5f, 0.5f);
    // Column 34 blurs to (229 * 100 + 27 * 200) / 256 = 110.5 and column 35 to 189.5. Rounded to
    // 111 and 189, half the difference moves them by 5.5, to 94.5 and 205.5, hence 95 and 206.
    // Column 33 stays, as its neighbour two away has weight 0. The first and last rows check the
    // borders.
    for (std::uint32_t y : {0u, 33u, 69u}) {
        const std::size_t row = std::size_t{y} * 70 * 4;
        EXPECT_EQ(out.pixels[row + 34 * 4], 95) << y;
        EXPECT_EQ(out.pixels[row + 35 * 4], 206) << y;
        EXPECT_EQ(out.pixels[row + 33 * 4], 100) << y;
        EXPECT_EQ(out.pixels[row + 35 * 4 + 3], 255) << y;
    }

    RgbaImage flat{50, 50, std::vector<std::uint8_t>(50 * 50 * 4, 77)};
    RgbaImage same = flat;
    sharpen(same, 0.6f, 0.35f);
    EXPECT_EQ(same, flat);

    // Two rows are fewer than the five the kernel spans, and such a picture comes back unchanged.
    RgbaImage low = test_image(40, 2);
    RgbaImage low_out = low;
    sharpen(low_out, 0.5f, 0.5f);
    EXPECT_EQ(low_out, low);
}

TEST(Sharpen, OnlyTargetsWellBelowTheDecodedSize) {
    kesta::TempDir dir("kesta-web-sharpen");
    // view of 2048 px is 94 % of 2178 and 96 % of 2133.
    for (auto [width, sharpened] : {std::pair{2178u, true}, {2133u, false}}) {
        const auto path = dir / (std::to_string(width) + ".jpg");
        write_bytes(path, make_jpeg(test_image(width, 1000, 7), 90));
        // The two runs differ in the sharpen option alone, so equal pictures mean that the size
        // rule skipped the step.
        const RgbaImage on = encoded(path.string(), {K::view}, true, K::view);
        const RgbaImage off = encoded(path.string(), {K::view}, false, K::view);
        ASSERT_EQ(on.width, 2048u);
        EXPECT_EQ(on != off, sharpened) << width;
    }
}

TEST(Thumbhash, ReducedOpaqueAndUnpadded) {
    const RgbaImage grid = test_image(600, 400, 8);
    const auto text = thumbhash_base64(grid);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find('='), std::string::npos);
    // The same as the hash of the picture reduced to 100 x 67 by hand with alpha forced to 255.
    auto small = jpeg::resize_filtered(grid, {100, 67}, jpeg::Filter::Box, false);
    ASSERT_TRUE(small);
    for (std::size_t i = 3; i < small->pixels.size(); i += 4)
        small->pixels[i] = 255;
    EXPECT_EQ(text, base64_encode(thumbhash(*small), false));
    // Opaque hashes have no alpha byte: 5 header bytes and the colour terms.
    EXPECT_EQ((thumbhash(*small)[2] >> 7) & 1, 0);

    // 10 x 10 pixels need 400 bytes, so 10 are refused with no value instead of being read past
    // the end; an empty picture gives none either.
    EXPECT_FALSE(thumbhash_base64(RgbaImage{10, 10, std::vector<std::uint8_t>(10)}));
    EXPECT_FALSE(thumbhash_base64(RgbaImage{}));
}

// The published reference code, run by node on the same bytes, gives the same text.
TEST(Thumbhash, MatchesTheReferenceCode) {
    const auto module =
        std::filesystem::path(KESTA_SOURCE_DIR) / "apps/desktop/web/node_modules/thumbhash/thumbhash.js";
    // A missing module fails the test instead of skipping it, so the comparison cannot drop out
    // unnoticed.
    ASSERT_TRUE(std::filesystem::exists(module)) << module << " is missing: run scripts/install-deps";
    kesta::TempDir dir("kesta-web-thumbhash");
    const auto path = dir / "big.jpg";
    write_bytes(path, make_jpeg(test_image(6000, 4000, 9), 85));
    WebVariantOptions options;
    options.kinds = {K::grid};
    options.avif = false;
    CancelFlag cancel{0};
    Capture capture;
    auto got = detail::guarded_run(path.string(), options, cancel, capture.seams());
    ASSERT_TRUE(got && got->thumbhash);
    const RgbaImage& grid = capture.pictures[K::grid];
    ASSERT_EQ(grid.width, 600u);
    // Repeats the reduction by hand, so node gets the 100 * 67 * 4 = 26,800 bytes that the
    // pipeline's hash should be based on.
    auto small = jpeg::resize_filtered(grid, {100, 67}, jpeg::Filter::Box, false);
    ASSERT_TRUE(small);
    for (std::size_t i = 3; i < small->pixels.size(); i += 4)
        small->pixels[i] = 255;
    write_bytes(dir / "rgba", small->pixels);
    // argv[2] is the first argument after the script's path. Padding is stripped to match the
    // unpadded text, and stdout.write adds no newline, so the outputs compare exactly.
    const std::string script =
        "import { rgbaToThumbHash } from '" + module.string() + "';\n"
        "import { readFileSync } from 'node:fs';\n"
        "const rgba = readFileSync(process.argv[2]);\n"
        "const hash = rgbaToThumbHash(100, 67, rgba);\n"
        "process.stdout.write(Buffer.from(hash).toString('base64').replace(/=+$/, ''));\n";
    // The .mjs ending makes node accept the import statements without a package file.
    write_bytes(dir / "oracle.mjs", Bytes(script.begin(), script.end()));
    const auto run = run_tool({"node", (dir / "oracle.mjs").string(), (dir / "rgba").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(*got->thumbhash, run.out);
}

} // namespace
} // namespace kesta::decode::web
