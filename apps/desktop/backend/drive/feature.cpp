/*
 * Connects the Drive feature to the router and to the life of its threads. declare takes the event
 * handles before it registers the codes and the commands, so a command that runs at once already
 * has events to send. stop hands the caller's deadline to the thread group and returns its answer.
 */
#include "drive/feature.hpp"

#include "drive/codes.hpp"
#include "drive/drive_account.hpp"
#include "road/router.hpp"

#include <utility>

namespace kesta::app::drive {

DriveFeature::DriveFeature(const FeatureContext& context, std::shared_ptr<Drive> state, DeliveryFn delivered)
    : library_(context.library), desktop_(context.desktop), state_(std::move(state)),
      delivered_(std::move(delivered)), threads_(context.app_stop) {}

void DriveEvents::declare(CommandRouter& router) {
    upload.progress = router.event<DriveProgress>("drive-progress");
    upload.done = router.event<DoneDto>("drive-done");
    auth_done = router.event<AuthDone>("drive-auth-done");
    auth_refused = router.event<void>("drive-auth-refused");
}

Result<void, std::string> DriveFeature::declare(CommandRouter& router) {
    events_.declare(router);
    router.declare_codes(drive_codes::all);
    return register_drive_commands(router, *this);
}

std::vector<std::string> DriveFeature::stop(Deadline deadline) {
    return threads_.stop_and_join(deadline);
}

} // namespace kesta::app::drive
