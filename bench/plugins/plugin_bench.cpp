// The latency of one plug-in storage `set` on a store of a given size: the whole file is read,
// parsed, encoded, written to a temporary, synced and renamed, under the one lock every plug-in's
// storage call waits on. The 5 MiB store is the worst case. And the staging of a package at the
// limits (2,000 files, 50 MiB), with the resident set's growth, and of a deflated 60 MB run of
// zeros that must stop at 50 MiB. And visible_items of 5,000 ids on a 100,000-item library, which
// reads one item detail at a time after the locked folders' ids are taken out.
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/plugins/dispatch.hpp"
#include "kesta/plugins/install.hpp"
#include "kesta/plugins/storage.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sys/resource.h>
#include <zip.h>

#include "../support/peak_rss.hpp"
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace plugin = kesta::plugin;
using kesta::json::Value;

namespace {

using ::bench::peak_rss_kib;
using ::bench::peak_rss_mib;

void BM_PluginStorageSet(benchmark::State& state, std::size_t store_bytes) {
    kesta::TempDir dir{"kesta-plugin-bench"};
    plugin::PluginStorage kv(dir / "plugin-data" / "demo.one" / "kv.json", std::make_shared<std::mutex>());
    // Filled with 100-byte values in one write, leaving room for the key the loop sets.
    const std::string filler(100, 'v');
    kesta::json::Object store;
    std::size_t used = 2;
    for (int i = 0; used + 150 < store_bytes; ++i) {
        std::string key = fmt::format("k{:06}", i);
        used += key.size() + filler.size() + 6;
        store.emplace(std::move(key), Value(filler));
    }
    if (!plugin::write_atomic(kv.path(), kesta::json::write_value(Value(std::move(store))))) {
        state.SkipWithError("fill failed");
        return;
    }
    std::uint64_t n = 0;
    for (auto _ : state) {
        auto r = kv.set("counter", Value(n++));
        if (!r) {
            state.SkipWithError(r.error().text().c_str());
            break;
        }
    }
    state.counters["store_bytes"] = static_cast<double>(used);
}

constexpr const char* kManifest =
    R"({"manifestVersion":1,"id":"demo.bench","name":"Bench","version":"1.0.0",)"
    R"("window":{"entry":"index.html"}})";

// Zips every file under `folder` (names relative to it), stored or deflated, reading each from disk
// so that making the package adds nothing to the resident set.
bool write_zip(const std::filesystem::path& path, const std::filesystem::path& folder, bool deflate) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za)
        return false;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file())
            continue;
        zip_source_t* src = zip_source_file(za, e.path().c_str(), 0, -1);
        std::string name = std::filesystem::relative(e.path(), folder).string();
        zip_int64_t i = src ? zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (i < 0)
            return zip_discard(za), false;
        zip_set_file_compression(za, static_cast<zip_uint64_t>(i), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 1);
    }
    return zip_close(za) == 0;
}

void put(const std::filesystem::path& p, std::string_view bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void stage_loop(benchmark::State& state, const std::filesystem::path& zip, const kesta::TempDir& dir,
                bool expect_ok) {
    auto registry = plugin::PluginRegistry::open(dir / "data").value();
    const long before = peak_rss_kib();
    for (auto _ : state) {
        auto staged = plugin::stage_install(*registry, zip);
        if (staged.has_value() != expect_ok) {
            state.SkipWithError(staged ? "staged" : staged.error().text().c_str());
            break;
        }
        if (staged)
            plugin::cancel_install(*registry, staged->staging_id);
    }
    state.counters["rss_growth_mib"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
}

void BM_StagePackage50MiB(benchmark::State& state) {
    kesta::TempDir dir{"kesta-stage-bench"};
    const auto src = dir / "src";
    put(src / "zelvik-plugin.json", kManifest);
    put(src / "index.html", "<p>bench</p>");
    std::mt19937_64 rng(7);
    std::string bytes(26'000, '\0');
    for (std::uint64_t n = 2; n < plugin::kMaxPackageFiles; ++n) {
        for (auto& c : bytes)
            c = static_cast<char>(rng());
        put(src / "assets" / fmt::format("{:04}.bin", n), bytes);
    }
    const auto zip = dir / "big.zkplugin";
    if (!write_zip(zip, src, false))
        return state.SkipWithError("zip not written");
    state.counters["zip_mib"] = static_cast<double>(std::filesystem::file_size(zip)) / 1048576.0;
    stage_loop(state, zip, dir, true);
}

// Two 30 MB entries, each under the declared-size limit: the copy itself has to stop.
void BM_StageZerosStopAt50MiB(benchmark::State& state) {
    kesta::TempDir dir{"kesta-stage-bench"};
    const auto src = dir / "src";
    put(src / "zelvik-plugin.json", kManifest);
    for (const char* name : {"a.bin", "b.bin"}) {
        put(src / name, "");
        std::filesystem::resize_file(src / name, 30'000'000);
    }
    const auto zip = dir / "zeros.zkplugin";
    if (!write_zip(zip, src, true))
        return state.SkipWithError("zip not written");
    state.counters["zip_kib"] = static_cast<double>(std::filesystem::file_size(zip)) / 1024.0;
    stage_loop(state, zip, dir, false);
}

// 100,000 items with two tags each, filed in 500 virtual folders of which one is locked when asked.
std::shared_ptr<kesta::core::Library> visible_library(const kesta::TempDir& dir, bool locked = true) {
    auto opened = kesta::core::Library::open_deferred(dir / "library.sqlite");
    if (!opened)
        return nullptr;
    auto w = kesta::core::LibraryTesting::writer(**opened);
    auto r = w->execute_batch(R"sql(
BEGIN;
INSERT INTO folders(id, path, name, added_at_ms) VALUES (1, '/bench/a', 'a', 0);
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<100000)
INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, width, height, rating,
                  label, title, quick_hash)
SELECT x, 1, printf('%d/IMG_%07d.jpg', x % 97, x), printf('IMG_%07d.jpg', x), 'jpg', 1000 + x, x, x,
       6000, 4000, x % 6, CASE x % 3 WHEN 0 THEN 'red' END, CASE x % 2 WHEN 0 THEN 'T ' || x END,
       printf('%016x', x)
FROM n;
WITH RECURSIVE t(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM t WHERE x<200)
INSERT INTO tags(id, name) SELECT x, 'Tag ' || x FROM t;
INSERT INTO item_tags(item_id, tag_id) SELECT id, id % 200 + 1 FROM items;
INSERT OR IGNORE INTO item_tags(item_id, tag_id) SELECT id, (id * 7) % 200 + 1 FROM items;
WITH RECURSIVE v(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM v WHERE x<500)
INSERT INTO vfolders(id, name, created_ms) SELECT x, 'Album ' || x, 0 FROM v;
INSERT INTO vfolder_items(vfolder_id, item_id) SELECT id % 500 + 1, id FROM items WHERE id % 3 = 0;
COMMIT;
ANALYZE;
)sql");
    if (!r)
        return nullptr;
    if (locked && !w->execute_batch("INSERT INTO vfolder_locks(vfolder_id, hash) VALUES "
                                    "(7, '$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA')"))
        return nullptr;
    return *opened;
}

void BM_PluginVisibleItems(benchmark::State& state) {
    kesta::TempDir dir{"kesta-plugin-bench"};
    auto lib = visible_library(dir);
    if (!lib)
        return state.SkipWithError("library not built");
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        ids.push_back(1 + i * 19 % 100'000);
    std::size_t listed = 0;
    for (auto _ : state) {
        auto items = plugin::visible_items(*lib, ids);
        if (!items)
            return state.SkipWithError(items.error().text().c_str());
        listed = items->size();
        benchmark::DoNotOptimize(items);
    }
    state.counters["listed"] = static_cast<double>(listed);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

struct QuietUi final : plugin::PluginUi {
    std::vector<std::int64_t> selection() override { return {}; }
    void select(std::vector<std::int64_t>) override {}
    void open_item(std::int64_t) override {}
    void notify(std::string_view, std::string_view) override {}
    void open_external(std::string_view) override {}
    std::string locale() override { return "vi"; }
    std::string theme() override { return "dark"; }
    std::string media_url(std::string_view, std::int64_t) override { return {}; }
};

// One items.query page through the whole gate (look-up, checks, count, actor, the query, then the
// visible items one detail at a time); the second argument says whether a closed lock is present.
void BM_PluginItemsQuery(benchmark::State& state) {
    kesta::TempDir dir{"kesta-plugin-bench"};
    auto lib = visible_library(dir, state.range(1) != 0);
    if (!lib)
        return state.SkipWithError("library not built");
    put(dir / "plugins" / "demo.bench" / "index.html", "<p></p>");
    put(dir / "plugins" / "demo.bench" / "zelvik-plugin.json",
        R"({"manifestVersion":1,"id":"demo.bench","name":"Bench","version":"1.0.0",)"
        R"("permissions":["items.read"],"window":{"entry":"index.html"}})");
    auto reg = plugin::PluginRegistry::open(dir.path());
    if (!reg || !(*reg)->set_granted("demo.bench", true))
        return state.SkipWithError("registry not ready");
    QuietUi ui;
    const Value args(kesta::json::Array{
        Value(kesta::json::Object{{"scope", Value(kesta::json::Object{{"type", Value("all")}})}}),
        Value(20'000), Value(state.range(0))});
    for (auto _ : state) {
        auto page =
            plugin::dispatch(*lib, **reg, ui, "demo.bench", "items.query", args, plugin::bridge_methods());
        if (!page)
            return state.SkipWithError(page.error().text().c_str());
        benchmark::DoNotOptimize(page);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_PluginItemsQuery)->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PluginVisibleItems)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StagePackage50MiB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StageZerosStopAt50MiB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_PluginStorageSet, 1KiB, std::size_t{1024})
    ->Name("BM_PluginStorageSet/1KiB")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PluginStorageSet, 5MiB, plugin::kMaxStorageBytes)
    ->Name("BM_PluginStorageSet/5MiB")
    ->Unit(benchmark::kMillisecond);
