// The culling results read every requested photo's stored measurement text on each call: reading
// and writing 5,000 typical records (three faces each, the first with every optional part).
#include "kesta/cull/measure.hpp"

#include "../../libs/kesta-cull/tests/measure_fixture.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace kesta::cull::measure;

namespace {

std::vector<PhotoMeasures> records(std::int64_t n) {
    std::vector<PhotoMeasures> out;
    for (std::int64_t i = 0; i < n; ++i)
        out.push_back(kesta::cull::testing::typical_measures(static_cast<int>(i)));
    return out;
}

void BM_ReadPhotoMeasures(benchmark::State& state) {
    std::vector<std::string> texts;
    for (const auto& m : records(state.range(0)))
        texts.push_back(to_facts_json(m));
    for (auto _ : state) {
        for (const auto& t : texts) {
            auto m = from_facts_json(t);
            benchmark::DoNotOptimize(m);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadPhotoMeasures)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_WritePhotoMeasures(benchmark::State& state) {
    auto all = records(state.range(0));
    for (auto _ : state) {
        for (const auto& m : all) {
            std::string t = to_facts_json(m);
            benchmark::DoNotOptimize(t);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WritePhotoMeasures)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
