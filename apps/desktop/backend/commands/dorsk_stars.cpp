/*
 * Hands item ids to a sink's queue_stars on a detached thread, so the caller does not wait; the
 * second overload first gets the sink for a library context from the app's state. True only says
 * that the thread started: a later queue_stars error goes to the diagnostics alone.
 */
#include "commands/dorsk_stars.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/pool.hpp"

#include <system_error>
#include <thread>

namespace kesta::app::dorsk {

bool stars_after(std::shared_ptr<StarsSink> sink, std::vector<std::int64_t> ids) {
    if (ids.empty() || !sink)
        return false;
    try {
        // Nothing joins this thread, so it owns both the sink and the ids.
        std::thread([sink = std::move(sink), ids = std::move(ids)] {
            // The system keeps 15 bytes of a thread name: "dorsk-stars-fin".
            set_thread_name("dorsk-stars-find");
            if (auto r = sink->queue_stars(ids); !r)
                diag("dorsk", "stars: {}", r.error());
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool stars_after(const App& app, std::shared_ptr<LibCtx> ctx, std::vector<std::int64_t> ids) {
    if (ids.empty() || !ctx)
        return false;
    auto sinks = app.state<StarsSinks>();
    if (!sinks || !sinks->for_ctx)
        return false;
    return stars_after(sinks->for_ctx(std::move(ctx)), std::move(ids));
}

} // namespace kesta::app::dorsk
