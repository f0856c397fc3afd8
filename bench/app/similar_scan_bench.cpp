// The similar-picture scan: a second scan of 50,000 pictures whose hashes are all current (no
// jobs: the two listings and the grouping), and 2,000 pictures hashed from their cached 512-pixel
// thumbnails with the scan's own four workers against one.
#include "similar_scan/similar_scan.hpp"

#include "background/scan_elements.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/text.hpp"
#include "kesta/decode/cache.hpp"
#include "kesta/decode/jpeg.hpp"

#include "../support/library_fixture.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>
#include <type_traits>

using namespace kesta;
using namespace kesta::app;

namespace {

using ::bench::must;

// The members are destroyed in reverse order, so the cache and the library close before `dir`, the
// temporary folder that holds their files, goes away. Keep `dir` first when adding members.
struct ScanFixture {
    TempDir dir{"kesta-similar-bench"};
    std::shared_ptr<core::Library> lib;
    std::unique_ptr<decode::ThumbCache> cache;
};

// `n` items in one folder. With `hashed`, each has a current hash: random, with one picture in ten
// a near copy (two bits apart) of the one before, as a studio's re-exports are. Without, each has a
// generated 768 x 512 JPEG whose 512-pixel thumbnail is made into the cache.
std::unique_ptr<ScanFixture> build(int n, bool hashed) {
    // Every file path, size and modified time used below has to agree between the item row and the
    // cache entry, so the three loops over `n` build the same names from the same index.
    auto fx = std::make_unique<ScanFixture>();
    auto opened = core::Library::open_deferred(fx->dir / "library.sqlite");
    must(opened, "open");
    fx->lib = *opened;
    auto cache = decode::ThumbCache::open(fx->dir / "thumbs");
    must(cache, "cache");
    fx->cache = std::move(*cache);
    const auto root = fx->dir / "photos";
    std::filesystem::create_directories(root);
    // A fixed seed gives the same hashes on each run, so the `groups` figure can be compared
    // between runs.
    std::mt19937_64 rng(11);
    // Hashed pictures have no file on disk, so their rows keep the placeholder size 4096; the loop
    // below puts in the real sizes for the others.
    std::vector<std::int64_t> sizes(static_cast<std::size_t>(n), 4096);
    if (!hashed) {
        for (int i = 0; i < n; ++i) {
            decode::RgbaImage img{768, 512, std::vector<std::uint8_t>(768 * 512 * 4)};
            // `p` counts bytes, four to a pixel, so `p / 4 % 768` is the column and `p / 4 / 768`
            // the row. Picture 8 at column 300, row 10 gets 300 * 2 / 3 + 10 * 3 = 230; larger
            // sums wrap at 256. The slopes depend on `i % 7` and `i % 5`, so the pixels repeat
            // every 35 pictures.
            for (std::size_t p = 0; p < img.pixels.size(); ++p)
                img.pixels[p] =
                    static_cast<std::uint8_t>((p / 4 % 768) * (i % 7 + 1) / 3 + (p / 4 / 768) * (i % 5));
            auto bytes = decode::jpeg::encode(img, 85);
            must(bytes, "encode");
            const auto file = root / fmt::format("IMG_{:06}.jpg", i);
            std::FILE* out = std::fopen(file.c_str(), "wb");
            std::fwrite(bytes->data(), 1, bytes->size(), out);
            std::fclose(out);
            sizes[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(bytes->size());
        }
    }
    auto w = kesta::core::LibraryTesting::transaction(*fx->lib).value();
    must(w->execute("INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, ?, 'photos', 0)",
                    root.string()),
         "folder");
    auto item =
        w->prepare("INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, "
                   "width, height, path_key) VALUES(?, 1, ?, ?, 'jpg', ?, 1000, 0, 768, 512, ?)");
    // The hash row carries the same modified time, 1000, as the item row. BM_HashAndGroupWarm
    // relies on these hashes counting as current and reports an error if a job is made.
    auto hash = w->prepare("INSERT INTO item_phash(item_id, hash, mtime_ms) VALUES(?, ?, 1000)");
    must(item, "items");
    must(hash, "hashes");
    std::uint64_t last = 0;
    for (int i = 0; i < n; ++i) {
        const std::string name = fmt::format("IMG_{:06}.jpg", i);
        item->reset();
        must(item->bind_all(std::int64_t{i + 1}, name, name, sizes[static_cast<std::size_t>(i)],
                            core::path_key(name)),
             "bind");
        must(item->run(), "item");
        if (hashed) {
            // Picture 9 takes the hash of picture 8 with bits 0 and 8 flipped, picture 19 that of
            // picture 18, and so on: 5,000 such pairs among 50,000.
            last = i % 10 == 9 ? last ^ 0x0101 : rng();
            hash->reset();
            must(hash->bind_all(std::int64_t{i + 1}, static_cast<std::int64_t>(last)), "bind");
            must(hash->run(), "hash");
        }
    }
    must(w.commit(), "commit");
    if (!hashed)
        for (int i = 0; i < n; ++i) {
            // The size and the time 1000 are those of the item row, not the time on the file
            // itself, so that a scan working from the row can find this thumbnail.
            const auto file = (root / fmt::format("IMG_{:06}.jpg", i)).string();
            must(fx->cache->get_or_make(file, static_cast<std::uint64_t>(sizes[static_cast<std::size_t>(i)]),
                                        1000, kWarmThumbSide, kWarmThumbMode, false),
                 "thumbnail");
        }
    return fx;
}

void BM_HashAndGroupWarm(benchmark::State& state) {
    static auto fx = build(50'000, true);
    std::size_t groups = 0;
    for (auto _ : state) {
        auto run = similar_scan::hash_and_group(
            *fx->lib, fx->cache.get(), std::nullopt, [](auto, auto) {}, 0.8f, [] { return true; });
        must(run, "run");
        // A run that had to hash anything would time more than the listings and the grouping, so
        // it is reported as an error instead of a figure.
        if (run->jobs != 0)
            state.SkipWithError("hashes not current");
        groups = run->groups.size();
    }
    state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_HashAndGroupWarm)->Name("BM_HashAndGroupWarm/50000")->Unit(benchmark::kMillisecond);

void BM_SimilarHashJobs(benchmark::State& state) {
    static auto fx = build(2'000, false);
    similar_scan::ScanHooks hooks;
    hooks.workers = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // Dropping only the hashes, off the clock, makes all 2,000 pictures jobs again while their
        // thumbnails stay cached.
        must(kesta::core::LibraryTesting::writer(*fx->lib)->execute_batch("DELETE FROM item_phash"), "clear");
        state.ResumeTiming();
        auto run = similar_scan::hash_and_group(
            *fx->lib, fx->cache.get(), std::nullopt, [](auto, auto) {}, 0.8f, [] { return true; }, hooks);
        must(run, "run");
        if (run->jobs != 2'000 || run->failed != 0)
            state.SkipWithError("not every picture hashed");
    }
    state.SetItemsProcessed(state.iterations() * 2'000);
}
// Both worker counts share the one static fixture, so they hash the same pictures. Real time is
// used because the hashing is spread over worker threads.
BENCHMARK(BM_SimilarHashJobs)
    ->Name("BM_SimilarHashJobs/2000")
    ->ArgNames({"workers"})
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
