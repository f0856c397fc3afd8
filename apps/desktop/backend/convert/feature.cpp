#include "convert/feature.hpp"

#include "convert/convert_commands.hpp"

#include "kesta/app/app.hpp"

#include <utility>

namespace kesta::app::convert {

ConvertFeature::ConvertFeature(App& host, std::shared_ptr<SidecarWriters> writers, ConvertSeams seams)
    : host_(host), writers_(std::move(writers)), seams_(std::move(seams)), threads_(host) {}

Result<void, std::string> ConvertFeature::declare(CommandRouter& router) {
    return register_convert_commands(router, *this);
}

std::vector<std::string> ConvertFeature::stop(Deadline deadline) {
    return threads_.stop_and_join(deadline);
}

} // namespace kesta::app::convert
