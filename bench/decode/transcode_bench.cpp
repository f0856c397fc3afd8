// Conversions as the conversion job runs them: a 12 MP HEIC to JPEG, a 24 MP PNG to lossy WebP,
// a 24 MP JPEG recompressed, and a 1080p movie of 10 seconds exported to MP4 by stream copy
// (H.264/AAC source) and by re-encoding (ProRes/PCM source, x264 preset "medium", CRF 18).
// Fixtures are made on first use by Debian's ffmpeg and heif-enc.
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/transcode.hpp"
#include "kesta/platform/media.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace kesta::decode;
namespace tc = kesta::decode::transcode;

// The static is built on the first call and then shared by the whole process, so a fixture made
// for one call of a benchmark function is still there when the library calls it again.
const kesta::TempDir& dir() {
    static kesta::TempDir d("kesta-transcode-bench");
    return d;
}

// The command has to write to dir() / name by itself, because this function just checks for that
// path and hands it back. An existing file skips the command. A failing command is printed and the
// path is still returned, so callers must cope with a source that is missing.
fs::path made(const std::string& name, const std::string& command) {
    const auto path = dir() / name;
    if (!fs::exists(path) && std::system(command.c_str()) != 0)
        fmt::print(stderr, "fixture failed: {}\n", command);
    return path;
}

// One frame of ffmpeg's moving test pattern, so the encoders see detail rather than flat colour.
fs::path still(const std::string& name, const char* size, const char* extra = "") {
    // The test source has no end of its own, so -frames:v 1 is what stops ffmpeg. The extra
    // options stand between input and output because ffmpeg applies options to the file that
    // follows them.
    return made(name, fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size={}:rate=1 -frames:v 1 {} '{}'",
                                  size, extra, (dir() / name).string()));
}

fs::path heic12() {
    static const fs::path png = still("12mp.png", "4000x3000");
    // Initialised after png, since heif-enc reads the file which that static creates.
    static const fs::path path =
        made("12mp.heic", fmt::format("heif-enc -q 80 -o '{}' '{}' >/dev/null", (dir() / "12mp.heic").string(),
                                      png.string()));
    return path;
}

fs::path movie(const std::string& name, const char* codecs) {
    return made(name, fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=duration=10:size=1920x1080:rate=30 "
                                  "-f lavfi -i sine=duration=10:sample_rate=48000 {} '{}'",
                                  codecs, (dir() / name).string()));
}

void convert(benchmark::State& state, const fs::path& source, ConvertKind kind) {
    ConvertOptions options;
    options.kind = kind;
    for (auto _ : state) {
        auto bytes = tc::convert_image(source.string(), options);
        if (!bytes) {
            state.SkipWithError(bytes.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(bytes->data());
        // A plain counter is overwritten on each pass, so it ends as the size of the last output,
        // not a sum.
        state.counters["out_bytes"] = static_cast<double>(bytes->size());
    }
}

void BM_ConvertImage_heic12MP_toJpg(benchmark::State& state) {
    convert(state, heic12(), ConvertKind::ToJpg);
}
void BM_ConvertImage_png24MP_toWebpLossy(benchmark::State& state) {
    static const fs::path png = still("24mp.png", "6000x4000");
    convert(state, png, ConvertKind::ToWebp);
}
void BM_ConvertImage_jpeg24MP_compressJpg(benchmark::State& state) {
    static const fs::path jpeg = still("24mp.jpg", "6000x4000", "-q:v 2");
    convert(state, jpeg, ConvertKind::CompressJpg);
}

// The expected method guards the measurement: if the exporter picks another way to produce the
// MP4, the run is reported as an error instead of giving a time under the wrong name.
void export_to_mp4(benchmark::State& state, const fs::path& source, const char* expected) {
    const fs::path out = dir() / "out.mp4";
    tc::CancelFlag cancel{0};
    for (auto _ : state) {
        auto method = tc::export_movie(source, out, cancel, {}, kesta::platform::ffmpeg_movie_export());
        if (!method || *method != expected) {
            state.SkipWithError(method ? ("method " + *method).c_str() : method.error().text().c_str());
            return;
        }
    }
    // The first letter tells the two methods apart: "h264" gets the encoder settings added to its
    // label, "passthrough" does not.
    state.SetLabel(fmt::format("method {}{}", expected, *expected == 'h' ? ", x264 preset medium crf 18" : ""));
    // Throughput counts source bytes, not the size of the MP4, so the two exports are rated by
    // what they take in.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(source)));
}

void BM_ExportMovie_1080p_10s_passthrough(benchmark::State& state) {
    // Built before the timed loop starts, so the cost of encoding the fixture stays out of the
    // result.
    static const fs::path mov = movie("h264.mov", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac");
    export_to_mp4(state, mov, "passthrough");
}
void BM_ExportMovie_1080p_10s_h264(benchmark::State& state) {
    static const fs::path mov = movie("prores.mov", "-c:v prores_ks -c:a pcm_s16le");
    export_to_mp4(state, mov, "h264");
}

} // namespace

BENCHMARK(BM_ConvertImage_heic12MP_toJpg)->Name("BM_ConvertImage/heic12MP_toJpg")->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ConvertImage_png24MP_toWebpLossy)->Name("BM_ConvertImage/png24MP_toWebpLossy")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertImage_jpeg24MP_compressJpg)->Name("BM_ConvertImage/jpeg24MP_compressJpg")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportMovie_1080p_10s_passthrough)->Name("BM_ExportMovie/1080p_10s/passthrough")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExportMovie_1080p_10s_h264)->Name("BM_ExportMovie/1080p_10s/h264")->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(1);
