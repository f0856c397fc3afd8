#include "desktop/dorsk_stars.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/diag.hpp"
#include "library/early_states.hpp"

#include <deque>
#include <mutex>
#include <utility>

namespace kesta::app::dorsk {

namespace {

// Serves the finder queue front to back; ends, clearing `finding` under the queue's lock, once the
// queue is empty, so a request queued after that starts a new worker.
void run_finds(Dorsk& d, std::stop_token stop) {
    for (;;) {
        Dorsk::StarsFind next;
        std::deque<Dorsk::StarsFind> dropped;
        {
            std::lock_guard lk(d.finds_mu);
            if (d.finds.empty() || stop.stop_requested()) {
                // At exit the requests not served yet are lost, like the queued stars.
                dropped.swap(d.finds);
                d.finding = false;
                return;
            }
            next = std::move(d.finds.front());
            d.finds.pop_front();
        }
        if (auto r = next.sink->queue_stars(next.ids); !r)
            diag("dorsk", "stars: {}", r.error());
    }
}

} // namespace

bool stars_after(ThreadGroup& owner, const std::shared_ptr<Dorsk>& state, std::shared_ptr<StarsSink> sink,
                 std::vector<std::int64_t> ids) {
    if (ids.empty() || !sink || !state)
        return false;
    Dorsk::StarsFind dropped;
    std::lock_guard lk(state->finds_mu);
    state->finds.push_back({std::move(sink), std::move(ids)});
    if (state->finding)
        return true;
    // Started under the queue's lock, which a worker holds as it decides to end: never two workers.
    // The system keeps 15 bytes of a thread name: "dorsk-stars-fin".
    auto started =
        owner.start("dorsk-stars-find", [state](std::stop_token stop) { run_finds(*state, stop); });
    if (!started) {
        // Without a worker no other request waits: the queue holds only this one.
        dropped = std::move(state->finds.back());
        state->finds.pop_back();
        return false;
    }
    state->finding = true;
    return true;
}

bool stars_after(const App& app, std::shared_ptr<LibCtx> ctx, std::vector<std::int64_t> ids) {
    if (ids.empty() || !ctx)
        return false;
    auto sinks = app.state<StarsSinks>();
    // Registered empty at start (run_app); without it there is no queue to hand the ids to.
    auto state = app.state<Dorsk>();
    if (!sinks || !sinks->for_ctx || !state)
        return false;
    ThreadGroup& owner = sinks->threads ? *sinks->threads : app.threads().threads();
    return stars_after(owner, state, sinks->for_ctx(std::move(ctx)), std::move(ids));
}

} // namespace kesta::app::dorsk
