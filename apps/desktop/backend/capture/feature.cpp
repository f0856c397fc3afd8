/*
 * Ties captures to the application's road and threads: declare() creates the events that capture()
 * and on_shortcut() emit, so it has to run before either. stop() joins the shortcut's thread
 * within its deadline.
 */
#include "capture/feature.hpp"

#include "capture/capture_commands.hpp"
#include "road/router.hpp"

#include "kesta/base/diag.hpp"
#include "library/applock.hpp"
#include "library/state.hpp"

#include <utility>

namespace kesta::app::capture {

CaptureFeature::CaptureFeature(const FeatureContext& context, CaptureHost host, CaptureSeams seams)
    : library_(context.library), lock_(context.lock), host_(std::move(host)), seams_(std::move(seams)),
      threads_(context.app_stop) {}

Result<void, std::string> CaptureFeature::declare(CommandRouter& router) {
    added_ = router.event<Added>("screenshot-added");
    failed_ = router.event<std::string>("screenshot-failed");
    return register_capture_commands(router, *this);
}

std::vector<std::string> CaptureFeature::stop(Deadline deadline) {
    return threads_.stop_and_join(deadline);
}

void CaptureFeature::on_shortcut() {
    auto started = threads_.start("capture", [this](std::stop_token) {
        auto r = capture("area");
        // A cancelled capture, or one dropped because another runs, is a success without an id, so
        // neither emits "screenshot-failed".
        if (!r)
            failed_.emit(r.error().message);
    });
    if (!started)
        diag("capture", "{}", started.error());
}

} // namespace kesta::app::capture
