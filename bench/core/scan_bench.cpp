// Folder scanning figures: the walk, the first and an unchanged scan of a large folder, importing
// single files, companion pairing and the parallel XMP readers. Trees are built once per run in a
// private temporary folder; files are a few bytes, since nothing is hashed or decoded.
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/scan.hpp"
#include "kesta/core/sqlite.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <fstream>
#include <memory>

using namespace kesta::core;

namespace {

// Lays out numbered folders and files on disk and times library calls over them. The files are
// dealt out round-robin: with 500 folders, file 501 lands in d0001 as IMG_000501.jpg. The import
// and XMP cases rebuild these paths by the same rule rather than list the disk, so a change of
// naming here has to be made there too. Folders come first because an ofstream creates no parent
// folder.
void tree(const std::filesystem::path& root, int files, int dirs) {
    for (int d = 0; d < dirs; ++d)
        std::filesystem::create_directories(root / fmt::format("d{:04}", d));
    for (int i = 0; i < files; ++i)
        std::ofstream(root / fmt::format("d{:04}", i % dirs) / fmt::format("IMG_{:06}.jpg", i)) << "jpeg";
}

// Members are destroyed in reverse order, so lib lets go of its database before dir goes. The
// constructor registers the folder but calls no scan; a case that needs item rows has to fill them
// in.
struct Fixture {
    kesta::TempDir dir;
    std::shared_ptr<Library> lib;
    std::int64_t folder = 0;

    explicit Fixture(int files, int dirs) {
        tree(dir / "photos", files, dirs);
        lib = *Library::open_deferred(dir / "lib.sqlite");
        folder = lib->folders().add_folder(dir / "photos", "dir")->id;
    }
};

void BM_Walk(benchmark::State& state) {
    kesta::TempDir dir;
    tree(dir / "photos", 100'000, 2'000);
    for (auto _ : state) {
        auto r = walk_folder(dir / "photos", false, false, {});
        benchmark::DoNotOptimize(r.found.size());
    }
}
BENCHMARK(BM_Walk)->Name("BM_Walk/100k_files_2k_dirs")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScanInitial(benchmark::State& state) {
    kesta::TempDir dir;
    tree(dir / "photos", 50'000, 500);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new database name for each pass, lib0.sqlite then lib1.sqlite, keeps every pass a
        // first scan; a reused file would still hold the rows of the previous one.
        auto lib = *Library::open_deferred(dir / fmt::format("lib{}.sqlite", round++));
        const auto folder = lib->folders().add_folder(dir / "photos", "dir")->id;
        state.ResumeTiming();
        auto stats = lib->scan().scan_folder(folder);
        benchmark::DoNotOptimize(stats->added);
    }
}
BENCHMARK(BM_ScanInitial)->Name("BM_ScanInitial/50k")->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ScanNoChange(benchmark::State& state) {
    // The scan that follows is run before the loop and stays out of the figure; without it the
    // first timed pass would have to add all the files.
    Fixture f(50'000, 500);
    (void)f.lib->scan().scan_folder(f.folder);
    for (auto _ : state) {
        auto stats = f.lib->scan().scan_folder(f.folder);
        benchmark::DoNotOptimize(stats->files_seen);
    }
}
BENCHMARK(BM_ScanNoChange)->Name("BM_ScanNoChange/50k_files")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportFile(benchmark::State& state) {
    Fixture f(1'000, 10);
    std::vector<std::filesystem::path> paths;
    // Same count and folder number as the Fixture above: i = 123 gives d0003/IMG_000123.jpg.
    for (int i = 0; i < 1'000; ++i)
        paths.push_back(f.dir / "photos" / fmt::format("d{:04}", i % 10) / fmt::format("IMG_{:06}.jpg", i));
    for (auto _ : state) {
        for (const auto& p : paths)
            benchmark::DoNotOptimize(f.lib->scan().import_file(p));
    }
    state.SetItemsProcessed(state.iterations() * 1'000);
}
BENCHMARK(BM_ImportFile)->Name("BM_ImportFile/1000")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LinkCompanions(benchmark::State& state) {
    kesta::TempDir dir;
    auto lib = *Library::open_deferred(dir / "lib.sqlite");
    {
        // The braces end this writer's life before the loop asks for another. The items name
        // folder 1 outright, which relies on the folder insert being the first in a new database.
        auto w = LibraryTesting::writer(*lib);
        (void)w->execute_batch("BEGIN; INSERT INTO folders(path,name,added_at_ms) VALUES('/p','p',0);");
        // Two rows per number, 20,000 in all, sharing folder and stem: d/IMG_7.jpg and d/IMG_7.mov
        // form one pair.
        for (int i = 0; i < 10'000; ++i)
            for (const char* ext : {"jpg", "mov"})
                (void)w->execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) "
                                 "VALUES(1,?,?,?,1,0,0)",
                                 fmt::format("d/IMG_{}.{}", i, ext), fmt::format("IMG_{}.{}", i, ext), ext);
        (void)w->execute_batch("COMMIT");
    }
    for (auto _ : state) {
        // Clears the links of the previous pass outside the timing, so that every pass has all
        // pairs to link again.
        state.PauseTiming();
        (void)LibraryTesting::writer(*lib)->execute_batch("UPDATE items SET companion_of=NULL");
        state.ResumeTiming();
        (void)lib->scan().link_companions(1);
    }
}
BENCHMARK(BM_LinkCompanions)->Name("BM_LinkCompanions/20k")->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadXmp(benchmark::State& state) {
    kesta::TempDir dir;
    tree(dir / "photos", 10'000, 100);
    const std::string packet =
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
        R"(<rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="3"/></rdf:RDF></x:xmpmeta>)";
    std::vector<xmp::Row> rows;
    std::vector<std::string> dirs;
    for (int d = 0; d < 100; ++d)
        dirs.push_back((dir / "photos" / fmt::format("d{:04}", d)).string());
    for (int i = 0; i < 10'000; ++i) {
        xmp::Row r;
        r.id = i;
        r.name = fmt::format("IMG_{:06}.jpg", i);
        r.path = dirs[i % 100] + "/" + r.name;
        r.ext = "jpg";
        // Even rows get a sidecar, 5,000 in all, so the readers meet pictures with and without
        // one.
        if (i % 2 == 0)
            std::ofstream(dirs[i % 100] + fmt::format("/IMG_{:06}.xmp", i)) << packet;
        rows.push_back(std::move(r));
    }
    for (auto _ : state) {
        // The maps are rebuilt in each pass, so the figure covers listing the sidecars as well as
        // reading them.
        DirMaps maps;
        for (auto& [d, m] : list_sidecars_parallel(dirs))
            maps.emplace(d, std::move(m));
        auto out = read_xmp_parallel(rows, maps);
        benchmark::DoNotOptimize(out.size());
    }
}
BENCHMARK(BM_ReadXmp)->Name("BM_ReadXmp/10k_rows")->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
