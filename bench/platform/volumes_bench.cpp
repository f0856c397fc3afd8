// volume_info runs once per source folder on every volume refresh; it should stay well under
// 100 µs on an ordinary mount table.
#include <kesta/platform/volumes.hpp>

#include <benchmark/benchmark.h>

#include <string>

namespace kp = kesta::platform;

// The real system: statfs, realpath, /proc/self/mountinfo and the device probe.
static void BM_VolumeInfo(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(kp::volume_info("/tmp"));
}
BENCHMARK(BM_VolumeInfo);

// The same on a mount table of state.range(0) lines with a probe that answers at once.
static void BM_VolumeInfoTable(benchmark::State& state) {
    std::string table = "1 0 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n";
    for (int i = 0; i < state.range(0); ++i)
        table += std::to_string(i + 2) + " 1 0:" + std::to_string(i + 40) + " / /mnt/share\\040" +
                 std::to_string(i) + " rw,nosuid,nodev shared:" + std::to_string(i) +
                 " - cifs //user@NAS/Share" + std::to_string(i) + " rw,vers=3.1.1\n";
    kp::VolumeSystem sys;
    sys.read_mountinfo = [&] { return std::optional<std::string>(table); };
    sys.probe = [](std::string_view, unsigned, unsigned) {
        return std::optional<kp::DeviceIds>(kp::DeviceIds{"3F2504E0-4F89-11D3-9A0C-0305E82C3301", ""});
    };
    sys.host_name = [] { return std::string("studio"); };
    for (auto _ : state)
        benchmark::DoNotOptimize(kp::volume_info("/tmp", sys));
}
BENCHMARK(BM_VolumeInfoTable)->Arg(30)->Arg(300);
