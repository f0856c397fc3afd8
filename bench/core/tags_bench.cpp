// Figures for tags: attaching five tags to a large selection (one name map, cached per-row
// statements, full-text refresh and an event per item), merging two tags that together cover a
// large library, and the tag listing with counts and groups of a library with many tags.
#include "bench_support.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"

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
    auto fx = std::make_unique<Fixture>();
    fx->lib = Library::open_deferred(fx->dir / "library.sqlite").value();
    auto w = fx->lib->writer.lock();
    check(
        w->execute_batch("BEGIN; INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/b', 'b', 0);"));
    auto ins = w->prepare("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) "
                          "VALUES(1, ?, ?, 'jpg', 1, 0, 0)");
    check(ins);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::string name = "IMG_" + std::to_string(i) + ".jpg";
        ins->reset();
        check(ins->bind_all(name, name));
        check(ins->run());
        fx->ids.push_back(w->last_insert_rowid());
    }
    check(w->execute_batch("COMMIT"));
    return fx;
}

void reset_tags(Library& lib) {
    auto w = lib.writer.lock();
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
        auto n = fx->lib->add_tags(fx->ids, names);
        if (!n || *n != fx->ids.size()) {
            state.SkipWithError("not every item gained the tags");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(fx->ids.size()));
}
BENCHMARK(BM_AddTags)->Name("BM_AddTags/10k_items×5_tags")->Unit(benchmark::kMillisecond);

// Two source tags, each on half of 50k items, merged into a third that some items carry already.
void BM_MergeTags(benchmark::State& state) {
    static auto fx = library_with(50000);
    const std::vector<std::string> sources{"Bride", "bride portraits"};
    for (auto _ : state) {
        state.PauseTiming();
        reset_tags(*fx->lib);
        {
            auto w = fx->lib->writer.lock();
            check(w->execute_batch(
                "BEGIN; INSERT INTO tags(id, name) VALUES(1, 'Bride'), (2, 'bride portraits'), (3, "
                "'Wedding');"
                "INSERT INTO item_tags(item_id, tag_id) SELECT id, 1 + (id % 2) FROM items;"
                "INSERT INTO item_tags(item_id, tag_id) SELECT id, 3 FROM items WHERE id % 10 = 0; COMMIT;"));
        }
        state.ResumeTiming();
        auto r = fx->lib->merge_tags(sources, "wedding");
        if (!r) {
            state.SkipWithError(r.error().text().c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(fx->ids.size()));
}
BENCHMARK(BM_MergeTags)->Name("BM_MergeTags/50k_tagged_items")->Unit(benchmark::kMillisecond);

// 5k tags over 20k items (three tags per item), a fifth of the tags in one of 20 groups.
void BM_TagInfos(benchmark::State& state) {
    static auto fx = [] {
        auto fx = library_with(20000);
        auto w = fx->lib->writer.lock();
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
        auto infos = fx->lib->tag_infos();
        if (!infos || infos->size() != 5000) {
            state.SkipWithError("tag_infos failed");
            break;
        }
        benchmark::DoNotOptimize(infos);
    }
}
BENCHMARK(BM_TagInfos)->Name("BM_TagInfos/5k_tags")->Unit(benchmark::kMillisecond);

} // namespace
