#include "drive/feature.hpp"

#include "drive/drive_account.hpp"

#include "kesta/app/app.hpp"

#include <utility>

namespace kesta::app::drive {

DriveFeature::DriveFeature(App& host, std::shared_ptr<Drive> state, DeliveryFn delivered)
    : host_(host), state_(std::move(state)), delivered_(std::move(delivered)), threads_(host) {}

Result<void, std::string> DriveFeature::declare(CommandRouter& router) {
    return register_drive_commands(router, *this);
}

std::vector<std::string> DriveFeature::stop(Deadline deadline) {
    return threads_.stop_and_join(deadline);
}

} // namespace kesta::app::drive
