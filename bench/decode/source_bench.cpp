// Reads through a Source: inside the head (no system call at all) and on a raw-sized file whose
// IFDs lie far past the head (a handful of chunk reads).
#include "kesta/decode/source.hpp"
#include "kesta/decode/tiff_meta.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

using namespace kesta::decode;

// Held jointly by the benchmark and its readers, so the count can be reset and read from outside
// after a Source has taken its reader.
struct CountingFile {
    std::vector<std::uint8_t> data;
    std::int64_t reads = 0;
};

class CountingReader final : public ReadAt {
public:
    explicit CountingReader(std::shared_ptr<CountingFile> f) : f_(std::move(f)) {}
    kesta::Result<std::size_t, std::error_code> read_at(std::span<std::uint8_t> buf,
                                                        std::uint64_t offset) override {
        ++f_->reads;
        if (offset >= f_->data.size())
            return 0;
        // Clipped at the end of the data; the check above guarantees that the subtraction cannot
        // wrap.
        std::size_t n = std::min<std::size_t>(buf.size(), f_->data.size() - offset);
        std::memcpy(buf.data(), f_->data.data() + offset, n);
        return n;
    }

private:
    std::shared_ptr<CountingFile> f_;
};

void BM_SourceGet(benchmark::State& state, bool chunked) {
    auto file = std::make_shared<CountingFile>();
    file->data.assign(Source::kLocalHead + 64 * Source::kLocalChunk, 0x5a);
    auto src = Source::from_reader(std::make_unique<CountingReader>(file), file->data.size(),
                                   Source::kLocalHead, Source::kLocalChunk);
    // The chunked case starts right behind the head, the other one at byte 0 and stays inside it.
    const std::uint64_t base = chunked ? Source::kLocalHead : 0;
    // The 64 bytes held back leave room for the 12-byte read: `off` is at most span - 1, so a read
    // ends no later than span + 11.
    const std::uint64_t span = chunked ? 64 * Source::kLocalChunk - 64 : Source::kLocalHead - 64;
    // Reset after the Source is made, so reads done while opening it do not count.
    file->reads = 0;
    std::uint64_t off = 0, sum = 0;
    for (auto _ : state) {
        auto b = src->get(base + off, 12);
        sum += (*b)[0];
        // Steps of 4099 bytes (0, 4099, 8198 and so on) move the reads through the region at
        // changing alignments, and the modulo wraps them round.
        off = (off + 4099) % span;
    }
    benchmark::DoNotOptimize(sum);
    // The total over all iterations, not an average.
    state.counters["reads"] = static_cast<double>(file->reads);
}
BENCHMARK_CAPTURE(BM_SourceGet, head, false);
BENCHMARK_CAPTURE(BM_SourceGet, chunked, true);

// A 60 MB little-endian TIFF laid out as raw files often are: pixel data first, IFDs at the end.
std::vector<std::uint8_t> raw_like() {
    std::vector<std::uint8_t> v(60u << 20, 0);
    // Both helpers copy the host's byte order, which agrees with the "II" mark on a little-endian
    // machine.
    auto put16 = [&](std::size_t at, std::uint16_t x) { std::memcpy(&v[at], &x, 2); };
    auto put32 = [&](std::size_t at, std::uint32_t x) { std::memcpy(&v[at], &x, 4); };
    std::memcpy(v.data(), "II*\0", 4);
    // The Exif IFD lies at 59 MiB and IFD0 4096 bytes after it, both within the last MiB.
    const std::uint32_t exif = 59u << 20, ifd0 = exif + 4096;
    put32(4, ifd0);
    auto entry = [&](std::size_t at, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                     std::uint32_t val) {
        put16(at, tag);
        put16(at + 2, type);
        put32(at + 4, count);
        put32(at + 8, val);
    };
    // An entry count, then entries of 12 bytes each, hence +2 and +14. The zero-filled buffer
    // supplies the next-IFD offset of 0 that ends the chain.
    put16(exif, 2);
    entry(exif + 2, 34855, 3, 1, 800);
    entry(exif + 14, 40961, 3, 1, 1);
    put16(ifd0, 6);
    entry(ifd0 + 2, 254, 4, 1, 0);
    entry(ifd0 + 14, 256, 4, 1, 6000);
    entry(ifd0 + 26, 257, 4, 1, 4000);
    entry(ifd0 + 38, 513, 4, 1, 1u << 20);
    entry(ifd0 + 50, 514, 4, 1, 2u << 20);
    // Links IFD0 to the Exif IFD, so a walk that follows it jumps back 4096 bytes.
    entry(ifd0 + 62, 34665, 4, 1, exif);
    return v;
}

void BM_ReadTiffMeta(benchmark::State& state) {
    auto file = std::make_shared<CountingFile>();
    file->data = raw_like();
    std::int64_t reads = 0, iterations = 0;
    for (auto _ : state) {
        // Reset before the Source is made, so here the reads of opening count towards each walk.
        file->reads = 0;
        auto src = Source::from_reader(std::make_unique<CountingReader>(file), file->data.size(),
                                       Source::kLocalHead, Source::kLocalChunk);
        auto meta = read_tiff_meta(*src, 0);
        benchmark::DoNotOptimize(meta);
        reads += file->reads;
        ++iterations;
    }
    state.counters["reads_per_walk"] = static_cast<double>(reads) / static_cast<double>(iterations);
}
BENCHMARK(BM_ReadTiffMeta);

} // namespace
