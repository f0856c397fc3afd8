// The figure users feel when they add a folder: 100,000 small files in 2,000 folders, the first
// scan_folder, an unchanged rescan, and two floors: `find DIR -type f -printf '%s %T@\n'` over the
// same tree for listing the files, and the store's own cost of the same 100,000 rows (one prepared
// statement per table, one transaction, a fresh library with the full schema, indexes and search
// table, no walk). Goals: the first scan within 1.25x (find + floor), the rescan within 1.5x find.
// The scan's phases are printed for both scans; the ratios come last, after the processors the run
// could use, the machine's count and the threads the scans ran on: as in the program, every scan
// runs in a data-parallel arena as wide as the processors, whose threads walk and read sidecars
// while the calling one reads the folder's rows, walks too and writes; the allocator is set as the
// program's main sets it.
#include "../support/list_only.hpp"
#include "kesta/base/allocator.hpp"
#include "kesta/base/processors.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/scan.hpp"
#include "kesta/core/sqlite.hpp"
#include "kesta/core/text.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <oneapi/tbb/task_arena.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace kesta::core;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 100'000;
constexpr int kDirs = 2'000;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// What the process has read from the disk so far. A first scan reads the head of every new file
// for its embedded metadata, which `find` does not: on a machine short of memory the tree's pages
// are dropped between rounds, and the figure shows a scan that waited on the disk.
double mib_read() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_inblock) * 512 / (1024 * 1024);
}

double seconds(ScanPhases::Duration d) {
    return std::chrono::duration<double>(d).count();
}

double time_find(const std::filesystem::path& root) {
    const auto t = Clock::now();
    const std::string cmd = fmt::format("find '{}' -type f -printf '%s %T@\\n' > /dev/null", root.string());
    if (std::system(cmd.c_str()) != 0)
        fmt::print(stderr, "find failed\n");
    return seconds_since(t);
}

std::string rel_path_of(int i) {
    return fmt::format("d{:04}/IMG_{:06}.jpg", i % kDirs, i);
}

// The rows the first scan writes, without the walk: texts are made before the clock starts, and
// the rows go in path order as the scan's do.
double time_floor(const std::filesystem::path& file) {
    {
        auto lib = Library::open_deferred(file);
        if (!lib) {
            fmt::print(stderr, "open floor: {}\n", lib.error().text());
            return 0;
        }
        if (auto f = (*lib)->folders().add_folder(file.parent_path() / "photos", "dir"); !f) {
            fmt::print(stderr, "floor folder: {}\n", f.error().text());
            return 0;
        }
    }
    struct Row {
        std::string rel, name, key, folded, file_id;
        std::int64_t inode;
    };
    std::vector<Row> rows;
    rows.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i) {
        Row r;
        r.rel = rel_path_of(i);
        r.name = r.rel.substr(r.rel.find('/') + 1);
        r.key = path_key(r.rel);
        r.folded = fold_vietnamese(r.name);
        r.inode = 1'000'000 + i;
        r.file_id = fmt::format("2049:{}", r.inode);
        rows.push_back(std::move(r));
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });

    auto conn = Connection::open(file.string(), SQLITE_OPEN_READWRITE);
    if (!conn || !conn->execute_batch("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                                      "PRAGMA foreign_keys=ON;")) {
        fmt::print(stderr, "floor connection failed\n");
        return 0;
    }
    const std::int64_t folder = conn->query_i64("SELECT MIN(id) FROM folders").value_or(1);
    const std::int64_t now = 1'700'000'000'000;
    const auto t = Clock::now();
    auto ok = [&]() -> kesta::Result<void, CoreError> {
        KESTA_CHECK(conn->execute_batch("BEGIN"));
        KESTA_TRY(item, conn->prepare(
                            "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,dev,inode,file_id,"
                            "added_at_ms,created_ms,path_key) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)"));
        KESTA_TRY(fts, conn->prepare("INSERT INTO items_fts(rowid,name_folded,title_folded,note_folded,"
                                     "tags_folded,url_folded) VALUES(?,?,'','','','')"));
        for (const Row& r : rows) {
            item.reset();
            KESTA_CHECK(item.bind_all(folder, r.rel, r.name, "jpg", std::int64_t{4}, now, std::int64_t{2049},
                                      r.inode, r.file_id, now, now, r.key));
            KESTA_CHECK(item.run());
            fts.reset();
            KESTA_CHECK(fts.bind_all(conn->last_insert_rowid(), r.folded));
            KESTA_CHECK(fts.run());
        }
        return conn->execute_batch("COMMIT");
    }();
    if (!ok) {
        fmt::print(stderr, "floor: {}\n", ok.error().text());
        return 0;
    }
    return seconds_since(t);
}

void print_phases(const char* scan, const ScanPhases& p) {
    fmt::print("  {} phases: walk {:.3f}  lock wait {:.3f}  classify {:.3f}  insert {:.3f}  index {:.3f}  "
               "companions {:.3f}  sidecars {:.3f}  checkpoint {:.3f} s\n",
               scan, seconds(p.walk), seconds(p.lock_wait), seconds(p.classify), seconds(p.insert),
               seconds(p.index), seconds(p.companions), seconds(p.sidecars), seconds(p.checkpoint));
}

struct Round {
    double initial_s = 0, rescan_s = 0;
    double initial_mib = 0, rescan_mib = 0; // read from the disk
    ScanPhases initial, rescan;
    std::uint64_t added = 0, seen = 0;
};

// One first scan and one unchanged rescan of the tree into a fresh library.
bool scan_round(const std::filesystem::path& file, const std::filesystem::path& root, Round& round) {
    auto lib = Library::open_deferred(file);
    if (!lib) {
        fmt::print(stderr, "open: {}\n", lib.error().text());
        return false;
    }
    auto folder = (*lib)->folders().add_folder(root, "dir");
    if (!folder) {
        fmt::print(stderr, "add_folder: {}\n", folder.error().text());
        return false;
    }
    double read = mib_read();
    auto t = Clock::now();
    auto first = scan_folder_with(**lib, folder->id, WalkOptions{}, {}, &round.initial);
    round.initial_s = seconds_since(t);
    round.initial_mib = mib_read() - read;
    read = mib_read();
    t = Clock::now();
    auto again = scan_folder_with(**lib, folder->id, WalkOptions{}, {}, &round.rescan);
    round.rescan_s = seconds_since(t);
    round.rescan_mib = mib_read() - read;
    if (!first || !again) {
        fmt::print(stderr, "scan failed\n");
        return false;
    }
    round.added = first->added;
    round.seen = again->files_seen;
    return true;
}

} // namespace

// Other work on the machine moves single figures by tens of percent, so each figure is the best
// of three rounds.
int main(int argc, char** argv) {
    if (bench::list_only(argc, argv, {"find", "floor", "initial_scan", "unchanged_scan"}))
        return 0;
    kesta::cap_allocator_arenas(); // as zelvik-kesta's main does
    constexpr int kRounds = 3;
    kesta::TempDir dir("kesta-scan-bench");
    const auto root = dir / "photos";
    for (int d = 0; d < kDirs; ++d)
        std::filesystem::create_directories(root / fmt::format("d{:04}", d));
    for (int i = 0; i < kFiles; ++i)
        std::ofstream(root / rel_path_of(i)) << "jpeg";
    (void)time_find(root); // warm the directory caches for all alike

    tbb::task_arena arena(static_cast<int>(kesta::processor_count()));
    double find_s = 1e9, floor_s = 1e9;
    Round best_initial, best_rescan;
    best_initial.initial_s = best_rescan.rescan_s = 1e9;
    for (int r = 0; r < kRounds; ++r) {
        find_s = std::min(find_s, time_find(root));
        const double floor = time_floor(dir / fmt::format("floor{}.sqlite", r));
        if (floor <= 0)
            return 1;
        floor_s = std::min(floor_s, floor);
        Round round;
        if (!arena.execute([&] { return scan_round(dir / fmt::format("lib{}.sqlite", r), root, round); }))
            return 1;
        if (round.initial_s < best_initial.initial_s)
            best_initial = round;
        if (round.rescan_s < best_rescan.rescan_s)
            best_rescan = round;
    }
    fmt::print("find:            {:8.3f} s\n", find_s);
    fmt::print("floor:           {:8.3f} s ({} rows, one transaction)\n", floor_s, kFiles);
    fmt::print("initial scan:    {:8.3f} s ({} added, {:.0f} MiB read from the disk)\n",
               best_initial.initial_s, best_initial.added, best_initial.initial_mib);
    print_phases("initial", best_initial.initial);
    fmt::print("unchanged scan:  {:8.3f} s ({} seen, {:.0f} MiB read from the disk)\n", best_rescan.rescan_s,
               best_rescan.seen, best_rescan.rescan_mib);
    print_phases("rescan ", best_rescan.rescan);
    fmt::print("initial / find:  {:8.2f}\n", best_initial.initial_s / find_s);
    fmt::print("processors:      {:8} usable of the machine's {}\n", kesta::processor_count(),
               benchmark::CPUInfo::Get().num_cpus);
    fmt::print("scan threads:    {:8} (the writer and {} workers)\n", arena.max_concurrency(),
               arena.max_concurrency() - 1);
    fmt::print("initial / (find + floor): {:5.2f} (goal <= 1.25)\n",
               best_initial.initial_s / (find_s + floor_s));
    fmt::print("rescan / find:   {:8.2f} (goal <= 1.5)\n", best_rescan.rescan_s / find_s);
    return 0;
}
