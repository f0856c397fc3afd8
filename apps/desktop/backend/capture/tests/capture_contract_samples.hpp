#pragma once
// Samples of the screenshot commands (contract_sample.hpp).
#include "contract_sample.hpp"

namespace kesta::app::testing {

inline constexpr ContractSample capture_contract_samples[] = {
    {"screenshot_capture", R"({"mode":"screen"})"},
    {"screenshot_info", "{}"},
};

} // namespace kesta::app::testing
