#include "desktop/dorsk_stars.hpp"

#include "kesta/app/threads.hpp"
#include "kesta/base/diag.hpp"

#include <deque>
#include <mutex>
#include <utility>

namespace kesta::app::dorsk {

namespace {

// Serves the finder queue front to back; ends, clearing `finding` under the queue's lock, once the
// queue is empty, so a request queued after that starts a new worker.
void run_finds(StarsFinds& f, std::stop_token stop) {
    for (;;) {
        StarsFinds::Request next;
        std::deque<StarsFinds::Request> dropped;
        {
            std::lock_guard lk(f.mu);
            if (f.queue.empty() || stop.stop_requested()) {
                // At exit the requests not served yet are lost, like the queued stars.
                dropped.swap(f.queue);
                f.finding = false;
                return;
            }
            next = std::move(f.queue.front());
            f.queue.pop_front();
        }
        if (auto r = next.sink->queue_stars(next.ids); !r)
            diag("dorsk", "stars: {}", r.error());
    }
}

} // namespace

bool stars_after(ThreadGroup& owner, const std::shared_ptr<StarsFinds>& finds,
                 std::shared_ptr<StarsSink> sink, std::vector<std::int64_t> ids) {
    if (ids.empty() || !sink || !finds)
        return false;
    StarsFinds::Request dropped;
    std::lock_guard lk(finds->mu);
    finds->queue.push_back({std::move(sink), std::move(ids)});
    if (finds->finding)
        return true;
    // Started under the queue's lock, which a worker holds as it decides to end: never two workers.
    // The system keeps 15 bytes of a thread name: "dorsk-stars-fin".
    auto started =
        owner.start("dorsk-stars-find", [finds](std::stop_token stop) { run_finds(*finds, stop); });
    if (!started) {
        // Without a worker no other request waits: the queue holds only this one.
        dropped = std::move(finds->queue.back());
        finds->queue.pop_back();
        return false;
    }
    finds->finding = true;
    return true;
}

} // namespace kesta::app::dorsk
