// Transfer figures: copying 50 shots (a 20 MB raw file, its JPEG and a sidecar) into a sub-folder
// of the source folder, the skip test of one shot against a folder of 1,000 files of the same
// size, and collecting the parts of one shot in a folder of 10,000 files with 5,000 settings files.
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/transfer.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kesta::core;
namespace fs = std::filesystem;

namespace {

// Writes synthetic shots to a temporary folder and times how they are copied, skipped or gathered.
// The two transfer cases import the raw file through Source and hand its id to transfer_items with
// a destination below the same root; the parts case needs no library and works on a path alone.
// The sizes here also feed the throughput figure, so files and figure stay in step.
constexpr int kShots = 50;
constexpr std::size_t kRawBytes = 20 * 1000 * 1000;
constexpr std::size_t kJpegBytes = 1000 * 1000;

// Marks one byte in every 512 with a running value that wraps at 256: seed 5 puts 5 at offset 0, 6
// at 512 and 7 at 1024. Equal size and seed give identical files.
void write_bytes(const fs::path& p, std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t b = 0; b < bytes.size(); b += 512)
        bytes[b] = static_cast<char>(seed + b / 512);
    std::ofstream(p, std::ios::binary) << bytes;
}

void touch(const fs::path& p) {
    ::close(::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
}

// root is built from dir, so dir has to be declared before it.
struct Source {
    kesta::TempDir dir;
    std::shared_ptr<Library> lib;
    fs::path root;
    std::vector<std::int64_t> ids;

    Source() : root(dir / "photos") {
        fs::create_directories(root);
        lib = *Library::open_deferred(dir / "lib.sqlite");
        (void)lib->folders().add_folder(root, "dir");
    }
    std::int64_t import(const fs::path& p) { return lib->scan().import_file(p)->id; }
};

void BM_TransferCopy(benchmark::State& state) {
    Source s;
    for (int i = 0; i < kShots; ++i) {
        const std::string stem = fmt::format("IMG_{:04}", i);
        write_bytes(s.root / (stem + ".CR3"), kRawBytes, i);
        write_bytes(s.root / (stem + ".JPG"), kJpegBytes, i + 1000);
        write_bytes(s.root / (stem + ".xmp"), 4096, i + 2000);
        // Only the raw file is imported, giving 50 ids for 150 files; the JPEG and sidecar share
        // its stem and are left for the transfer to find.
        s.ids.push_back(s.import(s.root / (stem + ".CR3")));
    }
    int round = 0;
    for (auto _ : state) {
        const fs::path dest = s.root / fmt::format("copy{}", round++);
        fs::create_directories(dest);
        auto report = s.lib->drop().transfer_items(dest, s.ids, {}, {});
        benchmark::DoNotOptimize(report->bytes);
        // Removing the copies is untimed and keeps the disk from holding more than one pass of
        // them.
        state.PauseTiming();
        fs::remove_all(dest);
        state.ResumeTiming();
    }
    // Counts all three files of a shot: 50 x 21,004,096 bytes, about 1.05 GB a pass.
    state.SetBytesProcessed(state.iterations() * kShots *
                            static_cast<std::int64_t>(kRawBytes + kJpegBytes + 4096));
}
BENCHMARK(BM_TransferCopy)
    ->Name("BM_TransferCopy/50_shots_20MB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

void BM_TransferSkipTest(benchmark::State& state) {
    constexpr std::size_t kBytes = 256 * 1024;
    Source s;
    write_bytes(s.root / "IMG_0001.CR3", kBytes, 1);
    s.ids.push_back(s.import(s.root / "IMG_0001.CR3"));
    const fs::path dest = s.root / "album";
    fs::create_directories(dest);
    for (int i = 0; i < 1000; ++i)
        write_bytes(dest / fmt::format("other_{:04}.CR3", i), kBytes, 100 + i);
    // Same size and seed as the imported file but another name, so a match has to come from the
    // content.
    write_bytes(dest / "same.CR3", kBytes, 1);
    for (auto _ : state) {
        auto report = s.lib->drop().transfer_items(dest, s.ids, {}, {});
        if (report->skipped != 1)
            state.SkipWithError("not skipped");
    }
}
BENCHMARK(BM_TransferSkipTest)->Name("BM_TransferSkipTest/1000_same_size")->Unit(benchmark::kMillisecond);

void BM_CollectParts(benchmark::State& state) {
    kesta::TempDir dir;
    const fs::path settings = dir / "CaptureOne" / "Settings153";
    fs::create_directories(settings);
    // Odd numbers become CR3 and even ones JPG, which is why the item below, number 4999, exists
    // as a CR3. Its settings file is the last one made.
    for (int i = 0; i < 10'000; ++i)
        touch(dir / fmt::format("IMG_{:05}.{}", i, i % 2 ? "CR3" : "JPG"));
    for (int i = 0; i < 5'000; ++i)
        touch(settings / fmt::format("IMG_{:05}.CR3.cos", i));
    const fs::path item = dir / "IMG_04999.CR3";
    for (auto _ : state) {
        auto shot = transfer::collect_parts(item);
        benchmark::DoNotOptimize(shot->parts.size());
    }
}
BENCHMARK(BM_CollectParts)->Name("BM_CollectParts/10k_files_5k_settings")->Unit(benchmark::kMillisecond);

} // namespace
