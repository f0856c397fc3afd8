#include "background/data_arena.hpp"

#include "kesta/base/pool.hpp"

namespace kesta::app {

DataArena::Namer::Namer(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) {
    observe(true);
}

DataArena::Namer::~Namer() {
    observe(false);
}

void DataArena::Namer::on_scheduler_entry(bool worker) {
    if (worker)
        set_thread_name("data-pool");
}

DataArena::DataArena(int width) : arena_(width), namer_(arena_) {}

DataArena::~DataArena() = default;

DataArena& background_arena() {
    // Never destroyed: the pool's workers outlive every caller, and exit does not wait for them.
    static auto* arena = new DataArena;
    return *arena;
}

} // namespace kesta::app
