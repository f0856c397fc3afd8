/*
 * Runs one body on several named threads with 8 MiB stacks and joins them all before it returns.
 */
#include "scoped_threads.hpp"

#include <string>
#include <vector>

#include <pthread.h>

#include <kesta/base/pool.hpp>

namespace kesta::ingest::detail {
namespace {

// Decoders on these threads parse whole metadata headers; the default stack of the main thread.
constexpr std::size_t kStackBytes = 8u << 20;

// One instance on run_scoped's stack serves all threads; the joins keep it alive for as long as
// they use it.
struct Start {
    const std::function<void()>* body;
    std::string name;
};

void* thread_main(void* arg) {
    auto* start = static_cast<Start*>(arg);
    set_thread_name(start->name);
    (*start->body)();
    return nullptr;
}

} // namespace

std::size_t run_scoped(std::size_t threads, std::string_view name, const std::function<void()>& body) {
    return run_scoped(threads, name, body, [](void* (*entry)(void*), void* arg) {
        return start_thread(kStackBytes, false, entry, arg);
    });
}

std::size_t run_scoped(std::size_t threads, std::string_view name, const std::function<void()>& body,
                       const ThreadStarter& start_one) {
    Start start{&body, std::string(name)};
    std::vector<pthread_t> started;
    // Reserved up front so that push_back can't throw while threads are already running and still
    // unjoined.
    started.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        auto t = start_one(thread_main, &start);
        if (t)
            started.push_back(*t);
    }
    // Also taken when `threads` is 0, so the work is done in any case.
    if (started.empty()) {
        body();
        return 1;
    }
    for (pthread_t t : started)
        pthread_join(t, nullptr);
    return started.size();
}

} // namespace kesta::ingest::detail
