// Container scans of raw-sized files through a counting reader (the "reads" counter shows how
// little of the file a scan touches), the JPEG preview route on a 24 MP JPEG against its full
// decode, and the perceptual hash and palette of typical inputs.
#include "../../libs/kesta-decode/tests/tiff_builder.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/jpeg_scan.hpp"
#include "kesta/decode/palette.hpp"
#include "kesta/decode/phash.hpp"
#include "kesta/decode/preview_jpegs.hpp"
#include "kesta/decode/raw.hpp"
#include "kesta/decode/source.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

using namespace kesta::decode;
using Bytes = std::vector<std::uint8_t>;
using testing::TiffWriter;

constexpr std::size_t kSensorBytes = 24u << 20;

// Shared by the benchmark and the reader it hands to a Source: the Source takes ownership of the
// reader, so the count has to live outside it to be read after the loop and to add up over several
// Sources.
struct CountingFile {
    Bytes data;
    std::int64_t reads = 0;
};

class CountingReader final : public ReadAt {
public:
    explicit CountingReader(std::shared_ptr<CountingFile> f) : f_(std::move(f)) {}
    kesta::Result<std::size_t, std::error_code> read_at(std::span<std::uint8_t> buf,
                                                        std::uint64_t offset) override {
        ++f_->reads;
        // Besides reporting the end of the file as zero bytes, this keeps the unsigned subtraction
        // below from wrapping.
        if (offset >= f_->data.size())
            return 0;
        // A read across the end comes back short: with 100 bytes of data, 64 bytes asked for at
        // offset 90 give 10.
        std::size_t n = std::min<std::size_t>(buf.size(), f_->data.size() - offset);
        std::memcpy(buf.data(), f_->data.data() + offset, n);
        return n;
    }

private:
    std::shared_ptr<CountingFile> f_;
};

// Encodes a horizontal ramp in red, a vertical one in green and an XOR pattern in blue; the fourth
// byte of each pixel stays 0. A failed compression yields an empty vector, which the container
// builders would embed as a JPEG of length 0.
Bytes make_jpeg(std::uint32_t w, std::uint32_t h, int quality = 85) {
    RgbaImage img{w, h, Bytes(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.pixels.data() + (std::size_t{y} * w + x) * 4;
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(y * 255 / h);
            p[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
        }
    auto c = jpeg::Compressor::make();
    c->set_quality(quality);
    return jpeg::compress_rgbx(*c, img.pixels, w, h).value_or(Bytes{});
}

void append(Bytes& out, const Bytes& b) {
    out.insert(out.end(), b.begin(), b.end());
}

// Big-endian, as the RAF header and the CR3 boxes store their numbers: 0x01020304 is written as 01
// 02 03 04. It overwrites in place, so the four bytes from `at` must already exist.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// An ISO media box: a 32-bit size, a four-character kind, then the payload. The size counts the 8
// header bytes too, so a 16-byte payload gives 24. `kind` must hold at least four characters, and
// nesting works by passing one box as the payload of another.
Bytes box(std::string_view kind, const Bytes& payload) {
    Bytes out(8 + payload.size());
    put32(out, 0, static_cast<std::uint32_t>(out.size()));
    std::memcpy(out.data() + 4, kind.data(), 4);
    std::copy(payload.begin(), payload.end(), out.begin() + 8);
    return out;
}

// Thumbnail and preview in IFD0 and a SubIFD, the sensor data in a second SubIFD, IFDs at the end.
Bytes nef_like() {
    TiffWriter t;
    const Bytes thumb = make_jpeg(160, 120), preview = make_jpeg(1620, 1080);
    const auto thumb_at = t.append(thumb), preview_at = t.append(preview);
    // Taken before the padding, so that it marks where the sensor data begins; sub2 points its
    // strip here.
    const auto sensor_at = t.rel();
    t.pad_to(t.bytes().size() + kSensorBytes);
    // The SubIFDs are written before the IFD that lists them, because tag 330 below needs the
    // offsets they return. This one describes the preview as a reduced-size image (254 = 1) in a
    // single JPEG strip.
    const auto sub1 =
        t.add_ifd({t.longs(254, {1}), t.longs(256, {1620}), t.longs(257, {1080}), t.shorts(259, {6}),
                   t.longs(273, {preview_at}), t.longs(279, {static_cast<std::uint32_t>(preview.size())})});
    const auto sub2 =
        t.add_ifd({t.longs(254, {0}), t.longs(256, {6048}), t.longs(257, {4024}), t.shorts(259, {34713}),
                   t.longs(273, {sensor_at}), t.longs(279, {static_cast<std::uint32_t>(kSensorBytes)})});
    // The thumbnail is found through the JPEG offset and length pair 513/514, the preview through
    // strip tags 273/279, so a scan has to follow both ways of pointing at a JPEG.
    t.add_ifd({t.longs(254, {1}), t.longs(256, {160}), t.longs(257, {120}), t.text(271, "NIKON"),
               t.longs(330, {sub1, sub2}), t.longs(513, {thumb_at}),
               t.longs(514, {static_cast<std::uint32_t>(thumb.size())})},
              true);
    return t.bytes();
}

Bytes raf() {
    const std::string_view magic = "FUJIFILMCCD-RAW 0201FF383501";
    Bytes out(148, 0);
    std::copy(magic.begin(), magic.end(), out.begin());
    const Bytes jpeg = make_jpeg(1920, 1280);
    // Offset and length of the JPEG. This must run before the append, while the size of `out` is
    // still the header's 148 bytes and therefore the JPEG's position.
    put32(out, 84, static_cast<std::uint32_t>(out.size()));
    put32(out, 88, static_cast<std::uint32_t>(jpeg.size()));
    append(out, jpeg);
    out.resize(out.size() + kSensorBytes, 0);
    return out;
}

Bytes cr3() {
    const std::uint8_t meta_uuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                        0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
    const std::uint8_t prvw_uuid[16] = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                        0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};
    TiffWriter cmt1(true);
    cmt1.add_ifd({cmt1.text(271, "Canon"), cmt1.shorts(274, {1})}, true);
    const Bytes thumb = make_jpeg(160, 120), preview = make_jpeg(1620, 1080), full = make_jpeg(2400, 1600);

    // THMB and PRVW each start with 16 bytes ahead of the JPEG, but the length sits at byte 8 here
    // and at byte 12 in PRVW.
    Bytes thmb(16, 0);
    put32(thmb, 8, static_cast<std::uint32_t>(thumb.size()));
    append(thmb, thumb);
    Bytes meta(meta_uuid, meta_uuid + 16);
    append(meta, box("CMT1", cmt1.bytes()));
    append(meta, box("THMB", thmb));

    // A track whose one chunk is the full-size JPEG. `offset` is counted from the start of the
    // file, not from the mdat box.
    auto track = [&](std::uint32_t offset) {
        Bytes stsd = {0, 0, 0, 0, 0, 0, 0, 1};
        append(stsd, box("CRAW", Bytes(82, 0)));
        Bytes stsz(12, 0);
        // Byte 4 is the sample size common to the whole track, so no table of sizes follows.
        put32(stsz, 4, static_cast<std::uint32_t>(full.size()));
        Bytes stco = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
        put32(stco, 8, offset);
        Bytes stbl = box("stsd", stsd);
        append(stbl, box("stsz", stsz));
        append(stbl, box("stco", stco));
        return box("trak", box("mdia", box("minf", box("stbl", stbl))));
    };
    Bytes prvw(16, 0);
    put32(prvw, 12, static_cast<std::uint32_t>(preview.size()));
    append(prvw, preview);
    Bytes previews(prvw_uuid, prvw_uuid + 16);
    append(previews, Bytes(8, 0));
    append(previews, box("PRVW", prvw));

    Bytes ftyp = {'c', 'r', 'x', ' ', 0, 0, 0, 1, 'c', 'r', 'x', ' '};
    // Everything ahead of mdat. `offset` fills a fixed four-byte field, so the length of the
    // result does not depend on its value.
    auto head = [&](std::uint32_t offset) {
        Bytes out = box("ftyp", ftyp);
        Bytes moov = box("uuid", meta);
        append(moov, track(offset));
        append(out, box("moov", moov));
        append(out, box("uuid", previews));
        return out;
    };
    // Two passes: the first, with a dummy offset, gives the length; the second stores the real
    // position, past the 8-byte mdat header. With a head of 1000 bytes the JPEG starts at 1008.
    const std::size_t head_len = head(0).size();
    Bytes out = head(static_cast<std::uint32_t>(head_len + 8));
    Bytes mdat = full;
    mdat.resize(full.size() + kSensorBytes, 0);
    append(out, box("mdat", mdat));
    return out;
}

void BM_ScanContainer(benchmark::State& state, Bytes (*make)()) {
    auto file = std::make_shared<CountingFile>();
    file->data = make();
    std::size_t found = 0;
    file->reads = 0;
    for (auto _ : state) {
        // A new Source for each iteration, so that no scan profits from what an earlier one
        // buffered; reads made while opening it are counted as well.
        auto src = Source::from_reader(std::make_unique<CountingReader>(file), file->data.size(),
                                       Source::kLocalHead, Source::kLocalChunk);
        auto scan = raw::scan_container(*src);
        found = scan ? scan->jpegs.size() : 0;
        benchmark::DoNotOptimize(found);
    }
    // The total is divided by the iterations: 30 reads in 10 iterations show as 3. The JPEG count
    // below comes from the last scan and is 0 if that scan failed.
    state.counters["reads"] =
        benchmark::Counter(static_cast<double>(file->reads), benchmark::Counter::kAvgIterations);
    state.counters["jpegs"] = static_cast<double>(found);
}
// Initialising this constant registers the three cases before main runs; the returned value serves
// only as its initialiser.
const bool registered = [] {
    benchmark::RegisterBenchmark("BM_ScanContainer/cr3", BM_ScanContainer, cr3);
    benchmark::RegisterBenchmark("BM_ScanContainer/raf", BM_ScanContainer, raf);
    benchmark::RegisterBenchmark("BM_ScanContainer/nef-like", BM_ScanContainer, nef_like);
    return true;
}();

// Encoded on the first call and then shared by the preview and the full decode, so both work on
// the same bytes.
const Bytes& jpeg_24mp() {
    static const Bytes b = make_jpeg(6000, 4000);
    return b;
}

void BM_PreviewFromJpegs(benchmark::State& state) {
    // Source and scan are made once outside the loop, so the time covers only the choice and
    // decoding of the preview.
    auto src = Source::from_bytes(jpeg_24mp());
    auto scan = jpeg::scan_container(src);
    for (auto _ : state) {
        auto p = thumb::preview_from_jpegs("bench.jpg", src, *scan, 256, PreviewMode::Thumbnail);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_PreviewFromJpegs)->Name("BM_PreviewFromJpegs/24MP/Thumbnail256")->Unit(benchmark::kMillisecond);

void BM_FullDecode(benchmark::State& state) {
    for (auto _ : state) {
        auto img = jpeg::decode_scaled(jpeg_24mp(), 0, jpeg::Scale{1, 1}, false, false, false);
        benchmark::DoNotOptimize(img);
    }
}
BENCHMARK(BM_FullDecode)->Name("BM_FullDecode/24MP")->Unit(benchmark::kMillisecond);

void BM_Phash(benchmark::State& state) {
    // Encoded before the loop, which leaves the hash call alone in the timing.
    const Bytes b = make_jpeg(1024, 768);
    for (auto _ : state)
        benchmark::DoNotOptimize(phash::phash_jpeg(b));
}
BENCHMARK(BM_Phash);

void BM_Palette(benchmark::State& state) {
    const Bytes b = make_jpeg(256, 192);
    for (auto _ : state)
        benchmark::DoNotOptimize(palette::palette(b, 9));
}
BENCHMARK(BM_Palette);

} // namespace
