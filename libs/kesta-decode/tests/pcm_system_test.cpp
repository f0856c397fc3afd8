/*
 * Checks that audio::open_pcm turns compressed files into the right samples, seeks to the right
 * frame and refuses bad input with stable errors. The expected samples come from a WAV of the same
 * tone for lossless FLAC, and from a full read from the start for the lossy formats. Each test
 * writes its input into the fixture's directory, opens it, and then reads or seeks on the returned
 * reader, whose position carries over between calls. Errors are compared by kind and detail; a
 * fake audio system supplies an answer that a real file would hardly give. The last test captures
 * the log and standard error around the decoding of damaged files.
 */
#include "kesta/decode/audio.hpp"
#include "kesta/decode/codec.hpp"
#include "media_support.hpp"

namespace kesta::decode {
namespace {

// GoogleTest builds a new fixture object for each test, so each one gets its own directory and can
// reuse file names.
class PcmSystem : public ::testing::Test {
protected:
    kesta::TempDir dir_{"kesta-pcm"};
};

TEST_F(PcmSystem, FlacDecodesToTheSamplesOfItsWavOriginal) {
    const auto wav = dir_ / "tone.wav", flac = dir_ / "tone.flac";
    testing::sine(wav, {"-c:a", "pcm_s16le"}, 44100, 1.5, 2);
    // The FLAC is made from the WAV and not from a second tone, so both files hold the same
    // samples and can be compared exactly.
    testing::ffmpeg({"-i", wav.string(), "-c:a", "flac", flac.string()});
    auto own = audio::open_pcm(wav);
    auto sys = audio::open_pcm(flac);
    ASSERT_TRUE(own && sys);
    // Makes sure the FLAC is served by a different reader than audio::Wav, so the comparison below
    // sets two decoders against each other.
    ASSERT_EQ(dynamic_cast<audio::Wav*>(sys->get()), nullptr);
    EXPECT_EQ((*sys)->sample_rate(), 44100.0);
    EXPECT_EQ((*sys)->channels(), 2u);
    EXPECT_EQ((*sys)->frames(), (*own)->frames());
    const auto want = testing::read_all(**own);
    EXPECT_EQ(testing::read_all(**sys, 1000), want);

    // Seeks are sample-exact, forwards and backwards.
    for (std::uint64_t k : {30000u, 1u, 4095u, 4096u, 0u, 66149u, 66150u, 100000u}) {
        // At 44100 Hz, 1.5 s is 66150 frames. So 66149 leaves one frame, 66150 is the exact end
        // and 100000 lies past it; seeking there must still succeed and then read nothing.
        auto sk = (*sys)->seek(k);
        ASSERT_TRUE(sk) << k << " " << sk.error().text();
        const auto rest = testing::read_all(**sys, 3000);
        // Seeks count frames, while the vector holds two samples per frame. Frame 30000 skips
        // 60000 of 132300 samples and leaves 72300. The min holds positions past the end at the
        // vector's size, so the iterator below stays in range.
        const std::size_t skip = std::min<std::size_t>(k * 2, want.size());
        // The sizes must match before the comparison, because std::equal takes its length from
        // rest alone.
        ASSERT_EQ(rest.size(), want.size() - skip) << k;
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), want.begin() + static_cast<std::ptrdiff_t>(skip)))
            << k;
    }
}

TEST_F(PcmSystem, CompressedFormatsOpenWithTheirLength) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
        {"tone.m4a", {"-c:a", "aac"}},
        {"tone.flac", {"-c:a", "flac"}},
    };
    std::vector<float> part;
    for (const auto& c : cases) {
        const auto path = dir_ / c.name;
        testing::sine(path, c.args, 44100, 2.0);
        auto pcm = audio::open_pcm(path);
        ASSERT_TRUE(pcm) << c.name << ": " << pcm.error().text();
        EXPECT_EQ((*pcm)->sample_rate(), 44100.0) << c.name;
        EXPECT_EQ((*pcm)->channels(), 1u) << c.name;
        // Two seconds at 44100 Hz are 88200 frames. Lossy encoders pad the start and end, so the
        // length is held to a margin instead of an exact count.
        EXPECT_NEAR(static_cast<double>((*pcm)->frames()), 88200.0, 3000.0) << c.name;
        const auto all = testing::read_all(**pcm);
        EXPECT_NEAR(static_cast<double>(all.size()), 88200.0, 3000.0) << c.name;
        const float peak = *std::max_element(all.begin(), all.end());
        // The lower bound rules out silence. The upper one shows that samples are scaled to about
        // ±1, with a little room for the overshoot of lossy coding.
        EXPECT_GT(peak, 0.05f) << c.name;
        EXPECT_LT(peak, 1.01f) << c.name;
        // Seeks land on the samples that reading from the start gives.
        for (std::uint64_t k : {40000u, 1153u, 0u, 70001u}) {
            ASSERT_TRUE((*pcm)->seek(k)) << c.name;
            ASSERT_TRUE((*pcm)->read(part, 500)) << c.name;
            // Guards the indexing below: the part read after the seek must lie inside the full
            // read. With one channel, frame k is also sample k, so no factor is needed.
            ASSERT_LE(k + part.size(), all.size()) << c.name;
            // AAC's decoder keeps a little state across frames, so its samples after a seek differ
            // in the fifth decimal; a sample off by one differs in the second.
            float worst = 0;
            for (std::size_t i = 0; i < part.size(); ++i)
                worst = std::max(worst, std::abs(part[i] - all[k + i]));
            EXPECT_LE(worst, 1e-4f) << c.name << " at " << k;
        }
    }
}

TEST_F(PcmSystem, PlaylistsAndOddPathsAreRefused) {
    // An HLS playlist named like an audio file that names a second local file: FFmpeg's playlist
    // demuxer is not allowed, so the second file is never read.
    const auto second = dir_ / "second.mp3";
    testing::sine(second, {"-c:a", "libmp3lame"});
    const auto list = dir_ / "list.m4a";
    const std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nsecond.mp3\n#EXT-X-ENDLIST\n";
    testing::write_bytes(list, testing::Bytes(text.begin(), text.end()));
    auto r = audio::open_pcm(list);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DecodeErrorKind::Decode);
    // The text stops at the minus sign: a negative status code must follow, but its value is left
    // open.
    EXPECT_TRUE(r.error().detail().starts_with("AudioToolbox open: -")) << r.error().detail();

    // A name with a colon is still a local file, not a protocol.
    const auto colon = dir_ / "concat:x.mp3";
    // The copy is a valid MP3 whose name starts like FFmpeg's concat protocol, so it opens only if
    // the path is taken literally.
    std::filesystem::copy_file(second, colon);
    EXPECT_TRUE(audio::open_pcm(colon));

    std::string with_nul = second.string();
    // The explicit length keeps the leading NUL; appended as a plain C string, the text would end
    // at once and change nothing. C functions would read the resulting path as second.mp3, which
    // exists, so the refusal shows that the path is not silently cut short.
    with_nul += std::string_view("\0x.mp3", 6);
    auto bad = audio::open_pcm(std::filesystem::path(with_nul));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().detail(), "AudioToolbox: bad path");
}

TEST_F(PcmSystem, DecoderFailuresKeepTheirShape) {
    const auto a = dir_ / "a.mp3";
    testing::write_bytes(a, {1, 2, 3});
    platform::FakeAudioSystem fake;
    // The fake reports 48000 Hz and no channels. The engine itself does not fail here, so the
    // Corrupt error comes from checking its answer.
    fake.clips[a] = {48000, 0, {}};
    auto r = audio::open_pcm(a, fake);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DecodeErrorKind::Corrupt);
    EXPECT_EQ(r.error().detail(), "audio: 0 channels at 48000 Hz");

    // This file goes to the real system, whose own failure has kind Decode. Only the prefix is
    // compared, which leaves the failing step and its code open.
    const auto junk = dir_ / "junk.mp3";
    testing::write_bytes(junk, testing::Bytes(4000, 0x11));
    auto j = audio::open_pcm(junk);
    ASSERT_FALSE(j);
    EXPECT_EQ(j.error().kind(), DecodeErrorKind::Decode);
    EXPECT_TRUE(j.error().detail().starts_with("AudioToolbox ")) << j.error().detail();
}

TEST_F(PcmSystem, FfmpegMessagesGoToTheLogNotToStandardError) {
    const auto mp3 = dir_ / "damaged.mp3";
    testing::sine(mp3, {"-c:a", "libmp3lame"}, 44100, 2.0);
    auto bytes = testing::read_bytes(mp3);
    // Damage starts a third of the way in, so the beginning stays intact and the file still opens.
    // The second bound stops at the end of a short file, and the bytes vary with i so that they
    // are not one constant run.
    for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 3000 && i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
    testing::write_bytes(mp3, bytes);

    auto jpeg = testing::jpeg_of(256, 256);
    for (std::size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 200; ++i)
        jpeg[i] = static_cast<std::uint8_t>(i * 31);
    const auto jpg = dir_ / "damaged.jpg";
    testing::write_bytes(jpg, jpeg);

    // Both captures must be in place before the first open, or messages from opening would be
    // missed.
    kesta::log::testing::LogCapture log;
    testing::StderrCapture err;
    auto pcm = audio::open_pcm(mp3);
    ASSERT_TRUE(pcm) << pcm.error().text();
    // The samples are dropped; the read is there to drive the decoder through the damaged stretch.
    testing::read_all(**pcm);
    // Counted before the JPEG is opened. The log keeps growing, so the JPEG has to push the total
    // above this number to prove that it was reported as well.
    const auto after_mp3 = log.messages(log::Level::Debug, "kesta_platform::ffmpeg").size();
    auto dec = codec::open(jpg.string());
    ASSERT_TRUE(dec) << dec.error().text();
    (void)(*dec)->read_rgba();
    EXPECT_EQ(err.text(), "");
    EXPECT_GT(after_mp3, 0u) << "the damaged mp3 was reported";
    EXPECT_GT(log.messages(log::Level::Debug, "kesta_platform::ffmpeg").size(), after_mp3)
        << "the damaged JPEG was reported";
}

} // namespace
} // namespace kesta::decode
