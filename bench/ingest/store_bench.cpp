// The card store: a card's status (one stat per copy) and the record's save and load, which a
// run repeats every two seconds.
#include <benchmark/benchmark.h>

#include <kesta/base/temp_dir.hpp>
#include <kesta/ingest/store.hpp>
#include <kesta/platform/card_volumes.hpp>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace kesta::ingest;

// A card of `n` files with a record of two copies each, the copies written (tiny) into two
// destination folders.
struct RecordedCard {
    // Owns the folder that holds both destinations and, in the save and load benchmarks, the store
    // as well, so the RecordedCard must outlive any Store opened under it.
    kesta::TempDir dir{"kesta-bench-store"};
    card::CardInfo card;
    store::CardRecord record;

    // Builds the card and its record in step, file by file, under one fingerprint and label.
    // `write_copies` false leaves both destination folders empty, which is enough where only the
    // record itself is saved or loaded.
    explicit RecordedCard(std::size_t n, bool write_copies) {
        card.fingerprint = "v0123456789abcdef";
        card.label = "EOS_DIGITAL";
        record.fingerprint = card.fingerprint;
        record.label = card.label;
        const fs::path d1 = dir / "d1", d2 = dir / "d2";
        fs::create_directories(d1);
        fs::create_directories(d2);
        for (std::size_t i = 0; i < n; ++i) {
            card::CardFile f;
            // A new folder starts every 1,000 files: file 0 lies in 100EOS, file 4999 in 104EOS.
            // The index in the name never repeats, so the copies can lie flat in one folder
            // without overwriting each other.
            f.rel = "DCIM/" + std::to_string(100 + i / 1000) + "EOS/IMG_" + std::to_string(i) + ".CR3";
            f.size = 4;
            f.mtime_ms = 1714550400000 + static_cast<std::int64_t>(i);
            card.files.push_back(f);
            const std::string name = "IMG_" + std::to_string(i) + ".CR3";
            const std::string c1 = (d1 / name).string(), c2 = (d2 / name).string();
            if (write_copies) {
                // Four bytes, the same as the size given to the card file and its record.
                std::ofstream(c1) << "data";
                std::ofstream(c2) << "data";
            }
            record.files[f.rel] =
                store::FileRecord{f.size, f.mtime_ms, "0123456789abcdef", {c1, c2}, {true, true}, f.mtime_ms};
        }
        for (int r = 0; r < 50; ++r)
            record.runs.push_back(
                store::RunLog{r, r + 1, "Cưới An", n, 0, 0, {(dir / "report.txt").string()}});
    }
};

void BM_CardStatus(benchmark::State& state) {
    RecordedCard c(static_cast<std::size_t>(state.range(0)), true);
    kesta::platform::FakeCardVolumes volumes;
    for (auto _ : state) {
        auto st = store::card_status(c.card, c.record, volumes);
        // Checked on every pass, so a status that comes out other than Safe ends the benchmark
        // with an error instead of giving a figure.
        if (st.state != store::CardState::Safe) {
            state.SkipWithError("not safe");
            return;
        }
        benchmark::DoNotOptimize(st);
    }
    // Two copies per file: 5,000 files count as 10,000 per pass, which the library multiplies by
    // the passes and divides by the elapsed time.
    state.counters["stats/s"] = benchmark::Counter(static_cast<double>(2 * state.range(0)),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CardStatus)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CardRecordSave(benchmark::State& state) {
    RecordedCard c(static_cast<std::size_t>(state.range(0)), false);
    const store::Store s(c.dir / "ingest");
    for (auto _ : state) {
        if (!s.save(c.record)) {
            state.SkipWithError("save failed");
            return;
        }
    }
    // Taken after the loop, so the size lookup is not timed.
    state.counters["bytes"] = static_cast<double>(fs::file_size(s.path_of(c.record.fingerprint)));
}
BENCHMARK(BM_CardRecordSave)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CardRecordLoad(benchmark::State& state) {
    RecordedCard c(static_cast<std::size_t>(state.range(0)), false);
    const store::Store s(c.dir / "ingest");
    // Saved once before the timed loop, which then measures loading alone.
    if (!s.save(c.record)) {
        state.SkipWithError("save failed");
        return;
    }
    for (auto _ : state) {
        auto r = s.load(c.card);
        // Compares the number of files only, not their contents.
        if (r.files.size() != c.record.files.size()) {
            state.SkipWithError("record damaged");
            return;
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_CardRecordLoad)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
