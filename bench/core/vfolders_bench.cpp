// Figures for the folder views: the smart-folder listing, which counts every smart folder's items
// on each call (cost grows with folders times items), the virtual-folder listing with rolled-up
// counts in one recursive statement, and filing a bridge-sized batch of 500 items into a folder
// with auto tags.
#include "bench_support.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/smart_rules.hpp"

#include <fmt/core.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace kesta::core;

namespace {

using bench::check;
using bench::Fixture;

std::unique_ptr<Fixture> library_with(std::int64_t n) {
    auto fx = std::make_unique<Fixture>();
    fx->lib = Library::open_deferred(fx->dir / "library.sqlite").value();
    auto w = LibraryTesting::writer(*fx->lib);
    check(
        w->execute_batch("BEGIN; INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/b', 'b', 0);"));
    auto ins =
        w->prepare("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, rating) "
                   "VALUES(1, ?, ?, 'jpg', ?, 0, ?, ?)");
    check(ins);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::string name = "IMG_" + std::to_string(i) + ".jpg";
        ins->reset();
        check(ins->bind_all(name, name, 1000 + i, i, i % 6));
        check(ins->run());
        fx->ids.push_back(w->last_insert_rowid());
    }
    check(w->execute_batch("COMMIT"));
    return fx;
}

// 50 smart folders with rules on rating and size over 200k items.
void BM_ListSmartFolders(benchmark::State& state) {
    static auto fx = [] {
        auto f = library_with(200000);
        for (int i = 0; i < 50; ++i) {
            const std::string rules =
                R"({"kind":"group","mode":"all","children":[{"kind":"rule","field":"rating","op":"gt","value":)" +
                std::to_string(i % 5) + R"(},{"kind":"rule","field":"size","op":"gt","value":)" +
                std::to_string(1000 + i * 1000) + "}]}";
            check(f->lib->vfolders().create_smart_folder(std::nullopt, fmt::format("s{}", i), false,
                                                         parse_smart_rules(rules).value()));
        }
        return f;
    }();
    for (auto _ : state) {
        auto list = fx->lib->vfolders().smart_folders();
        check(list);
        benchmark::DoNotOptimize(list->size());
    }
}
BENCHMARK(BM_ListSmartFolders)
    ->Name("BM_ListSmartFolders/50_folders/200k_items")
    ->Unit(benchmark::kMillisecond);

// 2,000 folders in a tree of depth four, 200k memberships spread over them.
void BM_ListVfolders(benchmark::State& state) {
    static auto fx = [] {
        auto f = library_with(100000);
        std::vector<std::int64_t> folders;
        for (int i = 0; i < 2000; ++i) {
            const std::optional<std::int64_t> parent =
                i < 10 ? std::nullopt : std::optional<std::int64_t>(folders[(i - 10) / 5]);
            folders.push_back(f->lib->vfolders().create_vfolder(parent, fmt::format("f{}", i)).value().id);
        }
        auto w = LibraryTesting::transaction(*f->lib).value();
        auto ins = w->prepare("INSERT OR IGNORE INTO vfolder_items(vfolder_id, item_id) VALUES(?, ?)");
        check(ins);
        for (std::size_t m = 0; m < 200000; ++m) {
            ins->reset();
            check(ins->bind_all(folders[(m * 7919) % folders.size()], f->ids[m % f->ids.size()]));
            check(ins->run());
        }
        check(w.commit());
        return f;
    }();
    for (auto _ : state) {
        auto list = fx->lib->vfolders().vfolders_outside({});
        check(list);
        benchmark::DoNotOptimize(list->size());
    }
}
BENCHMARK(BM_ListVfolders)
    ->Name("BM_ListVfolders/2k_folders/200k_memberships")
    ->Unit(benchmark::kMillisecond);

// Adds 500 items to a folder whose parent chain carries auto tags, then takes them out again
// (outside the timing) so every pass files new members.
void BM_ChangeVfolderItems(benchmark::State& state) {
    static auto fx = library_with(5000);
    static const std::int64_t folder = [] {
        const auto top = fx->lib->vfolders().create_vfolder(std::nullopt, "Weddings").value().id;
        const auto leaf = fx->lib->vfolders().create_vfolder(top, "2024").value().id;
        VFolderProps props;
        props.auto_tags = std::vector<std::string>{"wedding", "client"};
        check(fx->lib->vfolders().set_vfolder_props(top, props));
        return leaf;
    }();
    const std::vector<std::int64_t> batch(fx->ids.begin(), fx->ids.begin() + 500);
    for (auto _ : state) {
        auto n = fx->lib->vfolders().change_vfolder_items(folder, batch, true);
        check(n);
        state.PauseTiming();
        check(fx->lib->vfolders().change_vfolder_items(folder, batch, false));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ChangeVfolderItems)->Name("BM_ChangeVfolderItems/500")->Unit(benchmark::kMillisecond);

} // namespace
