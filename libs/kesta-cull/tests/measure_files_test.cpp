// Measuring one shot: which file is analysed and which gives the EXIF summary, the summary's
// fields, the model stage and the per-face loop behind a stand-in stage, the larger rendition,
// and the finite record that comes out.
#include "kesta/cull/measure_files.hpp"

#include "faces_fixture.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/cull/imgproc.hpp"
#include "kesta/cull/metrics.hpp"
#include "kesta/cull/model_set.hpp"
#include "kesta/cull/regions.hpp"
#include "runtime_fixture.hpp"
#include "shot_files_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using namespace kesta::cull;
using namespace kesta::cull::measure;
using namespace kesta::cull::testing;
using kesta::TempDir;
using kesta::decode::DecodeError;
using kesta::decode::RgbImage;

// The values are chosen to be recognisable in the summary: 1/250 s reads as 0.004, and the date
// with sub-second "250" reads as 1714557600250 ms, which is 10:00:00 UTC plus 250 ms. The +07:00
// offset must not shift it. Tests vary the model text to tell which file the summary came from.
ExifTags full_tags(std::string model, std::uint16_t orientation = 1) {
    ExifTags t;
    t.make = "Zelvik";
    t.model = std::move(model);
    t.orientation = orientation;
    t.rating = 4;
    t.exposure = {{1, 250}};
    t.iso = 800;
    t.date_time = "2024:05:01 10:00:00";
    t.offset = "+07:00";
    t.subsec = "250";
    t.serial = "SN-0042";
    return t;
}

RgbImage image_of(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
    return {w, h, textured_rgb(w, h, seed)};
}

// ---------------------------------------------------------------- the EXIF summary

TEST(ExifOf, CaptureTimeByFixedPositions) {
    // Fields are range-checked one by one and then added up, so accepted overflow rolls on:
    // 23:59:60 on 31 December 2016 becomes midnight of 1 January 2017, and 31 February 2023
    // becomes 3 March. Milliseconds come only from the second argument, which is why ".999Z" adds
    // nothing. Years are signed and include a year 0: the rows for +001 and -001 lie 731 days
    // apart, a leap year 0 and a plain year -1.
    const struct {
        std::string_view text;
        std::optional<std::uint16_t> subsec;
        std::optional<std::int64_t> want;
    } cases[] = {
        {"2024-05-01T10:00:00+07:00", 250, 1714557600250}, // the offset is ignored
        {"2024-05-01 10:00:00", std::nullopt, 1714557600000},
        {"2024-05-01T10:00:00.999Z", std::nullopt, 1714557600000},
        {"2016-12-31T23:59:60", std::nullopt, 1483228800000}, // a leap second
        {"2023-02-31T00:00:00", std::nullopt, 1677801600000}, // day 31 of any month
        {"+001-01-01T00:00:00", std::nullopt, -62135596800000},
        {"-001-01-01T00:00:00", std::nullopt, -62198755200000},
        {"1969-12-31T23:59:59", std::nullopt, -1000},
        {"2024:05:01T10:00:00", 250, std::nullopt}, // a colon at position 4
        {"2024-05-01T10:00:0", std::nullopt, std::nullopt},
        {"2024-05-01X10:00:00", std::nullopt, std::nullopt},
        {"20a4-05-01T10:00:00", std::nullopt, std::nullopt},
        {"2024-13-01T10:00:00", std::nullopt, std::nullopt},
        {"2024-00-01T10:00:00", std::nullopt, std::nullopt},
        {"2024-05-32T10:00:00", std::nullopt, std::nullopt},
        {"2024-05-00T10:00:00", std::nullopt, std::nullopt},
        {"2024-05-01T24:00:00", std::nullopt, std::nullopt},
        {"2024-05-01T10:60:00", std::nullopt, std::nullopt},
        {"2024-05-01T10:00:61", std::nullopt, std::nullopt},
        {"2024-05-01T1 :00:00", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(capture_time_ms(c.text, c.subsec), c.want) << c.text;
}

TEST(ExifOf, ExposureTexts) {
    // Spaces around either side of the slash are accepted and so is a repeated trailing "s", but a
    // space between number and unit is not. A result must be finite and above zero: "1/0", "0s",
    // "-1/250", "inf" and "nan" all give nothing, so callers need no check of their own.
    const struct {
        std::string_view text;
        std::optional<float> want;
    } cases[] = {
        {"1/250", 1.0f / 250.0f}, {"0.5s", 0.5f},        {"2s", 2.0f},          {" 1 / 4 ", 0.25f},
        {"1/250ss", 0.004f},      {"+2", 2.0f},          {"1/0", std::nullopt}, {"0s", std::nullopt},
        {"-1/250", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt},    {"inf", std::nullopt},
        {"nan", std::nullopt},    {"2 s", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exposure_seconds(c.text), c.want) << "'" << c.text << "'";
}

TEST(ExifOf, SummaryOfAJpegAndOrientations) {
    TempDir dir("kesta-exif");
    write_jpeg(dir / "a.jpg", 64, 48, exif_tiff(full_tags("Model A", 6)));
    auto e = exif_of(dir / "a.jpg");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->camera_make, "Zelvik");
    EXPECT_EQ(e->camera_model, "Model A");
    EXPECT_EQ(e->camera_serial, "SN-0042");
    EXPECT_EQ(e->iso, 800u);
    EXPECT_EQ(e->exposure_time_s, 0.004f);
    EXPECT_EQ(e->captured_at_ms, 1714557600250);
    EXPECT_EQ(e->rating, 4);
    EXPECT_EQ(e->orientation, 6);
    // Displayed size: turned for orientation 6.
    EXPECT_EQ(e->width, 48u);
    EXPECT_EQ(e->height, 64u);
    // The tags written here hold neither position nor lens, and the file size is not filled in by
    // this call; `measure_files` receives it as an argument.
    EXPECT_FALSE(e->gps || e->file_size || e->lens);

    // EXIF defines orientations 1 to 8, so these are the nearest values outside on each side. Both
    // must fall back to 1, upright, rather than be passed on.
    for (std::uint16_t o : {0, 9}) {
        write_jpeg(dir / "o.jpg", 32, 32, exif_tiff(full_tags("O", o)));
        auto got = exif_of(dir / "o.jpg");
        ASSERT_TRUE(got) << o;
        EXPECT_EQ(got->orientation, 1) << o;
    }

    // A JPEG without metadata still has a summary; no file has none.
    write_jpeg(dir / "bare.jpg", 32, 24);
    auto bare = exif_of(dir / "bare.jpg");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->orientation, 1);
    EXPECT_FALSE(bare->camera_make || bare->captured_at_ms || bare->rating);
    EXPECT_FALSE(exif_of(dir / "missing.jpg"));
}

// ---------------------------------------------------------------- the larger rendition

// Pictures by path at their native size, scaled to the side asked; counts the decodes.
struct FakeFiles {
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> sizes;
    std::vector<std::string> decoded;
    // The returned function keeps a pointer to this object, so a `FakeFiles` has to outlive the
    // supplier that uses it. The tests declare it first for that reason.
    Decoder decoder() {
        return [this](const std::string& path, std::uint32_t side) -> kesta::Result<RgbImage, DecodeError> {
            // Recorded before anything can fail, so a path that throws or is unknown still shows
            // up in the list of attempts.
            decoded.push_back(path);
            if (path.ends_with(".throw"))
                throw std::runtime_error("decoder broke");
            auto it = sizes.find(path);
            if (it == sizes.end())
                return kesta::fail(DecodeError::corrupt("no such picture"));
            auto [w, h] = it->second;
            // The factor is capped at 1, so a picture is never enlarged: 6000x4000 asked at 3000
            // gives 3000x2000, while 1700x1133 asked at 2400 stays 1700x1133. The tests for
            // renditions that are too small depend on this.
            const double k = std::min(1.0, double(side) / std::max(w, h));
            const auto sw = std::uint32_t(std::lround(w * k)), sh = std::uint32_t(std::lround(h * k));
            return RgbImage{sw, sh, textured_rgb(sw, sh, 3)};
        };
    }
};

// The first request settles the answer for the supplier's lifetime. Later sides are ignored,
// whether larger (6000) or smaller (100), and the callable from `function()` shares that same
// answer instead of starting afresh. The companion is not opened, because the primary was already
// large enough.
TEST(LargerRenditionSupplier, DecodesOnceAndAnswersTheFirstAnswer) {
    const RgbImage image = image_of(1440, 960);
    FakeFiles files;
    files.sizes = {{"/s/a.nef", {6000, 4000}}};
    const fs::path primary = "/s/a.nef";
    const std::vector<fs::path> companions = {"/s/a.jpg"};
    LargerRenditionSupplier supplier(image, primary, companions, files.decoder());
    EXPECT_FALSE(supplier.asked());
    auto first = supplier(3000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 3000u);
    auto ask = supplier.function();
    for (std::uint32_t side : {6000u, 100u, 3000u}) {
        auto again = ask(side);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->width, 3000u) << side;
    }
    EXPECT_EQ(files.decoded, std::vector<std::string>{"/s/a.nef"});
    ASSERT_NE(supplier.stored(), nullptr);
    EXPECT_EQ(supplier.stored()->width, 3000u);
}

TEST(LargerRenditionSupplier, TooSmallOrFailedFilesAreSkipped) {
    const RgbImage image = image_of(1440, 960); // a rendition needs a long edge of 1800
    struct Case {
        std::string name;
        std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> sizes;
        std::vector<fs::path> companions;
        std::uint32_t side;
        std::optional<std::uint32_t> width;
        std::vector<std::string> decoded;
    };
    // The limit applies to the decoded picture, not to the native size of the file. In the first
    // case 1700 is below 1800, so the companion is decoded to 2400. In the last one a 6000 wide
    // file asked at 1600 comes back at 1600 and is refused. A decoder that throws counts like one
    // that returns an error: the next file is tried.
    const Case cases[] = {
        {"small primary, companion taken",
         {{"/s/p.nef", {1700, 1133}}, {"/s/c.jpg", {4000, 2667}}},
         {"/s/c.jpg"},
         2400,
         2400,
         {"/s/p.nef", "/s/c.jpg"}},
        {"exactly 1.25 x accepted", {{"/s/p.nef", {1800, 1200}}}, {}, 1800, 1800, {"/s/p.nef"}},
        {"throwing and failing files dropped",
         {{"/s/c2.jpg", {3000, 2000}}},
         {"/s/c1.throw", "/s/c2.jpg"},
         2000,
         2000,
         {"/s/p.nef", "/s/c1.throw", "/s/c2.jpg"}},
        {"asked below 1.25 x: nothing",
         {{"/s/p.nef", {6000, 4000}}},
         {"/s/c.jpg"},
         1600,
         std::nullopt,
         {"/s/p.nef", "/s/c.jpg"}},
    };
    for (const auto& c : cases) {
        FakeFiles files;
        files.sizes = c.sizes;
        const fs::path primary = "/s/p.nef";
        LargerRenditionSupplier supplier(image, primary, c.companions, files.decoder());
        auto got = supplier(c.side);
        EXPECT_EQ(got ? std::optional(got->width) : std::nullopt, c.width) << c.name;
        // An empty answer is kept as well. In the last case the doubled side, 3200, would be large
        // enough to succeed, yet the supplier still gives nothing, and the list of decoded paths
        // checked next has not grown.
        EXPECT_EQ(supplier(c.side * 2).has_value(), c.width.has_value()) << c.name;
        EXPECT_EQ(files.decoded, c.decoded) << c.name;
        EXPECT_TRUE(supplier.asked());
    }
}

// ---------------------------------------------------------------- the per-picture analysis

FaceObservation face_at(float x, float y, float w, float h, float eye_gap) {
    FaceObservation f;
    f.bbox = {x, y, w, h};
    f.confidence = 0.9f;
    // Both eyes share one height, so their distance in pixels is simply `eye_gap` times the
    // picture width: 40/1440 on a 1440 wide image is 40 pixels. The helper does not clamp, so the
    // caller has to choose a box that stays within 0 to 1.
    const float cx = x + w / 2, ey = y + 0.4f * h;
    f.landmarks = {NormPoint{cx - eye_gap / 2, ey}, NormPoint{cx + eye_gap / 2, ey},
                   NormPoint{cx, y + 0.6f * h}, NormPoint{cx - w / 4, y + 0.8f * h},
                   NormPoint{cx + w / 4, y + 0.8f * h}};
    f.area_ratio = w * h;
    return f;
}

ModelStage stage_with(std::vector<FaceObservation> faces, std::optional<std::uint32_t> ask = std::nullopt) {
    return [faces, ask](kesta::cull::analysis::RgbView,
                        const ml::LargerRendition& larger) -> kesta::Result<ml::ModelAnalysis, ml::MlError> {
        // The answer is dropped on purpose here: asking is enough to make the supplier store the
        // rendition, and the analysis can read it from there once the stage has returned.
        if (ask)
            larger(*ask);
        ml::ModelAnalysis out;
        out.faces = faces;
        out.models = "stand-in";
        out.embedding = std::vector<float>{0.6f, 0.8f};
        out.aesthetic = 5.5f;
        return out;
    };
}

TEST(AnalyzeImage, TenFacesAllRatedFirstEightMeasured) {
    const RgbImage image = image_of(1440, 960);
    std::vector<FaceObservation> faces;
    // The step of 0.095 exceeds the width of 0.08, so the boxes do not overlap, and the last one
    // ends at 0.875 + 0.08 = 0.955, still inside the picture. No face can miss a measurement
    // because it lies outside.
    for (int i = 0; i < 10; ++i)
        faces.push_back(face_at(0.02f + 0.095f * float(i), 0.1f, 0.08f, 0.12f, 0.04f));
    faces[3].sharpness = 0.25f; // the stage's own value stands
    const fs::path primary = "/none.jpg";
    const std::vector<fs::path> none;
    // The path names no real picture. That does no harm because this stage does not ask for a
    // larger rendition, which the check on `asked()` confirms.
    LargerRenditionSupplier supplier(image, primary, none);
    const ImageAnalysis got = analyze_image_with_stage(image, stage_with(faces), supplier);
    EXPECT_FALSE(supplier.asked());
    ASSERT_EQ(got.faces.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(got.faces[i].sharpness);
        // Skin and body measurements stop after the first eight faces in the order the stage gave
        // them, while sharpness is filled in for all ten. Faces past the limit stay in the list
        // with those fields unset.
        EXPECT_EQ(got.faces[i].skin_luma.has_value(), i < 8);
        EXPECT_EQ(got.faces[i].skin_clipped.has_value(), i < 8);
        EXPECT_EQ(got.faces[i].body_hash.has_value(), i < 8);
        EXPECT_EQ(got.faces[i].bbox, faces[i].bbox);
    }
    EXPECT_EQ(got.faces[3].sharpness, 0.25f);
    EXPECT_EQ(got.embedding, std::vector<float>({0.6f, 0.8f}));
    EXPECT_EQ(got.aesthetic, 5.5f);
    EXPECT_FALSE(got.warning);
    EXPECT_EQ(got.metrics, analysis::compute_metrics(ml::imgproc::view_of(image)));
}

TEST(AnalyzeImage, FailingStageAndNoStageAndSubject) {
    const RgbImage image = image_of(800, 600);
    const fs::path primary = "/none.jpg";
    const std::vector<fs::path> none;
    const auto metrics = analysis::compute_metrics(ml::imgproc::view_of(image));

    const ModelStage failing =
        [](analysis::RgbView, const ml::LargerRendition&) -> kesta::Result<ml::ModelAnalysis, ml::MlError> {
        return kesta::fail(ml::MlError::runtime("boom"));
    };
    LargerRenditionSupplier s1(image, primary, none);
    const ImageAnalysis failed = analyze_image_with_stage(image, failing, s1);
    // A stage failure is not a failure of the analysis: its display text is kept behind the prefix
    // "ml: ", everything the models would have supplied stays empty, and the picture metrics are
    // the same as without it.
    EXPECT_EQ(failed.warning, "ml: onnx runtime error: boom");
    EXPECT_TRUE(failed.faces.empty());
    EXPECT_FALSE(failed.embedding || failed.aesthetic || failed.subject);
    EXPECT_EQ(failed.metrics, metrics);

    LargerRenditionSupplier s2(image, primary, none);
    // Having no models is a normal state and, unlike a failing stage, leaves no warning.
    const ImageAnalysis bare = analyze_image_with_detail(image, nullptr, s2);
    EXPECT_FALSE(bare.warning || bare.embedding || bare.aesthetic || bare.subject);
    EXPECT_TRUE(bare.faces.empty());
    EXPECT_EQ(bare.metrics, metrics);

    SubjectObservation subject;
    subject.bbox = {0.2f, 0.2f, 0.5f, 0.6f};
    subject.score = 0.8f;
    const ModelStage with_subject =
        [subject](analysis::RgbView,
                  const ml::LargerRendition&) -> kesta::Result<ml::ModelAnalysis, ml::MlError> {
        ml::ModelAnalysis out;
        out.subject = subject;
        return out;
    };
    LargerRenditionSupplier s3(image, primary, none);
    const ImageAnalysis measured = analyze_image_with_stage(image, with_subject, s3);
    ASSERT_TRUE(measured.subject);
    // The stage supplied only box and score, so the other values must have been measured on the
    // image afterwards. The last check in this test rules out that both sides agree merely by
    // being empty.
    const auto want = analysis::subject_measures(ml::imgproc::view_of(image), subject);
    EXPECT_EQ(measured.subject->sharpness, want.sharpness);
    EXPECT_EQ(measured.subject->ev_over, want.ev_over);
    EXPECT_TRUE(measured.subject->sharpness);
}

TEST(AnalyzeImage, DetailRatesSmallEyesOnlyWhenWiderWithTheSameAspect) {
    // Flat where the face is, so only a textured detail gives the eyes a rating of their own.
    RgbImage image{1440, 960, std::vector<std::uint8_t>(std::size_t{1440} * 960 * 3, 128)};
    const FaceObservation small = face_at(0.45f, 0.4f, 0.06f, 0.09f, 40.0f / 1440); // eyes 40 px apart
    const FaceObservation large = face_at(0.35f, 0.3f, 0.2f, 0.3f, 100.0f / 1440);  // 100 px apart
    const auto on = [](const RgbImage& p, const FaceObservation& f) {
        return analysis::eye_sharpness(ml::imgproc::view_of(p), f);
    };
    // Stands for the rating used when the eyes give none: the box inset by 15 percent on the left,
    // right and top, 70 percent wide and 55 percent high. For the small face that is x 0.459, y
    // 0.4135, width 0.042 and height 0.0495.
    const auto fallback = [&](const FaceObservation& f) {
        const NormRect& b = f.bbox;
        return std::optional(analysis::region_sharpness(
            ml::imgproc::view_of(image), {b.x + 0.15f * b.w, b.y + 0.15f * b.h, 0.7f * b.w, 0.55f * b.h}));
    };
    const RgbImage detail = image_of(2880, 1920, 3); // as FakeFiles decodes it
    // These three checks keep the cases below meaningful. If the detail gave no eye rating, or one
    // equal to the fallback, a test could pass without showing which picture was used.
    ASSERT_TRUE(on(detail, small));
    ASSERT_NE(on(detail, small), fallback(small));
    ASSERT_FALSE(on(image, small)); // a flat picture has nothing to rate

    struct Case {
        std::string name;
        std::pair<std::uint32_t, std::uint32_t> file; // the rendition's native size
        std::optional<std::uint32_t> ask;
        FaceObservation face;
        bool from_detail;
    };
    // The detail counts only if the stage asked for it; the analysis does not ask by itself.
    // 2880x1920 has the 1.5 aspect of the 1440x960 image, whereas 2880x2300 is about 1.25, so
    // normalised boxes would fall on other content. Eyes 40 pixels apart take the detail and eyes
    // 100 apart do not, which brackets the limit without pinning it.
    const Case cases[] = {
        {"same aspect, wider, small eyes", {2880, 1920}, 2880, small, true},
        {"not asked", {2880, 1920}, std::nullopt, small, false},
        {"other aspect", {2880, 2300}, 2880, small, false},
        {"large eyes use the image", {2880, 1920}, 2880, large, false},
    };
    for (const auto& c : cases) {
        FakeFiles files;
        files.sizes = {{"/s/p.nef", c.file}};
        const fs::path primary = "/s/p.nef";
        const std::vector<fs::path> none;
        LargerRenditionSupplier supplier(image, primary, none, files.decoder());
        const ImageAnalysis got = analyze_image_with_stage(image, stage_with({c.face}, c.ask), supplier);
        ASSERT_EQ(got.faces.size(), 1u) << c.name;
        EXPECT_EQ(files.decoded.size(), c.ask ? 1u : 0u) << c.name;
        if (c.from_detail) {
            const RgbImage& stored = *supplier.stored();
            EXPECT_EQ(got.faces[0].sharpness, on(stored, c.face)) << c.name;
        } else {
            // The eye rating on the image comes first and the box region is used only when there
            // is none, which is the order the analysis is expected to follow.
            const auto want = on(image, c.face) ? on(image, c.face) : fallback(c.face);
            EXPECT_EQ(got.faces[0].sharpness, want) << c.name;
        }
    }
}

// ---------------------------------------------------------------- the whole shot

TEST(MeasureFiles, RawPrimaryThatDoesNotDecodeWithAJpegCompanion) {
    TempDir dir("kesta-measure");
    const fs::path raw = dir / "IMG_1.nef", jpg = dir / "IMG_1.jpg", junk = dir / "IMG_1.xmp";
    // Only a tag block without a picture: its metadata can be read but no pixels decoded. That
    // separates the two choices under test, the file that is analysed and the file that gives the
    // EXIF summary.
    write_file(raw, exif_tiff(full_tags("Raw body")));
    write_jpeg(jpg, 600, 400, exif_tiff(full_tags("Jpeg body")));
    write_file(junk, "not a picture");
    ASSERT_FALSE(kesta::decode::decode_rgb(raw.string(), kMeasureSide)) << "the raw fixture must not decode";

    // The unreadable companion is listed first, so the JPEG is reached only if a failing companion
    // is skipped. The edge of 600 then proves whose pixels were measured, and the camera model
    // proves that the summary still comes from the raw file.
    auto got = measure_files(raw, {junk, jpg}, 123456, nullptr);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->measures.edge, 600u);
    EXPECT_EQ(got->measures.exif.camera_model, "Raw body");
    EXPECT_EQ(got->measures.exif.captured_at_ms, 1714557600250);
    EXPECT_EQ(got->measures.exif.file_size, 123456u);
    EXPECT_EQ(got->models, "none");
    EXPECT_TRUE(got->measures.faces.empty());
    EXPECT_FALSE(got->measures.warning || got->embedding || got->measures.aesthetic);
    auto decoded = kesta::decode::decode_rgb(jpg.string(), kMeasureSide);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(got->measures.metrics, analysis::compute_metrics(ml::imgproc::view_of(*decoded)));

    // Raw metadata unreadable too: the summary comes from the JPEG that was analysed.
    write_file(raw, "garbage that is no TIFF");
    auto from_jpeg = measure_files(raw, {jpg}, std::nullopt, nullptr);
    ASSERT_TRUE(from_jpeg) << from_jpeg.error();
    EXPECT_EQ(from_jpeg->measures.exif.camera_model, "Jpeg body");
    EXPECT_FALSE(from_jpeg->measures.exif.file_size);
}

TEST(MeasureFiles, PrimaryWinsAndNothingDecodesGivesThePrimaryError) {
    TempDir dir("kesta-measure");
    write_jpeg(dir / "a.jpg", 2000, 1500, exif_tiff(full_tags("Primary", 6)));
    write_jpeg(dir / "b.jpg", 300, 200, exif_tiff(full_tags("Companion")));
    // The 2000x1500 picture with orientation 6 is turned to 1500x2000 and then reduced to a long
    // edge of 1440. A size of 0 is passed to show that it is stored as 0; only an empty optional
    // leaves the field unset.
    auto got = measure_files(dir / "a.jpg", {dir / "b.jpg"}, 0, nullptr);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->measures.edge, 1440u); // turned upright and bounded
    EXPECT_EQ(got->measures.exif.camera_model, "Primary");
    EXPECT_EQ(got->measures.exif.orientation, 6);
    EXPECT_EQ(got->measures.exif.file_size, 0u);
    // The record reads back from the text the row stores.
    auto back = from_facts_json(to_facts_json(got->measures));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, got->measures);

    write_file(dir / "x.nef", "not raw");
    write_file(dir / "x.jpg", "not jpeg");
    // When nothing decodes, the result carries the error of the primary and not that of whichever
    // companion failed last. The expected text is obtained by decoding the primary directly, so
    // the test does not depend on the decoder's wording.
    auto none = measure_files(dir / "x.nef", {dir / "x.jpg", dir / "missing.tif"}, 5, nullptr);
    ASSERT_FALSE(none);
    const auto primary_error = kesta::decode::decode_rgb((dir / "x.nef").string(), kMeasureSide);
    ASSERT_FALSE(primary_error);
    EXPECT_EQ(none.error(), primary_error.error().text());
    EXPECT_NE(none.error(), "cannot decode");

    auto missing = measure_files(dir / "gone.jpg", {}, 5, nullptr);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("io: ")) << missing.error();
}

TEST(MeasureFiles, NonFiniteValuesLeaveTheRecordFinite) {
    ImageAnalysis a;
    a.metrics.sharpness.global = std::numeric_limits<float>::quiet_NaN();
    a.metrics.sharpness.peak = 3;
    a.aesthetic = std::numeric_limits<float>::infinity();
    FaceObservation face;
    face.confidence = std::numeric_limits<float>::quiet_NaN();
    face.sharpness = -std::numeric_limits<float>::infinity();
    face.skin_luma = 0.5f;
    a.faces = {face};
    a.embedding = std::vector<float>{0.1f, std::numeric_limits<float>::quiet_NaN()};
    ExifInfo exif;
    exif.exposure_time_s = std::numeric_limits<float>::infinity();
    exif.file_size = 9;

    // The rule for values that are not finite depends on the field: a plain float becomes 0, an
    // optional one becomes absent. An embedding is dropped whole if a single element is bad, here
    // the second, since a vector with a gap could not be compared. Finite neighbours such as peak
    // 3 stay as they are.
    const WireMeasured w = measured_record(exif, a, 1440, "m");
    EXPECT_EQ(w.measures.metrics.sharpness.global, 0.0f);
    EXPECT_EQ(w.measures.metrics.sharpness.peak, 3.0f);
    EXPECT_FALSE(w.measures.aesthetic);
    ASSERT_EQ(w.measures.faces.size(), 1u);
    EXPECT_EQ(w.measures.faces[0].confidence, 0.0f);
    EXPECT_FALSE(w.measures.faces[0].sharpness);
    EXPECT_EQ(w.measures.faces[0].skin_luma, 0.5f);
    EXPECT_FALSE(w.measures.exif.exposure_time_s);
    EXPECT_EQ(w.measures.exif.file_size, 9u);
    EXPECT_FALSE(w.embedding);
    EXPECT_EQ(w.measures.edge, 1440u);
    EXPECT_EQ(w.models, "m");

    // The facts text carries only the measures, while the wire text also carries the embedding and
    // the models id, so each is read back against its own type. Equality could not hold if a NaN
    // had survived, because NaN differs from itself.
    auto back = from_facts_json(to_facts_json(w.measures));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, w.measures);
    auto wire = from_wire_json(to_wire_json(w));
    ASSERT_TRUE(wire) << wire.error().text();
    EXPECT_EQ(*wire, w);
}

TEST(MeasureFiles, FailingModelStageKeepsMetricsAndExif) {
    load_test_runtime();
    TempDir dir("kesta-measure");
    write_jpeg(dir / "a.jpg", 640, 480, exif_tiff(full_tags("Body")));
    ml::ModelSet broken;
    broken.face_detector.pool = detector_pool(tiny_model("yunet_bright_no_bbox16.onnx"));
    broken.detector_parts = {"yunet-broken"};
    auto got = measure_files(dir / "a.jpg", {}, 10, &broken);
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(got->measures.warning);
    EXPECT_TRUE(got->measures.warning->starts_with("ml: onnx runtime error: ")) << *got->measures.warning;
    EXPECT_TRUE(got->measures.faces.empty());
    EXPECT_FALSE(got->embedding || got->measures.aesthetic);
    // The id of the set is recorded even though its stage failed, so the row still tells which
    // models were tried.
    EXPECT_EQ(got->models, broken.models_id());
    EXPECT_EQ(got->measures.exif.camera_model, "Body");
    auto plain = measure_files(dir / "a.jpg", {}, 10, nullptr);
    ASSERT_TRUE(plain);
    EXPECT_EQ(got->measures.metrics, plain->measures.metrics);
}

TEST(MeasureFiles, TinyPackEndToEnd) {
    load_test_runtime();
    auto set = ml::ModelSet::load(pack_files(), {std::nullopt, 1, false});
    ASSERT_TRUE(set) << set.error().display();
    TempDir dir("kesta-measure");
    write_jpeg(dir / "a.jpg", 1600, 1200, exif_tiff(full_tags("Body")));
    auto got = measure_files(dir / "a.jpg", {}, 99, &*set);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->models, set->models_id());
    EXPECT_NE(got->models, "none");
    // The optional is dereferenced only when the check fails, that is when a warning exists,
    // because the test framework evaluates the streamed message only then.
    EXPECT_FALSE(got->measures.warning) << *got->measures.warning;
    EXPECT_EQ(got->measures.edge, 1440u);
    EXPECT_EQ(got->measures.exif.file_size, 99u);
    auto wire = from_wire_json(to_wire_json(*got));
    ASSERT_TRUE(wire) << wire.error().text();
    EXPECT_EQ(wire->models, got->models);
    // Both sides have been through text once, so this checks that the wire form and the facts form
    // read back to the same measures.
    EXPECT_EQ(wire->measures, *from_facts_json(to_facts_json(got->measures)));
}

} // namespace
