#include "capture/feature.hpp"

#include "capture/capture_commands.hpp"
#include "road/emitters.hpp"

#include "kesta/base/diag.hpp"
#include "kesta/base/json_value.hpp"
#include "library/applock.hpp"
#include "library/state.hpp"

#include <utility>

namespace kesta::app::capture {

CaptureFeature::CaptureFeature(App& host, std::shared_ptr<AppLock> lock, std::shared_ptr<AppState> app_state,
                               CaptureSeams seams)
    : host_(host), lock_(std::move(lock)), app_state_(std::move(app_state)), seams_(std::move(seams)),
      threads_(host) {}

Result<void, std::string> CaptureFeature::declare(CommandRouter& router) {
    return register_capture_commands(router, *this);
}

std::vector<std::string> CaptureFeature::stop(Deadline deadline) {
    return threads_.stop_and_join(deadline);
}

void CaptureFeature::on_shortcut() {
    auto started = threads_.start("capture", [this](std::stop_token) {
        auto r = capture("area");
        if (!r)
            emit(host_, "screenshot-failed", json::Value(r.error().message));
    });
    if (!started)
        diag("capture", "{}", started.error());
}

} // namespace kesta::app::capture
