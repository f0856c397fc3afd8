#include "kesta/dorsk/docs.hpp"

namespace kesta::core {

Result<DorskSubmission, json::Error> parse_dorsk_submission(std::string_view text) {
    return json::from_json<DorskSubmission>(text);
}

std::string write_dorsk_submission(const DorskSubmission& round) {
    // A round holds no paths, so the writer's only failure cannot happen.
    return json::to_json(round).value_or(std::string());
}

} // namespace kesta::core
