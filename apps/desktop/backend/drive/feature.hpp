#pragma once
// The Drive feature: the Drive state (the client, the sign-in and upload slots), the link that
// records a finished album's delivery, its events, and the threads of its sign-in and upload
// ("drive-auth", "drive-upload"), in a group of its own that stop() stops and joins.
#include "drive/drive_state.hpp"
#include "drive/state.hpp"
#include "drive/upload_job.hpp"
#include "road/events.hpp"
#include "road/feature.hpp"

#include "kesta/app/threads.hpp"
#include "kesta/base/result.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kesta::app {
class CommandRouter;
class ShellServices;
} // namespace kesta::app

namespace kesta::app::drive {

// Its events, which send once declare has run: an upload's progress and end, a sign-in's end and
// a redirect the waiting sign-in refused.
struct DriveEvents {
    UploadEvents upload;
    Event<AuthDone> auth_done;
    Event<void> auth_refused;

    void declare(CommandRouter& router);
};

class DriveFeature final : public Feature {
public:
    // The context's desktop opens the sign-in page and the data folder; `delivered` records an
    // album's delivery with the Dorsk service (empty: nothing is recorded). The App's stop also
    // asks the feature's threads to stop, at once.
    DriveFeature(const FeatureContext& context, std::shared_ptr<Drive> state, DeliveryFn delivered);

    Result<void, std::string> declare(CommandRouter& router) override;
    void start() override {}
    std::vector<std::string> stop(Deadline deadline) override;
    void abandon() override { threads_.abandon(); }

    // The library the upload commands read, as the context handed it.
    const CurrentLibrary& library() const { return library_; }
    ShellServices& desktop() const { return *desktop_; }
    Drive& state() const { return *state_; }
    const DeliveryFn& delivered() const { return delivered_; }
    const DriveEvents& events() const { return events_; }
    ThreadGroup& threads() { return threads_.group(); }

private:
    CurrentLibrary library_;
    std::shared_ptr<ShellServices> desktop_;
    std::shared_ptr<Drive> state_;
    DeliveryFn delivered_;
    DriveEvents events_;
    FeatureThreads threads_;
};

} // namespace kesta::app::drive
