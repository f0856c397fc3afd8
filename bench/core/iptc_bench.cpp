// Figures for embedded keywords: applying one 8 MB camera-sized JPEG with XMP and IPTC keywords
// (only its first 4 MiB are read; the tags exist after the first pass, so later passes add no
// rows), and listing the first 200 waiting items of a library of 200,000 that all wait.
#include "bench_support.hpp"
#include "iptc_support.hpp"
#include "kesta/core/iptc.hpp"

#include <benchmark/benchmark.h>

#include <string>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

using bench::check;
using bench::Fixture;

std::unique_ptr<Fixture> library_with(std::int64_t n) {
    return bench::library_with_items(n, "/shoot", 1000);
}

void BM_IptcApplyJpeg(benchmark::State& state) {
    auto fx = library_with(1);
    ByteVec keywords;
    for (int i = 0; i < 20; ++i)
        put(keywords, iim_keyword("Tiệc cưới " + std::to_string(i)));
    const auto path = fx->dir / "camera.jpg";
    write_bytes(path, jpeg({app1_xmp(xmp_packet({"Cô dâu", "Chú rể", "Áo dài"})),
                            app13(resource(0x0404, keywords, "IPTC"))},
                           8'000'000));
    for (auto _ : state) {
        auto kept = fx->lib->iptc().iptc_apply(fx->ids[0], path);
        if (!kept || kept->size() != 23) {
            state.SkipWithError("keywords not applied");
            break;
        }
    }
}
BENCHMARK(BM_IptcApplyJpeg)->Unit(benchmark::kMicrosecond);

void BM_IptcTodo(benchmark::State& state) {
    static auto fx = library_with(200'000);
    for (auto _ : state) {
        auto todo = fx->lib->iptc().iptc_todo(0, 200);
        if (!todo || todo->size() != 200) {
            state.SkipWithError("not 200 waiting items");
            break;
        }
    }
}
BENCHMARK(BM_IptcTodo)->Name("BM_IptcTodo/200k_items")->Unit(benchmark::kMicrosecond);

} // namespace
