#include "background/data_arena.hpp"

#include "kesta/base/pool.hpp"

namespace kesta::app {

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

DataArena::DataArena(int width, std::string_view worker_name) : arena_(width), namer_(arena_, worker_name) {}

DataArena::~DataArena() = default;

DataArena& background_arena() {
    // Never destroyed: the pool's workers outlive every caller, and exit does not wait for them.
    static auto* arena = new DataArena;
    return *arena;
}

} // namespace kesta::app
