// The culling results of a folder, end to end from the library, at 1,000 and 5,000 stored rows of
// portraits (three faces, a 512-value embedding), and the reading alone (the shot list, the rows
// and their facts texts), whose share of the whole the two figures give.
#include "cull/results.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/text.hpp"

#include "../support/library_fixture.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>

using namespace kesta;
using namespace kesta::app;

namespace {

using ::bench::must;

// A portrait of a wedding: bursts of four a second apart, a minute between bursts, one look per burst.
cull::measure::PhotoMeasures portrait(int i) {
    cull::measure::PhotoMeasures m;
    m.exif.captured_at_ms = 1'700'000'000'000 + i * 1000 + (i / 4) * 60'000;
    m.exif.camera_make = "Zelvik";
    m.exif.camera_model = "Z1";
    const std::uint64_t look = std::mt19937_64(static_cast<std::uint64_t>(i / 4))();
    m.metrics.hashes = {look, look ^ 3};
    m.metrics.sharpness.global = 0.4f + static_cast<float>(i % 10) / 20;
    m.metrics.exposure.mean_luma = 110 + static_cast<float>(i % 7);
    m.aesthetic = 4.5f + static_cast<float>(i % 9) / 4;
    m.edge = 1440;
    for (int f = 0; f < 3; ++f) {
        cull::measure::FaceObservation face;
        face.bbox = {0.1f + 0.25f * static_cast<float>(f), 0.2f, 0.15f, 0.2f};
        face.confidence = 0.9f;
        face.area_ratio = 0.03f;
        face.right_eye_open = face.left_eye_open = 0.8f;
        face.sharpness = 0.6f;
        m.faces.push_back(face);
    }
    return m;
}

struct ResultsFixture {
    TempDir dir{"kesta-cull-results-bench"};
    std::shared_ptr<core::Library> lib;
};

std::unique_ptr<ResultsFixture> build(int n) {
    auto fx = std::make_unique<ResultsFixture>();
    fx->lib = ::bench::jpeg_library(fx->dir / "library.sqlite", n);
    std::vector<core::cull::CullRow> rows;
    for (int i = 0; i < n; ++i) {
        // One direction per burst, a little noise per shot.
        std::mt19937_64 burst(static_cast<std::uint64_t>(i / 4)), shot(static_cast<std::uint64_t>(i) + 99);
        std::vector<float> embedding(512);
        for (auto& v : embedding)
            v = static_cast<float>(static_cast<std::int64_t>(burst() % 2001) - 1000) / 1000 +
                static_cast<float>(shot() % 101) / 2000;
        rows.push_back({i + 1, 8'000'000, 1000, "m", cull::measure::to_facts_json(portrait(i)),
                        cull::measure::embedding_row_bytes(embedding)});
    }
    must(fx->lib->cull().set_cull_rows(rows), "rows");
    return fx;
}

ResultsFixture& fixture(int n) {
    static std::map<int, std::unique_ptr<ResultsFixture>> built;
    auto& slot = built[n];
    if (!slot)
        slot = build(n);
    return *slot;
}

void BM_CullResults(benchmark::State& state) {
    auto& fx = fixture(static_cast<int>(state.range(0)));
    std::size_t groups = 0;
    for (auto _ : state) {
        auto r = results(*fx.lib, 1, "", true, std::nullopt);
        must(r, "results");
        if (r->photos.size() != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("not every shot measured");
        groups = r->groups.size();
    }
    state.counters["groups"] = static_cast<double>(groups);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CullResults)->ArgName("rows")->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// What every call reads before the analyses: the shots, their rows and the facts texts parsed.
void BM_CullResultsRead(benchmark::State& state) {
    auto& fx = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto shots = fx.lib->cull().cull_photos(1, "", true);
        must(shots, "shots");
        std::vector<std::int64_t> ids;
        for (const auto& s : *shots)
            ids.push_back(s.primary.id);
        auto rows = fx.lib->cull().cull_rows(ids);
        must(rows, "rows");
        std::size_t read = 0;
        for (const auto& [id, row] : *rows)
            read += cull::measure::from_facts_json(row.facts_json).has_value();
        benchmark::DoNotOptimize(read);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CullResultsRead)->ArgName("rows")->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
