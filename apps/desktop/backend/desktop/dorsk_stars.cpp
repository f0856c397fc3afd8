#include "desktop/dorsk_stars.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/diag.hpp"

namespace kesta::app::dorsk {

bool stars_after(ThreadGroup& owner, std::shared_ptr<StarsSink> sink, std::vector<std::int64_t> ids) {
    if (ids.empty() || !sink)
        return false;
    // The system keeps 15 bytes of a thread name: "dorsk-stars-fin".
    return owner
        .start("dorsk-stars-find",
               [sink = std::move(sink), ids = std::move(ids)](std::stop_token) {
                   if (auto r = sink->queue_stars(ids); !r)
                       diag("dorsk", "stars: {}", r.error());
               })
        .has_value();
}

bool stars_after(const App& app, std::shared_ptr<LibCtx> ctx, std::vector<std::int64_t> ids) {
    if (ids.empty() || !ctx)
        return false;
    auto sinks = app.state<StarsSinks>();
    if (!sinks || !sinks->for_ctx)
        return false;
    return stars_after(app.threads().threads(), sinks->for_ctx(std::move(ctx)), std::move(ids));
}

} // namespace kesta::app::dorsk
