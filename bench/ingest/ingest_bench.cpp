// Card scan, rating parse and volume facts: the ingest steps that run before any copy.
#include "card_builder.hpp"

#include <benchmark/benchmark.h>

#include <kesta/base/temp_dir.hpp>
#include <kesta/ingest/card.hpp>
#include <kesta/ingest/rating.hpp>
#include <kesta/platform/card_volumes.hpp>

namespace {

namespace fs = std::filesystem;
using namespace kesta::ingest;
using namespace kesta::ingest::testing;

// A generated card of `n` tiny JPEGs with EXIF in folders of 1000, each with an XMP sidecar
// every tenth shot, scanned with real read_meta. The bus is unknown: two threads.
void BM_ScanCard(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    kesta::TempDir dir("kesta-bench-card");
    const fs::path root = dir / "card";
    const Bytes base = camera_jpeg({"ACME", "Z100", "2024:05:01 10:00:00", "+07:00"});
    for (int i = 0; i < n; ++i) {
        const fs::path folder = root / "DCIM" / (std::to_string(100 + i / 1000) + "TEST");
        const std::string stem = "IMG_" + std::to_string(1000 + i % 1000);
        write_file(folder / (stem + ".JPG"), base);
        if (i % 10 == 0)
            write_text(folder / (stem + ".XMP"), "<x/>");
    }
    kesta::platform::FakeCardVolumes volumes;
    std::size_t files = 0;
    for (auto _ : state) {
        auto card = card::scan_card(root, volumes);
        if (!card) {
            state.SkipWithError("scan failed");
            return;
        }
        files = card->files.size();
        benchmark::DoNotOptimize(card->fingerprint);
    }
    state.counters["files"] = static_cast<double>(files);
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScanCard)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The worst case of one file: a full read-limit buffer with the marker at its end.
void BM_ParseRating(benchmark::State& state) {
    Bytes buf = random_bytes(rating::kReadLimit, 11);
    std::replace(buf.begin(), buf.end(), std::uint8_t{':'}, std::uint8_t{'x'});
    const std::string tail = "<xmp:Rating>4</xmp:Rating>";
    std::copy(tail.begin(), tail.end(), buf.end() - static_cast<std::ptrdiff_t>(tail.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(rating::parse_rating(buf));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(buf.size()));
}
BENCHMARK(BM_ParseRating);

// One volume_info call on a fixture sysfs tree: a USB card reader with its speed file.
void BM_VolumeFacts(benchmark::State& state) {
    kesta::TempDir dir("kesta-bench-vol");
    const fs::path sys = dir / "sys", card = dir / "media" / "u" / "CARD";
    fs::create_directories(card / "DCIM");
    const fs::path usb = sys / "devices" / "pci0000:00" / "0000:00:14.0" / "usb2" / "2-1";
    const fs::path whole = usb / "2-1:1.0" / "host6" / "target6:0:0" / "6:0:0:0" / "block" / "sdb";
    write_text(usb / "speed", "5000\n");
    write_text(whole / "queue" / "rotational", "1\n");
    write_text(whole / "removable", "1\n");
    write_text(whole / "sdb1" / "uevent", "MAJOR=8\nMINOR=17\nDEVNAME=sdb1\nDEVTYPE=partition\n");
    write_text(whole / "sdb1" / "size", "62331904\n");
    write_text(whole / "sdb1" / "partition", "1\n");
    fs::create_directories(sys / "dev" / "block");
    fs::create_directory_symlink(fs::relative(whole / "sdb1", sys / "dev" / "block"),
                                 sys / "dev" / "block" / "8:17");
    const std::string mountinfo = "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n98 22 8:17 / " + card.string() +
                                  " rw,nosuid - vfat /dev/sdb1 rw\n";
    kesta::platform::VolumeSystem vs;
    vs.read_mountinfo = [&] { return std::optional<std::string>(mountinfo); };
    vs.probe = [](std::string_view, unsigned, unsigned) {
        return std::optional<kesta::platform::DeviceIds>(
            kesta::platform::DeviceIds{"3A2F-11C9", "EOS_DIGITAL"});
    };
    vs.host_name = [] { return std::string("studio"); };
    kesta::platform::LinuxCardVolumes volumes(vs, {dir / "media" / "u"}, sys, nullptr);
    for (auto _ : state) {
        auto facts = card::volume_info(card / "DCIM", volumes);
        benchmark::DoNotOptimize(facts.usb_link_mbps);
    }
}
BENCHMARK(BM_VolumeFacts)->Unit(benchmark::kMicrosecond);

} // namespace
