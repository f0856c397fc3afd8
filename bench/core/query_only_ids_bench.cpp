// The AI counts of the filter bar: twelve counts of the current query, each narrowed by the ids
// of the AI index, so a long id list is sent with every count. Counts of a 100,000-item library
// with 50,000 ids left out, and with 50,000 ids as the only ones kept.
#include "bench_support.hpp"
#include "kesta/core/library.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

using namespace kesta::core;

namespace {

constexpr std::int64_t kItems = 100'000;

bench::Fixture& library() {
    static std::unique_ptr<bench::Fixture> fx = bench::library_with_items(kItems);
    return *fx;
}

// Every other item: the ids of an index spread over the whole library.
std::vector<std::int64_t> every_other(const std::vector<std::int64_t>& ids) {
    std::vector<std::int64_t> out;
    out.reserve(ids.size() / 2);
    for (std::size_t i = 0; i < ids.size(); i += 2)
        out.push_back(ids[i]);
    return out;
}

void BM_CountNotIds(benchmark::State& state) {
    auto& fx = library();
    ItemQuery q;
    q.filter.not_ids = every_other(fx.ids);
    for (auto _ : state) {
        auto n = fx.lib->count_query(q);
        bench::check(n);
        if (*n != kItems - static_cast<std::int64_t>(q.filter.not_ids.size()))
            return state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_CountNotIds)->Unit(benchmark::kMillisecond);

void BM_CountOnlyIds(benchmark::State& state) {
    auto& fx = library();
    ItemQuery q;
    q.filter.only_ids = every_other(fx.ids);
    for (auto _ : state) {
        auto n = fx.lib->count_query(q);
        bench::check(n);
        if (*n != static_cast<std::int64_t>(q.filter.only_ids->size()))
            return state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_CountOnlyIds)->Unit(benchmark::kMillisecond);

} // namespace
