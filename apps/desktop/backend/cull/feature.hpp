#pragma once
// The culling feature: the busy and cancel flags of its runs and pack jobs, and where those look
// for the pack server, the helper and their hooks. A run's threads ("cull-0"…, the helper's reader)
// belong to the run, which joins them before it answers on the command pool that the transport
// stops, so the feature has no thread of its own and an empty stop.
#include "cull/state.hpp"
#include "library/state.hpp"
#include "road/emitters.hpp"
#include "road/feature.hpp"

#include "kesta/base/result.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kesta::app {

class App;
class CommandRouter;

class CullFeature final : public Feature {
public:
    // `host` carries the events; `app_state` may be null (a run without a library).
    CullFeature(App& host, std::shared_ptr<AppState> app_state, std::shared_ptr<CullState> state);

    Result<void, std::string> declare(CommandRouter& router) override;
    void start() override {}
    std::vector<std::string> stop(Deadline) override { return {}; }

    App& host() const { return host_; }
    CullState& state() const { return *state_; }
    const std::shared_ptr<CullState>& shared_state() const { return state_; }
    const std::shared_ptr<AppState>& app_state() const { return app_state_; }
    // The run's cancel flag, which `cull_cancel` sets.
    CullCancel& cancel() { return cancel_; }

private:
    App& host_;
    std::shared_ptr<AppState> app_state_;
    std::shared_ptr<CullState> state_;
    CullCancel cancel_;
};

} // namespace kesta::app
