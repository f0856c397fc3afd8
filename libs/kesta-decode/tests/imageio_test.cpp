// The system decoder bridge: its rules over the scripted fake engines, and its engines (our JPEG
// decoder, the codec front end, libheif, stb_image's PSD reader, libraw) on generated files.
#include "dng_writer.hpp"
#include "imageio_support.hpp"

#include "kesta/base/handles.hpp"
#include "kesta/decode/heavy.hpp"
#include "kesta/decode/imageio.hpp"
#include "kesta/decode/resize.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace kesta::decode {
namespace {

using namespace testing;
using testing::Bytes;
namespace io = imageio;
namespace is = kesta::platform::image_system;

// Counts and records the requests an engine gets.
class CountingEngine final : public is::Decoder {
public:
    explicit CountingEngine(std::unique_ptr<is::Decoder> inner) : inner_(std::move(inner)) {}
    std::optional<is::PixelSize> image_size() override { return inner_->image_size(); }
    std::optional<is::Image> thumbnail(std::uint32_t max_side, bool always) override {
        // The request is noted before it is forwarded, so one that fails is recorded too. Size
        // queries are passed on without a record.
        requests.push_back(always);
        return inner_->thumbnail(max_side, always);
    }
    // One entry per thumbnail request, in call order, holding its `always` flag. {false, true}
    // means that an embedded thumbnail was accepted at first and a picture made from the full
    // image was then demanded.
    std::vector<bool> requests;

private:
    std::unique_ptr<is::Decoder> inner_;
};

// The source owns the engine and `engine` only points into it, so the pointer is good just as long
// as `source` keeps that engine.
struct Counted {
    io::ImageSource source;
    CountingEngine* engine;
};

// Takes the engine out of the source, wraps it and builds a new source around the wrapper with the
// same context, so the bridge works as before while its requests are counted.
Counted counted(io::ImageSource source) {
    auto engine = std::make_unique<CountingEngine>(source.take_engine());
    // The pointer has to be taken before the move in the next statement, which leaves `engine`
    // empty.
    CountingEngine* raw = engine.get();
    return {io::ImageSource(std::move(engine), source.context()), raw};
}

io::ImageSource source_of(const Bytes& bytes, const io::Context& ctx = {}) {
    auto s = io::source_from_bytes(bytes, ctx);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text());
    return std::move(*s);
}

std::pair<std::uint32_t, std::uint32_t> dims(const RgbaImage& img) {
    return {img.width, img.height};
}

// A JPEG of w x h with a 160-pixel Exif thumbnail.
Bytes jpeg_with_thumbnail(std::uint32_t w, std::uint32_t h) {
    // Seed 7 gives the thumbnail other content than the main picture, which uses the default seed.
    // Its 160 x 120 size is what the tests recognise it by.
    const Bytes thumb = make_jpeg(smooth_image(160, 120, 7), 80);
    return with_segments(make_jpeg(smooth_image(w, h), 70), {exif_segment(1, thumb)});
}

class SystemDecoder : public ::testing::Test {
protected:
    kesta::TempDir dir{"kesta-imageio"};

    std::string file(const std::string& name, const Bytes& bytes) {
        const auto p = dir / name;
        write_bytes(p, bytes);
        return p.string();
    }
};

// --- The bridge's rules, over the fake engines -------------------------------------------------

TEST_F(SystemDecoder, SecondRequestOnlyWhenTheThumbnailIsSmallAndThePictureLarger) {
    // `size` is what the engine reports for the picture, `thumb_calls` the exact requests expected
    // in order, and `result` the size of the picture that comes back.
    struct Case {
        const char* name;
        std::optional<is::PixelSize> size;
        std::uint32_t max_side;
        std::vector<std::string> thumb_calls;
        std::pair<std::uint32_t, std::uint32_t> result;
    };
    // The embedded thumbnail is 160 x 120 throughout. At 1024 it is too small, so a 4000 x 3000
    // picture is requested again, while 800 x 600 lies within the limit and the thumbnail is kept.
    // An unknown size counts as larger. At 100 the thumbnail covers the request and is merely
    // fitted to 100 x 75.
    const Case cases[] = {
        {"large picture",
         is::PixelSize{4000, 3000},
         1024,
         {"thumbnail 1024 ifabsent", "thumbnail 1024 always"},
         {1024, 768}},
        {"small picture", is::PixelSize{800, 600}, 1024, {"thumbnail 1024 ifabsent"}, {160, 120}},
        {"unknown size",
         std::nullopt,
         1024,
         {"thumbnail 1024 ifabsent", "thumbnail 1024 always"},
         {512, 384}},
        {"thumbnail covers", is::PixelSize{4000, 3000}, 100, {"thumbnail 100 ifabsent"}, {100, 75}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        is::FakeImageSystem fake(
            {.size = c.size, .picture = {512, 384}, .embedded = is::PixelSize{160, 120}});
        io::Context ctx{.system = &fake};
        auto src = source_of(Bytes{'r', 'a', 'w', '!'}, ctx);
        auto img = io::thumbnail_rgba(src, c.max_side, false);
        ASSERT_TRUE(img.has_value()) << img.error().text();
        EXPECT_EQ(dims(*img), c.result);
        std::vector<std::string> thumbs;
        // The fake logs other calls as well, such as opening, so the thumbnail requests are picked
        // out before the comparison.
        for (const auto& call : fake.calls())
            if (call.starts_with("thumbnail"))
                thumbs.push_back(call);
        EXPECT_EQ(thumbs, c.thumb_calls);
    }
}

TEST_F(SystemDecoder, FakeFailuresBecomeTheBridgeTexts) {
    // `from_file` selects the entry point, because the texts differ: the same CannotOpen failure
    // reads "data" for a byte buffer and "file" for a path.
    struct Case {
        const char* name;
        is::FakeScript script;
        bool from_file;
        DecodeErrorKind kind;
        std::string text;
    };
    // The last row exceeds the pixel limit by a single row of the picture: 20000 x 10000 is
    // exactly 200000000, and 20000 x 10001 is 200020000.
    const Case cases[] = {
        {"no source from data",
         {.open_failure = is::Error{is::Failure::CannotOpen, {}}},
         false,
         DecodeErrorKind::Corrupt,
         "ImageIO cannot open data"},
        {"no source from file",
         {.open_failure = is::Error{is::Failure::CannotOpen, {}}},
         true,
         DecodeErrorKind::Corrupt,
         "ImageIO cannot open file"},
        {"no image",
         {.open_failure = is::Error{is::Failure::NoImage, {}}},
         true,
         DecodeErrorKind::Corrupt,
         "ImageIO: no image in file"},
        {"engine declines",
         {.open_failure = is::Error{is::Failure::Unsupported, "wrong color format"}},
         true,
         DecodeErrorKind::Unsupported,
         "ImageIO: wrong color format"},
        {"no thumbnail",
         {.thumbnail_fails = true},
         true,
         DecodeErrorKind::Decode,
         "ImageIO: thumbnail failed"},
        {"no sRGB",
         {.colour = {.icc = Bytes{1, 2, 3}}, .srgb_failure = is::Error{is::Failure::NoSrgb, {}}},
         true,
         DecodeErrorKind::Decode,
         "CoreGraphics: no sRGB color space"},
        {"too many pixels",
         {.size = is::PixelSize{20000, 10001}},
         true,
         DecodeErrorKind::Decode,
         "ImageIO: 20000x10001 is larger than 200000000 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        is::FakeImageSystem fake(c.script);
        io::Context ctx{.system = &fake};
        // Only a starting value, which both branches below replace. No row of the table expects a
        // cancelled error, so it could not pass for a real result.
        Result<RgbaImage, DecodeError> r = fail(DecodeError::cancelled());
        if (c.from_file) {
            r = io::decode_file(file("fake.bin", Bytes(32, 'x')), 256, true, ctx);
        } else {
            auto src = io::source_from_bytes(Bytes(32, 'x'), ctx);
            // Opening and decoding can both fail on this route. An error from opening is turned
            // into the same result type, so the checks below serve either stage.
            r = src ? io::thumbnail_rgba(*src, 256, true) : Result<RgbaImage, DecodeError>(fail(src.error()));
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), c.kind);
        EXPECT_EQ(r.error().detail(), c.text);
    }
}

TEST_F(SystemDecoder, PixelLimitIsCheckedBeforeAnyThumbnail) {
    is::FakeImageSystem fake({.size = is::PixelSize{20000, 10001}});
    // The size alone must settle the refusal. The loop below confirms that the fake was never
    // asked for a thumbnail, which is the point where memory for pixels would be needed.
    auto r = io::decode_file(file("big.raw", Bytes(16, 'x')), 1024, false, {.system = &fake});
    ASSERT_FALSE(r);
    for (const auto& call : fake.calls())
        EXPECT_FALSE(call.starts_with("thumbnail")) << call;

    // The same through the real front end: a header-only PNG of that size.
    PngSpec spec;
    spec.width = 20000;
    spec.height = 10001;
    // With no pixel data behind the header, the size message can come only from the declared
    // dimensions. A decoder that tried the pixels first would report some other failure.
    spec.header_only = true;
    auto png = io::decode_file(file("big.png", make_png(spec)), 1024, false);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error().detail(), "ImageIO: 20000x10001 is larger than 200000000 pixels");
}

TEST_F(SystemDecoder, DrawRefusesBadSizesAndFillsTheFourthByte) {
    // Zero width, zero height and one row too many for the pixel limit all give the same "bad
    // image size" text, which differs from the one thumbnail_rgba reports for the limit.
    for (auto [w, h] : {std::pair{0u, 5u}, {7u, 0u}, {20000u, 10001u}}) {
        io::SystemImage img;
        img.image.width = w;
        img.image.height = h;
        auto r = io::draw_rgba(std::move(img));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().detail(), fmt::format("ImageIO: bad image size {}x{}", w, h));
    }
    io::SystemImage short_buffer;
    short_buffer.image.width = short_buffer.image.height = 4;
    // A 4 x 4 picture needs 4 * 4 * 4 = 64 bytes. The dimensions are valid but the buffer holds
    // 10, so this is caught by the check of the buffer and not by the one of the size.
    short_buffer.image.pixels.resize(10);
    EXPECT_EQ(io::draw_rgba(std::move(short_buffer)).error().detail(), "CoreGraphics: bitmap context failed");

    io::SystemImage ok;
    ok.image = test_image(9, 5);
    // Passed without std::move, unlike the images above, because the loop below still compares the
    // result with its pixels.
    const auto r = io::draw_rgba(ok);
    ASSERT_TRUE(r);
    for (std::size_t i = 0; i < r->byte_size(); i += 4) {
        EXPECT_EQ(r->pixels[i + 3], 255);
        ASSERT_EQ(r->pixels[i], ok.image.pixels[i]); // no profile: taken as sRGB
    }
}

TEST_F(SystemDecoder, EngineIsChosenByContentAndKind) {
    // Two rows share this header and differ only in the file name. The bytes cannot tell a raw
    // file from a plain TIFF, so .nef goes to the raw engine and .tif to our own.
    const Bytes tiff_head = {'I', 'I', 42, 0, 8, 0, 0, 0};
    struct Case {
        const char* name;
        Bytes head;
        std::string path;
        bool heif;
        std::string open; // the fake's open call, empty when our own engines take it
    };
    // The expected text holds both the engine kind and "bytes", so a row also fails when the right
    // engine is opened by path. These files are 64 bytes long, far below the size at which reading
    // by path begins.
    const Case cases[] = {
        {"heif brand",
         {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'},
         "a.heic",
         true,
         "open heif bytes"},
        {"cr3 brand",
         {0, 0, 0, 24, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' '},
         "a.cr3",
         false,
         "open raw bytes"},
        {"psd", {'8', 'B', 'P', 'S', 0, 1}, "a.psd", false, "open psd bytes"},
        {"raw tiff", tiff_head, "a.nef", false, "open raw bytes"},
        {"plain tiff", tiff_head, "a.tif", false, ""},
        {"raf", {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M'}, "a.raf", false, "open raw bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        is::FakeScript script{.heif = c.heif};
        is::FakeImageSystem fake(script);
        Bytes bytes = c.head;
        // Pads each signature with zeros to one common length. None of the files is a decodable
        // picture, and the result of the decode is dropped, since the first logged call is what
        // counts.
        bytes.resize(64, 0);
        (void)io::decode_file(file(c.path, bytes), 64, true, {.system = &fake});
        const auto calls = fake.calls();
        if (c.open.empty()) {
            // The fake may be called for other work, so an empty log is not required. It just must
            // not begin with an open call.
            EXPECT_TRUE(calls.empty() || !calls.front().starts_with("open")) << calls.front();
        } else {
            ASSERT_FALSE(calls.empty());
            EXPECT_TRUE(calls.front().starts_with(c.open)) << calls.front();
        }
    }
}

// --- Files, permits and paths ------------------------------------------------------------------

TEST_F(SystemDecoder, EmptyTextAndMissingFiles) {
    // An empty file has a text of its own and is told apart from content that no engine
    // recognises, although both are of the corrupt kind.
    auto empty = io::decode_file(file("empty.jpg", {}), 256, false);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), DecodeError::corrupt("empty file"));

    const std::string text = "this is not a picture, only words\n";
    // The .jpg name does not help: the content matches no format, so the failure is corrupt data
    // and not a failed JPEG decode.
    auto t = io::decode_file(file("note.jpg", Bytes(text.begin(), text.end())), 256, false);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), DecodeError::corrupt("ImageIO cannot open file"));

    // A missing file has to stay an I/O error, so that callers can tell it from a damaged picture.
    auto missing = io::decode_file((dir / "nothing.jpg").string(), 256, false);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_io());

    EXPECT_EQ(io::source_from_path("").error(), DecodeError::decode("ImageIO: bad path"));
    EXPECT_EQ(io::source_from_bytes({}).error(), DecodeError::corrupt("ImageIO cannot open data"));
}

TEST_F(SystemDecoder, ReadCfdataReportsAShortFile) {
    const auto path = file("short.bin", Bytes(100, 7));
    UniqueFd fd(::open(path.c_str(), O_RDONLY));
    auto whole = io::read_cfdata(fd.get(), 100);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, Bytes(100, 7));
    // Asks for one byte more than the file holds. The short read must surface as an I/O error, not
    // as a buffer of 100 bytes that looks complete.
    auto longer = io::read_cfdata(fd.get(), 101);
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error(), DecodeError::io("file is shorter than expected (truncated while reading?)"));
}

TEST_F(SystemDecoder, PermitAboveSixteenMiB) {
    const Bytes jpeg = make_jpeg(smooth_image(64, 48), 80);
    // 16,777,216 bytes is exactly 16 MiB and needs no permit; one byte more needs one. The pair
    // pins the comparison as strictly greater.
    for (const std::uint64_t size : {std::uint64_t{16'777'216}, std::uint64_t{16'777'217}}) {
        SCOPED_TRACE(size);
        Bytes padded = jpeg;
        // The zeros follow the JPEG's end marker, so the file grows to the exact size while the
        // picture stays decodable.
        padded.resize(size, 0);
        const auto path = file("padded.jpg", padded);
        // acquisitions() is a running total that other decodes add to, so only the difference
        // across this call has a meaning.
        const auto before = Permit::acquisitions();
        auto img = io::decode_file(path, 64, true);
        ASSERT_TRUE(img) << img.error().text();
        EXPECT_EQ(Permit::acquisitions() - before, size > 16'777'216 ? 1u : 0u);
        // The permit must be back by the time the call returns. One that stayed out would reduce
        // what later decodes can get.
        EXPECT_EQ(Permit::stats().outstanding, 0u);
    }
}

TEST_F(SystemDecoder, FileAboveFiveHundredTwelveMiBIsReadByPath) {
    const auto path = file("sparse.jpg", make_jpeg(smooth_image(64, 48), 80));
    // Extends the file to 512 MiB plus one byte. The added range reads as zeros and lies behind
    // the JPEG, so the picture still decodes, and no half gigabyte has to be written by the test.
    ASSERT_EQ(::truncate(path.c_str(), 536'870'913), 0);
    kesta::log::testing::LogCapture logs;
    const auto before = Permit::acquisitions();
    auto img = io::decode_file(path, 32, true);
    ASSERT_TRUE(img) << img.error().text();
    EXPECT_EQ(dims(*img), std::pair(32u, 24u));
    // Reading by path does not escape the permit rule: the file is above 16 MiB as well, so
    // exactly one permit is taken.
    EXPECT_EQ(Permit::acquisitions() - before, 1u);
    EXPECT_EQ(logs.messages(log::Level::Debug, "kesta_decode::imageio"),
              std::vector<std::string>{
                  fmt::format("large file: ImageIO reads it by URL (may mmap) path={} len=536870913", path)});
}

// --- JPEG engine -------------------------------------------------------------------------------

TEST_F(SystemDecoder, ExifThumbnailOfALargePictureIsReplacedByTheFullRequest) {
    // The 160-pixel thumbnail falls short of 1024 and the 4000-pixel picture is larger than that,
    // so both requests are expected and the answer comes from the second: 4000 x 3000 fitted to
    // 1024 x 768.
    auto c = counted(source_of(jpeg_with_thumbnail(4000, 3000)));
    auto img = io::thumbnail_rgba(c.source, 1024, false);
    ASSERT_TRUE(img) << img.error().text();
    EXPECT_EQ(dims(*img), std::pair(1024u, 768u));
    EXPECT_EQ(c.engine->requests, (std::vector<bool>{false, true}));
}

TEST_F(SystemDecoder, ExifThumbnailOfASmallPictureAnswersAlone) {
    const Bytes jpeg = jpeg_with_thumbnail(800, 600);
    // The picture's 800 pixels lie within the limit of 1024, so the bridge settles for the first
    // answer even though the picture has more detail than its 160-pixel thumbnail.
    auto c = counted(source_of(jpeg));
    auto thumb = io::thumbnail_rgba(c.source, 1024, false);
    ASSERT_TRUE(thumb) << thumb.error().text();
    EXPECT_EQ(dims(*thumb), std::pair(160u, 120u));
    EXPECT_EQ(c.engine->requests, std::vector<bool>{false});

    // The last argument demands the full picture, which skips the Exif thumbnail. The result keeps
    // its 800 x 600, since a limit of 1024 does not enlarge it.
    auto full = io::decode_file(file("small.jpg", jpeg), 1024, true);
    ASSERT_TRUE(full) << full.error().text();
    EXPECT_EQ(dims(*full), std::pair(800u, 600u));
}

TEST_F(SystemDecoder, RotatedPortraitComesUpright) {
    // Stored landscape with a red left edge; orientation 6 turns it clockwise, so the red edge
    // ends up along the top.
    RgbaImage img = smooth_image(300, 200);
    for (std::uint32_t y = 0; y < 200; ++y)
        for (std::uint32_t x = 0; x < 30; ++x) {
            std::uint8_t* p = &img.pixels[(std::size_t{y} * 300 + x) * 4];
            p[0] = 250, p[1] = 10, p[2] = 10;
        }
    const Bytes jpeg = with_segments(make_jpeg(img, 90), {exif_segment(6)});
    auto src = source_of(jpeg);
    // The reported size is the stored one, before orientation: 300 x 200 here, while the decoded
    // picture below is 200 x 300.
    EXPECT_EQ(io::image_size(src), (io::Size{300, 200}));
    auto out = io::decode_file(file("rotated.jpg", jpeg), 1024, false);
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_EQ(dims(*out), std::pair(200u, 300u));
    // The 30 red columns on the left become rows 0 to 29 at the top, so row 5 lies well inside
    // them and row 290 near the former right edge. JPEG is lossy, hence thresholds and not exact
    // colours.
    const std::uint8_t* top = px(*out, 100, 5);
    const std::uint8_t* bottom = px(*out, 100, 290);
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[1], 60);
    EXPECT_GT(bottom[1], 80);
}

TEST_F(SystemDecoder, JpegProfileReachesTheTransform) {
    const Bytes icc = wide_gamut_profile();
    auto chunks = icc_segments(icc, 3);
    const Bytes jpeg = with_segments(make_jpeg(smooth_image(120, 80), 90), {chunks[1], chunks[0], chunks[2]});
    // Collects each profile handed to the colour transform. The callback holds a reference to this
    // vector, so it is declared before `system` and outlives it.
    std::vector<Bytes> seen;
    auto system = is::make_linux_image_system(
        {.on_transform = [&](std::span<const std::uint8_t> p) { seen.emplace_back(p.begin(), p.end()); }});
    io::Context ctx{.system = system.get()};
    auto converted = io::decode_file(file("icc.jpg", jpeg), 256, true, ctx);
    ASSERT_TRUE(converted) << converted.error().text();
    ASSERT_EQ(seen.size(), 1u);
    // The chunks were stored as second, first, third. Equality shows that they were put back in
    // order before the transform saw them, since a misordered profile would have the same length
    // but other bytes.
    EXPECT_EQ(seen[0], icc);
    // The wide-gamut numbers, read as sRGB, differ from the converted ones.
    auto plain = io::decode_file(file("plain.jpg", make_jpeg(smooth_image(120, 80), 90)), 256, true, ctx);
    ASSERT_TRUE(plain);
    // A JPEG without a profile runs no transform, so the count stays at the one from the first
    // decode.
    EXPECT_EQ(seen.size(), 1u);
    // Both decodes start from identical JPEG samples, so any difference comes from the colour
    // conversion. Without this check, a transform that was set up but never applied would go
    // unnoticed.
    EXPECT_GT(mean_diff(*converted, *plain), 2.0);
}

// --- Front end, PSD, HEIF, AVIF ----------------------------------------------------------------

TEST_F(SystemDecoder, FrontEndFormatsFromBytesAndFiles) {
    RgbaImage img = smooth_image(90, 60);
    // A transparent corner comes out white.
    RgbaImage alpha = img;
    // Clears alpha only and leaves the colours in place, so a decoder that merely dropped alpha
    // would show the old colour and not white.
    for (std::uint32_t y = 0; y < 10; ++y)
        for (std::uint32_t x = 0; x < 10; ++x)
            alpha.pixels[(std::size_t{y} * 90 + x) * 4 + 3] = 0;
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"png", make_png(rgba_png(alpha))},
        {"bmp", make_bmp(img)},
        {"webp", make_webp(img, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = source_of(c.bytes);
        // Halves 90 x 60 to 45 x 30, which turns the 10 x 10 transparent corner into about 5 x 5
        // pixels. The sample at (0, 0) therefore stays clear of its edge.
        auto out = io::thumbnail_rgba(src, 45, false);
        ASSERT_TRUE(out) << out.error().text();
        if (std::string(c.name) == "webp") {
            EXPECT_EQ(dims(*out), std::pair(30u, 45u)); // orientation 6 applied
        } else {
            EXPECT_EQ(dims(*out), std::pair(45u, 30u));
        }
        if (std::string(c.name) == "png") {
            const std::uint8_t* corner = px(*out, 0, 0);
            EXPECT_EQ(corner[0], 255);
            EXPECT_EQ(corner[3], 255);
        }
    }
    const auto tif = dir / "x.tif";
    write_tiff(tif, img, false);
    auto t = io::decode_file(tif.string(), 1000, false);
    ASSERT_TRUE(t) << t.error().text();
    // mean_diff returns 1e9 for pictures of different size, so this one check also proves that 90
    // x 60 was not enlarged towards the limit of 1000.
    EXPECT_LT(mean_diff(*t, img), 1.0);
}

// A PSD of raw RGB channels, 8 bits, in the given colour mode.
Bytes make_psd(const RgbaImage& img, std::uint16_t mode = 3) {
    // Signature, version 1 and six reserved zero bytes. All numbers in the PSD header are
    // big-endian, which is why the put_be helpers write the rest.
    Bytes b = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
    put_be16(b, 3);
    put_be32(b, img.height);
    put_be32(b, img.width);
    put_be16(b, 8);
    put_be16(b, mode);
    put_be32(b, 0); // colour mode data
    put_be32(b, 0); // image resources
    put_be32(b, 0); // layers
    put_be16(b, 0); // raw data
    // PSD stores whole channels one after another, all red, then green, then blue, so the
    // interleaved pixels are read three times. The fourth byte is left out.
    for (int c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < img.byte_size(); i += 4)
            b.push_back(img.pixels[i + c]);
    return b;
}

TEST_F(SystemDecoder, PsdCompositeAndItsRefusal) {
    const RgbaImage img = smooth_image(40, 30);
    auto out = io::decode_file(file("doc.psd", make_psd(img)), 100, true);
    ASSERT_TRUE(out) << out.error().text();
    // The samples are stored uncompressed and the picture is not resized, so the round trip has to
    // be exact.
    EXPECT_EQ(mean_diff(*out, img), 0.0);

    // Only the colour mode field changes; the pixel data is the same as above. The refusal must
    // therefore come from the header, and it counts as unsupported, not as corrupt.
    auto cmyk = io::decode_file(file("cmyk.psd", make_psd(img, 4)), 100, true);
    ASSERT_FALSE(cmyk);
    EXPECT_EQ(cmyk.error().kind(), DecodeErrorKind::Unsupported);
    EXPECT_EQ(cmyk.error().detail(), "ImageIO: wrong color format");
}

TEST_F(SystemDecoder, HeicAtMaxSideAndItsThumbnailItem) {
    const RgbaImage img = smooth_image(1280, 960, 3);
    // Adds a thumbnail item of at most 320 pixels next to the 1280 x 960 picture. The two requests
    // below fall on either side of what it can serve.
    const Bytes heic = heif_enc(dir, img, {"--no-alpha", "-t", "320"});
    ASSERT_FALSE(heic.empty());
    std::vector<std::pair<bool, is::PixelSize>> decodes;
    auto system = is::make_linux_image_system(
        {.on_heif_decode = [&](bool thumb, is::PixelSize s) { decodes.emplace_back(thumb, s); }});
    io::Context ctx{.system = system.get()};

    auto full = io::decode_file(file("a.heic", heic), 1024, true, ctx);
    ASSERT_TRUE(full) << full.error().text();
    EXPECT_EQ(dims(*full), std::pair(1024u, 768u));
    ASSERT_EQ(decodes.size(), 1u);
    // The full picture was demanded and one decode took place, on the main item and not on the
    // thumbnail.
    EXPECT_FALSE(decodes[0].first);
    auto ref = jpeg::resize(img, 1024);
    ASSERT_TRUE(ref);
    // The reference is the source picture reduced by our own resize. HEVC at quality 80 loses some
    // detail, so a small mean difference is allowed.
    EXPECT_LT(mean_diff(*full, *ref), 4.0);

    decodes.clear();
    // The 320 x 240 item covers a limit of 256, so it alone is decoded and then fitted to 256 x
    // 192. The main picture is not touched.
    auto small = io::decode_file(file("a.heic", heic), 256, false, ctx);
    ASSERT_TRUE(small) << small.error().text();
    EXPECT_EQ(dims(*small), std::pair(256u, 192u));
    ASSERT_EQ(decodes.size(), 1u);
    EXPECT_TRUE(decodes[0].first);
    EXPECT_EQ(decodes[0].second, (is::PixelSize{320, 240}));
}

TEST_F(SystemDecoder, AvifAndHeifWithAProfile) {
    const RgbaImage img = smooth_image(200, 120, 5);
    const Bytes avif = heif_enc(dir, img, {"--no-alpha", "-A"}, "avif");
    auto a = io::decode_file(file("a.avif", avif), 100, true);
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(dims(*a), std::pair(100u, 60u));

    PngSpec spec = rgb_png(img);
    spec.icc = wide_gamut_profile();
    const auto png = dir / "icc.png";
    write_bytes(png, make_png(spec));
    const auto heic = dir / "icc.heic";
    // Runs the encoder directly because the heif_enc helper writes its own PNG from pixels and has
    // no way to attach a profile.
    ASSERT_EQ(run_tool({"heif-enc", "--no-alpha", "-o", heic.string(), png.string()}).status, 0);
    const ToolRun info = run_tool({"heif-info", heic.string()});
    // Confirms that the encoder really carried the profile over. If it had not, the failure below
    // would look like a fault in the decoder.
    EXPECT_NE(info.out.find("color profile: prof"), std::string::npos) << info.out;
    std::vector<Bytes> seen;
    auto system = is::make_linux_image_system(
        {.on_transform = [&](std::span<const std::uint8_t> p) { seen.emplace_back(p.begin(), p.end()); }});
    auto out = io::decode_file(heic.string(), 100, true, {.system = system.get()});
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_EQ(seen.size(), 1u);
    // The profile must reach the transform unchanged, byte for byte, as it was put into the PNG.
    EXPECT_EQ(seen[0], *spec.icc);
}

TEST_F(SystemDecoder, TenBitHeicComesOutInEightBits) {
    const RgbaImage img = smooth_image(96, 64, 6);
    PngSpec spec;
    spec.width = img.width;
    spec.height = img.height;
    spec.depth = 16;
    for (std::size_t i = 0; i < img.byte_size(); i += 4)
        for (int c = 0; c < 3; ++c)
            spec.rows.insert(spec.rows.end(), {img.pixels[i + c], img.pixels[i + c]});
    const auto png = dir / "deep.png", heic = dir / "deep.heic";
    write_bytes(png, make_png(spec));
    ASSERT_EQ(run_tool({"heif-enc", "--no-alpha", "-b", "10", "-q", "90", "-o", heic.string(), png.string()})
                  .status,
              0);
    auto out = io::decode_file(heic.string(), 1000, true);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_LT(mean_diff(*out, img), 4.0);
}

TEST_F(SystemDecoder, DamagedHeifIsNotOpened) {
    Bytes heic = heif_enc(dir, smooth_image(64, 64), {"--no-alpha"});
    heic.resize(40); // the ftyp box and the start of meta
    auto r = io::decode_file(file("cut.heic", heic), 64, true);
    ASSERT_FALSE(r);
    // Opening has to fail as corrupt data and not as an unsupported format, because the brand in
    // the remaining bytes is still recognisable.
    EXPECT_EQ(r.error().kind(), DecodeErrorKind::Corrupt);
}

// --- pixel_size -------------------------------------------------------------------------------

// --- Camera raw through libraw, on DNGs from the fast path's writer ----------------------------

// A DNG of w x h photosites, dark but for a bright band along its stored left edge.
DngOptions edge_dng(std::uint32_t w, std::uint32_t h, std::optional<std::uint16_t> orientation = {}) {
    DngOptions o;
    o.width = w;
    o.height = h;
    o.orientation = orientation;
    o.white = 65535;
    // Equal neutral values keep the three channels balanced, so the developed picture stays grey
    // and only brightness tells the sides apart.
    o.neutral = {1.0, 1.0, 1.0};
    o.mosaic.assign(std::size_t{w} * h, 6000);
    // The band is one eighth of the width, 80 of 640 columns, and ten times as bright as the rest.
    // It is wider than the tenth that band() measures, so the measured strip lies fully inside it.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w / 8; ++x)
            o.mosaic[std::size_t{y} * w + x] = 60000;
    return o;
}

// Mean of R + G + B over a band a tenth of the picture deep along one side.
int band(const RgbaImage& img, char side) {
    // At least one pixel deep, or a side shorter than 10 pixels would give an empty strip and a
    // division by zero below. A 16 x 12 picture gets strips of one pixel.
    const std::uint32_t dx = std::max(1u, img.width / 10), dy = std::max(1u, img.height / 10);
    std::uint32_t x0 = 0, x1 = img.width, y0 = 0, y1 = img.height;
    if (side == 'L')
        x1 = dx;
    if (side == 'R')
        x0 = img.width - dx;
    if (side == 'T')
        y1 = dy;
    if (side == 'B')
        y0 = img.height - dy;
    std::uint64_t sum = 0, n = 0;
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x, ++n) {
            const std::uint8_t* p = px(img, x, y);
            sum += p[0] + p[1] + p[2];
        }
    // The three channels are added and not averaged, so the result runs from 0 to 765.
    return static_cast<int>(sum / n);
}

// The side of the picture whose band is brightest.
char brightest(const RgbaImage& img) {
    char best = 'L';
    // The strict comparison keeps the earlier side on a tie, with 'L' first. The sides next to the
    // bright one also catch an eighth of it at their corner, but remain far darker.
    for (char s : {'T', 'R', 'B'})
        if (band(img, s) > band(img, best))
            best = s;
    return best;
}

TEST_F(SystemDecoder, RawDevelopsAtHalfSizeFittedAndUpright) {
    struct Case {
        std::uint32_t max_side;
        std::optional<std::uint16_t> orientation;
        std::pair<std::uint32_t, std::uint32_t> developed; // what libraw hands over
        std::pair<std::uint32_t, std::uint32_t> result;
        char bright; // where the stored left edge ends up
    };
    const Case cases[] = {
        {320, {}, {320, 240}, {320, 240}, 'L'}, // half of 640 still covers 320
        {400, {}, {640, 480}, {400, 300}, 'L'}, // half would not: full size, then fitted
        {200, 6, {240, 320}, {150, 200}, 'T'},  // turned clockwise by libraw
        {200, 8, {240, 320}, {150, 200}, 'B'},  {200, 3, {320, 240}, {200, 150}, 'R'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.max_side << " orientation " << c.orientation.value_or(1));
        const auto path = file("edge.dng", make_dng(edge_dng(640, 480, c.orientation)));
        auto src = io::source_from_path(path);
        ASSERT_TRUE(src) << src.error().text();
        EXPECT_EQ(io::image_size(*src), (io::Size{640, 480})); // unrotated
        // Calls the engine directly, past the bridge, to see the size libraw delivers before
        // fitting. At 200 the half size 320 x 240 is used and comes out as 240 x 320 when turned;
        // the bridge then reduces it to 150 x 200.
        auto developed = src->engine().thumbnail(c.max_side, true);
        ASSERT_TRUE(developed);
        EXPECT_EQ(std::pair(developed->width, developed->height), c.developed);
        EXPECT_EQ(developed->orientation, 1); // libraw already applied the flip
        EXPECT_FALSE(developed->from_thumbnail);

        auto out = io::decode_file(path, c.max_side, true);
        ASSERT_TRUE(out) << out.error().text();
        EXPECT_EQ(dims(*out), c.result);
        EXPECT_EQ(brightest(*out), c.bright);
        // Being brightest is not enough, since noise could decide that in an even picture. The
        // bright side must also beat a neighbouring one by more than 150 of 765, and the neighbour
        // is chosen to run across it.
        EXPECT_GT(band(*out, c.bright), band(*out, c.bright == 'L' || c.bright == 'R' ? 'T' : 'L') + 150);
    }
}

TEST_F(SystemDecoder, RawSizeIsCheckedBeforeUnpack) {
    // The header claims 20000 x 10001; the mosaic behind it is only 64 x 48.
    DngOptions o = edge_dng(64, 48, 6);
    o.edit = [](const TiffWriter&, std::vector<TiffEntry>& cfa, std::vector<TiffEntry>&) {
        // Overwrites TIFF tags 256 and 257, the image width and length, after the writer has
        // filled them in. The size check therefore sees the claim before anything could find the
        // pixel data too short.
        set_tag(cfa, dng_detail::make(256, 4, {20000}, true));
        set_tag(cfa, dng_detail::make(257, 4, {10001}, true));
    };
    const Bytes dng = make_dng(o);
    auto data = io::source_from_path(file("huge.dng", dng));
    ASSERT_TRUE(data) << data.error().text();
    EXPECT_EQ(io::image_size(*data), (io::Size{20000, 10001}));
    auto c = counted(std::move(*data));
    auto r = io::thumbnail_rgba(c.source, 1024, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail(), "ImageIO: 20000x10001 is larger than 200000000 pixels");
    // Opening and asking for the size succeeded, yet the engine got no thumbnail request. The
    // refusal thus comes before any unpacking.
    EXPECT_TRUE(c.engine->requests.empty());
}

TEST_F(SystemDecoder, RawEmbeddedThumbnailOrDevelopment) {
    // The JPEG preview: blue with a white band along its left edge.
    RgbaImage blue = smooth_image(160, 120);
    for (std::uint32_t y = 0; y < 120; ++y)
        for (std::uint32_t x = 0; x < 160; ++x) {
            std::uint8_t* p = &blue.pixels[(std::size_t{y} * 160 + x) * 4];
            // The white band takes 20 of 160 columns, one eighth as in edge_dng, so `bright` can
            // name the same side whether the preview or the development answers. The blue rest
            // marks the preview.
            p[0] = p[1] = x < 20 ? 240 : 20, p[2] = x < 20 ? 240 : 220;
        }
    auto with_jpeg = [&](std::uint16_t orientation) {
        DngOptions o = edge_dng(640, 480, orientation);
        o.cfa_subifd = 0;
        o.preview_jpeg = make_jpeg(blue, 90);
        o.preview_size = {160, 120};
        return o;
    };
    DngOptions bitmap = edge_dng(640, 480);
    bitmap.cfa_subifd = 0; // IFD0 a 16 x 16 grey RGB preview
    // `requests` are the `always` flags the engine should receive, and `size` is measured after
    // turning, so a 160 x 120 preview with orientation 6 is listed as 120 x 160.
    struct Case {
        const char* name;
        DngOptions dng;
        std::uint32_t max_side;
        bool always;
        std::vector<bool> requests;
        std::pair<std::uint32_t, std::uint32_t> size;
        char bright;  // where the stored left edge ends up ('-': a flat preview)
        bool preview; // the embedded thumbnail answered
    };
    // A preview is kept when it covers the limit: 16 for the bitmap and 160 for the JPEG. At 100
    // and 200 it falls short of a 640-pixel picture, so a second request develops the raw data.
    // The mirrored and transverse rows check that orientation is applied to the preview itself.
    const Case cases[] = {
        {"bitmap answers", bitmap, 16, false, {false}, {16, 16}, '-', true},
        {"bitmap too small", bitmap, 100, false, {false, true}, {100, 75}, 'L', false},
        {"always develops", bitmap, 16, true, {true}, {16, 12}, 'L', false},
        {"jpeg turned", with_jpeg(6), 160, false, {false}, {120, 160}, 'T', true},
        {"jpeg mirrored", with_jpeg(2), 160, false, {false}, {160, 120}, 'R', true},
        {"jpeg transverse", with_jpeg(7), 160, false, {false}, {120, 160}, 'B', true},
        {"jpeg too small", with_jpeg(6), 200, false, {false, true}, {150, 200}, 'T', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = io::source_from_path(file("preview.dng", make_dng(c.dng)));
        ASSERT_TRUE(src) << src.error().text();
        auto counting = counted(std::move(*src));
        auto out = io::thumbnail_rgba(counting.source, c.max_side, c.always);
        ASSERT_TRUE(out) << out.error().text();
        EXPECT_EQ(counting.engine->requests, c.requests);
        EXPECT_EQ(dims(*out), c.size);
        if (c.bright != '-') {
            EXPECT_EQ(brightest(*out), c.bright);
        }
        // The middle lies outside the bright band for each orientation used. There the JPEG
        // preview is blue, about (20, 20, 220), while a development and the bitmap preview are
        // grey, so this one pixel tells which of them answered.
        const std::uint8_t* mid = px(*out, out->width / 2, out->height / 2);
        const bool blue_middle = mid[2] > 180 && mid[0] < 60;
        EXPECT_EQ(blue_middle, c.preview && !c.dng.preview_jpeg.empty());
        if (c.bright == '-') {
            EXPECT_NEAR(mid[0], 128, 3);
            EXPECT_NEAR(mid[2], 128, 3);
        }
    }
}

TEST_F(SystemDecoder, RawFromBytesAndByPathAgree) {
    const auto path = file("same.dng", make_dng(edge_dng(640, 480, 6)));
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    // This route reads the data from the descriptor and is told the kind, whereas the path route
    // works both out from the file. The two must not drift apart.
    auto from_bytes = io::source_from_data(fd.get(), std::filesystem::file_size(path), FileKind::Raw);
    auto by_path = io::source_from_path(path);
    ASSERT_TRUE(from_bytes && by_path);
    EXPECT_EQ(io::image_size(*from_bytes), io::image_size(*by_path));
    auto a = io::thumbnail_rgba(*from_bytes, 200, false);
    auto b = io::thumbnail_rgba(*by_path, 200, false);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(dims(*a), std::pair(150u, 200u));
    EXPECT_EQ(dims(*a), dims(*b));
    // Same decoder, same data and same fitting, so the pixels must be identical and no tolerance
    // is needed.
    EXPECT_EQ(a->pixels, b->pixels);
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class PixelSize : public SystemDecoder {};

TEST_F(PixelSize, EmptyTextAndMissing) {
    // Content without a readable size is a successful call with an empty answer. Only a failure to
    // read the file, as with the missing one below, is an error.
    EXPECT_EQ(io::pixel_size(file("empty.png", {})).value(), std::nullopt);
    const std::string text = "plain words, no picture here\n";
    EXPECT_EQ(io::pixel_size(file("note.jpg", Bytes(text.begin(), text.end()))).value(), std::nullopt);
    EXPECT_TRUE(io::pixel_size((dir / "missing.png").string()).error().is_io());
}

TEST_F(PixelSize, LargeFilesAnswerFromTheFirstMiB) {
    // An incompressible 2 MiB PNG, a JPEG padded past 1 MiB, and a HEIC made large by noise.
    RgbaImage noise = test_image(1100, 700, 9, 127);
    const Bytes png = make_png(rgb_png(noise));
    ASSERT_GT(png.size(), 2'000'000u);
    Bytes jpeg = make_jpeg(smooth_image(333, 222), 80);
    jpeg.resize(3'000'000, 0);
    const Bytes heic = heif_enc(dir, test_image(1600, 1200, 4, 127), {"--no-alpha", "-q", "95"}, "noise");
    ASSERT_GT(heic.size(), 1'048'576u);
    // A DNG whose IFDs lie in its first MiB, followed by padding (libraw reads the size from them).
    Bytes dng = make_dng(edge_dng(64, 48));
    // Zeros at the end make the file larger than the probe while its directories stay at their old
    // offsets near the start.
    dng.resize(1'500'000, 0);
    struct Case {
        const char* name;
        Bytes bytes;
        io::Size size;
    };
    const Case cases[] = {{"png", png, {1100, 700}},
                          {"jpg", jpeg, {333, 222}},
                          {"heic", heic, {1600, 1200}},
                          {"dng", dng, {64, 48}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The end of the furthest byte range read so far. It starts at zero for each case, so one
        // format cannot hide what another reads.
        std::uint64_t furthest = 0;
        io::Context ctx{.on_read = [&](std::uint64_t off, std::uint64_t len) {
            furthest = std::max(furthest, off + len);
        }};
        auto r = io::pixel_size(file(std::string("big.") + c.name, c.bytes), ctx);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.size);
        // Equality checks both directions: the probe takes the whole first MiB, and nothing behind
        // it is touched.
        EXPECT_EQ(furthest, 1'048'576u);
    }
}

TEST_F(PixelSize, SmallFileAndPartialMissReadTheWholeFile) {
    const Bytes small = make_jpeg(smooth_image(50, 40), 80);
    std::uint64_t furthest = 0;
    // The callback is shared by all three parts of this test, which is why `furthest` is set back
    // to zero before each later one.
    io::Context ctx{
        .on_read = [&](std::uint64_t off, std::uint64_t len) { furthest = std::max(furthest, off + len); }};
    EXPECT_EQ(io::pixel_size(file("s.jpg", small), ctx).value(), (io::Size{50, 40}));
    // A file shorter than the probe is read up to its end and no further.
    EXPECT_EQ(furthest, small.size());

    // A JPEG whose frame header lies past the first MiB: the probe says nothing, the whole file does.
    std::vector<Bytes> segs;
    // Each segment takes 65,004 bytes with marker and length, and its length of 65,002 still fits
    // the 16-bit field. Twenty of them put 1,300,080 bytes before the frame header, beyond the
    // 1,048,576 of the probe.
    for (int i = 0; i < 20; ++i)
        segs.push_back(segment(0xE9, Bytes(65'000, static_cast<std::uint8_t>(i))));
    const Bytes late = with_segments(small, segs);
    ASSERT_GT(late.size(), 1'048'576u);
    furthest = 0;
    EXPECT_EQ(io::pixel_size(file("late.jpg", late), ctx).value(), (io::Size{50, 40}));
    // Reaching the last byte shows that an unanswered probe leads to a read of the whole file and
    // not to an empty answer.
    EXPECT_EQ(furthest, late.size());

    // The writer puts a DNG's IFDs after its pixels: past the first MiB of a large mosaic.
    const Bytes dng = make_dng(edge_dng(1024, 768, 6));
    ASSERT_GT(dng.size(), 1'048'576u);
    furthest = 0;
    // The size is reported as stored, 1024 x 768, although orientation 6 would turn the developed
    // picture to portrait.
    EXPECT_EQ(io::pixel_size(file("late.dng", dng), ctx).value(), (io::Size{1024, 768}));
    EXPECT_EQ(furthest, dng.size());
}

TEST_F(PixelSize, FakeEngineByPathAboveFiveHundredTwelveMiB) {
    is::FakeImageSystem fake({.size = is::PixelSize{6000, 4000}});
    const auto path = file("huge.raw", Bytes(64, 'r'));
    // One byte above 512 MiB, where reading into memory ends. The content is only filler, since
    // the fake supplies the size.
    ASSERT_EQ(::truncate(path.c_str(), 536'870'913), 0);
    auto r = io::pixel_size(path, {.system = &fake});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (io::Size{6000, 4000}));
    ASSERT_FALSE(fake.calls().empty());
    // Ends in "path", where the small raw files in the engine table are opened as "bytes". The
    // size query thus follows the same limit as decoding and does not load the file.
    EXPECT_EQ(fake.calls().front(), "open raw path");
}

} // namespace
} // namespace kesta::decode
