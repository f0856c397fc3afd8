/*
 * Checks that an edit's follow-up has all it needs, binds the writer or sink to the job's library
 * context and passes it on with the ids; a missing piece answers false.
 */
#include "desktop/edit_after.hpp"

#include "kesta/app/threads.hpp"

#include <utility>

namespace kesta::app {

bool EditAfterEffects::sidecars_after(std::shared_ptr<LibCtx> ctx, std::vector<std::int64_t> ids) const {
    if (ids.empty() || !ctx || !sidecars || !sidecars->for_ctx || !threads)
        return false;
    return xmp_after(*threads, sidecars->for_ctx(std::move(ctx)), std::move(ids));
}

bool EditAfterEffects::stars_after(std::shared_ptr<LibCtx> ctx, std::vector<std::int64_t> ids) const {
    if (ids.empty() || !ctx || !stars || !stars->for_ctx)
        return false;
    // The sinks' own threads come first; sidecars_after knows only `threads`.
    ThreadGroup* owner = stars->threads ? stars->threads : threads;
    if (!owner)
        return false;
    return dorsk::stars_after(*owner, stars->finds, stars->for_ctx(std::move(ctx)), std::move(ids));
}

} // namespace kesta::app
