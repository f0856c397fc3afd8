// Figures for the culling tables and the photo list, on a file-backed WAL library: one batch of 50
// measurement rows as the measuring job hands them over (a 3 KB record and a 512-float embedding
// each), reading back the rows of 5,000 items in one statement, and the photo list of a folder of
// 10,000 raw + JPEG pairs.
#include "bench_support.hpp"
#include "kesta/core/cull.hpp"
#include "kesta/core/library/cull.hpp"
#include "kesta/core/library_testing.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace kesta::core;

namespace {

using bench::check;
using bench::Fixture;

// The id goes into the facts, the numbers and the embedding bytes, so rows of different items are
// not plain copies of each other.
cull::CullRow measured_row(std::int64_t id) {
    std::string facts = R"({"id":)" + std::to_string(id) + R"(,"pad":")";
    facts.append(3000, 'x');
    facts += "\"}";
    // 2048 bytes is 512 floats of 4 bytes. Each byte is the low 8 bits of the id, so id 257 fills
    // the blob with 1; the content is only a payload of the right size.
    return cull::CullRow{
        id,         4'000'000 + id,   1'700'000'000'000 + id,
        "models-1", std::move(facts), std::vector<std::uint8_t>(2048, static_cast<std::uint8_t>(id))};
}

void BM_SetCullRows(benchmark::State& state) {
    // The benchmark library may call this function several times while it settles on an iteration
    // count. The static keeps one library of 10,000 items for all those calls, along with the rows
    // already written to it.
    static auto fx = bench::library_with_items(10'000);
    const auto batch = static_cast<std::size_t>(state.range(0));
    std::vector<cull::CullRow> rows;
    std::size_t next = 0;
    for (auto _ : state) {
        // Building 50 rows with their 3 KB strings is kept out of the figure; only the store call
        // is timed.
        state.PauseTiming();
        rows.clear();
        // The window moves on by one batch per iteration: items 0 to 49, then 50 to 99. After 200
        // iterations it wraps to the first items, so from then on the writes meet rows that
        // already exist.
        for (std::size_t i = 0; i < batch; ++i)
            rows.push_back(measured_row(fx->ids[(next + i) % fx->ids.size()]));
        next += batch;
        state.ResumeTiming();
        check(fx->lib->cull().set_cull_rows(rows));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch));
}
BENCHMARK(BM_SetCullRows)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_CullRows(benchmark::State& state) {
    // All 10,000 items get their rows once, before any timing, so the read picks its ids from a
    // table twice the size of the answer.
    static auto fx = [] {
        auto f = bench::library_with_items(10'000);
        std::vector<cull::CullRow> rows;
        for (const auto id : f->ids)
            rows.push_back(measured_row(id));
        check(f->lib->cull().set_cull_rows(rows));
        return f;
    }();
    // The argument must not exceed the 10,000 items of the fixture, or the end iterator would run
    // past the vector.
    const std::vector<std::int64_t> ids(fx->ids.begin(), fx->ids.begin() + state.range(0));
    std::size_t found = 0;
    for (auto _ : state) {
        auto rows = fx->lib->cull().cull_rows(ids);
        check(rows);
        found = rows->size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(found);
}
BENCHMARK(BM_CullRows)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_CullPhotos(benchmark::State& state) {
    const std::int64_t files = state.range(0);
    // The static is filled by the first call only. A second argument value added to the
    // registration would still measure the library built for the first one.
    static auto fx = [files] {
        auto f = std::make_unique<Fixture>();
        f->lib = Library::open_deferred(f->dir / "library.sqlite").value();
        auto w = LibraryTesting::transaction(*f->lib).value();
        check(w->execute(
            "INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/shoots/wedding', 'wedding', 0)"));
        auto ins =
            w->prepare("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) "
                       "VALUES(1, ?, ?, ?, 1, 0, 0)");
        check(ins);
        // Each turn inserts two files, so 20,000 files make 10,000 pairs.
        for (std::int64_t i = 0; i < files / 2; ++i) {
            for (const char* ext : {"CR3", "JPG"}) {
                const std::string name = "IMG_" + std::to_string(i) + "." + ext;
                // The directory depends on the shot number alone, which keeps both files of a pair
                // together: IMG_4.CR3 and IMG_4.JPG both land in day1.
                const std::string rel = "day" + std::to_string(i % 3) + "/" + name;
                // The prepared statement has to be reset after each run before it can take new
                // values.
                ins->reset();
                check(ins->bind_all(rel, name, std::string(ext)));
                check(ins->run());
            }
        }
        check(w.commit());
        return f;
    }();
    std::size_t photos = 0;
    for (auto _ : state) {
        auto list = fx->lib->cull().cull_photos(1, "", true);
        check(list);
        photos = list->size();
        benchmark::DoNotOptimize(list);
    }
    // The size of the last list is reported so that a change in how the files are grouped shows up
    // beside the time.
    state.counters["photos"] = static_cast<double>(photos);
}
BENCHMARK(BM_CullPhotos)->Arg(20'000)->Unit(benchmark::kMillisecond);

} // namespace
