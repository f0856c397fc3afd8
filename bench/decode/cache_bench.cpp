// The thumbnail cache's hit path (one read of a ~30 KB entry), a trim pass over 100,000 entries,
// and a full-size generic decode of a 24-megapixel PNG.
#include "kesta/base/handles.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/cache.hpp"
#include "kesta/decode/generic.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <png.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace kesta::decode;

// Times a cache lookup, a cache trim and a PNG decode, each on data made in its own temporary
// folder before the loop. The two cache benchmarks use filler that only begins like a JPEG: one
// hands it to the cache through a decoder callback, the other writes it straight into the cache
// folder. The PNG is drawn with gradients and noise and written by libpng.
std::vector<std::uint8_t> jpeg_like(std::size_t n) {
    std::vector<std::uint8_t> b(n, 0x55);
    // FF D8 is the JPEG start marker. n must be at least 2 for these two writes.
    b[0] = 0xFF;
    b[1] = 0xD8;
    return b;
}

void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
    kesta::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd && ::write(fd.get(), b.data(), b.size()) < 0)
        std::perror("write");
}

void BM_CacheHit(benchmark::State& state) {
    kesta::TempDir tmp;
    auto cache = std::move(*ThumbCache::open(tmp / "thumbs"));
    const auto bytes = jpeg_like(30'000);
    cache->set_decoder(
        [&](const std::string&, std::uint32_t, PreviewMode) -> kesta::Result<Preview, DecodeError> {
            Preview p;
            p.jpeg = bytes;
            return p;
        });
    (void)cache->get_or_make("/photos/IMG_0001.CR3", 25'000'000, 1'700'000'000'000, 256, 1, true);
    for (auto _ : state) {
        // These arguments must stay equal to those of the call before the loop, which made the
        // entry; otherwise the loop may time the decoder and the store instead of a hit.
        auto r = cache->get_or_make("/photos/IMG_0001.CR3", 25'000'000, 1'700'000'000'000, 256, 1, true);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * 30'000);
}
BENCHMARK(BM_CacheHit);

void BM_Trim(benchmark::State& state) {
    kesta::TempDir tmp;
    auto cache = std::move(*ThumbCache::open(tmp / "large"));
    constexpr int n = 100'000;
    // At 100 bytes each the entries add up to 10,000,000 bytes, one more than the budget of
    // 9,999,999 set below.
    const auto bytes = jpeg_like(100);
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < n; ++i) {
        paths.push_back(tmp / "large" / cache_entry_name(fmt::format("/p/{}.jpg", i), 1, 2, 1440, 2));
        write_file(paths.back(), bytes);
    }
    // Just over the ceiling: one pass, one sort and ~10% deleted, put back between runs.
    const std::uint64_t budget = std::uint64_t(n) * 100 - 1;
    for (auto _ : state) {
        auto r = cache->trim(budget);
        benchmark::DoNotOptimize(r);
        // Only entries that the trim deleted are written again, so the next run starts from the
        // same names and total size.
        state.PauseTiming();
        for (const auto& p : paths)
            if (::access(p.c_str(), F_OK) != 0)
                write_file(p, bytes);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Trim)->Name("BM_Trim/100k_entries")->Unit(benchmark::kMillisecond);

void BM_DecodeGeneric_Png24MP(benchmark::State& state) {
    kesta::TempDir tmp;
    const std::uint32_t w = 6000, h = 4000;
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    std::uint32_t s = 1;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // A linear congruential step modulo 2^32. Its low bits repeat quickly, so the noise is
            // taken from the top: 0 to 15 for red, 0 to 7 for green and 0 to 3 for blue.
            s = s * 1664525u + 1013904223u;
            std::uint8_t* p = &rgb[(std::size_t{y} * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 255 / w + (s >> 28));
            p[1] = static_cast<std::uint8_t>(y * 255 / h + (s >> 29));
            p[2] = static_cast<std::uint8_t>(128 + (s >> 30));
        }
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGB;
    const auto path = (tmp / "24mp.png").string();
    // The row stride of 0 tells libpng that the rows are packed without padding, as rgb is.
    if (!png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), 0, nullptr)) {
        state.SkipWithError("cannot write the PNG");
        return;
    }
    for (auto _ : state) {
        auto r = decode_generic(path);
        if (!r)
            state.SkipWithError(r.error().text().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.counters["MP/s"] = benchmark::Counter(24.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeGeneric_Png24MP)->Name("BM_DecodeGeneric/PNG_24MP")->Unit(benchmark::kMillisecond);

} // namespace
