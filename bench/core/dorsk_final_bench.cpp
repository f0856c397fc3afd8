// Figures for the scan of an album's finished photos: 5,000 small finals in the delivery folders of
// 50 photo folders, once with every final's quick hash cached in the library and once with none,
// so that each run hashes every file (the cache is cleared between runs, outside the timing).
#include "bench_support.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/dorsk/store.hpp"

#include <benchmark/benchmark.h>
#include <kesta/platform/file_times.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace kesta::core;

namespace {

constexpr int kFolders = 50;
constexpr int kFinalsPerFolder = 100;

// Everything goes in through one transaction, and the returned fixture owns both the directory and
// the open library. Each photo makes two item rows, the CR3 and its edited JPEG, but only the CR3
// is linked to the album: 10,000 items for 5,000 album photos.
std::unique_ptr<bench::Fixture> finals_fixture() {
    auto fx = std::make_unique<bench::Fixture>();
    fx->lib = Library::open_deferred(fx->dir / "library.sqlite").value();
    const std::filesystem::path top = fx->dir / "src";
    auto w = LibraryTesting::transaction(*fx->lib).value();
    bench::check(
        w->execute("INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, ?, 'src', 0)", top.string()));
    bench::check(
        w->execute("INSERT INTO dorsk_albums(id, server_url, title, settings_json, status, created_ms) "
                   "VALUES(1, 'https://d.example', 'A', '{}', 'published', 0)"));
    auto ins = w->prepare("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, "
                          "quick_hash) VALUES(1, ?, ?, 'jpg', ?, ?, 0, ?)");
    bench::check(ins);
    // Writes the file before its row, so that the stored size and mtime are read back from disk
    // and agree with it.
    const auto add = [&](const std::string& rel, const std::string& name, const std::string& content) {
        const std::filesystem::path p = top / rel;
        std::filesystem::create_directories(p.parent_path());
        // The stream is a temporary, closed at the end of this statement, so the status read next
        // sees the full size.
        std::ofstream(p, std::ios::binary) << content;
        auto st = kesta::platform::file_status(p, true);
        if (!st)
            std::abort();
        // A statement that has run must be reset before it can be bound again; doing it first also
        // suits the first call.
        ins->reset();
        // The cached value is made from the path, not from the bytes, so it is distinct for each
        // row.
        bench::check(ins->bind_all(rel, name, st->size, st->mtime_ms(), "qh-" + rel));
        bench::check(ins->run());
        return w->last_insert_rowid();
    };
    for (int f = 0; f < kFolders; ++f) {
        const std::string dir = "shoot/d" + std::to_string(f) + "/";
        for (int i = 0; i < kFinalsPerFolder; ++i) {
            // Numbers run on across folders: folder 2, photo 5 is IMG_205, so no name repeats in
            // the album.
            const std::string name = "IMG_" + std::to_string(f * kFinalsPerFolder + i);
            const auto photo = add(dir + name + ".CR3", name + ".CR3", "raw " + name);
            bench::check(
                w->execute("INSERT INTO dorsk_photos(album_id, item_id, quick_hash, file_name, sort_order, "
                           "updated_ms) VALUES(1, ?, 'qh', 'f', 0, 0)",
                           photo));
            add(dir + "Hoàn thiện/" + name + "-Edit.jpg", name + "-Edit.jpg", "final of " + name);
        }
    }
    bench::check(w.commit());
    return fx;
}

void BM_DorskFinalScan(benchmark::State& state, bool cached) {
    auto fx = finals_fixture();
    // One minute ahead of the clock, taken once the fixture is written, so each final's mtime lies
    // before it.
    const std::int64_t later = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count() +
                               60000;
    // The pattern matches the finals alone; the CR3 rows keep their hashes. The writer handle goes
    // out of scope on return, before the scan starts.
    const auto clear = [&] {
        auto w = LibraryTesting::writer(*fx->lib);
        bench::check(w->execute("UPDATE items SET quick_hash=NULL WHERE rel_path LIKE '%/Hoàn thiện/%'"));
    };
    for (auto _ : state) {
        // The first uncached pass needs this too, because the fixture stores a hash in every row.
        if (!cached) {
            state.PauseTiming();
            clear();
            state.ResumeTiming();
        }
        auto scan = dorsk::dorsk_final_scan(*fx->lib, 1, "Hoàn thiện", later);
        bench::check(scan);
        // Both counts must be 5,000 on every pass, so the scan has to report each final as new
        // again each time.
        if (scan->files.size() != kFolders * kFinalsPerFolder || scan->new_count != scan->files.size())
            std::abort();
        benchmark::DoNotOptimize(scan->files.size());
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFinalsPerFolder);
}

// The initializer runs before main, which puts both variants in the benchmark list; the last
// argument becomes `cached`.
const bool registered = [] {
    benchmark::RegisterBenchmark("BM_DorskFinalScan/5000finals/cached", BM_DorskFinalScan, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DorskFinalScan/5000finals/uncached", BM_DorskFinalScan, false)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
