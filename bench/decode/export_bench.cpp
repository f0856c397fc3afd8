// The export's source step on a 24-megapixel JPEG: the decode with and without a size rule, and
// the completeness walk over the kept stream.
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/decode/jpeg.hpp"

#include <benchmark/benchmark.h>

#include <fstream>

namespace {

using namespace kesta::decode;

struct Fixture {
    kesta::TempDir dir{"kesta-export-bench"};
    std::string path;
    std::vector<std::uint8_t> bytes;

    Fixture() {
        RgbaImage img{6000, 4000, std::vector<std::uint8_t>(std::size_t{6000} * 4000 * 4)};
        for (std::size_t i = 0; i < img.pixels.size(); ++i)
            img.pixels[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24 ^ (i / 24000));
        bytes = jpeg::encode(img, 92).value();
        path = (dir / "a.jpg").string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_DecodeSource(benchmark::State& state, std::optional<SizeMode> mode, std::uint32_t px) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto got = decode_source(f.path, FileKind::Jpeg, px, mode);
        if (!got)
            state.SkipWithError(got.error().text().c_str());
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK_CAPTURE(BM_DecodeSource, long_edge, SizeMode::MaxLongEdge, 2048)
    ->Name("BM_DecodeSource/jpeg_24MP/maxLongEdge2048")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeSource, none, std::nullopt, 0)
    ->Name("BM_DecodeSource/jpeg_24MP/none")
    ->Unit(benchmark::kMillisecond);

void BM_CheckComplete(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(check_complete(f.path, FileKind::Jpeg, std::span<const std::uint8_t>(f.bytes)));
    state.counters["MB"] = double(f.bytes.size()) / 1e6;
}
BENCHMARK(BM_CheckComplete)->Name("BM_CheckComplete/jpeg_24MB")->Unit(benchmark::kMillisecond);

} // namespace
