/*
 * Checks how WAV bytes become float samples and how an audio file finds its reader. The inputs are
 * either packed byte by byte, so that a single header field can be bent, or written by ffmpeg for
 * whole real files. Most tests go straight to Wav::open and then read and seek; the last two go
 * through audio::open_pcm, where a dynamic_cast to Wav tells whether the project's own reader or
 * the system decoder took the file. Declined files are compared by error kind and exact text, so
 * changing a message in the reader means changing it here too.
 */
#include "kesta/decode/audio.hpp"
#include "media_support.hpp"

#include <fmt/ranges.h>

#include <cmath>

namespace kesta::decode {
namespace {

using audio::Wav;
using audio::WavFormat;
using testing::append_le;
using testing::Bytes;
using testing::chunk;
using testing::fmt_body;
using testing::riff;

class WavReader : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const Bytes& bytes) {
        auto p = dir_ / name;
        testing::write_bytes(p, bytes);
        return p;
    }
    // GoogleTest builds a new fixture for each test, so file names need to be distinct only within
    // one test.
    kesta::TempDir dir_{"kesta-wav"};
};

// Each case is a mono file, so the frame count equals the number of wanted floats. The floats are
// compared exactly: integer samples are divided by a power of two, which loses nothing at the
// values chosen here.
TEST_F(WavReader, SampleFormatsConvertToFloat) {
    struct Case {
        std::uint16_t tag, bits;
        std::vector<std::uint64_t> raw; // little-endian samples of `bits` bits
        std::vector<float> want;
        bool extensible = false;
    };
    // Gives the bit pattern of the float, widened to 64 bits so that integer and float cases can
    // share the raw list.
    auto f32 = [](float f) {
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        return std::uint64_t{u};
    };
    auto f64 = [](double d) {
        std::uint64_t u;
        std::memcpy(&u, &d, 8);
        return u;
    };
    // Signed samples are divided by half their range: 0x4000 is 16384 / 32768 = 0.5, and the
    // 24-bit 0xFFFFFF is -1, so -1 / 8388608. Eight-bit samples are unsigned around 128: 255 gives
    // (255 - 128) / 128.
    const Case cases[] = {
        {1, 8, {0, 128, 255}, {-1.0f, 0.0f, 127.0f / 128}},
        {1, 16, {0x8000, 0, 0x4000, 0x7FFF}, {-1.0f, 0.0f, 0.5f, 32767.0f / 32768}},
        {1, 24, {0x800000, 0x400000, 0xFFFFFF}, {-1.0f, 0.5f, -1.0f / 8388608}},
        {1, 32, {0x80000000, 0x40000000}, {-1.0f, 0.5f}},
        {3, 32, {f32(0.25f), f32(-0.75f)}, {0.25f, -0.75f}},
        {3, 64, {f64(0.125), f64(-1.0)}, {0.125f, -1.0f}},
        {3, 32, {f32(0.25f), f32(-0.75f)}, {0.25f, -0.75f}, true}, // extensible, float sub-format
    };
    int i = 0;
    for (const auto& c : cases) {
        Bytes data;
        for (auto v : c.raw)
            append_le(data, v, c.bits / 8);
        // This variable does not get in the way of fmt::format below, because a name before :: is
        // looked up only among namespaces, types and templates.
        Bytes fmt;
        if (c.extensible) {
            // Tag 0xFFFE says that the real format stands in the sub-format GUID. The extension
            // size of 22 counts what follows it: 2 bytes of valid bits, 4 of channel mask and 16
            // of GUID, the last made of the 2-byte tag and 14 fixed bytes.
            fmt = fmt_body(0xFFFE, 1, 44100, c.bits);
            append_le(fmt, 22, 2);     // extension size
            append_le(fmt, c.bits, 2); // valid bits
            append_le(fmt, 4, 4);      // channel mask
            append_le(fmt, c.tag, 2);  // the sub-format's first two bytes
            const std::uint8_t guid_rest[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
            fmt.insert(fmt.end(), guid_rest, guid_rest + 14);
        } else {
            fmt = fmt_body(c.tag, 1, 44100, c.bits);
        }
        auto wav =
            Wav::open(write(fmt::format("f{}.wav", i++), riff({chunk("fmt ", fmt), chunk("data", data)})));
        ASSERT_TRUE(wav) << wav.error().text();
        EXPECT_EQ(wav->sample_rate(), 44100.0);
        EXPECT_EQ(wav->frames(), c.want.size());
        EXPECT_EQ(testing::read_all(*wav), c.want) << "tag " << c.tag << " bits " << c.bits;
    }
}

// The same tone is written in several encodings and compared with the 16-bit file sample by
// sample. The tolerance follows the encoding: one 8-bit step for U8, almost nothing for the wider
// formats, and zero for RF64, which holds the same 16-bit samples in another container.
TEST_F(WavReader, FilesWrittenByFfmpegReadLikeTheirSixteenBitOriginal) {
    const auto ref_path = dir_ / "s16.wav";
    testing::sine(ref_path, {"-c:a", "pcm_s16le"});
    auto ref = Wav::open(ref_path);
    ASSERT_TRUE(ref) << ref.error().text();
    ASSERT_EQ(ref->frames(), 24000u);
    const auto want = testing::read_all(*ref);

    struct Case {
        std::vector<std::string> args;
        WavFormat format;
        float tolerance;
    };
    const Case cases[] = {
        {{"-c:a", "pcm_u8"}, WavFormat::U8, 1.0f / 128},
        {{"-c:a", "pcm_s24le"}, WavFormat::S24, 1e-6f},
        {{"-c:a", "pcm_s32le"}, WavFormat::S32, 1e-6f},
        {{"-c:a", "pcm_f32le"}, WavFormat::F32, 1e-6f}, // written in the extensible layout
        {{"-c:a", "pcm_f64le"}, WavFormat::F64, 1e-6f},
        {{"-c:a", "pcm_s16le", "-rf64", "always"}, WavFormat::S16, 0.0f},
    };
    int i = 0;
    for (const auto& c : cases) {
        const auto path = dir_ / fmt::format("c{}.wav", i++);
        testing::sine(path, c.args);
        auto wav = Wav::open(path);
        ASSERT_TRUE(wav) << fmt::format("{}", fmt::join(c.args, " ")) << ": " << wav.error().text();
        EXPECT_EQ(wav->format(), c.format);
        EXPECT_EQ(wav->frames(), 24000u);
        // 777 does not divide 24000: 30 × 777 = 23310 leaves 690, so blocks of that size end in a
        // short one.
        const auto got = testing::read_all(*wav, 777);
        // Must stop the test on a mismatch, since the loop below indexes both vectors by the same
        // k.
        ASSERT_EQ(got.size(), want.size());
        float worst = 0;
        for (std::size_t k = 0; k < got.size(); ++k)
            worst = std::max(worst, std::abs(got[k] - want[k]));
        EXPECT_LE(worst, c.tolerance) << fmt::format("{}", fmt::join(c.args, " "));
    }

    // Frames count one sample per channel: 0.1 s at 48000 Hz is 4800 frames, though the file holds
    // 28800 samples.
    const auto six = dir_ / "six.wav";
    testing::sine(six, {"-c:a", "pcm_s24le"}, 48000, 0.1, 6);
    auto wav = Wav::open(six);
    ASSERT_TRUE(wav) << wav.error().text();
    EXPECT_EQ(wav->channels(), 6u);
    EXPECT_EQ(wav->frames(), 4800u);
}

TEST_F(WavReader, ChunkWalkAndDeclaredSizes) {
    Bytes frames;
    for (int k = 0; k < 10; ++k) {
        // Left rises and right falls, so swapped channels would show. The cast turns negative
        // values into their two's complement bits, and the ten stereo frames take 40 bytes.
        append_le(frames, static_cast<std::uint16_t>(k * 100), 2);
        append_le(frames, static_cast<std::uint16_t>(-k * 100), 2);
    }
    const auto fmt = chunk("fmt ", fmt_body(1, 2, 48000, 16));
    // A LIST chunk of odd size: its pad byte is skipped.
    auto odd = Wav::open(write("odd.wav", riff({chunk("LIST", Bytes(5, 'x')), fmt, chunk("data", frames)})));
    ASSERT_TRUE(odd) << odd.error().text();
    EXPECT_EQ(odd->frames(), 10u);
    std::vector<float> out;
    // The count passed to read is in frames, while the output is interleaved: two stereo frames
    // fill four floats.
    ASSERT_EQ(odd->read(out, 2).value(), 2u);
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.0f, 100.0f / 32768, -100.0f / 32768}));

    // The data chunk declares 1000 bytes more than the file holds, and the file ends in half a frame.
    Bytes over_data = frames;
    over_data.push_back(1);
    Bytes over = riff({fmt});
    over.insert(over.end(), {'d', 'a', 't', 'a'});
    // The header claims 41 + 1000 = 1041 bytes, but only 41 are there. At 4 bytes a frame that
    // makes 10 whole frames, and the odd byte is dropped.
    append_le(over, over_data.size() + 1000, 4);
    over.insert(over.end(), over_data.begin(), over_data.end());
    auto o = Wav::open(write("over.wav", over));
    ASSERT_TRUE(o) << o.error().text();
    EXPECT_EQ(o->frames(), 10u);

    // A later fmt chunk replaces an earlier one.
    auto twice = Wav::open(
        write("twice.wav", riff({chunk("fmt ", fmt_body(1, 1, 8000, 8)), fmt, chunk("data", frames)})));
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->channels(), 2u);
    EXPECT_EQ(twice->sample_rate(), 48000.0);

    // RF64 with the 32-bit size all ones: the ds64 chunk's data size counts.
    Bytes ds64;
    // The three 64-bit fields are the RIFF size, the data size and the sample count. The data size
    // of 8 bytes wins over the 40 bytes really present, so 8 / 4 = 2 frames are reported.
    append_le(ds64, 0, 8);
    append_le(ds64, 8, 8); // two frames
    append_le(ds64, 0, 8);
    auto rf = Wav::open(
        write("rf.wav", riff({chunk("ds64", ds64), fmt, chunk("data", frames, 0xFFFFFFFFu)}, "RF64")));
    ASSERT_TRUE(rf) << rf.error().text();
    EXPECT_EQ(rf->frames(), 2u);
}

// The end of the data is no error: read succeeds with 0 frames and empties the vector, so no
// samples of the previous read linger. A seek past the end succeeds too, and a later seek back
// makes the file readable again.
TEST_F(WavReader, ReadsStopAtTheEndAndSeeksClamp) {
    Bytes data;
    for (int k = 0; k < 10; ++k)
        append_le(data, static_cast<std::uint16_t>(k * 1000), 2);
    auto wav =
        Wav::open(write("ten.wav", riff({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", data)})));
    ASSERT_TRUE(wav);
    std::vector<float> out;
    ASSERT_TRUE(wav->seek(7));
    EXPECT_EQ(wav->read(out, 100).value(), 3u);
    EXPECT_EQ(out, (std::vector<float>{7000.0f / 32768, 8000.0f / 32768, 9000.0f / 32768}));
    EXPECT_EQ(wav->read(out, 100).value(), 0u);
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(wav->seek(1'000'000));
    EXPECT_EQ(wav->read(out, 100).value(), 0u);
    ASSERT_TRUE(wav->seek(0));
    EXPECT_EQ(wav->read(out, 4).value(), 4u);
    EXPECT_EQ(out[3], 3000.0f / 32768);
}

TEST_F(WavReader, DeclinesWithTheirTexts) {
    const auto fmt = chunk("fmt ", fmt_body(1, 1, 8000, 16));
    const Bytes two = {0, 0, 0, 0};
    // With fmt first and 70 junk chunks after it, data is the 72nd chunk. The walk gives up before
    // reaching it, so the text is the same as for a file without any data chunk.
    Bytes many = riff({fmt});
    for (int k = 0; k < 70; ++k) {
        auto c = chunk("junk", Bytes(2, 0));
        many.insert(many.end(), c.begin(), c.end());
    }
    auto d = chunk("data", two);
    many.insert(many.end(), d.begin(), d.end());
    struct Case {
        Bytes bytes;
        DecodeErrorKind kind;
        std::string text;
    };
    // In the last case the fmt chunk declares 40 bytes, but only its 16 and the 12 of the data
    // chunk follow. The read runs out of file, which is reported as Io and not as Corrupt.
    const Case cases[] = {
        {Bytes{'R', 'I', 'F', 'F', 0, 0}, DecodeErrorKind::Corrupt, "WAV: short header"},
        {riff({fmt}, "RIFX"), DecodeErrorKind::Corrupt, "WAV: not RIFF/WAVE"},
        {riff({fmt}), DecodeErrorKind::Corrupt, "WAV: no data chunk"},
        {many, DecodeErrorKind::Corrupt, "WAV: no data chunk"},
        {riff({chunk("data", two), fmt}), DecodeErrorKind::Corrupt, "WAV: data before fmt"},
        {riff({chunk("fmt ", fmt_body(2, 1, 8000, 4)), chunk("data", two)}), DecodeErrorKind::Unsupported,
         "WAV: format 0x2, 4 bit"},
        {riff({chunk("fmt ", fmt_body(1, 1, 8000, 12)), chunk("data", two)}), DecodeErrorKind::Unsupported,
         "WAV: format 0x1, 12 bit"},
        {riff({chunk("fmt ", fmt_body(1, 65, 8000, 16)), chunk("data", two)}), DecodeErrorKind::Corrupt,
         "WAV: 65 channels at 8000 Hz"},
        {riff({chunk("fmt ", fmt_body(1, 1, 0, 16)), chunk("data", two)}), DecodeErrorKind::Corrupt,
         "WAV: 1 channels at 0 Hz"},
        {riff({chunk("fmt ", Bytes(16, 0), 40), chunk("data", two)}), DecodeErrorKind::Io,
         "file is shorter than expected (truncated while reading?)"},
    };
    int i = 0;
    for (const auto& c : cases) {
        auto w = Wav::open(write(fmt::format("bad{}.wav", i++), c.bytes));
        ASSERT_FALSE(w) << c.text;
        EXPECT_EQ(w.error().kind(), c.kind) << c.text << " / " << w.error().text();
        EXPECT_EQ(w.error().detail(), c.text);
    }
}

// Both files hold the same bytes, so only the extension decides: .WAV matches in any case and goes
// to Wav, while .wave goes to the audio system. The fake records its calls, which proves that the
// own reader left it alone.
TEST_F(WavReader, OpenPcmChoosesTheReaderByName) {
    Bytes data;
    append_le(data, 0x4000, 2);
    const Bytes wav = riff({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", data)});
    platform::FakeAudioSystem fake;
    const auto upper = write("song.WAV", wav);
    const auto wave = write("song.wave", wav);
    fake.clips[wave] = {8000, 1, {0.5f}};

    auto own = audio::open_pcm(upper, fake);
    ASSERT_TRUE(own) << own.error().text();
    EXPECT_NE(dynamic_cast<Wav*>(own->get()), nullptr);
    EXPECT_TRUE(fake.calls().empty());

    auto sys = audio::open_pcm(wave, fake);
    ASSERT_TRUE(sys) << sys.error().text();
    EXPECT_EQ(dynamic_cast<Wav*>(sys->get()), nullptr);
    EXPECT_EQ(fake.calls(), std::vector<std::filesystem::path>{wave});

    // Nothing is tried for an empty file or a folder.
    platform::FakeAudioSystem untouched;
    for (const auto& p : {write("empty.wav", {}), write("empty.mp3", {}), dir_.path()}) {
        auto r = audio::open_pcm(p, untouched);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), DecodeErrorKind::Corrupt);
        EXPECT_EQ(r.error().detail(), "empty audio file");
    }
    EXPECT_TRUE(untouched.calls().empty());
    // A missing file keeps its I/O error instead of being reported as an empty one.
    auto missing = audio::open_pcm(dir_ / "missing.wav", untouched);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_io());
}

TEST_F(WavReader, ADeclinedWavIsLoggedAndOpenedByFfmpeg) {
    // Data before fmt: FFmpeg's demuxer finds the fmt chunk after it.
    Bytes data;
    for (int k = 0; k < 8; ++k)
        append_le(data, static_cast<std::uint16_t>(k * 4096), 2);
    const auto late = write("late.wav", riff({chunk("data", data), chunk("fmt ", fmt_body(1, 1, 8000, 16))}));
    // The capture has to exist before open_pcm runs, as the fallback is logged during that call.
    kesta::log::testing::LogCapture log;
    auto pcm = audio::open_pcm(late);
    ASSERT_TRUE(pcm) << pcm.error().text();
    EXPECT_EQ(dynamic_cast<Wav*>(pcm->get()), nullptr);
    std::vector<float> want;
    // The samples are multiples of 4096, so each is exactly k / 8 as a float and can be compared
    // for equality.
    for (int k = 0; k < 8; ++k)
        want.push_back(static_cast<float>(k * 4096) / 32768);
    EXPECT_EQ(testing::read_all(**pcm), want);
    const auto lines = log.messages(log::Level::Debug, "kesta_decode::audio");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              fmt::format("own WAV reader declined, using the OS decoder path={} e=corrupt: WAV: data "
                          "before fmt",
                          late.string()));

    // ADPCM is a format that Wav itself declines, so open_pcm has to fall back. The codec packs
    // samples in blocks, so the test asks for at least 23000 samples and not for an exact count.
    const auto adpcm = dir_ / "adpcm.wav";
    testing::sine(adpcm, {"-c:a", "adpcm_ms"});
    EXPECT_FALSE(Wav::open(adpcm));
    auto a = audio::open_pcm(adpcm);
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->get()->sample_rate(), 48000.0);
    const auto samples = testing::read_all(**a, 4096);
    EXPECT_GE(samples.size(), 23000u);
}

} // namespace
} // namespace kesta::decode
