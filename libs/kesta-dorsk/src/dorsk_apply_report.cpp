#include "kesta/dorsk/docs.hpp"

namespace kesta::core {

std::string write_dorsk_apply_report(const DorskApplyReport& report) {
    // A report holds no paths, so the writer's only failure cannot happen.
    return json::to_json(report).value_or(std::string());
}

Result<DorskApplyReport, json::Error> parse_dorsk_apply_report(std::string_view text) {
    return json::from_json<DorskApplyReport>(text);
}

} // namespace kesta::core
