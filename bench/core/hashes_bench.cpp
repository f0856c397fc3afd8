// Figures for content and perceptual hashes: one call that hashes 10,000 small files and stores the
// results in batches, the duplicate grouping over a million hashed rows and over 100,000 with 2,000
// groups (with and without the empty hashing batch duplicate_groups starts with), and the greedy similarity
// grouping at three sizes: at 0.9 through its block index, at 0.8 by the plain pass that compares each
// entry with every later free one (quadratic when few entries group).
#include "bench_support.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/hashes.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/text.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

using namespace kesta::core;
namespace fs = std::filesystem;

namespace {

using bench::Fixture;

// A library with one folder of `items` item rows. With `files`, each row has a small file of its
// own on disk; without, every row gets a quick hash where one in ten repeats an earlier one.
std::unique_ptr<Fixture> build(int items, bool files) {
    auto fx = std::make_unique<Fixture>();
    auto opened = Library::open_deferred(fx->dir / "library.sqlite");
    if (!opened)
        return nullptr;
    fx->lib = *opened;
    const auto root = fx->dir / "photos";
    fs::create_directories(root);
    auto w = LibraryTesting::writer(*fx->lib);
    if (!w->execute_batch("BEGIN"))
        return nullptr;
    (void)w->execute("INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, ?, 'photos', 0)",
                     root.string());
    auto ins = w->prepare("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, "
                          "quick_hash, path_key) VALUES(1, ?, ?, 'jpg', ?, 0, 0, ?, ?)");
    if (!ins)
        return nullptr;
    for (int i = 0; i < items; ++i) {
        const std::string name = fmt::format("IMG_{:07}.jpg", i);
        std::int64_t size = 4096;
        std::optional<std::string> hash;
        if (files) {
            std::ofstream(root / name, std::ios::binary) << std::string(4000, 'p') << i;
            size = static_cast<std::int64_t>(fs::file_size(root / name));
        } else {
            hash = fmt::format("{:016x}", i % 10 == 9 ? i / 2 : i);
        }
        (void)ins->bind_all(name, name, size, hash, path_key(name));
        (void)ins->run();
        ins->reset();
    }
    if (!w->execute_batch("COMMIT"))
        return nullptr;
    return fx;
}

void BM_FillMissingHashes(benchmark::State& state) {
    static auto fx = build(10'000, true);
    if (!fx) {
        state.SkipWithError("fixture");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        (void)LibraryTesting::writer(*fx->lib)->execute("UPDATE items SET quick_hash=NULL");
        state.ResumeTiming();
        auto n = fx->lib->hashes().fill_missing_hashes(10'000);
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_FillMissingHashes)->Name("BM_FillMissingHashes/10k_files")->Unit(benchmark::kMillisecond);

void BM_DuplicateGroups(benchmark::State& state) {
    static auto fx = build(1'000'000, false);
    if (!fx) {
        state.SkipWithError("fixture");
        return;
    }
    for (auto _ : state) {
        auto groups = fx->lib->hashes().duplicate_groups(500);
        benchmark::DoNotOptimize(groups);
    }
}
BENCHMARK(BM_DuplicateGroups)->Name("BM_DuplicateGroups/1M_rows")->Unit(benchmark::kMillisecond);

// 100,000 hashed items of which 2,000 groups of three, spread over the id range as a studio's
// copies would be: one group in every 50 ids.
std::unique_ptr<Fixture> build_groups() {
    constexpr int kItems = 100'000, kEvery = 50, kPerGroup = 3;
    auto fx = std::make_unique<Fixture>();
    fx->lib = Library::open_deferred(fx->dir / "library.sqlite").value();
    auto w = LibraryTesting::transaction(*fx->lib).value();
    bench::check(w->execute("INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/b', 'b', 0)"));
    auto ins = w->prepare("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, "
                          "quick_hash, path_key) VALUES(1, ?, ?, 'jpg', 4096, 0, 0, ?, ?)");
    bench::check(ins);
    for (int i = 0; i < kItems; ++i) {
        const std::string name = fmt::format("IMG_{:07}.jpg", i);
        // Group hashes sit above every unique one, so the groups are not all at one end of the index.
        const std::uint64_t key = i % kEvery < kPerGroup ? (std::uint64_t{1} << 63) | (i / kEvery) : i;
        const std::string hash = fmt::format("{:016x}", key);
        ins->reset();
        bench::check(ins->bind_all(name, name, hash, path_key(name)));
        bench::check(ins->run());
    }
    bench::check(w.commit());
    return fx;
}

void BM_DuplicateGroups2k(benchmark::State& state) {
    static auto fx = build_groups();
    const std::int64_t limit = state.range(0);
    const bool with_hashing = state.range(1) != 0;
    std::size_t groups = 0;
    for (auto _ : state) {
        if (with_hashing) {
            auto stored = fx->lib->hashes().fill_missing_hashes(200);
            benchmark::DoNotOptimize(stored);
        }
        auto found = fx->lib->hashes().duplicate_groups(limit);
        groups = found ? found->size() : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_DuplicateGroups2k)
    ->Name("BM_DuplicateGroups/100k_items_2k_groups")
    ->ArgNames({"limit", "hashing"})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);

// Random hashes: almost nothing groups, so each entry meets every open group, the worst case.
void BM_GroupSimilar(benchmark::State& state, std::size_t n, float threshold) {
    std::mt19937_64 rng(7);
    std::vector<PhashEntry> entries(n);
    for (std::size_t i = 0; i < n; ++i)
        entries[i] = {static_cast<std::int64_t>(i + 1), rng(), 1.5};
    std::size_t groups = 0;
    for (auto _ : state) {
        auto found = group_similar(entries, threshold);
        groups = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK_CAPTURE(BM_GroupSimilar, 5k, 5'000, 0.9f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GroupSimilar, 20k, 20'000, 0.9f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GroupSimilar, 50k, 50'000, 0.9f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GroupSimilar, 5k_at_0.8, 5'000, 0.8f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GroupSimilar, 20k_at_0.8, 20'000, 0.8f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GroupSimilar, 50k_at_0.8, 50'000, 0.8f)->Unit(benchmark::kMillisecond);

} // namespace
