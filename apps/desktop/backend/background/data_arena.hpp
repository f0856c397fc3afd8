#pragma once
// The data-parallel pool as the background threads use it: a oneTBB arena whose workers take the
// pool's own name ("data-pool", or the one it is given) as they enter it. A worker thread starts with the
// name of the thread whose work made it start (a scan, say), and would show under that name long after that
// thread and its runtime have ended.
#include "kesta/base/processors.hpp"

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kesta::app {

class DataArena {
public:
    // As wide as the processors this process may use, unless told otherwise.
    explicit DataArena(int width = static_cast<int>(kesta::processor_count()),
                       std::string_view worker_name = "data-pool");
    DataArena(const DataArena&) = delete;
    DataArena& operator=(const DataArena&) = delete;
    ~DataArena();

    // Runs `f` on the calling thread inside the arena: the data-parallel work it starts (walks,
    // sidecar reads, hashing) runs on the arena's named workers.
    template <class F>
    decltype(auto) execute(F&& f) {
        return arena_.execute(std::forward<F>(f));
    }

private:
    class Namer : public tbb::task_scheduler_observer {
    public:
        Namer(tbb::task_arena& arena, std::string_view name);
        ~Namer() override;
        void on_scheduler_entry(bool worker) override;

    private:
        std::string name_;
    };

    tbb::task_arena arena_;
    Namer namer_;
};

// The process's arena for the work of the background threads, made on first use and kept until
// the process ends (as the data-parallel pool itself is).
DataArena& background_arena();

// Runs `f` in an arena of its own of `width` workers named `worker_name`, made for this call and
// dropped after it; in background_arena() when that arena cannot be made.
template <class F>
void run_in_own_arena(int width, std::string_view worker_name, F&& f) {
    std::optional<DataArena> own;
    try {
        own.emplace(width, worker_name);
    } catch (...) {
        own.reset();
    }
    if (own)
        own->execute(std::forward<F>(f));
    else
        background_arena().execute(std::forward<F>(f));
}

} // namespace kesta::app
