// The figure users feel when they add a folder: 100,000 small files in 2,000 folders, the first
// scan_folder, an unchanged rescan, and `find DIR -type f -printf '%s %T@\n'` over the same tree
// as the floor of what listing the files costs. Goals: the first scan within 3x find, the rescan
// within 1.5x; the two ratios are printed last.
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/scan.hpp"

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <fstream>

using namespace kesta::core;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

double time_find(const std::filesystem::path& root) {
    const auto t = Clock::now();
    const std::string cmd = fmt::format("find '{}' -type f -printf '%s %T@\\n' > /dev/null", root.string());
    if (std::system(cmd.c_str()) != 0)
        fmt::print(stderr, "find failed\n");
    return seconds_since(t);
}

} // namespace

int main() {
    kesta::TempDir dir("kesta-scan-bench");
    const auto root = dir / "photos";
    for (int d = 0; d < 2'000; ++d)
        std::filesystem::create_directories(root / fmt::format("d{:04}", d));
    for (int i = 0; i < 100'000; ++i)
        std::ofstream(root / fmt::format("d{:04}", i % 2'000) / fmt::format("IMG_{:06}.jpg", i)) << "jpeg";

    auto lib = Library::open_deferred(dir / "lib.sqlite");
    if (!lib) {
        fmt::print(stderr, "open: {}\n", lib.error().text());
        return 1;
    }
    auto folder = (*lib)->add_folder(root, "dir");
    if (!folder) {
        fmt::print(stderr, "add_folder: {}\n", folder.error().text());
        return 1;
    }
    (void)time_find(root); // warm the directory caches for all three alike
    const double find_s = time_find(root);

    auto t = Clock::now();
    auto first = (*lib)->scan_folder(folder->id);
    const double initial_s = seconds_since(t);
    t = Clock::now();
    auto again = (*lib)->scan_folder(folder->id);
    const double rescan_s = seconds_since(t);
    if (!first || !again) {
        fmt::print(stderr, "scan failed\n");
        return 1;
    }
    fmt::print("find:            {:8.3f} s\n", find_s);
    fmt::print("initial scan:    {:8.3f} s ({} added)\n", initial_s, first->added);
    fmt::print("unchanged scan:  {:8.3f} s ({} seen)\n", rescan_s, again->files_seen);
    fmt::print("initial / find:  {:8.2f} (goal <= 3)\n", initial_s / find_s);
    fmt::print("rescan / find:   {:8.2f} (goal <= 1.5)\n", rescan_s / find_s);
    return 0;
}
