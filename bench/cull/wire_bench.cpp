// Every measured photo crosses the helper's pipe once as a result line: writing and reading one
// typical record (three faces, the first with every optional part) with a 512-value embedding.
#include "kesta/cull/measure.hpp"

#include "../../libs/kesta-cull/tests/measure_fixture.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

using namespace kesta::cull::measure;

namespace {

void BM_WireMeasuredRoundTrip(benchmark::State& state) {
    WireMeasured w{kesta::cull::testing::typical_measures(), std::vector<float>(512),
                   "scrfd+arcface+clip+nima"};
    for (std::size_t i = 0; i < w.embedding->size(); ++i)
        (*w.embedding)[i] = std::sin(static_cast<float>(i) * 0.7f + 0.3f) / 22.6f;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = to_wire_json(w);
        auto back = from_wire_json(text);
        benchmark::DoNotOptimize(back);
        bytes = text.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["line_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WireMeasuredRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace
