// A results computation reduces every measured shot to its facts, takes the shoot's statistics
// and scores each shot: 5,000 shots of three faces each, as a large wedding gives.
#include "kesta/cull/shot_facts.hpp"

#include "../../libs/kesta-cull/tests/measure_fixture.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace kesta::cull;

namespace {

// Builds n synthetic shots, then times the three passes that turn them into scores. mesh_seen
// looks at the whole set before the first shot is reduced, and run_stats needs the facts of all
// shots before one can be scored, so the passes can't be merged into one loop. The shots are made
// outside the timing.
std::vector<measure::ShotInput> shoot(int n) {
    std::vector<measure::ShotInput> shots;
    shots.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        measure::PhotoMeasures m = testing::typical_measures(i);
        // k runs from 0 to 96/97 and repeats after 97 shots. Shot 100 has k = 3/97, about 0.031,
        // which gives a sharpness score near 0.32 and a motion blur near 0.48.
        const auto k = static_cast<float>(i % 97) / 97.0f;
        m.metrics.sharpness.score = 0.3f + 0.7f * k;
        m.metrics.sharpness.motion_blur = 0.5f * (1 - k);
        m.metrics.tilt->support = 2;
        m.aesthetic = 3.5f + 3.0f * k;
        for (std::size_t f = 0; f < m.faces.size(); ++f) {
            auto& face = m.faces[f];
            face.mesh_presence = 0.95f;
            face.sharpness = 0.35f + 0.6f * k;
            // At k = 0 three faces get 0.004, 0.014 and 0.024. The share from k stays below 0.005,
            // so a later face is always larger.
            face.area_ratio = 0.004f + 0.01f * static_cast<float>(f) + 0.005f * k;
            face.right_eye_open = k;
            face.left_eye_open = 1 - k;
        }
        shots.push_back(measure::shot_input(i + 1, std::move(m), {}));
    }
    return shots;
}

void BM_ShotFactsAndScore(benchmark::State& state) {
    const auto shots = shoot(static_cast<int>(state.range(0)));
    const CullSettings settings;
    for (auto _ : state) {
        const bool mesh = analysis::mesh_seen(shots);
        std::vector<analysis::ShotFacts> facts;
        facts.reserve(shots.size());
        for (const auto& shot : shots)
            facts.push_back(analysis::shot_facts(shot, mesh));
        const analysis::RunStats stats = analysis::run_stats(facts);
        float total = 0;
        for (const auto& f : facts)
            total += analysis::score_shot(f, stats, settings, 1).score;
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ShotFactsAndScore)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
