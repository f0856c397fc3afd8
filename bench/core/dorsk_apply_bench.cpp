// Figures for applying a client's round: 2,000 photos, each with three client tags, a note and two
// regions, the first 500 with a twin. The first application writes everything (tags, comments,
// region rows, applied state); the second applies the same round again and changes nothing, so
// it shows the cost of the comparisons alone.
#include "bench_support.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/dorsk/apply.hpp"

#include <benchmark/benchmark.h>

#include <fmt/core.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace kesta::core;
namespace kd = kesta::core::dorsk;

namespace {

// Items are laid out as 2,000 photos followed by 500 twins, so the twin of photo p is item 2000 +
// p. The item count and the twin lookup both rely on this order.
constexpr std::int64_t kPhotos = 2000;
constexpr std::int64_t kTwins = 500;
// The three names are the same ones each photo carries as tags below, so the options read from
// these settings cover every tag in the round. Change both places together.
constexpr const char* kSettings =
    R"({"album":{"permissions":{"tags":[{"name":"Sửa da"},{"name":"Album"},{"name":"In lớn"}]}}})";

// Owns the library and everything one application needs. rounds and texts run in parallel:
// texts[i] is the written form of rounds[i].
struct ApplyFixture {
    std::unique_ptr<bench::Fixture> fx;
    std::int64_t album = 0;
    std::vector<DorskSubmission> rounds;
    std::vector<std::string> texts;
};

ApplyFixture apply_fixture() {
    ApplyFixture a;
    a.fx = bench::library_with_items(kPhotos + kTwins);
    auto w = LibraryTesting::transaction(*a.fx->lib).value();
    bench::check(w->execute("INSERT INTO dorsk_albums(server_url, title, settings_json, created_ms) "
                            "VALUES('https://d.example', 'Cưới', ?, 0)",
                            std::string_view(kSettings)));
    // The row id has to be read before the next insert, which would replace it with its own.
    a.album = w->last_insert_rowid();
    DorskSubmission round;
    round.seq = 1;
    round.client.display_name = "Lan";
    for (std::int64_t p = 0; p < kPhotos; ++p) {
        const std::string remote = fmt::format("p{}", p);
        bench::check(
            w->execute("INSERT INTO dorsk_photos(album_id, item_id, remote_id, quick_hash, file_name, "
                       "sort_order, base_rating, updated_ms) VALUES(?, ?, ?, '', 'f.cr3', ?, 0, 0)",
                       a.album, a.fx->ids[p], remote, p));
        // The twin must follow its photo's insert directly, because it takes the photo's row id
        // from the last insert.
        if (p < kTwins)
            bench::check(w->execute("INSERT INTO dorsk_photo_twins(photo_id, item_id) VALUES(?, ?)",
                                    w->last_insert_rowid(), a.fx->ids[kPhotos + p]));
        // The result names its photo by the same remote id that was stored in the row above, p7
        // for photo 7, and by the same item id.
        DorskResultPhoto photo;
        photo.photo_id = remote;
        photo.kesta_item_id = a.fx->ids[p];
        photo.heart = p % 2 == 0;
        // Ratings run from 0 to 5 and hearts fall on even photos, so photo 6 has a heart with
        // rating 0 and photo 11 a rating of 5 without a heart. The stored base rating is 0
        // throughout.
        photo.rating = p % 6;
        photo.tags = {"Sửa da", "Album", "In lớn"};
        photo.note = fmt::format("Làm sáng da, giữ nền {}", p);
        for (int r = 0; r < 2; ++r) {
            DorskRegion region;
            region.id = remote + fmt::format("-r{}", r);
            region.x = 0.1 * (r + 1);
            region.y = 0.2;
            region.w = 0.15;
            region.h = 0.1;
            region.shape = r == 0 ? "rect" : "ellipse";
            region.note = "chỗ này";
            photo.regions.push_back(std::move(region));
        }
        round.photos.push_back(std::move(photo));
    }
    // The rows are committed before the fixture is handed out, because the application works
    // through the library and not through this transaction.
    bench::check(w.commit());
    // The text is written while the round is still whole; the next line moves it away.
    a.texts.push_back(write_dorsk_submission(round));
    a.rounds.push_back(std::move(round));
    return a;
}

// Applies the fixture's single round. The fixture keeps its round and texts, so the same call can
// be repeated, while the report and the sidecar list start empty each time.
void apply_once(ApplyFixture& a) {
    kd::RoundStepInputs in;
    in.album_id = a.album;
    in.rounds = a.rounds;
    in.raw_texts = a.texts;
    in.actor = kd::dorsk_actor("Cưới", a.rounds[0].client.display_name);
    in.opts = {false, true};
    in.tag_options = kd::client_tag_options(kesta::json::parse_value(kSettings).value());
    DorskApplyReport report;
    std::vector<std::int64_t> sidecars;
    bench::check(kd::apply_rounds_step(*a.fx->lib, in, report, sidecars));
    benchmark::DoNotOptimize(report.changed.items);
}

void BM_DorskApplyRound(benchmark::State& state) {
    for (auto _ : state) {
        // Each iteration needs a new library, since a round that has already been applied would
        // leave nothing to write. Building it takes place with the clock stopped.
        state.PauseTiming();
        ApplyFixture a = apply_fixture();
        state.ResumeTiming();
        apply_once(a);
        state.PauseTiming();
        a = ApplyFixture{}; // the library's removal stays out of the figure
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPhotos);
}
// The argument only puts the size in the benchmark's name; the amount of work comes from kPhotos.
BENCHMARK(BM_DorskApplyRound)->Arg(kPhotos)->Unit(benchmark::kMillisecond);

void BM_DorskApplyRoundAgain(benchmark::State& state) {
    // The first, writing application happens before the loop, so each timed pass meets a library
    // that already holds the round. One fixture serves all iterations.
    ApplyFixture a = apply_fixture();
    apply_once(a);
    for (auto _ : state)
        apply_once(a);
    state.SetItemsProcessed(state.iterations() * kPhotos);
}
BENCHMARK(BM_DorskApplyRoundAgain)->Name("BM_DorskApplyRound/2000/again")->Unit(benchmark::kMillisecond);

} // namespace
