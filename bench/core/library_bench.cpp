// Figures for the library store's foundation: quick hashes (flat cost whatever the file size),
// text folding, opening a new library, the migration of a large old library and parallel reads.
#include "kesta/core/library_testing.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/schema.hpp"
#include "kesta/core/text.hpp"

#include <fmt/core.h>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

using namespace kesta::core;

namespace {

// One directory serves every benchmark in the process, so each takes its own name prefix in it. It
// is created on first use, which also means it outlives the static library in `read_library`,
// whose initializer calls this function.
kesta::TempDir& scratch() {
    static kesta::TempDir dir("kesta-bench");
    return dir;
}

// An existing file is returned by name alone, without a look at its size, so the name must
// identify the content; the caller puts the size in it. This spares a rebuild when the benchmark
// function is called again.
std::filesystem::path file_of_size(const std::string& name, std::uint64_t size, bool sparse) {
    const auto path = scratch() / name;
    if (std::filesystem::exists(path))
        return path;
    if (sparse) {
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        (void)::ftruncate(fd, static_cast<off_t>(size));
        ::close(fd);
    } else {
        // The fixed seed gives the same bytes, and so the same hash, in every run.
        std::mt19937 rng(1);
        std::string bytes(size, '\0');
        for (auto& c : bytes)
            c = static_cast<char>(rng());
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return path;
}

void BM_QuickHash(benchmark::State& state, std::uint64_t size, bool sparse) {
    const auto path = file_of_size("hash-" + std::to_string(size), size, sparse);
    for (auto _ : state) {
        auto h = quick_hash(path);
        if (!h)
            state.SkipWithError(h.error().text().c_str());
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK_CAPTURE(BM_QuickHash, 1KiB, 1024, false);
BENCHMARK_CAPTURE(BM_QuickHash, 64KiB, 65536, false);
// The cast comes before the shift because 4 << 30 does not fit in an int.
BENCHMARK_CAPTURE(BM_QuickHash, 4GiB_sparse, std::uint64_t{4} << 30, true)->Name("BM_QuickHash/4GiB-sparse");

void BM_Fold(benchmark::State& state, const char* text) {
    const std::string s = text;
    for (auto _ : state)
        benchmark::DoNotOptimize(fold_vietnamese(s));
    // Counts UTF-8 bytes, not letters: an accented Vietnamese letter adds two or three.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK_CAPTURE(BM_Fold, ascii, "IMG_20240612_Wedding_Reception_0042.JPG");
BENCHMARK_CAPTURE(BM_Fold, vietnamese, "Đám Cưới Ở Đà Lạt – Ảnh Cô Dâu Chú Rể Trước Giờ Làm Lễ");

void BM_OpenNew(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) {
        // A fresh directory for each pass, so an opening never finds an earlier database. The
        // counter restarts with each call of the function, which works because every pass removes
        // its directory.
        const auto path = scratch() / ("open-" + std::to_string(n++)) / "library.sqlite";
        auto lib = Library::open_deferred(path);
        if (!lib)
            state.SkipWithError(lib.error().text().c_str());
        benchmark::DoNotOptimize(lib);
        state.PauseTiming();
        // Overwriting the result with an error drops this reference to the library before its
        // files are deleted. It happens while the timer is paused, so the release is not measured.
        lib = kesta::fail(CoreError::not_found(""));
        std::filesystem::remove_all(path.parent_path());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenNew)->Unit(benchmark::kMillisecond);

// A version-1 library with 100,000 items, built once and copied for every run.
std::filesystem::path v1_template() {
    const auto path = scratch() / "v1-template.sqlite";
    if (std::filesystem::exists(path))
        return path;
    // Uses a bare connection and stops the migrations at version 1; `Library::open_deferred` is
    // what the benchmark times on the copies. The connection ends with this function, before
    // anything copies the file.
    auto conn = Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    (void)migrate_until(*conn, 1);
    (void)conn->execute_batch(
        "BEGIN; INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/shoots', 's', 0);");
    auto ins = conn->prepare("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) "
                             "VALUES(1, ?1, ?2, 'jpg', 1000, 0, 0)");
    for (int i = 0; i < 100000; ++i) {
        const std::string name = "Ảnh cưới " + std::to_string(i) + ".jpg";
        (void)ins->bind_all("Đà Lạt/" + name, name);
        (void)ins->run();
        ins->reset();
    }
    (void)conn->execute_batch("COMMIT;");
    return path;
}

void BM_Migrate_v1_to_v7(benchmark::State& state) {
    const auto tmpl = v1_template();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto dir = scratch() / ("migrate-" + std::to_string(n++));
        std::filesystem::create_directories(dir);
        // The opening changes the database, so each pass works on a copy and the template stays at
        // version 1.
        std::filesystem::copy_file(tmpl, dir / "library.sqlite");
        state.ResumeTiming();
        auto lib = Library::open_deferred(dir / "library.sqlite");
        if (!lib)
            state.SkipWithError(lib.error().text().c_str());
        state.PauseTiming();
        lib = kesta::fail(CoreError::not_found(""));
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Migrate_v1_to_v7)
    ->Name("BM_Migrate_v1_to_v7/100k_items")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The initializer of a static local runs once even when eight threads arrive together: one fills
// the library and the others wait. The table starts empty, so the rows get ids 1 to 5000.
std::shared_ptr<Library> read_library() {
    static std::shared_ptr<Library> lib = [] {
        auto opened = Library::open_deferred(scratch() / "reads" / "library.sqlite");
        // The writer handle is local to the initializer and is gone before any thread reads.
        auto w = LibraryTesting::writer(*(*opened));
        (void)w->execute_batch(
            "BEGIN; INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/p', 'p', 0);");
        for (int i = 0; i < 5000; ++i)
            (void)w->execute("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) "
                             "VALUES(1, ?1, ?1, 'jpg', ?2, 0, 0)",
                             fmt::format("f{}.jpg", i), std::int64_t{i});
        (void)w->execute_batch("COMMIT;");
        return *opened;
    }();
    return lib;
}

void BM_ParallelReads(benchmark::State& state) {
    auto lib = read_library();
    // Threads start 97 ids apart (0, 97, 194 and so on) so that they don't all ask for the same
    // row.
    std::int64_t id = state.thread_index() * 97;
    for (auto _ : state) {
        // Steps by 14 and stays within 1 to 5000: 97 gives 111, and 4990 wraps to 4. Every id
        // asked for exists, so the step below finds a row.
        id = (id + 13) % 5000 + 1;
        auto r = LibraryTesting::with_reader(*lib, [&](Connection& c) -> kesta::Result<std::int64_t, CoreError> {
            auto st = c.prepare_cached("SELECT size FROM items WHERE id=?");
            if (!st)
                return kesta::fail(st.error());
            (void)st->bind(1, id);
            auto row = st->step();
            if (!row)
                return kesta::fail(row.error());
            return st->get_i64(0);
        });
        benchmark::DoNotOptimize(r);
    }
}
// Wall-clock time is reported because time spent waiting on other threads would not show up as CPU
// time.
BENCHMARK(BM_ParallelReads)->Name("BM_ParallelReads/8_threads")->Threads(8)->UseRealTime();

} // namespace
