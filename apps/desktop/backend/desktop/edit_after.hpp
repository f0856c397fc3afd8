#pragma once
// What an edit hands on once its job has succeeded, for the context of that job (never whatever
// library is current by the time a thread starts): the edited items' sidecars and, for a rating,
// their Dorsk stars. The composition fills it, the writers with the App's and the sinks with the
// Dorsk feature's; a member left empty hands nothing on.
#include "desktop/dorsk_stars.hpp"
#include "desktop/sidecar_writers.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace kesta::app {

class LibCtx;
class ThreadGroup;

struct EditAfterEffects {
    std::shared_ptr<SidecarWriters> sidecars;
    std::shared_ptr<dorsk::StarsSinks> stars;
    // Where the sidecars are written, and the stars found when their sinks name no threads of
    // their own: the App's, which outlive every edit.
    ThreadGroup* threads = nullptr;

    // xmp_after with the writer bound to `ctx`; answers whether a thread was started.
    bool sidecars_after(std::shared_ptr<LibCtx> ctx, std::vector<std::int64_t> ids) const;
    // stars_after with the sink bound to `ctx`; answers whether the request was taken.
    bool stars_after(std::shared_ptr<LibCtx> ctx, std::vector<std::int64_t> ids) const;
};

} // namespace kesta::app
