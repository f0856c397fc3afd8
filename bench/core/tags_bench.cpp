// Figures for tags: attaching five tags to a large selection (one name map, cached per-row
// statements, full-text refresh and an event per item), merging two tags that together cover a
// large library, and the tag listing with counts and groups of a library with many tags.
#include "bench_support.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library/tags.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/library_testing.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace kesta::core;

namespace {

using bench::check;
using bench::Fixture;

std::unique_ptr<Fixture> library_with(std::int64_t n) {
    return bench::library_with_items(n);
}

void reset_tags(Library& lib) {
    auto w = LibraryTesting::writer(lib);
    check(w->execute_batch("DELETE FROM tags; DELETE FROM events;"));
}

// Every pass attaches five tags new to all 10k items; the tags are dropped between passes.
void BM_AddTags(benchmark::State& state) {
    static auto fx = library_with(10000);
    const std::vector<std::string> names{"Cô dâu", "Chú rể", "Áo dài", "Nhà thờ", "Tiệc cưới"};
    for (auto _ : state) {
        state.PauseTiming();
        reset_tags(*fx->lib);
        state.ResumeTiming();
        auto n = fx->lib->tags().add_tags(fx->ids, names);
        if (!n || *n != fx->ids.size()) {
            state.SkipWithError("not every item gained the tags");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(fx->ids.size()));
}
BENCHMARK(BM_AddTags)->Name("BM_AddTags/10k_items×5_tags")->Unit(benchmark::kMillisecond);

// Seeds the tags of a 50k-item library before each pass, then merges `sources` into `target`.
void run_merge(benchmark::State& state, const char* seed, const std::vector<std::string>& sources,
               const char* target) {
    static auto fx = library_with(50000);
    for (auto _ : state) {
        state.PauseTiming();
        reset_tags(*fx->lib);
        {
            auto w = LibraryTesting::writer(*fx->lib);
            check(w->execute_batch(seed));
        }
        state.ResumeTiming();
        auto r = fx->lib->tags().merge_tags(sources, target);
        if (!r) {
            state.SkipWithError(r.error().text().c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(fx->ids.size()));
}

// Two source tags, each on half of 50k items, merged into a third that some items carry already.
void BM_MergeTags(benchmark::State& state) {
    run_merge(state,
              "BEGIN; INSERT INTO tags(id, name) VALUES(1, 'Bride'), (2, 'bride portraits'), (3, 'Wedding');"
              "INSERT INTO item_tags(item_id, tag_id) SELECT id, 1 + (id % 2) FROM items;"
              "INSERT INTO item_tags(item_id, tag_id) SELECT id, 3 FROM items WHERE id % 10 = 0; COMMIT;",
              {"Bride", "bride portraits"}, "wedding");
}
BENCHMARK(BM_MergeTags)->Name("BM_MergeTags/50k_tagged_items")->Unit(benchmark::kMillisecond);

// 5k tags over 20k items (three tags per item), a fifth of the tags in one of 20 groups.
void BM_TagInfos(benchmark::State& state) {
    static auto fx = [] {
        auto fx = library_with(20000);
        auto w = LibraryTesting::writer(*fx->lib);
        check(w->execute_batch(
            "BEGIN;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
            "INSERT INTO tags(id, name, starred) SELECT i, 'tag ' || i, i % 7 = 0 FROM n;"
            "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < 20) "
            "INSERT INTO tag_groups(id, name, sort_order) SELECT i, 'group ' || i, i FROM g;"
            "INSERT INTO tag_group_members(group_id, tag_id) SELECT 1 + id % 20, id FROM tags WHERE id % 5 = "
            "0;"
            "INSERT OR IGNORE INTO item_tags(item_id, tag_id) SELECT id, 1 + (id * k) % 5000 FROM items, "
            "(SELECT 1 AS k UNION ALL SELECT 7 UNION ALL SELECT 13);"
            "COMMIT;"));
        return fx;
    }();
    for (auto _ : state) {
        auto infos = fx->lib->tags().tag_infos();
        if (!infos || infos->size() != 5000) {
            state.SkipWithError("tag_infos failed");
            break;
        }
        benchmark::DoNotOptimize(infos);
    }
}
BENCHMARK(BM_TagInfos)->Name("BM_TagInfos/5k_tags")->Unit(benchmark::kMillisecond);

// The All Tags page of a large library: 10k tags over 100k items, five tags per item (500k
// links), a tenth of the tags in groups. Each listing is two statements (infos) or one (counts).
const Fixture& big_tag_library() {
    static auto fx = [] {
        auto fx = library_with(100000);
        auto w = LibraryTesting::writer(*fx->lib);
        check(w->execute_batch(
            "BEGIN;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
            "INSERT INTO tags(id, name, starred) SELECT i, 'tag ' || i, i % 7 = 0 FROM n;"
            "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < 50) "
            "INSERT INTO tag_groups(id, name, sort_order) SELECT i, 'group ' || i, i FROM g;"
            "INSERT INTO tag_group_members(group_id, tag_id) SELECT 1 + id % 50, id FROM tags WHERE id % 10 "
            "= 0;"
            "INSERT OR IGNORE INTO item_tags(item_id, tag_id) SELECT id, 1 + (id * k) % 10000 FROM items, "
            "(SELECT 1 AS k UNION ALL SELECT 7 UNION ALL SELECT 13 UNION ALL SELECT 29 UNION ALL SELECT 31);"
            "COMMIT;"));
        return fx;
    }();
    return *fx;
}

void BM_TagInfosLarge(benchmark::State& state) {
    const auto& fx = big_tag_library();
    for (auto _ : state) {
        auto infos = fx.lib->tags().tag_infos();
        if (!infos || infos->size() != 10000) {
            state.SkipWithError("tag_infos failed");
            break;
        }
        benchmark::DoNotOptimize(infos);
    }
}
BENCHMARK(BM_TagInfosLarge)->Name("BM_TagInfos/10k_tags×500k_links")->Unit(benchmark::kMillisecond);

void BM_TagCountsLarge(benchmark::State& state) {
    const auto& fx = big_tag_library();
    for (auto _ : state) {
        auto counts = fx.lib->tags().tags();
        if (!counts || counts->empty()) {
            state.SkipWithError("tags failed");
            break;
        }
        benchmark::DoNotOptimize(counts);
    }
}
BENCHMARK(BM_TagCountsLarge)->Name("BM_ListTags/10k_tags×500k_links")->Unit(benchmark::kMillisecond);

// 1,000 renames over 2,000 tags on 20k items (three links each); half the pairs land on an
// existing tag and merge into it.
void BM_RenameTagsBulk(benchmark::State& state) {
    static auto fx = library_with(20000);
    std::vector<std::pair<std::string, std::string>> renames;
    for (int i = 1; i <= 1000; ++i)
        renames.emplace_back("tag " + std::to_string(i),
                             i % 2 ? "renamed " + std::to_string(i) : "tag " + std::to_string(1000 + i));
    for (auto _ : state) {
        state.PauseTiming();
        reset_tags(*fx->lib);
        {
            auto w = LibraryTesting::writer(*fx->lib);
            check(w->execute_batch(
                "BEGIN;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                "INSERT INTO tags(id, name) SELECT i, 'tag ' || i FROM n;"
                "INSERT OR IGNORE INTO item_tags(item_id, tag_id) SELECT id, 1 + (id * k) % 2000 FROM items, "
                "(SELECT 1 AS k UNION ALL SELECT 7 UNION ALL SELECT 13);"
                "COMMIT;"));
        }
        state.ResumeTiming();
        auto n = fx->lib->tags().rename_tags_bulk(renames);
        if (!n || *n != renames.size()) {
            state.SkipWithError("not every pair applied");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(renames.size()));
}
BENCHMARK(BM_RenameTagsBulk)->Name("BM_RenameTagsBulk/1000_pairs")->Unit(benchmark::kMillisecond);

// Twenty source tags spread over 50k items, merged into one new target.
void BM_MergeTwentyTags(benchmark::State& state) {
    std::vector<std::string> sources;
    for (int i = 1; i <= 20; ++i)
        sources.push_back("source " + std::to_string(i));
    run_merge(state,
              "BEGIN;"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
              "INSERT INTO tags(id, name) SELECT i, 'source ' || i FROM n;"
              "INSERT INTO item_tags(item_id, tag_id) SELECT id, 1 + id % 20 FROM items; COMMIT;",
              sources, "Tiệc cưới");
}
BENCHMARK(BM_MergeTwentyTags)->Name("BM_MergeTags/20_sources×50k_items")->Unit(benchmark::kMillisecond);

} // namespace
