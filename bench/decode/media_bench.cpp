// Media sources: page 1 of an A4 PDF rendered at 1024 pixels, ten minutes of 16-bit stereo WAV
// through our reader, ten minutes of mp3 through FFmpeg, and the facts of a three-face collection.
// Fixtures are made on first use by our scripts and Debian's ffmpeg.
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/paths.hpp"
#include "kesta/decode/audio.hpp"
#include "kesta/decode/font.hpp"
#include "kesta/decode/pdf.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <cstdlib>

namespace {

using namespace kesta::decode;

// The directory is created on the first call and shared by the fixtures of this program, so a
// later call finds the files an earlier one made.
const kesta::TempDir& dir() {
    static kesta::TempDir d("kesta-media-bench");
    return d;
}

// The command itself has to write the file called name inside dir(); this function only checks
// whether it is there. A failed command is reported on stderr and the path is still returned, so
// the benchmark then stops at its own open or decode error.
std::filesystem::path made(const std::string& name, const std::string& command) {
    const auto path = dir() / name;
    if (!std::filesystem::exists(path) && std::system(command.c_str()) != 0)
        fmt::print(stderr, "fixture failed: {}\n", command);
    return path;
}

std::filesystem::path script(const char* name) {
    return std::filesystem::path(KESTA_SOURCE_DIR) / "tests" / "fixtures" / name;
}

// Makes 600 seconds at 48,000 Hz, which is 28,800,000 frames per channel. In 16-bit stereo that is
// 115,200,000 bytes of samples.
std::filesystem::path ffmpeg_tone(const std::string& name, const std::string& codec, int channels) {
    return made(name,
                fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:"
                            "duration=600 -ac {} -c:a {} '{}'",
                            channels, codec, (dir() / name).string()));
}

// Reads to the end through one reused buffer and returns the number of frames. A read error also
// ends the loop, since the failed result tests false, and the count so far is returned.
std::size_t drain(audio::Pcm& pcm) {
    std::vector<float> buf;
    std::size_t frames = 0;
    while (auto n = pcm.read(buf, 65536)) {
        if (*n == 0)
            break;
        frames += *n;
    }
    return frames;
}

void BM_PdfRender(benchmark::State& state) {
    const auto path = made("a4.pdf", fmt::format("/usr/bin/python3 '{}' '{}'", script("make_pdf.py").string(),
                                                 (dir() / "a4.pdf").string()));
    for (auto _ : state) {
        auto page = pdf::render_page(path, 1024);
        if (!page) {
            state.SkipWithError(page.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(page->rgba.data());
    }
}

// Opens the file with open_pcm and reads it to the end, once per iteration.
void read_through(benchmark::State& state, const std::filesystem::path& path) {
    for (auto _ : state) {
        // Opening is part of the timed work. A reader is used up once it has been drained, so each
        // iteration needs a new one.
        auto pcm = audio::open_pcm(path);
        if (!pcm) {
            state.SkipWithError(pcm.error().text().c_str());
            return;
        }
        // The first star unwraps the result and the second follows the pointer inside it to the
        // reader.
        benchmark::DoNotOptimize(drain(**pcm));
    }
    // The rate is based on the size of the file on disk: nearly the sample data for WAV, but
    // compressed bytes for mp3, so the two rates are not comparable.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

void BM_WavRead(benchmark::State& state) {
    read_through(state, ffmpeg_tone("tone.wav", "pcm_s16le", 2));
}

void BM_PcmSystem(benchmark::State& state) {
    read_through(state, ffmpeg_tone("tone.mp3", "libmp3lame", 2));
}

void BM_FontInfo(benchmark::State& state) {
    const auto fonts = dir() / "fonts";
    // The script is given the directory, not the file, while the existence check looks for
    // three.ttc inside it. The script's own messages are discarded; a failing exit status is still
    // reported by made.
    made("fonts/three.ttc", fmt::format("/usr/bin/python3 '{}' '{}' 2>/dev/null",
                                        script("make_fonts.py").string(), fonts.string()));
    for (auto _ : state) {
        auto info = font::font_info(fonts / "three.ttc");
        if (!info) {
            state.SkipWithError(info.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(info->faces);
    }
}

} // namespace

BENCHMARK(BM_PdfRender)->Name("BM_PdfRender/A4/1024")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavRead)->Name("BM_WavRead/16bit_stereo_10min")->Unit(benchmark::kMillisecond);
// A fixed count of three skips the library's search for a suitable number of iterations, which
// would repeat this long decode further.
BENCHMARK(BM_PcmSystem)->Name("BM_PcmSystem/mp3_10min")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FontInfo)->Name("BM_FontInfo/ttc_3faces")->Unit(benchmark::kMillisecond);
