// Figures for the reads that parse stored client rounds at every call: the history of 20 rounds of
// 2,000 photos (every snapshot parsed and compared with the one before), and the feedback list of
// one round of 2,000 photos with a note and two regions each.
#include "bench_support.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/dorsk/results.hpp"
#include "kesta/dorsk/store.hpp"

#include <benchmark/benchmark.h>

#include <fmt/core.h>

#include <cstdint>
#include <memory>
#include <string>

using namespace kesta::core;

namespace {

constexpr std::int64_t kHistoryPhotos = 2000;

// The content depends only on `seq` and the photo's index, so every run compares the same data.
DorskSubmission bench_round(std::int64_t seq, bool regions) {
    DorskSubmission round;
    round.seq = seq;
    round.general_note = "Cảm ơn studio";
    for (std::int64_t p = 0; p < kHistoryPhotos; ++p) {
        DorskResultPhoto photo;
        photo.photo_id = fmt::format("p{}", p);
        photo.file_name = fmt::format("IMG_{}.jpg", p);
        // Adding `seq` moves the marks by one photo per round: round 1 hearts photos 2, 5, 8 and
        // round 2 photos 1, 4, 7. Two neighbouring rounds therefore always differ, while the notes
        // stay equal.
        photo.heart = (p + seq) % 3 == 0;
        photo.print = (p + seq) % 7 == 0;
        photo.note = fmt::format("Làm sáng da {}", p);
        if (regions)
            for (int r = 0; r < 2; ++r) {
                DorskRegion region;
                // Built from the photo's id, for example p5-0 and p5-1, so region ids are unique
                // within the round. This has to come before the photo is moved into the round.
                region.id = photo.photo_id + fmt::format("-{}", r);
                region.x = 0.1;
                region.y = 0.2;
                region.w = 0.3;
                region.h = 0.4;
                region.note = "chỗ này";
                photo.regions.push_back(std::move(region));
            }
        round.photos.push_back(std::move(photo));
    }
    return round;
}

// Rows go in parent first: album, then photos, then rounds. The remote ids p0, p1 and so on must
// keep the format used in `bench_round`, since they tie a snapshot's photos to the album's rows.
std::unique_ptr<bench::Fixture> rounds_fixture(std::int64_t rounds, bool regions) {
    // The photo loop below indexes `ids` up to kHistoryPhotos - 1, so the library needs at least
    // that many items.
    auto fx = bench::library_with_items(kHistoryPhotos);
    auto w = LibraryTesting::transaction(*fx->lib).value();
    bench::check(w->execute("INSERT INTO dorsk_albums(id, server_url, title, settings_json, created_ms) "
                            "VALUES(1, 'https://d.example', 'Album', '{}', 0)"));
    for (std::int64_t p = 0; p < kHistoryPhotos; ++p)
        bench::check(
            w->execute("INSERT INTO dorsk_photos(album_id, item_id, remote_id, quick_hash, file_name, "
                       "sort_order, updated_ms) VALUES(1, ?, ?, 'qh', 'f.cr3', ?, 0)",
                       fx->ids[p], fmt::format("p{}", p), p));
    // Rounds count from 1. Each snapshot is a complete submission in serialized form, not a
    // difference from the previous round; the count columns stay 0 whatever the snapshot holds.
    for (std::int64_t s = 1; s <= rounds; ++s)
        bench::check(
            w->execute("INSERT INTO dorsk_rounds(album_id, seq, picked_count, extra_count, extra_amount, "
                       "submitted_ms, fetched_ms, snapshot_json) VALUES(1, ?, 0, 0, 0, 0, 0, ?)",
                       s, write_dorsk_submission(bench_round(s, regions))));
    bench::check(w.commit());
    return fx;
}

// The fixture is built before the loop and so is not timed. One pass covers 20 snapshots of 2,000
// photos, 40,000 photo entries in all.
void BM_DorskHistory(benchmark::State& state) {
    auto fx = rounds_fixture(20, false);
    for (auto _ : state) {
        auto h = dorsk::dorsk_history(*fx->lib, 1);
        bench::check(h);
        benchmark::DoNotOptimize(h->size());
    }
}
BENCHMARK(BM_DorskHistory)->Name("BM_DorskHistory/20rounds_2000photos")->Unit(benchmark::kMillisecond);

// A single round suffices here, but with regions turned on: 2,000 notes and 4,000 regions per
// pass.
void BM_DorskFeedback(benchmark::State& state) {
    auto fx = rounds_fixture(1, true);
    for (auto _ : state) {
        auto f = dorsk::dorsk_feedback(*fx->lib, 1);
        bench::check(f);
        benchmark::DoNotOptimize(f->has_value());
    }
}
BENCHMARK(BM_DorskFeedback)->Name("BM_DorskFeedback/2000photos_2regions")->Unit(benchmark::kMillisecond);

} // namespace
