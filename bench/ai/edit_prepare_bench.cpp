// Figures for the examination of an assistant's edit: 500 item details read one after the other
// over a 100,000-item library with ten locked folder trees, with and without a folder target (one
// more folder listing), and an approved rating edit of the same 500 items in its one transaction.
#include "../core/bench_support.hpp"
#include "kesta/ai/edit.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::core;

namespace {

using bench::check;
using bench::Fixture;

constexpr std::string_view kHash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";

struct EditFixture {
    std::unique_ptr<Fixture> fx;
    std::vector<std::int64_t> visible; // 500 items outside every locked tree
    std::int64_t target = 0;           // an open folder
    std::uint8_t rating = 0;           // what the visible items hold now
};

EditFixture& fixture() {
    static EditFixture ef = [] {
        EditFixture out;
        out.fx = bench::library_with_items(100000);
        Library& lib = *out.fx->lib;
        const auto& ids = out.fx->ids;
        // Ten locked trees of a root and three sub-folders, 2,000 items filed in each tree.
        for (int t = 0; t < 10; ++t) {
            auto root = lib.vfolders().create_vfolder(std::nullopt, fmt::format("locked {}", t));
            check(root);
            std::vector<std::int64_t> folders = {root->id};
            for (int s = 0; s < 3; ++s) {
                auto sub = lib.vfolders().create_vfolder(root->id, fmt::format("sub {}", s));
                check(sub);
                folders.push_back(sub->id);
            }
            for (std::size_t f = 0; f < folders.size(); ++f) {
                const auto first = ids.begin() + 50000 + t * 2000 + static_cast<std::ptrdiff_t>(f) * 500;
                const std::vector<std::int64_t> batch(first, first + 500);
                check(lib.vfolders().change_vfolder_items(folders[f], batch, true));
            }
            check(lib.locks().set_vfolder_lock(root->id, kHash, ""));
        }
        auto open = lib.vfolders().create_vfolder(std::nullopt, "open");
        check(open);
        out.target = open->id;
        // Every item in a folder too, so the membership test has something to look at.
        out.visible.assign(ids.begin() + 1000, ids.begin() + 1500);
        check(lib.vfolders().change_vfolder_items(out.target, out.visible, true));
        return out;
    }();
    return ef;
}

void BM_EditPrepare(benchmark::State& state) {
    auto& ef = fixture();
    const ai::EditRequest request = ai::edit_op::SetRating{ef.visible, 4};
    for (auto _ : state) {
        auto p = ai::edit::prepare(*ef.fx->lib, "bench", request);
        if (!p)
            state.SkipWithError(p.error().message.c_str());
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ef.visible.size()));
}
BENCHMARK(BM_EditPrepare)->Name("BM_EditPrepare/500ids")->Unit(benchmark::kMillisecond);

void BM_EditPrepareFolder(benchmark::State& state) {
    auto& ef = fixture();
    const ai::EditRequest request = ai::edit_op::RemoveFromFolder{ef.target, ef.visible};
    for (auto _ : state) {
        auto p = ai::edit::prepare(*ef.fx->lib, "bench", request);
        if (!p)
            state.SkipWithError(p.error().message.c_str());
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_EditPrepareFolder)->Name("BM_EditPrepare/500ids/folder")->Unit(benchmark::kMillisecond);

// Alternating ratings, so every call changes all 500 items (the runner calls this more than once).
void BM_EditApply(benchmark::State& state) {
    auto& ef = fixture();
    for (auto _ : state) {
        ef.rating = ef.rating == 1 ? 2 : 1;
        auto n = ai::edit::apply(*ef.fx->lib, "bench", ai::edit_op::SetRating{ef.visible, ef.rating});
        if (!n) {
            state.SkipWithError(n.error().message.c_str());
            break;
        }
        if (*n != ef.visible.size()) {
            state.SkipWithError(fmt::format("{} items changed", *n).c_str());
            break;
        }
    }
}
BENCHMARK(BM_EditApply)->Name("BM_EditApply/500ids")->Unit(benchmark::kMillisecond);

} // namespace
