// Movies converted by FFmpeg for real, checked with ffprobe and a walk over the top-level boxes.
#include "kesta/decode/transcode.hpp"
#include "kesta/platform/media.hpp"

#include "jpeg_support.hpp"

#include <gtest/gtest.h>

namespace kesta::decode::testing {
namespace {

namespace fs = std::filesystem;
namespace tc = transcode;

// Encodes two generated inputs, a 320x240 test pattern at 25 frames per second and a sine tone,
// each two seconds long, with the codec arguments of the caller. A failing ffmpeg is recorded as a
// test failure but does not stop the test, so the path comes back even when no file was made.
fs::path make_mov(const TempDir& dir, const std::string& name, const std::vector<std::string>& codecs,
                  bool rotate = false) {
    const fs::path out = dir / name;
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi",
                                     "-i", "testsrc=duration=2:size=320x240:rate=25", "-f", "lavfi",
                                     "-i", "sine=duration=2"};
    args.insert(args.end(), codecs.begin(), codecs.end());
    // The rotated form needs two files because ffmpeg cannot copy a file onto itself: "turned.mov"
    // is first encoded as "plain-turned.mov".
    const fs::path first = rotate ? dir / ("plain-" + name) : out;
    args.push_back(first.string());
    const ToolRun made = run_tool(args);
    EXPECT_EQ(made.status, 0) << made.err;
    if (rotate) {
        // FFmpeg 5.1 writes the display matrix from the rotate tag only when copying.
        const ToolRun tagged = run_tool({"ffmpeg", "-v", "error", "-y", "-i", first.string(), "-c", "copy",
                                         "-metadata:s:v:0", "rotate=90", out.string()});
        EXPECT_EQ(tagged.status, 0) << tagged.err;
    }
    return out;
}

// The exit status is not looked at; tests search the returned text for "key=value" pieces.
std::string probe(const fs::path& file) {
    return run_tool({"ffprobe", "-v", "error", "-show_streams", file.string()}).out;
}

// The order of the top-level boxes.
std::vector<std::string> top_boxes(const Bytes& b) {
    std::vector<std::string> out;
    std::size_t at = 0;
    // A box header takes eight bytes, a big-endian length and then a four-character type, so a
    // shorter tail ends the walk.
    while (at + 8 <= b.size()) {
        // The length counts the header too: bytes 00 00 01 10 give 272, and the next box starts
        // 272 bytes after this one.
        std::uint64_t size = std::uint64_t{b[at]} << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
        out.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(at + 4), b.begin() + static_cast<std::ptrdiff_t>(at + 8));
        // A length of 1 means that the true length is in the eight bytes after the type, as large
        // mdat boxes need.
        if (size == 1 && at + 16 <= b.size()) {
            size = 0;
            for (int i = 0; i < 8; ++i)
                size = size << 8 | b[at + 8 + i];
        }
        // Length 0 means that the box runs to the end of the file, and other values below 8 cannot
        // cover their own header. Stopping here also keeps the loop from standing still.
        if (size < 8)
            break;
        at += size;
    }
    return out;
}

// With moov ahead of mdat a player can start before it has the whole file. Both boxes must be
// found, since a missing one would compare as the end position.
bool index_first(const fs::path& file) {
    const auto boxes = top_boxes(read_bytes(file));
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    return moov != boxes.end() && mdat != boxes.end() && moov < mdat;
}

// The progress callback refers to the local parameter seen, so it is valid only until this call
// returns.
Result<tc::ConvertResult, tc::ConvertFailure> convert(const fs::path& mov, const fs::path& dest,
                                                      tc::CancelFlag& cancel, std::vector<float>* seen = nullptr) {
    ConvertOptions o;
    o.kind = ConvertKind::MovToMp4;
    return tc::convert_file(mov, o, dest, cancel, [&](float f) {
        if (seen)
            seen->push_back(f);
    });
}

TEST(MovieExportSession, PassthroughCopiesH264AndAacWithTheIndexFirst) {
    TempDir dir;
    const fs::path mov = make_mov(dir, "clip.MOV", {"-c:v", "libx264", "-c:a", "aac"});
    tc::CancelFlag cancel{0};
    std::vector<float> seen;
    auto made = convert(mov, dir.path(), cancel, &seen);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->method, "passthrough");
    EXPECT_EQ(made->path, dir / "clip.mp4");
    const std::string streams = probe(made->path);
    EXPECT_NE(streams.find("codec_name=h264"), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_name=aac"), std::string::npos) << streams;
    EXPECT_TRUE(index_first(made->path));
    ASSERT_FALSE(seen.empty());
    // The last report has to be exactly 1, while earlier ones need only stay within 0 to 1.
    EXPECT_EQ(seen.back(), 1.0f);
    for (float f : seen)
        EXPECT_TRUE(f >= 0 && f <= 1) << f;
}

TEST(MovieExportSession, ProresAndPcmAreReencoded) {
    TempDir dir;
    // These codecs are expected to miss the passthrough route, so the method must read "h264".
    const fs::path mov = make_mov(dir, "pro.mov", {"-c:v", "prores_ks", "-c:a", "pcm_s16le"});
    tc::CancelFlag cancel{0};
    auto made = convert(mov, dir.path(), cancel);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->method, "h264");
    const std::string streams = probe(made->path);
    EXPECT_NE(streams.find("codec_name=h264"), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_name=aac"), std::string::npos) << streams;
    EXPECT_NE(streams.find("pix_fmt=yuv420p"), std::string::npos) << streams;
    // A prefix match, so "duration=2.000000" and "duration=2.040000" both pass.
    EXPECT_NE(streams.find("duration=2"), std::string::npos) << streams;
    EXPECT_TRUE(index_first(made->path));
}

TEST(MovieExportSession, RotationSurvivesBothPresets) {
    TempDir dir;
    const fs::path copyable = make_mov(dir, "turned.mov", {"-c:v", "libx264", "-c:a", "aac"}, true);
    const fs::path prores = make_mov(dir, "turned-pro.mov", {"-c:v", "prores_ks", "-c:a", "pcm_s16le"}, true);
    // Confirms that the input carries a rotation before the loop compares outputs with it.
    ASSERT_NE(probe(copyable).find("rotation="), std::string::npos);
    tc::CancelFlag cancel{0};
    for (const auto& [mov, method] : {std::pair{copyable, "passthrough"}, std::pair{prores, "h264"}}) {
        auto made = convert(mov, dir.path(), cancel);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->method, method);
        const std::string streams = probe(made->path);
        const auto at = probe(mov).find("rotation=");
        // Cuts the whole entry up to its line end, for example "rotation=-90", so that the sign is
        // compared as well as the size.
        const std::string want = probe(mov).substr(at, probe(mov).find('\n', at) - at);
        EXPECT_NE(streams.find(want), std::string::npos) << method << "\n" << streams;
    }
}

TEST(MovieExportSession, UnreadableMovieFailsWithFfmpegTextAndLeavesNothing) {
    TempDir dir;
    // The name is one that MovToMp4 accepts, so the failure has to come from the content, 4096
    // equal bytes.
    write_bytes(dir / "junk.mov", Bytes(4096, 0x5A));
    tc::CancelFlag cancel{0};
    auto made = convert(dir / "junk.mov", dir.path(), cancel);
    ASSERT_FALSE(made);
    const auto* e = std::get_if<DecodeError>(&made.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind(), DecodeError::Kind::Decode);
    EXPECT_TRUE(e->detail().starts_with("AVFoundation: ")) << e->text();
    // Neither a partial MP4 nor a staging folder may stay beside the source.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "junk.mov");
}

} // namespace
} // namespace kesta::decode::testing
