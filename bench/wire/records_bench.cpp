// Writing the largest command answers: a page of 20,000 items, and a directory tree 1,000 levels
// deep (written with an explicit stack).
#include "kesta/wire/command_records.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace kesta::core;

// Each field follows from the index alone, so runs write the same data; label and title keep their
// defaults on the other items.
std::vector<Item> make_items(std::size_t n) {
    std::vector<Item> items(n);
    for (std::size_t i = 0; i < n; ++i) {
        Item& it = items[i];
        it.id = static_cast<std::int64_t>(i + 1);
        it.folder_id = 3;
        it.name = "IMG_" + std::to_string(1000 + i) + ".CR3";
        it.path = "/media/studio/2024/Wedding Lan & Minh/RAW/" + it.name;
        it.ext = "cr3";
        it.size = 25'000'000 + static_cast<std::int64_t>(i);
        it.mtime_ms = 1'700'000'000'000 + static_cast<std::int64_t>(i);
        it.width = 6000;
        it.height = 4000;
        it.rating = static_cast<std::int64_t>(i % 6);
        if (i % 3 == 0)
            it.label = "red";
        it.file_id = "2049:" + std::to_string(9000 + i);
        // Two-byte UTF-8 letters, and quotes that JSON has to escape.
        if (i % 5 == 0)
            it.title = "C\xc3\xb4 d\xc3\xa2u \"VIP\"";
        it.added_at_ms = it.mtime_ms;
        it.quick_hash = "5f3a9c0e1b2d4f6a";
    }
    return items;
}

// The items are built before the loop, so the timing covers the writing and the freeing of each
// text.
void BM_WriteItems(benchmark::State& state) {
    auto items = make_items(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = kesta::json::to_json(items);
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    // The items don't change between passes, so the last text's size stands for each pass.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteItems)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_WriteDirTree(benchmark::State& state) {
    DirNode root{"", "Shoot", 1, {}};
    DirNode* at = &root;
    std::string rel;
    for (int i = 0; i < state.range(0); ++i) {
        // The path grows with depth: "level", "level/level", and at depth 1,000 it has 5,999
        // characters.
        rel += rel.empty() ? "level" : "/level";
        at->children.push_back(DirNode{rel, "level", 1, {}});
        // Each node gets one child, so no later push_back touches the vector that holds `at`; a
        // second child added beside it could reallocate that vector and leave the pointer
        // dangling.
        at = &at->children.back();
    }
    for (auto _ : state) {
        auto text = kesta::json::to_json(root);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_WriteDirTree)->ArgName("depth")->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
