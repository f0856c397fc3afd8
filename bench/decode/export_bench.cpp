// The export's source step on a 24-megapixel JPEG: the decode with and without a size rule, the
// completeness walk over the kept stream, and the EXIF carry-over from that JPEG and from a 64 MB
// raw-like TIFF whose IFDs lie at its end.
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/decode/jpeg.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

namespace {

using namespace kesta::decode;

// Prepares sample files once and times the steps that read a source: decoding, the completeness
// check and the EXIF rewrite. Fixture keeps one JPEG both on disk and in memory. ExifFixture
// builds on it: it writes a synthetic TIFF, rewrites that file's EXIF into a block and inserts the
// block into a copy of the JPEG. After the timed EXIF loop, one more pass through a counting
// reader reports how many bytes were fetched.
struct Fixture {
    kesta::TempDir dir{"kesta-export-bench"};
    std::string path;
    std::vector<std::uint8_t> bytes;

    Fixture() {
        RgbaImage img{6000, 4000, std::vector<std::uint8_t>(std::size_t{6000} * 4000 * 4)};
        // A row is 6000 x 4 = 24,000 bytes, so i / 24000 is the row number. It is mixed into bits
        // 24 to 31 of the product, and the cast drops the rest.
        for (std::size_t i = 0; i < img.pixels.size(); ++i)
            img.pixels[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24 ^ (i / 24000));
        bytes = jpeg::encode(img, 92).value();
        path = (dir / "a.jpg").string();
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is read.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_DecodeSource(benchmark::State& state, std::optional<SizeMode> mode, std::uint32_t px) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto got = decode_source(f.path, FileKind::Jpeg, px, mode);
        if (!got)
            state.SkipWithError(got.error().text().c_str());
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK_CAPTURE(BM_DecodeSource, long_edge, SizeMode::MaxLongEdge, 2048)
    ->Name("BM_DecodeSource/jpeg_24MP/maxLongEdge2048")
    ->Unit(benchmark::kMillisecond);
// With no size mode there is no edge to apply, so px is passed as 0.
BENCHMARK_CAPTURE(BM_DecodeSource, none, std::nullopt, 0)
    ->Name("BM_DecodeSource/jpeg_24MP/none")
    ->Unit(benchmark::kMillisecond);

void BM_CheckComplete(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(check_complete(f.path, FileKind::Jpeg, std::span<const std::uint8_t>(f.bytes)));
    state.counters["MB"] = double(f.bytes.size()) / 1e6;
}
BENCHMARK(BM_CheckComplete)->Name("BM_CheckComplete/jpeg_24MB")->Unit(benchmark::kMillisecond);

// A big-endian TIFF of 64 MB whose IFD0 and Exif IFD sit in its last 4 KiB.
std::vector<std::uint8_t> raw_like_tiff() {
    constexpr std::uint32_t kSize = 64u << 20, kIfd0 = kSize - 4096, kExif = kIfd0 + 512, kValues = kIfd0 + 1024;
    std::vector<std::uint8_t> b(kSize, 0);
    // High byte first, as the "MM" mark demands: 800 is stored as 03 20.
    auto put16 = [&](std::uint32_t at, std::uint16_t v) { b[at] = std::uint8_t(v >> 8), b[at + 1] = std::uint8_t(v); };
    auto put32 = [&](std::uint32_t at, std::uint32_t v) { put16(at, std::uint16_t(v >> 16)), put16(at + 2, std::uint16_t(v)); };
    // One 12-byte IFD entry: tag, type, count, then the value itself or, when it needs more than
    // four bytes, its offset.
    auto entry = [&](std::uint32_t at, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t v) {
        put16(at, tag), put16(at + 2, type), put32(at + 4, count), put32(at + 8, v);
    };
    b[0] = b[1] = 'M';
    put16(2, 42);
    put32(4, kIfd0);
    // The count takes two bytes, so the four entries start at 2, 14, 26 and 38. TIFF wants them in
    // ascending tag order. The zero bytes after the last one mean that no further IFD follows.
    put16(kIfd0, 4);
    entry(kIfd0 + 2, 256, 4, 1, 8000);
    entry(kIfd0 + 14, 271, 2, 7, kValues);
    entry(kIfd0 + 26, 273, 4, 200000, 4096); // strip offsets: never read
    entry(kIfd0 + 38, 34665, 4, 1, kExif);
    // Seven bytes include the closing zero, which the ASCII count of 7 above also covers.
    std::memcpy(b.data() + kValues, "Zelvik", 7);
    put16(kExif, 2);
    entry(kExif + 2, 33434, 5, 1, kValues + 16);
    put32(kValues + 16, 1), put32(kValues + 20, 125);
    // Written by hand because a 16-bit value sits in the first half of the value field. entry()
    // would store 800 as 00 00 03 20, and a reader of the first two bytes would get 0.
    put16(kExif + 14, 34855), put16(kExif + 16, 3), put32(kExif + 18, 1), put16(kExif + 22, 800);
    return b;
}

// Passes reads on to the file and adds up the bytes they returned; a failed read adds nothing.
class CountingReadAt final : public ReadAt {
public:
    explicit CountingReadAt(int fd) : file_(fd) {}
    kesta::Result<std::size_t, std::error_code> read_at(std::span<std::uint8_t> buf,
                                                        std::uint64_t offset) override {
        auto n = file_.read_at(buf, offset);
        if (n)
            read += *n;
        return n;
    }
    FileReadAt file_;
    std::uint64_t read = 0;
};

// The bytes the EXIF step reads from `path`, through the same 4 KiB head and 8 KiB buffer.
double bytes_read(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    auto reader = std::make_unique<CountingReadAt>(fd);
    // The raw pointer is taken before the reader is moved into the source. The count is read while
    // src is still in scope.
    CountingReadAt* counter = reader.get();
    auto src = Source::from_reader(std::move(reader), std::uint64_t(st.st_size), 4096, 8192);
    if (!src)
        return -1;
    benchmark::DoNotOptimize(rewrite_exif_from(*src, false, 2048, 1365, path));
    return double(counter->read);
}

struct ExifFixture {
    kesta::TempDir dir{"kesta-export-exif-bench"};
    std::string tiff_path;
    std::string jpeg_path;
    std::vector<std::uint8_t> jpeg;

    ExifFixture() {
        auto tiff = raw_like_tiff();
        tiff_path = (dir / "a.dng").string();
        std::ofstream(tiff_path, std::ios::binary).write(reinterpret_cast<const char*>(tiff.data()), tiff.size());
        auto block = rewrite_exif_from(Source::from_bytes(tiff), false, 6000, 4000, "bench").value();
        // The APP1 length counts its own 2 bytes, the 6 of the "Exif" mark and the block, but not
        // the FF E1 marker. A block of 200 bytes gives 208, stored as 00 D0. The field has 16
        // bits, so the block may have at most 65,527 bytes.
        std::vector<std::uint8_t> app1 = {0xFF, 0xE1, std::uint8_t((block.size() + 8) >> 8),
                                          std::uint8_t(block.size() + 8), 'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), block.begin(), block.end());
        jpeg = fixture().bytes;
        // The segment goes right after the two-byte start marker, which must remain first.
        jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
        jpeg_path = (dir / "a.jpg").string();
        std::ofstream(jpeg_path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    }
};

void BM_RewriteExif(benchmark::State& state, bool tiff) {
    static ExifFixture f;
    const std::string& path = tiff ? f.tiff_path : f.jpeg_path;
    for (auto _ : state) {
        // The TIFF is read through its path, while the JPEG is handed over as bytes already in
        // memory.
        auto block = tiff ? rewrite_exif(path, FileKind::Raw, std::nullopt, false, 2048, 1365)
                          : rewrite_exif(path, FileKind::Jpeg, std::span<const std::uint8_t>(f.jpeg), false, 2048, 1365);
        if (!block)
            state.SkipWithError("no EXIF block");
        benchmark::DoNotOptimize(block);
    }
    state.counters["bytes_read"] = bytes_read(path);
}
BENCHMARK_CAPTURE(BM_RewriteExif, jpeg, false)->Name("BM_RewriteExif/jpeg")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RewriteExif, tiff, true)->Name("BM_RewriteExif/tiff_raw_64MB")->Unit(benchmark::kMicrosecond);

} // namespace
