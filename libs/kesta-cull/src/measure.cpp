#include "kesta/cull/measure.hpp"

#include "kesta/base/json_finite.hpp"

namespace kesta::cull::measure {

std::string to_facts_json(const PhotoMeasures& measures) {
    PhotoMeasures finite = measures;
    json::make_finite(finite);
    // Holds no path, so the write cannot fail.
    return json::to_json(finite).value();
}

Result<PhotoMeasures, json::Error> from_facts_json(std::string_view text) {
    return json::from_json<PhotoMeasures>(text);
}

} // namespace kesta::cull::measure
