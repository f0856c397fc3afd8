#include "background/data_arena.hpp"

#include "kesta/base/pool.hpp"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace kesta::app {

namespace {

// oneTBB starts its workers from the thread whose work first asks for them, and each new worker
// starts the next ones; a new thread takes the name of the one that starts it. Workers started
// for a scan would be named "scan-<id>" until they first enter an arena, which an idle one may
// never do. So the first arena starts the whole pool from a thread of the pool's name, holding
// its work until every worker has joined (or a second has passed).
void start_pool_named() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::jthread starter([] {
            set_thread_name("data-pool");
            const int all = static_cast<int>(
                tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
            tbb::task_arena arena(all);
            std::atomic<int> joined{0};
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            arena.execute([&] {
                tbb::parallel_for(
                    0, all,
                    [&](int) {
                        joined.fetch_add(1);
                        while (joined.load() < all && std::chrono::steady_clock::now() < until)
                            std::this_thread::yield();
                    },
                    tbb::simple_partitioner{});
            });
        });
    });
}

} // namespace

DataArena::Namer::Namer(tbb::task_arena& arena, std::string_view name)
    : tbb::task_scheduler_observer(arena), name_(name) {
    observe(true);
}

DataArena::Namer::~Namer() {
    observe(false);
}

void DataArena::Namer::on_scheduler_entry(bool worker) {
    if (worker)
        set_thread_name(name_);
}

DataArena::DataArena(int width, std::string_view worker_name) : arena_(width), namer_(arena_, worker_name) {
    start_pool_named();
}

DataArena::~DataArena() = default;

DataArena& background_arena() {
    // Never destroyed: the pool's workers outlive every caller, and exit does not wait for them.
    static auto* arena = new DataArena;
    return *arena;
}

} // namespace kesta::app
