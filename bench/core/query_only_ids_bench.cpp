// The AI counts of the filter bar: twelve counts of the current query, each narrowed by the ids
// of the AI index, so a long id list is sent with every count. Counts of a 100,000-item library
// with 50,000 ids left out, and with 50,000 ids as the only ones kept.
#include "bench_support.hpp"
#include "kesta/core/library_core.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <utility>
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

// only: the ids are the only ones kept (onlyIds) instead of the ones left out (notIds).
void BM_CountIds(benchmark::State& state, bool only) {
    auto& fx = library();
    ItemQuery q;
    std::vector<std::int64_t> ids = every_other(fx.ids);
    const auto expected =
        only ? static_cast<std::int64_t>(ids.size()) : kItems - static_cast<std::int64_t>(ids.size());
    if (only)
        q.filter.only_ids = std::move(ids);
    else
        q.filter.not_ids = std::move(ids);
    for (auto _ : state) {
        auto n = fx.lib->listing().count_query(q);
        bench::check(n);
        if (*n != expected)
            return state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK_CAPTURE(BM_CountIds, notIds, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CountIds, onlyIds, true)->Unit(benchmark::kMillisecond);

} // namespace
