#pragma once
// The culling feature: the busy and cancel flags of its runs and pack jobs, where those look for
// the pack server, the helper and their hooks, and its two events. A run's threads ("cull-0"…, the
// helper's reader) belong to the run, which joins them before it answers on the command pool that
// the transport stops, so the feature has no thread of its own and an empty stop.
#include "cull/pack_progress.hpp"
#include "cull/state.hpp"
#include "road/events.hpp"
#include "road/feature.hpp"
#include "road/road_events.hpp"

#include "kesta/base/result.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kesta::app {

class AppState;
class CommandRouter;
class LibCtx;

// The cancel flag of the cull job; `cull_cancel` sets it.
struct CullCancel {
    std::atomic<bool> flag{false};
};

class CullFeature final : public Feature {
public:
    // The context's library may have no state (a run without a library).
    CullFeature(const FeatureContext& context, std::shared_ptr<CullState> state);

    Result<void, std::string> declare(CommandRouter& router) override;
    void start() override {}
    std::vector<std::string> stop(Deadline) override { return {}; }

    const CurrentLibrary& library() const { return library_; }
    CullState& state() const { return *state_; }
    const std::shared_ptr<CullState>& shared_state() const { return state_; }
    std::shared_ptr<AppState> app_state() const { return library_.state(); }
    // The run's cancel flag, which `cull_cancel` sets.
    CullCancel& cancel() { return cancel_; }

    // Whether a run of `ctx` goes on: while the cancel flag is clear and its library is current.
    bool keep_going(const std::shared_ptr<LibCtx>& ctx) const;
    // "cull-progress" {done, total} while `ctx` is the current library.
    void progress(const std::shared_ptr<LibCtx>& ctx, std::uint64_t done, std::uint64_t total) const;
    // The install's throttled "cull-pack-progress".
    CullPackProgress pack_progress() const;

private:
    CurrentLibrary library_;
    std::shared_ptr<CullState> state_;
    CullCancel cancel_;
    Event<Progress> progress_;
    Event<PackProgressEvent> pack_progress_;
};

} // namespace kesta::app
