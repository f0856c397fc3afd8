// Save figures: 300 MiB from memory into a tmpfs folder and into a folder on disk (the copy runs
// through one 8 KiB buffer, about 38,000 read and write pairs), and the claim of the last free
// numbered name when every earlier one is taken.
#include "kesta/base/temp_dir.hpp"
#include "kesta/collect/files.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
namespace collect = kesta::collect;

namespace {

constexpr std::size_t kBytes = 300u * 1024 * 1024;

const std::string& payload() {
    static const std::string bytes = [] {
        std::string b(kBytes, '\0');
        for (std::size_t i = 0; i < b.size(); i += 4096)
            b[i] = static_cast<char>(i / 4096);
        return b;
    }();
    return bytes;
}

// A private folder on /dev/shm (tmpfs), removed afterwards.
struct ShmDir {
    fs::path path;
    ShmDir() {
        std::string templ = "/dev/shm/kesta-bench-XXXXXX";
        if (::mkdtemp(templ.data()))
            path = templ;
    }
    ~ShmDir() {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

void save_loop(benchmark::State& state, const fs::path& folder) {
    const std::string& bytes = payload();
    for (auto _ : state) {
        collect::MemorySource src(bytes);
        auto saved = collect::save_to_folder(folder, "big.mp4", src, kBytes);
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            return;
        }
        state.PauseTiming();
        fs::remove(*saved);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void BM_SaveToFolder_Tmpfs(benchmark::State& state) {
    ShmDir dir;
    if (dir.path.empty()) {
        state.SkipWithError("no /dev/shm");
        return;
    }
    save_loop(state, dir.path);
}
BENCHMARK(BM_SaveToFolder_Tmpfs)
    ->Name("BM_SaveToFolder/300MiB/tmpfs")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SaveToFolder_Disk(benchmark::State& state) {
    kesta::TempDir dir("collect-bench");
    save_loop(state, dir.path());
}
BENCHMARK(BM_SaveToFolder_Disk)
    ->Name("BM_SaveToFolder/300MiB/disk")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Names 1 … 9998 taken: every save walks them all before it claims "photo (9999).jpg".
void BM_FinalName(benchmark::State& state) {
    ShmDir dir;
    if (dir.path.empty()) {
        state.SkipWithError("no /dev/shm");
        return;
    }
    for (int k = 1; k < kesta::kMaxNumberedNames; ++k)
        std::ofstream(dir.path / kesta::numbered_name("photo.jpg", k)) << "x";
    for (auto _ : state) {
        collect::MemorySource src("bytes");
        auto saved = collect::save_to_folder(dir.path, "photo.jpg", src, 100);
        if (!saved || saved->filename() != "photo (9999).jpg") {
            state.SkipWithError("did not land on the last name");
            return;
        }
        state.PauseTiming();
        fs::remove(*saved);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FinalName)->Name("BM_FinalName/9999")->Unit(benchmark::kMillisecond);

} // namespace
