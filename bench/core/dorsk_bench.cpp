// Figures for the Dorsk album reads: the photo list of one album of 2,000 photos, each with a JPEG
// twin (one query for the photos, one for every twin, attached through an index), and the listing
// of 200 albums of 20 photos each, whose counts and covers come from one statement per album.
#include "bench_support.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library/dorsk.hpp"
#include "kesta/core/library_testing.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

using namespace kesta::core;

namespace {

// `albums` albums of `photos` photos over the fixture's items; with `twins`, a second item per
// photo recorded as its twin.
std::unique_ptr<bench::Fixture> albums_fixture(std::int64_t albums, std::int64_t photos, bool twins) {
    auto fx = bench::library_with_items(albums * photos * (twins ? 2 : 1));
    auto w = LibraryTesting::transaction(*fx->lib).value();
    std::size_t next = 0;
    for (std::int64_t a = 0; a < albums; ++a) {
        bench::check(w->execute("INSERT INTO dorsk_albums(server_url, title, settings_json, created_ms) "
                                "VALUES('https://d.example', 'Album', '{\"kesta\":{}}', ?)",
                                a));
        const std::int64_t album = w->last_insert_rowid();
        for (std::int64_t p = 0; p < photos; ++p) {
            bench::check(w->execute("INSERT INTO dorsk_photos(album_id, item_id, quick_hash, file_name, "
                                    "sort_order, state, updated_ms) VALUES(?, ?, 'qh', 'f.cr3', ?, ?, 0)",
                                    album, fx->ids[next++], p, p % 3 == 0 ? "ready" : "queued"));
            if (twins)
                bench::check(w->execute("INSERT INTO dorsk_photo_twins(photo_id, item_id) VALUES(?, ?)",
                                        w->last_insert_rowid(), fx->ids[next++]));
        }
    }
    bench::check(w.commit());
    return fx;
}

void BM_DorskPhotos(benchmark::State& state) {
    auto fx = albums_fixture(1, state.range(0), true);
    for (auto _ : state) {
        auto photos = fx->lib->dorsk().dorsk_photos(1);
        bench::check(photos);
        benchmark::DoNotOptimize(photos->size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DorskPhotos)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_DorskAlbums(benchmark::State& state) {
    auto fx = albums_fixture(state.range(0), 20, false);
    for (auto _ : state) {
        auto albums = fx->lib->dorsk().dorsk_albums();
        bench::check(albums);
        benchmark::DoNotOptimize(albums->size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DorskAlbums)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace
