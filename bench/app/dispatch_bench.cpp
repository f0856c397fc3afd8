// Figures for the command road's hot path: matching a call's name against the command table
// (every registered name and 1000 unknown ones) and the permission check for a main-window and a
// plug-in caller. The allocation counter shows how many heap allocations one lookup makes.
#include "road/commands_table.hpp"
#include "road/permissions.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {
std::atomic<std::size_t> allocations{0};
} // namespace

// The replaced operators pair malloc with free; GCC cannot see that through the inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

using namespace kesta::app;

namespace {

// Names that miss: near misses of real names (case, one letter, a suffix) and random texts of
// every length from 1 to 40.
std::vector<std::string> unknown_names() {
    std::vector<std::string> out;
    std::mt19937 rng(7);
    for (const auto& row : commands) {
        if (out.size() >= 600)
            break;
        std::string n(row.name);
        n[0] = static_cast<char>(n[0] - 'a' + 'A');
        out.push_back(n);
        n = std::string(row.name) + "s";
        out.push_back(n);
        n = std::string(row.name);
        n.back() = n.back() == 'z' ? 'y' : 'z';
        out.push_back(n);
    }
    std::uniform_int_distribution<int> len(1, 40), ch('a', 'z' + 1);
    while (out.size() < 1000) {
        std::string n(static_cast<std::size_t>(len(rng)), 'a');
        for (auto& c : n) {
            int v = ch(rng);
            c = v > 'z' ? '_' : static_cast<char>(v);
        }
        out.push_back(n);
    }
    return out;
}

void BM_DispatchLookup(benchmark::State& state) {
    std::vector<std::string> names;
    for (const auto& row : commands)
        names.emplace_back(row.name);
    for (auto& n : unknown_names())
        names.push_back(std::move(n));
    std::size_t i = 0, found = 0, calls = 0;
    const std::size_t before = allocations.load();
    for (auto _ : state) {
        auto idx = find_command(names[i]);
        benchmark::DoNotOptimize(idx);
        found += idx.has_value();
        ++calls;
        if (++i == names.size())
            i = 0;
    }
    state.counters["allocs_per_call"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(calls ? calls : 1);
    state.counters["hit_ratio"] = static_cast<double>(found) / static_cast<double>(calls ? calls : 1);
    state.SetItemsProcessed(static_cast<std::int64_t>(calls));
}
BENCHMARK(BM_DispatchLookup);

void BM_PermissionGrant(benchmark::State& state) {
    const auto& table = PermissionTable::builtin();
    const bool plugin = state.range(0) == 1;
    const std::string window = plugin ? "plugin:com_acme_tool" : "main";
    const std::string view = window;
    std::vector<std::string> names;
    for (const auto& row : commands)
        names.emplace_back(row.name);
    std::size_t i = 0, granted = 0, calls = 0;
    const std::size_t before = allocations.load();
    for (auto _ : state) {
        bool ok = table.allowed(plugin ? std::string_view("plugin_call") : std::string_view(names[i]), window,
                                view, true);
        benchmark::DoNotOptimize(ok);
        granted += ok;
        ++calls;
        if (++i == names.size())
            i = 0;
    }
    state.SetLabel(plugin ? "plug-in window" : "main window");
    state.counters["allocs_per_call"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(calls ? calls : 1);
    state.counters["granted_ratio"] = static_cast<double>(granted) / static_cast<double>(calls ? calls : 1);
}
BENCHMARK(BM_PermissionGrant)->Arg(0)->Arg(1);

} // namespace
