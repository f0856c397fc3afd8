// Drop figures: copying a hundred 10 MiB pictures into a library folder, once as new files and
// once as true duplicates (the byte comparison against the library's copies), and the classification
// of a drop whose parent folder holds 25,000 entries.
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/drop_in.hpp"
#include "kesta/core/library.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace kesta::core;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 100;
constexpr std::size_t kFileBytes = 10 * 1024 * 1024;

// Distinct contents per file, so no two sources are duplicates of each other.
std::vector<fs::path> sources(const fs::path& dir) {
    fs::create_directories(dir);
    std::vector<fs::path> out;
    std::string bytes(kFileBytes, '\0');
    for (int i = 0; i < kFiles; ++i) {
        for (std::size_t b = 0; b < bytes.size(); b += 4096)
            bytes[b] = static_cast<char>(i + b / 4096);
        out.push_back(dir / fmt::format("IMG_{:04}.jpg", i));
        std::ofstream(out.back(), std::ios::binary) << bytes;
    }
    return out;
}

// `duplicates`: the library already holds every source, so nothing is copied.
void BM_CopyInto(benchmark::State& state, bool duplicates) {
    kesta::TempDir dir;
    const auto files = sources(dir / "card");
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto lib = *Library::open_deferred(dir / fmt::format("lib{}.sqlite", round));
        const fs::path dest = dir / fmt::format("photos{}", round++);
        fs::create_directories(dest);
        (void)lib->folders().add_folder(dest, "dir");
        if (duplicates) {
            (void)lib->drop().copy_into(dest, files, {});
            (void)lib->hashes().fill_missing_hashes(kFiles);
        }
        state.ResumeTiming();
        auto report = lib->drop().copy_into(dest, files, {});
        benchmark::DoNotOptimize(report->bytes);
        state.PauseTiming();
        fs::remove_all(dest);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK_CAPTURE(BM_CopyInto, new_files, false)
    ->Name("BM_CopyInto/100x10MiB")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_CopyInto, duplicates, true)
    ->Name("BM_CopyInto/100x10MiB_duplicates")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_ClassifyDrop(benchmark::State& state) {
    kesta::TempDir dir;
    const fs::path parent = dir / "card";
    fs::create_directories(parent);
    for (int i = 0; i < 25'000; ++i)
        ::close(
            ::open((parent / fmt::format("IMG_{:05}.jpg", i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    auto lib = *Library::open_deferred(dir / "lib.sqlite");
    const std::vector<fs::path> drop = {parent / "IMG_00000.jpg"};
    for (auto _ : state) {
        auto plan = lib->drop().classify_drop(drop, std::chrono::milliseconds(300));
        benchmark::DoNotOptimize(plan->parent_media);
    }
}
BENCHMARK(BM_ClassifyDrop)->Name("BM_ClassifyDrop/25k_entry_parent")->Unit(benchmark::kMillisecond);

} // namespace
