// The folder sync over 10,000 items (unchanged sidecars: one stat each; new sidecars: parallel
// parse and apply) and the writer producing 1000 sidecars from the template. Pictures and
// sidecars lie in a tmpfs folder so that the figures are the code's, not the disk's.
#include "bench_support.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/sqlite.hpp"
#include "kesta/core/xmp_sync.hpp"
#include "kesta/core/xmp_write.hpp"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kesta::core::bench {

namespace {

// A private folder under /dev/shm (tmpfs), removed with its content.
struct ShmDir {
    std::filesystem::path path;
    ShmDir() {
        char tmpl[] = "/dev/shm/kesta-xmp-XXXXXX";
        if (!::mkdtemp(tmpl))
            std::abort();
        path = tmpl;
    }
    ~ShmDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

std::string sidecar_text(int rating) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
           "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmp:Rating=\"" +
           std::to_string(rating) +
           "\"><dc:subject><rdf:Bag><rdf:li>Wedding</rdf:li><rdf:li>Bride</rdf:li></rdf:Bag></dc:subject>"
           "</rdf:Description></rdf:RDF></x:xmpmeta>\n";
}

struct SyncFixture : Fixture {
    ShmDir photos;
    std::int64_t folder = 0;

    // `n` pictures (empty files; the sync never decodes them), each with a sidecar when asked.
    explicit SyncFixture(int n, bool sidecars) {
        auto opened = Library::open_deferred(dir.path() / "library.sqlite");
        check(opened);
        lib = *opened;
        auto w = LibraryTesting::transaction(*lib).value();
        check(w->execute("INSERT INTO folders(path, name, added_at_ms) VALUES(?, 'photos', 0)",
                         photos.path.string()));
        folder = w->last_insert_rowid();
        for (int i = 0; i < n; ++i) {
            const std::string name = "IMG_" + std::to_string(i) + ".CR2";
            std::ofstream(photos.path / name).put('x');
            if (sidecars)
                std::ofstream(photos.path / ("IMG_" + std::to_string(i) + ".xmp")) << sidecar_text(1 + i % 5);
            check(w->execute("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) "
                             "VALUES(?, ?, ?, 'cr2', 1, 0, 0)",
                             folder, name, name));
            ids.push_back(w->last_insert_rowid());
        }
        check(w.commit());
    }

    void reset_sync_state() {
        auto w = LibraryTesting::writer(*lib);
        check(w->execute_batch(
            "UPDATE items SET xmp_mtime_ms=NULL, rating=0; DELETE FROM item_tags; DELETE FROM "
            "events;"));
    }
};

constexpr int kSyncItems = 10000;
constexpr int kWriteItems = 1000;

void BM_SyncFolderUnchanged(benchmark::State& state) {
    SyncFixture f(kSyncItems, true);
    check(xmp::sync_folder(*f.lib, f.folder, std::nullopt)); // records every sidecar's time
    for (auto _ : state) {
        auto r = xmp::sync_folder(*f.lib, f.folder, std::nullopt);
        check(r);
        if (r->read != 0)
            std::abort();
    }
    state.SetItemsProcessed(state.iterations() * kSyncItems);
}
BENCHMARK(BM_SyncFolderUnchanged)->Name("BM_SyncFolderUnchanged/10k")->Unit(benchmark::kMillisecond);

void BM_SyncFolderFirstRun(benchmark::State& state) {
    SyncFixture f(kSyncItems, true);
    for (auto _ : state) {
        state.PauseTiming();
        f.reset_sync_state();
        state.ResumeTiming();
        auto r = xmp::sync_folder(*f.lib, f.folder, std::nullopt);
        check(r);
        // Read through value_or: with r-> g++ 12 warns that the error's destructor frees the
        // count's bytes, on a path that check() has already ended.
        if (r.value_or(XmpSyncReport{}).read != kSyncItems)
            std::abort();
    }
    state.SetItemsProcessed(state.iterations() * kSyncItems);
}
BENCHMARK(BM_SyncFolderFirstRun)->Name("BM_SyncFolderFirstRun/10k")->Unit(benchmark::kMillisecond);

void BM_WriteXmpInner(benchmark::State& state) {
    SyncFixture f(kWriteItems, false);
    {
        auto w = LibraryTesting::writer(*f.lib);
        check(w->execute_batch("UPDATE items SET rating=3, label='red'"));
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& e : std::filesystem::directory_iterator(f.photos.path))
            if (e.path().extension() == ".xmp")
                std::filesystem::remove(e.path());
        state.ResumeTiming();
        auto r = f.lib->xmp().write_xmp_inner(f.ids);
        check(r);
        if (r->written != f.ids.size())
            std::abort();
    }
    state.SetItemsProcessed(state.iterations() * kWriteItems);
}
BENCHMARK(BM_WriteXmpInner)->Name("BM_WriteXmpInner/1000")->Unit(benchmark::kMillisecond);

} // namespace

} // namespace kesta::core::bench
