// Figures for the Dorsk album reads: the photo list of one album of 2,000 photos, each with a JPEG
// twin (one query for the photos, one for every twin, attached through an index), and the listing
// of 200 albums of 20 photos each, whose counts and covers come from one statement per album. And
// for album creation: the grouping of 2,000 chosen JPEGs of a library of 100,000 items (raw and
// JPEG pairs; one query for the chosen rows, one name-range lookup per shot), and an album of 500
// shots whose items already have their quick hashes.
#include "bench_support.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/dorsk/store.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
        auto photos = dorsk::dorsk_photos(*fx->lib, 1);
        bench::check(photos);
        benchmark::DoNotOptimize(photos->size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DorskPhotos)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_DorskAlbums(benchmark::State& state) {
    auto fx = albums_fixture(state.range(0), 20, false);
    for (auto _ : state) {
        auto albums = dorsk::dorsk_albums(*fx->lib);
        bench::check(albums);
        benchmark::DoNotOptimize(albums->size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DorskAlbums)->Arg(200)->Unit(benchmark::kMillisecond);

// `pairs` shots of IMG_<i>.CR3 and IMG_<i>.JPG, 500 to a directory, each with a stored quick
// hash; ids are the JPEGs', in shot order.
std::unique_ptr<bench::Fixture> pairs_fixture(std::int64_t pairs) {
    auto fx = std::make_unique<bench::Fixture>();
    fx->lib = Library::open_deferred(fx->dir / "library.sqlite").value();
    auto w = LibraryTesting::transaction(*fx->lib).value();
    bench::check(w->execute("INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/b', 'b', 0)"));
    auto ins = w->prepare("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, "
                          "quick_hash) VALUES(1, ?, ?, ?, 1, 0, 0, ?)");
    bench::check(ins);
    for (std::int64_t i = 0; i < pairs; ++i) {
        const std::string dir = fmt::format("d{}/", i / 500);
        for (const char* ext : {"CR3", "JPG"}) {
            const std::string name = fmt::format("IMG_{}.{}", i, ext);
            ins->reset();
            bench::check(
                ins->bind_all(dir + name, name, std::string_view(ext), fmt::format("qh{}{}", i, ext)));
            bench::check(ins->run());
        }
        fx->ids.push_back(w->last_insert_rowid());
    }
    bench::check(w.commit());
    return fx;
}

// Every 25th shot, so the choice spreads over all directories.
std::vector<std::int64_t> spread_choice(const bench::Fixture& fx, std::int64_t n) {
    std::vector<std::int64_t> ids;
    const std::size_t step = fx.ids.size() / static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < fx.ids.size() && ids.size() < static_cast<std::size_t>(n); i += step)
        ids.push_back(fx.ids[i]);
    return ids;
}

void BM_DorskGroupItems(benchmark::State& state) {
    auto fx = pairs_fixture(50000);
    const auto ids = spread_choice(*fx, state.range(0));
    for (auto _ : state) {
        auto shots = dorsk::dorsk_group_items(*fx->lib, ids);
        bench::check(shots);
        if (shots->size() != ids.size() || shots->front().companions.size() != 1) {
            std::fprintf(stderr, "grouping: %zu shots\n", shots->size());
            std::abort();
        }
        benchmark::DoNotOptimize(shots->size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DorskGroupItems)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_DorskCreateAlbum(benchmark::State& state) {
    auto fx = pairs_fixture(state.range(0));
    const kesta::json::Value settings = kesta::json::parse_value(R"({"album":{},"kesta":{}})").value();
    for (auto _ : state) {
        auto album = dorsk::dorsk_create_album(*fx->lib, "https://d.example", "Album", settings, fx->ids);
        bench::check(album);
        benchmark::DoNotOptimize(*album);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DorskCreateAlbum)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace
