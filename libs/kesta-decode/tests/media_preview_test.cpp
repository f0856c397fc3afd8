// The pictures of media files: video frame times through a recording video system, waveform sizes,
// strategies and drawing, the font card's sample sets and line sizes, and the four preview routes.
#include "kesta/decode/dispatch.hpp"
#include "kesta/decode/generic.hpp"
#include "kesta/decode/media.hpp"

#include "video_support.hpp"

#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <random>

namespace kesta::decode {
namespace {

using namespace testing;
using Bytes = testing::Bytes;

// FFmpeg, with every frame time asked for written down.
class RecordingVideo final : public platform::VideoSystem {
public:
    // Mutable because open() is const yet hands each asset a writable reference to this list.
    mutable std::vector<std::uint64_t> times;

    // Real FFmpeg does the opening. Its error is passed on unchanged, so a test sees the same
    // message as without the recorder.
    Result<std::unique_ptr<platform::VideoAsset>, platform::VideoError>
    open(const std::filesystem::path& path) const override {
        auto inner = platform::ffmpeg_video().open(path);
        if (!inner)
            return fail(inner.error());
        // The asset keeps a reference to times, not a copy, so this object has to outlive every
        // asset it opened.
        return std::unique_ptr<platform::VideoAsset>(std::make_unique<Asset>(std::move(*inner), times));
    }

private:
    struct Asset final : platform::VideoAsset {
        Asset(std::unique_ptr<platform::VideoAsset> inner, std::vector<std::uint64_t>& times)
            : inner(std::move(inner)), times(times) {}
        std::optional<std::uint64_t> duration_ms() const override { return inner->duration_ms(); }
        // The time is noted before the inner call, so a request that FFmpeg refuses is listed too.
        Result<platform::VideoFrame, platform::VideoError> frame_at(std::uint64_t ms, std::uint32_t side) override {
            times.push_back(ms);
            return inner->frame_at(ms, side);
        }
        std::unique_ptr<platform::VideoAsset> inner;
        std::vector<std::uint64_t>& times;
    };
};

// dir has to stay the first member: members are initialised in declaration order, and each path
// below is built from it.
struct Clips {
    kesta::TempDir dir{"kesta-clips"};
    std::filesystem::path five = dir / "five.mov";
    std::filesystem::path long_clip = dir / "long.mov";
    std::filesystem::path rotated = dir / "rotated.mov";
    std::filesystem::path song = dir / "song.mp3";

    Clips() {
        clip(five, "320x240", 5, 25);
        // The arguments are size, seconds and frames per second. Two small frames a second keep
        // two minutes of video cheap to make.
        clip(long_clip, "64x48", 120, 2);
        rotated_clip(rotated);
        sine(song, {"-c:a", "libmp3lame"}, 44100, 2.0);
    }
};

const Clips& clips() {
    // A function-local static is built on the first call and shared afterwards, so the clips are
    // encoded once, and only if some test asks for them.
    static Clips c;
    return c;
}

const std::filesystem::path& sample_fonts() {
    static kesta::TempDir dir("kesta-sample-fonts");
    // The lambda is the initialiser of a static, so the script runs once per program. dir is
    // declared before it because the script writes into that directory.
    static bool made = [] {
        run_script("make_sample_fonts.py", {dir.path().string()});
        return true;
    }();
    (void)made;
    return dir.path();
}

// A font installed on the system, not one the script makes. The tests that use it need it at this
// exact path.
const std::filesystem::path kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

TEST(VideoFrame, TimeFromTheMovieHeaderOrFfmpeg) {
    // Both times agree with a tenth of the length, held to one second: 5000 ms gives 500, while
    // 120000 ms would give 12000 and stops at 1000.
    for (const auto& [path, expected] : {std::pair(clips().five, 500u), std::pair(clips().long_clip, 1000u)}) {
        RecordingVideo video;
        auto frame = media::video_frame(path.string(), 128, video);
        ASSERT_TRUE(frame) << path << ": " << error_of(frame);
        // Comparing the whole list also proves that a single frame was asked for, with no second
        // try.
        EXPECT_EQ(video.times, std::vector<std::uint64_t>{expected}) << path;
        // 320x240 is scaled by 128/320 = 0.4 to 128x96. The 64x48 clip already fits inside 128 and
        // is not enlarged.
        EXPECT_EQ(std::pair(frame->width, frame->height), path == clips().five ? std::pair(128u, 96u)
                                                                                : std::pair(64u, 48u));
    }
}

TEST(VideoFrame, TimesAgainstTheAssetsOwnDuration) {
    kesta::TempDir dir("kesta-frame-times");
    // Seeded noise has no movie header to read, so for unknown.mov the length can come neither
    // from the file nor, below, from the asset.
    Bytes noise(2048);
    std::mt19937 rng(5);
    for (auto& v : noise)
        v = static_cast<std::uint8_t>(rng());
    write_bytes(dir / "unknown.mov", noise);
    // The arguments are units per second and length in units, so 8 units at 1000 are 8 ms.
    write_bytes(dir / "short.mov", bare_movie(1000, 8));
    write_bytes(dir / "long.mov", bare_movie(1000, 20000));
    write_bytes(dir / "noframe.mov", bare_movie(1000, 5000));

    // The files on disk supply only the header. The fake supplies the asset's own duration and the
    // times it has no frame for, so the two can be made to disagree.
    platform::FakeVideoSystem video;
    const auto lasting = [](std::optional<std::uint64_t> ms, std::vector<std::uint64_t> missing = {}) {
        platform::FakeVideoSystem::Clip c;
        c.duration_ms = ms;
        c.missing = std::move(missing);
        return c;
    };
    video.clips[dir / "unknown.mov"] = lasting(std::nullopt);
    video.clips[dir / "short.mov"] = lasting(8);
    // The header promises 20000 ms and the asset has 300. The wanted 1000 ms lies past the end, so
    // the request becomes 299, the last millisecond inside the asset.
    video.clips[dir / "long.mov"] = lasting(300);
    // The first choice, 500 ms, has no frame here, which forces the second request at 0.
    video.clips[dir / "noframe.mov"] = lasting(5000, {500});
    struct Case {
        std::string file;
        std::vector<std::uint64_t> times;
    } cases[] = {
        {"unknown.mov", {0}},
        {"short.mov", {0}},
        {"long.mov", {299}},
        {"noframe.mov", {500, 0}},
    };
    for (const auto& c : cases) {
        // The fake's request list grows across all cases, so the old size marks where this case
        // begins.
        const std::size_t before = video.requests().size();
        auto frame = media::video_frame((dir / c.file).string(), 32, video);
        ASSERT_TRUE(frame) << c.file << ": " << error_of(frame);
        // One local object supplies both begin() and end(), which have to belong to the same
        // vector.
        auto all = video.requests();
        EXPECT_EQ(std::vector<std::uint64_t>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.times)
            << c.file;
        EXPECT_EQ(std::pair(frame->width, frame->height), std::pair(32u, 24u));
    }

    // With time 0 refused as well, no further time is tried and the asset's error is returned.
    video.clips[dir / "noframe.mov"].missing = {500, 0};
    EXPECT_EQ(error_of(media::video_frame((dir / "noframe.mov").string(), 32, video)),
              "decode: AVFoundation: End of file");
    write_bytes(dir / "empty.mov", {});
    EXPECT_EQ(error_of(media::video_frame((dir / "empty.mov").string(), 32, video)), "corrupt: empty video file");
    // A directory gets the same answer as a file of zero bytes.
    EXPECT_EQ(error_of(media::video_frame(dir.path().string(), 32, video)), "corrupt: empty video file");
    // A file that does not exist is an I/O error, kept apart from the corrupt answer for an empty
    // one.
    EXPECT_TRUE(media::video_frame((dir / "missing.mov").string(), 32, video).error().is_io());
    // Random bytes reach FFmpeg, whose refusal is the answer.
    auto refused = media::video_frame((dir / "unknown.mov").string(), 32);
    ASSERT_FALSE(refused);
    // Only the prefix is compared, since the rest is FFmpeg's own wording.
    EXPECT_TRUE(error_of(refused).starts_with("decode: AVFoundation: ")) << error_of(refused);
}

TEST(VideoFrame, RotatedClipComesBackUprightAsFfmpegShowsIt) {
    auto frame = media::video_frame(clips().rotated.string(), 256);
    ASSERT_TRUE(frame) << error_of(frame);
    // The clip shows as 1080x1920, so a longest side of 256 gives a width of 1080 * 256 / 1920 =
    // 144.
    EXPECT_EQ(std::pair(frame->width, frame->height), std::pair(144u, 256u));
    EXPECT_EQ(frame->pixels[3], 255);

    // ffmpeg's own player logic turns the clip the same way.
    kesta::TempDir dir("kesta-rotated");
    // 0.5 seconds is the 500 ms that video_frame picks for a five-second clip, and the scale
    // filter gives the same 144x256, so both pictures can be compared pixel by pixel.
    ffmpeg({"-ss", "0.5", "-i", clips().rotated.string(), "-frames:v", "1", "-vf", "scale=144:256",
            (dir / "ref.png").string()});
    auto ref = decode_generic((dir / "ref.png").string());
    ASSERT_TRUE(ref) << error_of(ref);
    // Equal sizes have to be settled before the loop, which uses one index for both buffers.
    ASSERT_EQ(std::pair(ref->image.width, ref->image.height), std::pair(144u, 256u));
    double diff = 0;
    for (std::size_t i = 0; i < frame->pixels.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            diff += std::abs(int(frame->pixels[i + c]) - int(ref->image.pixels[i + c]));
    // The mean difference per colour channel on the 0 to 255 scale; alpha is left out. The margin
    // allows for two scalers that do not agree exactly, while a picture turned the wrong way
    // should differ far more.
    EXPECT_LT(diff / (144.0 * 256 * 3), 12.0);
}

TEST(VideoFrame, ListsThatPointAtOtherFilesAreNotFollowed) {
    // A concat list and a playlist named .mov, both pointing at a readable clip: FFmpeg's demuxer
    // whitelist refuses them, so nothing but the named file is ever read.
    kesta::TempDir dir("kesta-video-lists");
    const std::string target = clips().five.string();
    kesta::decode::testing::write_bytes(dir / "concat.mov", [&] {
        const std::string text = "ffconcat version 1.0\nfile '" + target + "'\n";
        return Bytes(text.begin(), text.end());
    }());
    kesta::decode::testing::write_bytes(dir / "list.mov", [&] {
        const std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:5\n#EXTINF:5,\nfile://" + target +
                                 "\n#EXT-X-ENDLIST\n";
        return Bytes(text.begin(), text.end());
    }());
    for (const char* name : {"concat.mov", "list.mov"}) {
        const std::string path = (dir / name).string();
        auto frame = media::video_frame(path, 64);
        ASSERT_FALSE(frame) << name;
        EXPECT_TRUE(error_of(frame).starts_with("decode: AVFoundation: ")) << error_of(frame);
        // media_info words the refusal differently: it reports the container as unreadable rather
        // than passing on FFmpeg's text.
        EXPECT_EQ(error_of(media::media_info(path)), "unsupported: video container not readable") << name;
    }
}

// A PCM source of nothing, or of a bad channel count.
class EmptyPcm final : public audio::Pcm {
public:
    explicit EmptyPcm(std::uint32_t channels) : channels_(channels) {}
    double sample_rate() const override { return 48000; }
    std::uint32_t channels() const override { return channels_; }
    std::uint64_t frames() const override { return 0; }
    // Success with zero frames is how a source signals its end, so this one ends at once without
    // an error.
    Result<std::size_t, DecodeError> read(std::vector<float>& out, std::size_t) override {
        out.clear();
        return std::size_t{0};
    }
    Result<void, DecodeError> seek(std::uint64_t) override { return {}; }

private:
    std::uint32_t channels_;
};

// One channel of 16 bits is two bytes a frame: 4000 frames make a data chunk of 8000 bytes.
Bytes mono_wav(std::uint64_t frames, std::int16_t value) {
    Bytes data;
    for (std::uint64_t i = 0; i < frames; ++i)
        append_le(data, static_cast<std::uint16_t>(value), 2);
    return riff({chunk("fmt ", fmt_body(1, 1, 48000, 16)), chunk("data", data)});
}

// Reads the red byte, which stands for all three colours in a grey picture. In an image 8 wide, x
// = 3 and y = 1 give byte (8 + 3) * 4 = 44. Widening y first keeps the product out of 32-bit
// arithmetic.
std::uint8_t grey(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
    return img.pixels[(std::size_t{y} * img.width + x) * 4];
}

TEST(Waveform, SizesAndTheSilentBar) {
    kesta::TempDir dir("kesta-waveform");
    write_bytes(dir / "silent.wav", mono_wav(4000, 0));
    // The width is held to 2 through 4096 and the height is half of it: 1 becomes 2x1, 10000
    // becomes 4096x2048, and 8 gives 8x4.
    for (const auto& [side, w, h] :
         {std::tuple(1u, 2u, 1u), std::tuple(10'000u, 4096u, 2048u), std::tuple(8u, 8u, 4u)}) {
        auto img = media::waveform((dir / "silent.wav").string(), side);
        ASSERT_TRUE(img) << error_of(img);
        EXPECT_EQ(std::pair(img->width, img->height), std::pair(w, h)) << side;
    }
    auto silent = media::waveform((dir / "silent.wav").string(), 8).value();
    for (std::uint32_t x = 0; x < 8; ++x) {
        EXPECT_EQ(grey(silent, x, 0), 0);
        // Silence still draws a bar. One pixel thick and centred on the border between rows 1 and
        // 2, it covers half of each, which matches the 128 in both.
        EXPECT_EQ(grey(silent, x, 1), 128);
        EXPECT_EQ(grey(silent, x, 2), 128);
        EXPECT_EQ(grey(silent, x, 3), 0);
        // The last row is background, and it has to be opaque as well.
        EXPECT_EQ(silent.pixels[(3 * 8 + x) * 4 + 3], 255);
    }
}

TEST(Waveform, LoudestBinReachesOnePixelShortOfTheEdges) {
    kesta::TempDir dir("kesta-waveform");
    Bytes data;
    // 2048 samples over 8 columns are 256 each: columns 0 to 3 hold 16384, half of full scale, and
    // columns 4 to 7 hold -32768, the loudest value.
    for (int i = 0; i < 2048; ++i)
        append_le(data, static_cast<std::uint16_t>(i < 1024 ? 16384 : -32768), 2);
    write_bytes(dir / "steps.wav", riff({chunk("fmt ", fmt_body(1, 1, 48000, 16)), chunk("data", data)}));
    auto img = media::waveform((dir / "steps.wav").string(), 8).value();
    for (std::uint32_t x = 0; x < 8; ++x) {
        // In a height of 4, the loudest bar reaches one pixel each way from the centre and fills
        // rows 1 and 2, giving 255. Half the level reaches half a pixel, covering half of each
        // row, hence 128.
        const std::uint8_t inner = x < 4 ? 128 : 255;
        EXPECT_EQ(grey(img, x, 0), 0) << x;
        EXPECT_EQ(grey(img, x, 1), inner) << x;
        EXPECT_EQ(grey(img, x, 2), inner) << x;
        EXPECT_EQ(grey(img, x, 3), 0) << x;
    }
}

TEST(Waveform, LongFilesAreReadInWindows) {
    kesta::TempDir dir("kesta-waveform");
    // At a width of 2 the limit for a full read is 2 * 32768 = 65536 frames. That count is still
    // read whole, and one frame more switches to windows.
    write_bytes(dir / "exact.wav", mono_wav(2 * 32'768, 1000));
    write_bytes(dir / "over.wav", mono_wav(2 * 32'768 + 1, 1000));
    for (const auto& [file, expected] :
         {std::pair("exact.wav", media::WaveRead::Full), std::pair("over.wav", media::WaveRead::Windows)}) {
        auto pcm = audio::open_pcm(dir / file);
        ASSERT_TRUE(pcm) << error_of(pcm);
        media::WaveRead used{};
        // This overload takes an open source and reports through the last argument which way of
        // reading it chose, something the picture alone would not show.
        auto img = media::waveform(**pcm, 2, &used);
        ASSERT_TRUE(img) << error_of(img);
        EXPECT_EQ(used, expected) << file;
        EXPECT_EQ(std::pair(img->width, img->height), std::pair(2u, 1u));
    }
    // All three sources have zero frames, yet the last two are refused for their channel count, so
    // that check comes before the one for samples.
    EmptyPcm none(1), wide(65), no_channels(0);
    EXPECT_EQ(error_of(media::waveform(none, 64)), "corrupt: audio: no samples");
    EXPECT_EQ(error_of(media::waveform(wide, 64)), "corrupt: audio: 65 channels");
    EXPECT_EQ(error_of(media::waveform(no_channels, 64)), "corrupt: audio: 0 channels");
    EXPECT_TRUE(media::waveform((dir / "missing.wav").string(), 64).error().is_io());
}

// Draws through a canvas and writes down every line.
class RecordingPainter final : public font::Painter {
public:
    struct Drawn {
        std::string text;
        double size, x, y;
    };
    // Holds a reference only, so the inner painter has to outlive the recorder. Glyph checks,
    // widths and metrics are forwarded, so the layout is worked out with the real font.
    explicit RecordingPainter(font::Painter& inner) : inner_(inner) {}
    bool has(std::string_view text) override { return inner_.has(text); }
    double width(std::string_view text, double size) override { return inner_.width(text, size); }
    std::pair<double, double> metrics(double size) override { return inner_.metrics(size); }
    // The line is stored before the inner draw runs, so one that fails to draw is still listed.
    Result<void, DecodeError> draw(std::string_view text, double size, double x, double y) override {
        lines.push_back({std::string(text), size, x, y});
        return inner_.draw(text, size, x, y);
    }
    std::vector<Drawn> lines;

private:
    font::Painter& inner_;
};

std::vector<RecordingPainter::Drawn> card_lines(const std::filesystem::path& font, std::uint32_t side) {
    auto faces = font::descriptors_of(font);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(faces) << error_of(faces);
    // Starts as opaque white. The canvas gets a bare pointer into this buffer, so px has to stay
    // alive and keep its size while drawing goes on.
    std::vector<std::uint8_t> px(std::size_t{side} * side * 4, 255);
    font::Canvas canvas(faces->front(), px.data(), side, side, font::Rgba{51, 51, 51, 255});
    RecordingPainter rec(canvas);
    auto drawn = media::draw_samples(rec, side);
    EXPECT_TRUE(drawn) << error_of(drawn);
    return rec.lines;
}

TEST(FontCard, SampleSetPerFont) {
    struct Case {
        std::filesystem::path font;
        std::vector<std::string> texts;
    } cases[] = {
        {sample_fonts() / "chinese.ttf", {"春夏秋冬", "天地日月", "AaBbCcDd", "01234567"}},
        {sample_fonts() / "han.ttf", {"春夏秋冬", "天地日月", "AaBbCcDd", "01234567"}},
        {sample_fonts() / "japanese.ttf", {"かなカナ", "春夏秋冬", "AaBbCcDd", "01234567"}},
        {sample_fonts() / "korean.ttf", {"가나다라", "AaBbCcDd", "01234567"}},
        {kDejaVu, {"ABCDEFG", "abcdefg", "Tiếng Việt"}},
        {sample_fonts() / "latin.ttf", {"ABCDEFG", "abcdefg", "0123456"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> texts;
        for (const auto& line : card_lines(c.font, 600))
            texts.push_back(line.text);
        EXPECT_EQ(texts, c.texts) << c.font;
    }
    // Korean lines at k = 1: margin 110, sizes 90, 82, 82.
    auto korean = card_lines(sample_fonts() / "korean.ttf", 600);
    // Stops the test here if lines are missing, before the fixed indexes below are used.
    ASSERT_EQ(korean.size(), 3u);
    EXPECT_EQ(korean[0].x, 110);
    EXPECT_EQ(korean[0].size, 90);
    EXPECT_EQ(korean[2].size, 82);
}

TEST(FontCard, LayoutAndTheFittedVietnameseLine) {
    // Every advance of wide.ttf is 0.6 em: "Tiếng Việt" is 540 units at 90, over the 400 available.
    auto lines = card_lines(sample_fonts() / "wide.ttf", 600);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size, 90);
    EXPECT_EQ(lines[1].size, 90);
    // The ten characters at 0.6 em are 540 wide at size 90, so the size shrinks to 90 * 400 / 540,
    // about 66.67, which fills the 400 exactly.
    EXPECT_NEAR(lines[2].size, 90.0 * 400 / 540, 1e-3);
    // Ascent 0.8 em and descent 0.2 em: the block is centred and each slot keeps its 121.5 units.
    const double y0 = (600 - 3 * 121.5) * 0.5;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(lines[i].x, 100);
        EXPECT_NEAR(lines[i].y, (121.5 - 90) * 0.5 + y0 + 121.5 * i + 72, 1e-6) << i;
    }
    const double px = lines[2].size;
    // The smaller line is centred in a slot of unchanged height: 27.42 + 117.75 + 243 + 53.33 puts
    // its baseline near 441.5.
    EXPECT_NEAR(lines[2].y, (121.5 - px) * 0.5 + y0 + 243 + px * 0.8, 1e-6);

    // Half the size: everything scales by k.
    auto half = card_lines(sample_fonts() / "wide.ttf", 300);
    EXPECT_EQ(half[0].size, 45);
    EXPECT_EQ(half[0].x, 50);
    // At 45 the text is 270 wide with 200 available, and 45 * 200 / 270 is the same ratio as 400 /
    // 540, giving about 33.33.
    EXPECT_NEAR(half[2].size, 45.0 * 400 / 540, 1e-3);
}

TEST(FontCard, WhiteCardWithGreyText) {
    auto small = media::font_card(kDejaVu.string(), 8);
    ASSERT_TRUE(small) << error_of(small);
    // A side of 8 is raised to 16, the smallest card.
    EXPECT_EQ(std::pair(small->width, small->height), std::pair(16u, 16u));

    auto card = media::font_card(kDejaVu.string(), 300).value();
    ASSERT_EQ(std::pair(card.width, card.height), std::pair(300u, 300u));
    std::uint8_t darkest = 255;
    for (std::size_t i = 0; i < card.pixels.size(); i += 4) {
        ASSERT_EQ(card.pixels[i + 3], 255);
        darkest = std::min(darkest, card.pixels[i]);
    }
    // Exactly 51 means that some pixel is fully covered by the text colour and that nothing darker
    // was drawn. Edge pixels blend with the white and stay lighter.
    EXPECT_EQ(darkest, 51);
    EXPECT_EQ(card.pixels[0], 255);
    EXPECT_EQ(error_of(media::font_card("/nonexistent/face.ttf", 64)).substr(0, 4), "io: ");
}

TEST(RoutesPdf, PixelsAndLargeModes) {
    kesta::TempDir dir("kesta-route-pdf");
    run_script("make_pdf.py", {(dir / "a4.pdf").string()});
    const std::string path = (dir / "a4.pdf").string();
    auto pixels = decode_preview(path, 256, PreviewMode::Pixels);
    ASSERT_TRUE(pixels) << error_of(pixels);
    ASSERT_TRUE(pixels->rgba);
    EXPECT_TRUE(pixels->jpeg.empty());
    // A4 is 595x842 points, so the width is 256 * 595 / 842 = 180.9, rounded to 181.
    EXPECT_EQ(std::pair(pixels->width, pixels->height), std::pair(181u, 256u));

    auto large = decode_preview(path, 256, PreviewMode::Large);
    ASSERT_TRUE(large) << error_of(large);
    // The modes fill opposite fields: Pixels returns rgba and leaves jpeg empty, while Large
    // returns a JPEG and no rgba.
    EXPECT_FALSE(large->rgba);
    write_bytes(dir / "large.jpg", large->jpeg);
    auto q = run_tool({"identify", "-format", "%w %h %Q", (dir / "large.jpg").string()});
    ASSERT_EQ(q.status, 0) << q.err;
    // ImageMagick reads back width, height and its estimate of the JPEG quality, so the encoder
    // setting is checked along with the size.
    EXPECT_EQ(q.out, "181 256 85");
}

TEST(RoutesVideo, FrameResizedAndFinished) {
    auto thumb = decode_preview(clips().rotated.string(), 200, PreviewMode::Thumbnail);
    ASSERT_TRUE(thumb) << error_of(thumb);
    // 1080 * 200 / 1920 is 112.5, which rounds up to 113.
    EXPECT_EQ(std::pair(thumb->width, thumb->height), std::pair(113u, 200u));
    ASSERT_GE(thumb->jpeg.size(), 2u);
    // FF D8 is the marker that opens every JPEG stream. The size check above keeps both indexes in
    // range.
    EXPECT_EQ(thumb->jpeg[0], 0xFF);
    EXPECT_EQ(thumb->jpeg[1], 0xD8);
}

TEST(RoutesAudio, WaveformAtItsFinalSize) {
    auto px = decode_preview(clips().song.string(), 64, PreviewMode::Pixels);
    ASSERT_TRUE(px) << error_of(px);
    // A waveform is half as high as it is wide, so a side of 64 gives 64x32.
    EXPECT_EQ(std::pair(px->width, px->height), std::pair(64u, 32u));
    auto thumb = decode_preview(clips().song.string(), 64, PreviewMode::Thumbnail);
    ASSERT_TRUE(thumb) << error_of(thumb);
    EXPECT_FALSE(thumb->jpeg.empty());
}

TEST(RoutesFont, CardAtItsFinalSize) {
    auto px = decode_preview(kDejaVu.string(), 100, PreviewMode::Pixels);
    ASSERT_TRUE(px) << error_of(px);
    EXPECT_EQ(std::pair(px->width, px->height), std::pair(100u, 100u));
    auto bad = decode_preview((sample_fonts() / "missing.ttf").string(), 100, PreviewMode::Thumbnail);
    EXPECT_TRUE(bad.error().is_io());
}

} // namespace
} // namespace kesta::decode
