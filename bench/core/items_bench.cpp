// Figures for item reads: a gallery page deep into a large library under three sort keys, the
// size of a million-item library (the cache janitor asks every minute), one batch of the
// background reader's work list, and a lookup by path across many source folders.
#include "bench_support.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/folders.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/text.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

using namespace kesta::core;
namespace fs = std::filesystem;

namespace {

using bench::Fixture;

// A library of `items` items spread over `folders` folders (created on disk), filled in one
// transaction. Every fourth item waits for its EXIF reading; the first folder is on a share.
std::unique_ptr<Fixture> build(int folders, int items) {
    auto fx = std::make_unique<Fixture>();
    auto opened = Library::open_deferred(fx->dir / "library.sqlite");
    if (!opened)
        return nullptr;
    fx->lib = *opened;
    auto w = LibraryTesting::writer(*fx->lib);
    if (!w->execute_batch("BEGIN"))
        return nullptr;
    for (int f = 0; f < folders; ++f) {
        const auto path = fx->dir / fmt::format("folder-{:03}", f);
        fs::create_directories(path);
        (void)w->execute(
            "INSERT INTO folders(id, path, name, added_at_ms, volume_kind) VALUES(?, ?, ?, ?, ?)",
            std::int64_t{f + 1}, path.string(), path.filename().string(), std::int64_t{f},
            f == 0 ? "network" : "local");
    }
    auto ins =
        w->prepare("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, title, "
                   "exif_checked, path_key) VALUES(?, ?, ?, 'jpg', ?, ?, ?, ?, ?, ?)");
    if (!ins)
        return nullptr;
    for (int i = 0; i < items; ++i) {
        // Names in an order unrelated to ids, so that sorting does real work.
        const std::string name = fmt::format("IMG_{:07}.jpg", (static_cast<std::int64_t>(i) * 7919) % items);
        const std::string rel = fmt::format("{:03}/{}", i % 100, name);
        std::optional<std::string> title;
        if (i % 5 == 0)
            title = fmt::format("Khách {}", i % 977);
        (void)ins->bind_all(std::int64_t{i % folders + 1}, rel, name, std::int64_t{1000 + i % 4096},
                            std::int64_t{i * 13 % 100000}, std::int64_t{(items - i) / 3}, title,
                            std::int64_t{i % 4 != 0}, path_key(rel));
        (void)ins->run();
        ins->reset();
    }
    if (!w->execute_batch("COMMIT"))
        return nullptr;
    return fx;
}

Fixture* library_of(int folders, int items) {
    static std::map<std::pair<int, int>, std::unique_ptr<Fixture>> built;
    auto& slot = built[{folders, items}];
    if (!slot)
        slot = build(folders, items);
    return slot.get();
}

void BM_ItemsPage(benchmark::State& state, SortKey key, std::int64_t offset) {
    auto* fx = library_of(10, 200'000);
    if (!fx)
        return state.SkipWithError("library not built");
    for (auto _ : state) {
        auto page = fx->lib->items().items(std::nullopt, key, true, offset, 200);
        if (!page || page->size() != 200)
            return state.SkipWithError("page read failed");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK_CAPTURE(BM_ItemsPage, name_0, SortKey::Name, 0)->Name("BM_ItemsPage/200k/name/offset0");
BENCHMARK_CAPTURE(BM_ItemsPage, name_100000, SortKey::Name, 100'000)
    ->Name("BM_ItemsPage/200k/name/offset100000");
BENCHMARK_CAPTURE(BM_ItemsPage, added_0, SortKey::DateAdded, 0)->Name("BM_ItemsPage/200k/dateAdded/offset0");
BENCHMARK_CAPTURE(BM_ItemsPage, added_100000, SortKey::DateAdded, 100'000)
    ->Name("BM_ItemsPage/200k/dateAdded/offset100000");
BENCHMARK_CAPTURE(BM_ItemsPage, title_0, SortKey::Title, 0)->Name("BM_ItemsPage/200k/title/offset0");
BENCHMARK_CAPTURE(BM_ItemsPage, title_100000, SortKey::Title, 100'000)
    ->Name("BM_ItemsPage/200k/title/offset100000");

void BM_TotalBytes(benchmark::State& state) {
    auto* fx = library_of(10, 1'000'000);
    if (!fx)
        return state.SkipWithError("library not built");
    for (auto _ : state) {
        auto bytes = fx->lib->items().total_bytes();
        if (!bytes)
            return state.SkipWithError(bytes.error().text().c_str());
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_TotalBytes)->Name("BM_TotalBytes/1M")->Unit(benchmark::kMillisecond);

// One batch of 500 with two of ten folders offline.
void BM_WorkList(benchmark::State& state) {
    auto* fx = library_of(10, 200'000);
    if (!fx)
        return state.SkipWithError("library not built");
    fx->lib->folders().set_folder_online(2, false);
    fx->lib->folders().set_folder_online(5, false);
    for (auto _ : state) {
        auto batch = fx->lib->items().items_needing_exif(500);
        if (!batch || batch->size() != 500)
            return state.SkipWithError("work list read failed");
        benchmark::DoNotOptimize(batch);
    }
    fx->lib->folders().set_folder_online(2, true);
    fx->lib->folders().set_folder_online(5, true);
}
BENCHMARK(BM_WorkList)->Name("BM_WorkList/500");

// The file lies in the last of 50 folders, so every folder is tried.
void BM_FindItemByPath(benchmark::State& state) {
    auto* fx = library_of(50, 50'000);
    if (!fx)
        return state.SkipWithError("library not built");
    const fs::path folder = fx->dir / "folder-049";
    std::string rel;
    {
        auto w = LibraryTesting::writer(*fx->lib);
        auto st = w->prepare("SELECT rel_path FROM items WHERE folder_id=50 LIMIT 1");
        if (st && st->step().value_or(false))
            rel = st->get_text(0).value_or("");
    }
    const fs::path file = folder / rel;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
    for (auto _ : state) {
        auto id = fx->lib->items().find_item_by_path(file);
        if (!id || !*id)
            return state.SkipWithError("item not found");
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(BM_FindItemByPath)->Name("BM_FindItemByPath/50_folders");

} // namespace
