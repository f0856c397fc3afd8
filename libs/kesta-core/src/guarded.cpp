#include "kesta/core/guarded.hpp"

#include <oneapi/tbb/task_arena.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace kesta::core::lock_order {

namespace {

thread_local std::uint32_t held = 0; // bit r: a lock of rank r is held

constexpr const char* kNames[] = {
    "library_switch", "registry", "bookmark", "auto_import_run", "folder_ops", "xmp",         "writer",
    "online",         "probe",    "readers",  "scan_queue",      "watchers",   "auto_import", "pinterest"};
// One name per rank, so that a new rank cannot leave a violation unnamed.
static_assert(std::size(kNames) == static_cast<std::size_t>(LockRank::pinterest) + 1);

std::uint32_t bit(LockRank rank) {
    return 1u << static_cast<unsigned>(rank);
}

} // namespace

void acquire(LockRank rank) {
    // Any held rank at or after this one breaks the order.
    const std::uint32_t clash = held & ~(bit(rank) - 1u);
    if (clash != 0) {
        unsigned last = 31u - static_cast<unsigned>(__builtin_clz(clash));
        std::fprintf(stderr, "lock order violated: taking %s while holding %s\n",
                     kNames[static_cast<unsigned>(rank)], kNames[last]);
        std::abort();
    }
    held |= bit(rank);
}

void release(LockRank rank) noexcept {
    held &= ~bit(rank);
}

bool holds(LockRank rank) noexcept {
    return (held & bit(rank)) != 0;
}

void released_elsewhere(LockRank rank) {
    std::fprintf(stderr, "lock order violated: %s let go on a thread that did not take it\n",
                 kNames[static_cast<unsigned>(rank)]);
    std::abort();
}

void isolated(const std::function<void()>& f) {
    tbb::this_task_arena::isolate(f);
}

} // namespace kesta::core::lock_order
