// Figures for two assistant tools on a read-only library: a folded text search over 100k items
// (the count and one page of 50), and view_image of a 24 MP JPEG at the default side.
#include "../core/bench_support.hpp"
#include "kesta/core/fts.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/mcp/read_tools.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>

using namespace kesta;
using namespace kesta::core;

namespace {

using bench::check;

// The caller owns the handle, and both benchmarks share these options; the directory must outlive
// it.
std::unique_ptr<mcp::Kesta> kesta_over(const std::filesystem::path& dir) {
    mcp::KestaOptions o;
    o.data_dir = dir;
    o.allow_images = true;
    return std::make_unique<mcp::Kesta>(std::move(o));
}

void BM_McpSearch(benchmark::State& state) {
    // One item in a hundred is titled "cô dâu <n>".
    static auto fx = [] {
        // Built once and kept static, since the benchmark library may call this function several
        // times while it settles the iteration count; none of this setup falls inside the timed
        // loop.
        auto f = bench::library_with_items(100000);
        auto w = LibraryTesting::transaction(*f->lib).value();
        check(w->execute_batch("UPDATE items SET title = 'cô dâu ' || id WHERE id % 100 = 0;"));
        // Runs in the same transaction as the title change, so the new titles and their search
        // rows are committed together.
        check(rebuild_fts(*w));
        check(w.commit());
        f->lib.reset();
        return f;
    }();
    // Declared after fx, so it is destroyed first, while the fixture's directory still exists.
    static auto kesta = kesta_over(fx->dir.path());
    mcp::SearchArgs args;
    // Typed without accents, so it finds "cô dâu" only through folding.
    args.query = "co dau";
    for (auto _ : state) {
        auto r = mcp::search(*kesta, args);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_McpSearch)->Name("BM_McpSearch/100k_items/co_dau")->Unit(benchmark::kMillisecond);

void BM_McpViewImage(benchmark::State& state) {
    static auto fx = [] {
        auto f = bench::library_with_items(1, "/b");
        decode::RgbaImage img{6000, 4000, std::vector<std::uint8_t>(std::size_t{6000} * 4000 * 4)};
        // Repeatable noise instead of a flat picture: each byte is bits 24 to 31 of the product,
        // so i = 1 gives 158 and i = 2 gives 60.
        for (std::size_t i = 0; i < img.pixels.size(); ++i)
            img.pixels[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
        const auto jpeg = decode::jpeg::encode(img, 90).value();
        const auto dir = f->dir / "pics";
        std::filesystem::create_directory(dir);
        // The temporary stream closes at the end of this statement, so the whole file is written
        // before the library is read.
        std::ofstream(dir / "IMG_0.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        auto w = LibraryTesting::transaction(*f->lib).value();
        // With no WHERE clause this moves every folder row, here from "/b" to the directory that
        // holds the JPEG.
        check(w->execute("UPDATE folders SET path = ?", std::string_view(dir.string())));
        check(w.commit());
        f->lib.reset();
        return f;
    }();
    static auto kesta = kesta_over(fx->dir.path());
    for (auto _ : state) {
        auto r = mcp::view_image(*kesta, fx->ids.front(), std::nullopt);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_McpViewImage)->Name("BM_McpViewImage/24MP_jpeg/1024")->Unit(benchmark::kMillisecond);

} // namespace
