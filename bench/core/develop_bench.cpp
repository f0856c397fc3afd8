// Figures for develop settings: finding the packet at the end of a 64 MiB TIFF head (the reader
// streams it, so the peak resident size should stay near the chunk size, not the file size), and
// building an XMP preset of 400 settings.
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/develop.hpp"

#include <fmt/core.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fstream>
#include <string>
#include "../support/peak_rss.hpp"

using namespace kesta::core::develop;

namespace {

using ::bench::peak_rss_kib;
using ::bench::peak_rss_mib;


void BM_ReadDevelopTiff64MiB(benchmark::State& state) {
    kesta::TempDir dir;
    const auto path = dir / "big.tif";
    const std::string packet =
        R"(<x:xmpmeta><rdf:Description crs:Exposure2012="+0.50" crs:Tint="3"/></x:xmpmeta>)";
    {
        // The inner block closes the stream before the first read, so the packet at the very end
        // has left the buffer and is in the file.
        std::ofstream out(path, std::ios::binary);
        const std::string block(1 << 20, 'x');
        const std::size_t total = 64u << 20;
        // The filler stops short by the packet's length: 63 full blocks and one shorter block,
        // then the packet, make exactly 64 MiB. A reader has to pass all of the filler before it
        // finds a setting.
        for (std::size_t left = total - packet.size(); left > 0;) {
            const std::size_t n = std::min(left, block.size());
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        out << packet;
    }
    // Taken after the file is written. A peak never falls, so the growth reported below is only
    // what the reads add above the fixture's own peak, and it can be 0.
    const long before = peak_rss_kib();
    for (auto _ : state) {
        auto r = read_develop(path);
        // Three outcomes count as failure: an error, no settings found, and a number of settings
        // other than the two in the packet, Exposure2012 and Tint.
        if (!r || !*r || (*r)->settings.size() != 2)
            state.SkipWithError("settings not found");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (64 << 20));
    state.counters["peak_rss_growth_kib"] = static_cast<double>(peak_rss_kib() - before);
    state.counters["peak_rss_kib"] = static_cast<double>(peak_rss_kib());
}
BENCHMARK(BM_ReadDevelopTiff64MiB)->Unit(benchmark::kMillisecond);

void BM_ToLrPreset(benchmark::State& state) {
    DevelopSettings s;
    const char* prefixes[] = {"ToneCurvePV2012", "HueAdjustment", "LuminanceAdjustment", "ColorGrade",
                              "Parametric"};
    // The number appended to the prefix keeps all 400 keys distinct; repeated keys would overwrite
    // each other in the map and shrink the preset.
    for (int i = 0; i < 400; ++i) {
        const std::string key = std::string(prefixes[i % 5]) + std::to_string(i);
        // Every 40th value, ten in all, is a nested sequence, and the other 390 are plain text
        // such as +7.5 "q". The quotes here and the ampersand in the preset name are characters
        // with a special meaning in XML.
        s.settings[key] = i % 40 == 0 ? "<rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li>255, 255</rdf:li></rdf:Seq>"
                                      : fmt::format("+{}.5 \"q\"", i);
    }
    for (auto _ : state) {
        auto text = to_lr_preset(s, "Portrait & co", {});
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ToLrPreset)->Unit(benchmark::kMicrosecond);

} // namespace
