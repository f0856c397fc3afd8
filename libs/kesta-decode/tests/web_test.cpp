// The web variants pipeline: kinds, sizes, the budget search, cancelling, faults and the
// encoded files read back.
#include "../src/web_internal.hpp"
#include "scan_support.hpp"
#include "tiff_builder.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/heavy.hpp"
#include "kesta/decode/web.hpp"

#include <avif/avif.h>
#include <jpeglib.h>

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace kesta::decode::web {
namespace {

using namespace kesta::decode::testing;
using testing::Bytes;
using K = VariantKind;
using F = WebFormat;

// Encodes nothing: a few bytes per quality, so the pipeline runs without codec time.
Result<std::vector<std::uint8_t>, DecodeError> tiny_encoder(const RgbaImage&, WebFormat, std::uint8_t q,
                                                            std::uint8_t) {
    // The length equals the quality, at most 100 bytes, far below the budgets planned for the
    // kinds, so the first attempt is accepted.
    return std::vector<std::uint8_t>(q, 0);
}

detail::Seams fast_seams() {
    // Just the encoder is replaced; decoding, resizing and the other steps still run on real
    // pixels.
    detail::Seams seams;
    seams.encoder = tiny_encoder;
    return seams;
}

struct Files {
    // The directory lives as long as the Files value, so a test keeps that value in scope while it
    // uses the paths.
    kesta::TempDir dir{"kesta-web"};
    std::string jpeg(const std::string& name, std::uint32_t w, std::uint32_t h, int noise = 8) {
        const auto path = dir / name;
        write_bytes(path, make_jpeg(test_image(w, h, 3, noise), 85));
        return path.string();
    }
};

Result<WebVariants, DecodeError> run_fast(const std::string& path, std::vector<K> kinds, bool avif = true) {
    WebVariantOptions options;
    options.kinds = std::move(kinds);
    options.avif = avif;
    CancelFlag cancel{0};
    // The flag is local and stays 0, so these runs cannot be cancelled. The result is handed back
    // unchecked, because some callers expect an error.
    return detail::guarded_run(path, options, cancel, fast_seams());
}

std::vector<std::tuple<K, F, std::uint32_t, std::uint32_t>> shapes(const WebVariants& v) {
    std::vector<std::tuple<K, F, std::uint32_t, std::uint32_t>> out;
    // The variants' own order is kept, so comparing shapes checks the order as well as the sizes.
    for (const auto& x : v.variants)
        out.emplace_back(x.kind, x.format, x.width, x.height);
    return out;
}

TEST(VariantSize, Table) {
    struct Case {
        std::uint32_t w, h;
        K kind;
        std::pair<std::uint32_t, std::uint32_t> want;
    };
    // Grid fits a box of 800 x 400: 6000 x 4000 is bound by height and gives 600 x 400, 20000 x 1
    // by width. The others limit the long side to 2048, 3072 or 1000 and leave smaller sources
    // alone. Sides round to nearest (4000 * 2048 / 6000 = 1365.3 gives 1365, 666.7 gives 667) and
    // stay at least 1.
    const Case cases[] = {
        {6000, 4000, K::grid, {600, 400}},   {6000, 4000, K::view, {2048, 1365}}, {6000, 4000, K::zoom, {3072, 2048}},
        {6000, 4000, K::dl1000, {1000, 667}}, {2000, 1000, K::grid, {800, 400}},   {2000, 1000, K::view, {2000, 1000}},
        {2000, 1000, K::zoom, {2000, 1000}},  {2000, 1000, K::dl1000, {1000, 500}}, {800, 600, K::grid, {533, 400}},
        {800, 600, K::view, {800, 600}},      {800, 600, K::zoom, {800, 600}},      {800, 600, K::dl1000, {800, 600}},
        {20000, 1, K::grid, {800, 1}},        {1, 20000, K::view, {1, 2048}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(variant_size(c.kind, c.w, c.h), c.want) << c.w << "x" << c.h << " " << kind_name(c.kind);
}

TEST(PlanJobs, SkipsFormatsAKindIsNeverEncodedInAndClampsQualities) {
    const std::vector<VariantTarget> targets{{K::grid, 600, 400}, {K::view, 2048, 1365}, {K::zoom, 3072, 2048},
                                             {K::dl1000, 1000, 667}};
    // A job holds the target's index, the kind, the byte budget, the start quality and the floor.
    // The index points into targets, not into the job list: with zoom skipped for JPEG, dl1000 is
    // the third job but keeps index 3.
    EXPECT_EQ(plan_jobs(targets, F::avif, kDefaultQualities),
              (std::vector<EncodeJob>{{0, K::grid, 40'000, 55, 40}, {1, K::view, 400'000, 62, 48},
                                      {2, K::zoom, 900'000, 60, 45}}));
    EXPECT_EQ(plan_jobs(targets, F::jpeg, kDefaultQualities),
              (std::vector<EncodeJob>{{0, K::grid, 60'000, 78, 70}, {1, K::view, 650'000, 82, 70},
                                      {3, K::dl1000, 300'000, 88, 70}}));
    // Out-of-range starts are pulled into 1 to 100: 0 becomes 1 and 200 becomes 100. A floor above
    // its start comes down to it, so grid AVIF has floor 1 instead of 40 and grid JPEG, started at
    // 60, has floor 60 instead of 70.
    const StartQualities odd{0, 60, 200, 82, 60, 88};
    const auto avif = plan_jobs(targets, F::avif, odd);
    EXPECT_EQ(avif[0].start_quality, 1);
    EXPECT_EQ(avif[0].floor_quality, 1);
    EXPECT_EQ(avif[1].start_quality, 100);
    EXPECT_EQ(plan_jobs(targets, F::jpeg, odd)[0], (EncodeJob{0, K::grid, 60'000, 60, 60}));
}

// Sizes per quality, as a scripted encoder reports them.
struct Scripted {
    // The braces let a test fill in the sizes alone; tried then lists the qualities asked for, in
    // order.
    std::map<int, std::size_t> sizes = {};
    std::vector<int> tried = {};
    std::mutex mutex{};
    detail::Seams seams() {
        detail::Seams s;
        // The lambda keeps a pointer to this object, which therefore has to outlive the run that
        // uses the seams.
        s.encoder = [this](const RgbaImage&, WebFormat, std::uint8_t q, std::uint8_t)
            -> Result<std::vector<std::uint8_t>, DecodeError> {
            std::lock_guard lock(mutex);
            tried.push_back(q);
            // A quality that is not listed yields 10 bytes, under the budgets searched here, so a
            // wrong step ends the search at once and shows up in tried.
            return std::vector<std::uint8_t>(sizes.count(q) ? sizes[q] : 10, 0);
        };
        return s;
    }
};

TEST(EncodeJob, BudgetSearch) {
    const std::vector<RgbaImage> pictures{test_image(8, 8)};
    WebVariantOptions options;
    CancelFlag cancel{0};
    {
        // Quality drops in steps of 6 until the result fits or the floor is reached. Here 82, 76
        // and 70 are all too big, so the floor's 680,000 bytes are kept and a warning is added:
        // going over budget is not an error.
        Scripted enc{{{82, 700'000}, {76, 690'000}, {70, 680'000}}};
        auto got = detail::encode_job({0, K::view, 650'000, 82, 70}, pictures, options, F::jpeg, cancel, enc.seams());
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(enc.tried, (std::vector<int>{82, 76, 70}));
        EXPECT_EQ(got->variant.quality, 70);
        EXPECT_EQ(got->variant.bytes, 680'000u);
        EXPECT_EQ(got->warning, "view jpeg over budget: 680000 B > 650000 B at quality 70");
    }
    {
        // 500,000 bytes at 62 exceed the budget and 300,000 at 56 fit, so the search ends well
        // above the floor of 48. The job's first number selects the picture, hence the empty one
        // at index 0.
        Scripted enc{{{62, 500'000}, {56, 300'000}}};
        auto got = detail::encode_job({1, K::view, 400'000, 62, 48}, std::vector<RgbaImage>{{}, test_image(4, 4)},
                                      options, F::avif, cancel, enc.seams());
        ASSERT_TRUE(got);
        EXPECT_EQ(enc.tried, (std::vector<int>{62, 56}));
        EXPECT_EQ(got->variant.quality, 56);
        EXPECT_FALSE(got->warning);
    }
    {
        // A start at its floor makes one attempt.
        Scripted enc{{{60, 90'000}}};
        auto got = detail::encode_job({0, K::grid, 60'000, 60, 60}, pictures, options, F::jpeg, cancel, enc.seams());
        ASSERT_TRUE(got);
        EXPECT_EQ(enc.tried, (std::vector<int>{60}));
        EXPECT_EQ(got->warning, "grid jpeg over budget: 90000 B > 60000 B at quality 60");
    }
    // Speeds: the option clamped, else 8 for grid and 9 otherwise.
    for (auto [speed, kind, want] : {std::tuple{std::optional<std::uint8_t>{}, K::grid, 8},
                                     {std::nullopt, K::zoom, 9}, {std::uint8_t{0}, K::view, 1},
                                     {std::uint8_t{42}, K::view, 10}}) {
        // Starts at a value no speed can have, so an encoder that was not called fails the
        // comparison.
        int seen = -1;
        detail::Seams s;
        s.encoder = [&](const RgbaImage&, WebFormat, std::uint8_t, std::uint8_t sp)
            -> Result<std::vector<std::uint8_t>, DecodeError> {
            seen = sp;
            // One byte is within the budget of 10, so the encoder is called once per case.
            return std::vector<std::uint8_t>(1);
        };
        options.speed = speed;
        ASSERT_TRUE(detail::encode_job({0, kind, 10, 50, 40}, pictures, options, F::avif, cancel, s));
        EXPECT_EQ(seen, want);
    }
}

TEST(EncodeJob, Errors) {
    WebVariantOptions options;
    CancelFlag cancel{0};
    // 10 x 10 pixels of four bytes need 400, so this buffer is one byte short. Both codecs have to
    // notice before they read it.
    RgbaImage short_picture{10, 10, std::vector<std::uint8_t>(399)};
    const std::vector<RgbaImage> pictures{short_picture};
    for (auto [format, text] : {std::pair{F::jpeg, "decode: jpeg: short buffer"}, {F::avif, "decode: avif: short buffer"}}) {
        auto got = encode_job({0, K::grid, 1, 50, 40}, pictures, options, format, cancel);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), text);
    }
    CancelFlag stop{1};
    // The picture is complete here, so the flag, set before the call, is the one reason left to
    // fail.
    auto got = encode_job({0, K::grid, 1, 50, 40}, std::vector<RgbaImage>{test_image(4, 4)}, options, F::jpeg, stop);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), DecodeErrorKind::Cancelled);
}

// The encoded files read back with the codecs' own decoders.
TEST(WebVariants, FullSetReadsBack) {
    Files files;
    // Every kind is made smaller than this source; a camera-sized one adds decode time only.
    const auto path = files.jpeg("big.jpg", 4500, 3000);
    WebVariantOptions options;
    // Asked in reverse on purpose: the results come back as grid, view, zoom, dl1000, with AVIF
    // before JPEG inside a kind.
    options.kinds = {K::dl1000, K::zoom, K::view, K::grid};
    CancelFlag cancel{0};
    auto got = web_variants_cancellable(path, options, cancel);
    ASSERT_TRUE(got) << got.error().text();
    // Six variants, not eight: zoom is made as AVIF only and dl1000 as JPEG only.
    EXPECT_EQ(shapes(*got), (std::vector<std::tuple<K, F, std::uint32_t, std::uint32_t>>{
                                {K::grid, F::avif, 600, 400},
                                {K::grid, F::jpeg, 600, 400},
                                {K::view, F::avif, 2048, 1365},
                                {K::view, F::jpeg, 2048, 1365},
                                {K::zoom, F::avif, 3072, 2048},
                                {K::dl1000, F::jpeg, 1000, 667},
                            }));
    EXPECT_EQ(got->source_width, 4500u);
    EXPECT_EQ(got->source_height, 3000u);
    ASSERT_TRUE(got->thumbhash);
    EXPECT_EQ(got->thumbhash->find('='), std::string::npos);
    for (const auto& v : got->variants) {
        EXPECT_EQ(v.bytes, v.data.size());
        if (v.format == F::jpeg) {
            jpeg_decompress_struct cinfo{};
            jpeg_error_mgr jerr{};
            cinfo.err = jpeg_std_error(&jerr);
            jpeg_create_decompress(&cinfo);
            jpeg_mem_src(&cinfo, v.data.data(), v.data.size());
            ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
            // True for a progressive file, which stores its image data in several scans; known
            // once the header has been read.
            EXPECT_TRUE(jpeg_has_multiple_scans(&cinfo));
            EXPECT_EQ(cinfo.image_width, v.width);
            // Luma sampled 2 x 2 against 1 for chroma is 4:2:0: the colour planes have half the
            // width and half the height.
            EXPECT_EQ(cinfo.comp_info[0].h_samp_factor, 2);
            EXPECT_EQ(cinfo.comp_info[0].v_samp_factor, 2);
            EXPECT_EQ(cinfo.comp_info[1].h_samp_factor, 1);
            jpeg_destroy_decompress(&cinfo);
        } else {
            avifDecoder* decoder = avifDecoderCreate();
            // The decoder reads the bytes in place without copying them, so v.data has to stay
            // alive and unchanged until it is destroyed.
            ASSERT_EQ(avifDecoderSetIOMemory(decoder, v.data.data(), v.data.size()), AVIF_RESULT_OK);
            ASSERT_EQ(avifDecoderParse(decoder), AVIF_RESULT_OK);
            // Parsing fills in the size and colour description; the planes exist only after
            // avifDecoderNextImage.
            const avifImage* image = decoder->image;
            EXPECT_EQ(image->width, v.width);
            EXPECT_EQ(image->depth, 8u);
            EXPECT_EQ(image->yuvFormat, AVIF_PIXEL_FORMAT_YUV444);
            EXPECT_EQ(image->yuvRange, AVIF_RANGE_FULL);
            // The code points 1, 13 and 1 mean BT.709 primaries, the sRGB transfer curve and the
            // BT.709 matrix. A viewer relies on them to turn the planes back into the right
            // colours.
            EXPECT_EQ(image->colorPrimaries, 1);
            EXPECT_EQ(image->transferCharacteristics, 13);
            EXPECT_EQ(image->matrixCoefficients, 1);
            EXPECT_EQ(avifDecoderNextImage(decoder), AVIF_RESULT_OK);
            EXPECT_EQ(decoder->image->alphaPlane, nullptr);
            avifDecoderDestroy(decoder);
        }
    }
}

// The planes computed here decode back to the colours that went in, at the speed asked.
TEST(AvifEncode, ColoursSurviveTheRoundTrip) {
    // One flat colour, so the codec loses next to nothing and the test measures the plane
    // arithmetic. The alpha of 7 is there to be dropped: the decoded pixels must be opaque.
    RgbaImage picture{64, 48, {}};
    for (std::uint32_t i = 0; i < 64 * 48; ++i)
        picture.pixels.insert(picture.pixels.end(), {200, 100, 50, 7});
    auto bytes = encode_avif(picture, 100, 10);
    ASSERT_TRUE(bytes) << bytes.error().text();
    avifDecoder* decoder = avifDecoderCreate();
    ASSERT_EQ(avifDecoderSetIOMemory(decoder, bytes->data(), bytes->size()), AVIF_RESULT_OK);
    ASSERT_EQ(avifDecoderParse(decoder), AVIF_RESULT_OK);
    ASSERT_EQ(avifDecoderNextImage(decoder), AVIF_RESULT_OK);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, decoder->image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    // The buffer's size follows from format and depth, so both are set before this call.
    avifRGBImageAllocatePixels(&rgb);
    ASSERT_EQ(avifImageYUVToRGB(decoder->image, &rgb), AVIF_RESULT_OK);
    // Samples 16 pixels, four rows by four columns, and steps by rowBytes because the library
    // decides the row length.
    for (std::uint32_t y = 0; y < 48; y += 13)
        for (std::uint32_t x = 0; x < 64; x += 17) {
            const std::uint8_t* p = rgb.pixels + y * rgb.rowBytes + x * 4;
            // With the BT.709 matrix in full range, 200, 100, 50 becomes Y 118, Cb 92, Cr 180 in
            // whole numbers, and that turns back into about 200, 100, 51. The tolerance of 3
            // covers this rounding and the small loss of the codec.
            EXPECT_NEAR(p[0], 200, 3);
            EXPECT_NEAR(p[1], 100, 3);
            EXPECT_NEAR(p[2], 50, 3);
            EXPECT_EQ(p[3], 255); // no alpha plane
        }
    avifRGBImageFreePixels(&rgb);
    avifDecoderDestroy(decoder);

    // An empty pixel buffer for an 8 x 8 picture is refused with the same text that encode_job
    // passes on.
    EXPECT_EQ(encode_avif(RgbaImage{8, 8, {}}, 50, 9).error().text(), "decode: avif: short buffer");
}

TEST(WebVariants, KindsAndSourceSizes) {
    Files files;
    // Zoom needs a source at least 2560 px wide, so these two files sit on either side of the
    // limit.
    const auto narrow = files.jpeg("2559.jpg", 2559, 1706);
    const auto wide = files.jpeg("2560.jpg", 2560, 1707);
    const auto mid = files.jpeg("1600.jpg", 1600, 1200);

    // Zoom has no JPEG form, so with AVIF off nothing is left to make. That is an error, unlike
    // the run further down in which a small source leaves no variants.
    auto none = run_fast(mid, {K::zoom}, false);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), DecodeError::unsupported("web variants: no variant asked"));

    // Repeated kinds count once and their order does not matter, neither for the variants nor for
    // the warnings.
    auto repeats = run_fast(mid, {K::view, K::view, K::grid});
    auto plain = run_fast(mid, {K::grid, K::view});
    ASSERT_TRUE(repeats && plain);
    EXPECT_EQ(shapes(*repeats), shapes(*plain));
    EXPECT_EQ(repeats->warnings, plain->warnings);
    // View is made in two formats, yet the warning about its size appears once.
    EXPECT_EQ(plain->warnings, std::vector<std::string>{"source smaller than view (1600x1200)"});
    EXPECT_EQ(std::get<2>(shapes(*plain)[2]), 1600u); // view avif at the source's size

    auto no_zoom = run_fast(narrow, {K::grid, K::zoom});
    ASSERT_TRUE(no_zoom);
    EXPECT_EQ(no_zoom->warnings, std::vector<std::string>{"source smaller than zoom (2559 px < 2560 px): no zoom"});
    EXPECT_EQ(shapes(*no_zoom).size(), 2u);

    auto zoom = run_fast(wide, {K::grid, K::zoom});
    ASSERT_TRUE(zoom);
    EXPECT_TRUE(zoom->warnings.empty());
    // A source between 2560 and 3072 px keeps its own size for zoom, and does so without a
    // warning.
    EXPECT_EQ(shapes(*zoom).back(), std::tuple(K::zoom, F::avif, 2560u, 1707u));

    // A request that was valid but could not be met by this source succeeds with an empty list and
    // a warning. There is no grid picture either, and so no hash.
    auto only_zoom = run_fast(narrow, {K::zoom});
    ASSERT_TRUE(only_zoom);
    EXPECT_TRUE(only_zoom->variants.empty());
    EXPECT_FALSE(only_zoom->thumbhash);
    EXPECT_EQ(only_zoom->warnings.size(), 1u);

    // The grid JPEG still counts as something to make, so dropping zoom becomes a warning here
    // instead of the error above.
    auto avif_off = run_fast(wide, {K::zoom, K::grid}, false);
    ASSERT_TRUE(avif_off);
    EXPECT_EQ(avif_off->warnings, std::vector<std::string>{"zoom is AVIF only: skipped (avif = false)"});
    EXPECT_EQ(shapes(*avif_off), (std::vector<std::tuple<K, F, std::uint32_t, std::uint32_t>>{
                                     {K::grid, F::jpeg, 600, 400}}));
}

// A raw-like TIFF whose first embedded preview is the given JPEG.
Bytes raw_holding(const Bytes& preview) {
    TiffWriter t(true);
    // Width, height, maker and orientation. The 6000 x 4000 declared here differs from the
    // preview's real size, so a test can tell which one was used.
    std::vector<TiffEntry> ifd0 = {t.longs(256, {6000}), t.longs(257, {4000}), t.text(271, "Zelvik"),
                                   t.shorts(274, {1})};
    // The JPEG goes in before the directory is written, because tags 513 and 514 hold its offset
    // and its length.
    const auto at = t.append(std::string_view(reinterpret_cast<const char*>(preview.data()), preview.size()));
    ifd0.push_back(t.longs(513, {at}));
    ifd0.push_back(t.longs(514, {static_cast<std::uint32_t>(preview.size())}));
    t.add_ifd(ifd0, true);
    return t.bytes();
}

TEST(WebVariants, RawPreviewGivesTheSourceSize) {
    Files files;
    const auto path = files.dir / "preview.nef";
    write_bytes(path, raw_holding(make_jpeg(test_image(1616, 1080, 2), 85)));
    auto got = run_fast(path.string(), {K::grid, K::view, K::zoom});
    ASSERT_TRUE(got) << got.error().text();
    // The limits are applied to the preview that was decoded, 1616 x 1080, and not to the 6000 x
    // 4000 in the directory. The zoom warning comes before the one about view.
    EXPECT_EQ(got->warnings, (std::vector<std::string>{"source smaller than zoom (1616 px < 2560 px): no zoom",
                                                       "source smaller than view (1616x1080)"}));
    EXPECT_EQ(got->source_width, 1616u);
}

// Two threads whose raw previews fail to decode both fall back, and neither asks for a permit
// while holding one.
TEST(WebVariants, DamagedRawPreviewsFallBackWithoutNestedPermits) {
    Files files;
    // A quantisation table number no decoder accepts; the frame header stays readable.
    Bytes damaged = make_jpeg(test_image(2600, 1800, 4), 85);
    // Finds the first quantisation table marker. Two marker bytes and two length bytes follow from
    // there, so offset 4 holds the precision in its high half and the table number in its low
    // half. 0x0F asks for table 15, while JPEG allows 0 to 3.
    const auto dqt = std::ranges::search(damaged, Bytes{0xFF, 0xDB}).begin() - damaged.begin();
    damaged[static_cast<std::size_t>(dqt) + 4] = 0x0F;
    std::vector<std::string> paths;
    for (int i = 0; i < 2; ++i) {
        const auto path = files.dir / ("damaged" + std::to_string(i) + ".nef");
        write_bytes(path, raw_holding(damaged));
        paths.push_back(path.string());
    }
    // Taken before the threads start, so that requests counted earlier in the process do not
    // matter; the test compares the two readings.
    const auto nested = Permit::nested_requests();
    std::vector<std::jthread> threads;
    // The outcome of the runs is dropped on purpose, since the permit counter is what the test
    // looks at. Each thread works on its own copy of the path.
    for (const auto& p : paths)
        threads.emplace_back([p] { (void)run_fast(p, {K::grid}); });
    // Destroying a jthread joins it, so both runs are finished before the counter is read again.
    threads.clear();
    EXPECT_EQ(Permit::nested_requests(), nested);
}

TEST(WebVariants, CancelAtEveryCheck) {
    Files files;
    // Long enough for a zoom variant, so every kind takes part; short, so each of the runs is quick.
    const auto path = files.jpeg("c.jpg", 2600, 400);
    WebVariantOptions options;
    options.kinds = {K::grid, K::view, K::zoom, K::dl1000};
    // Without a watermark its step would have nothing to do; setting one brings that check point
    // into the list.
    Watermark mark;
    mark.text = "Zelvik";
    mark.opacity = 0.5f;
    mark.scale = 0.1f;
    options.watermark = mark;
    // Every check point the pipeline passes, in order.
    std::vector<std::string> points;
    {
        std::mutex mutex;
        detail::Seams seams = fast_seams();
        seams.at_check = [&](std::string_view p) {
            // Encode checks can come from several threads and repeat for each job, so the list is
            // locked and keeps the first sighting of a name.
            std::lock_guard lock(mutex);
            if (std::ranges::find(points, p) == points.end())
                points.emplace_back(p);
        };
        CancelFlag cancel{0};
        ASSERT_TRUE(detail::guarded_run(path, options, cancel, seams));
    }
    // Pins the list, so a check point that is added, renamed or moved has to be entered here and
    // is then covered by the loop below.
    EXPECT_EQ(points, (std::vector<std::string>{"kinds", "decode", "base", "colour", "targets", "sharpen",
                                                "watermark", "encode avif", "encode jpeg"}));
    for (const auto& point : points) {
        CancelFlag cancel{0};
        detail::Seams seams = fast_seams();
        // Raises the flag from inside the run, at the named point. Even at the last one, encode
        // jpeg, the run has to return the cancelled error and not its finished variants.
        seams.at_check = [&](std::string_view p) {
            if (p == point)
                cancel.store(1);
        };
        auto got = detail::guarded_run(path, options, cancel, seams);
        ASSERT_FALSE(got) << point;
        EXPECT_EQ(got.error().text(), "cancelled") << point;
    }
}

TEST(WebVariants, FaultsBecomeOneError) {
    Files files;
    const auto path = files.jpeg("f.jpg", 900, 600);
    WebVariantOptions options;
    options.kinds = {K::grid};
    CancelFlag cancel{0};
    detail::Seams seams;
    // An exception that leaves the encoder must not leave guarded_run: it turns into a fixed
    // internal error, and the exception's own text is not passed on.
    seams.encoder = [](const RgbaImage&, WebFormat, std::uint8_t, std::uint8_t)
        -> Result<std::vector<std::uint8_t>, DecodeError> { throw std::runtime_error("codec broke"); };
    auto got = detail::guarded_run(path, options, cancel, seams);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), DecodeError::decode("web variants: internal error (caught panic)"));

    seams.encoder = [](const RgbaImage&, WebFormat format, std::uint8_t, std::uint8_t)
        -> Result<std::vector<std::uint8_t>, DecodeError> {
        // The AVIF half succeeds and the JPEG half fails: the run as a whole reports the codec's
        // error unchanged and returns no partial set.
        if (format == F::jpeg)
            return fail(DecodeError::decode("jpeg: encode failed"));
        return std::vector<std::uint8_t>(5);
    };
    got = detail::guarded_run(path, options, cancel, seams);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "decode: jpeg: encode failed");

    // Failing to open the file keeps its own I/O kind, so a caller can tell it from a damaged
    // picture.
    auto missing = run_fast((files.dir / "missing.jpg").string(), {K::grid});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_io());
}

TEST(WebVariants, DurationsFromTheClock) {
    Files files;
    const auto path = files.jpeg("d.jpg", 900, 600);
    WebVariantOptions options;
    options.kinds = {K::grid};
    options.avif = false;
    CancelFlag cancel{0};
    detail::Seams seams = fast_seams();
    double t = 0;
    // A stage timed by two consecutive readings lasts 1.25 ms. The value is exact in binary, so
    // the differences carry no error and land squarely on the rounding tie.
    seams.now_ms = [&] { return t += 1.25; }; // every reading 1.25 ms later
    auto got = detail::guarded_run(path, options, cancel, seams);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->decode_ms, 1.3); // 1.25 rounds away from zero
    // Steps that did not run report zero: AVIF is switched off and no watermark is set. The colour
    // step is timed even though this picture has no profile.
    EXPECT_EQ(got->avif_ms, 0.0);
    EXPECT_EQ(got->watermark_ms, 0.0);
    EXPECT_EQ(got->color_ms, 1.3);
    EXPECT_GT(got->total_ms, got->decode_ms);
    // Ten times a value rounded to one decimal is a whole number, which checks the total without
    // fixing how often the clock is read.
    EXPECT_EQ(got->total_ms * 10, std::round(got->total_ms * 10));
    EXPECT_EQ(detail::round_tenth(0.05), 0.1);
    // Rounds once, straight to tenths; going through hundredths would give 2.45 and then 2.5.
    EXPECT_EQ(detail::round_tenth(2.449), 2.4);
}

} // namespace
} // namespace kesta::decode::web
