#pragma once
// The Drive feature: the Drive state (the client, the sign-in and upload slots), the link that
// records a finished album's delivery, and the threads of its sign-in and upload ("drive-auth",
// "drive-upload"), in a group of its own that stop() stops and joins.
#include "drive/upload_job.hpp"
#include "library/early_states.hpp"
#include "road/feature.hpp"

#include "kesta/app/threads.hpp"
#include "kesta/base/result.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kesta::app {
class App;
class CommandRouter;
} // namespace kesta::app

namespace kesta::app::drive {

class DriveFeature final : public Feature {
public:
    // `host` carries the events and the desktop services; `delivered` records an album's delivery
    // with the Dorsk service (empty: nothing is recorded). The App's stop also asks the feature's
    // threads to stop, at once.
    DriveFeature(App& host, std::shared_ptr<Drive> state, DeliveryFn delivered);

    Result<void, std::string> declare(CommandRouter& router) override;
    void start() override {}
    std::vector<std::string> stop(Deadline deadline) override;
    void abandon() override { threads_.abandon(); }

    App& host() const { return host_; }
    Drive& state() const { return *state_; }
    const DeliveryFn& delivered() const { return delivered_; }
    ThreadGroup& threads() { return threads_.group(); }

private:
    App& host_;
    std::shared_ptr<Drive> state_;
    DeliveryFn delivered_;
    FeatureThreads threads_;
};

} // namespace kesta::app::drive
