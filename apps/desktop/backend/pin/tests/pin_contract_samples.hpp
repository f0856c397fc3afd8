#pragma once
// Samples of the pin windows' commands (contract_sample.hpp). The contract road has no window
// host, so pin_items answers with the shell's text after its lookup.
#include "contract_sample.hpp"

namespace kesta::app::testing {

inline constexpr ContractSample pin_contract_samples[] = {
    {"pin_items", R"({"ids": [1]})"},
    {"pin_info", R"({})"},
    {"pin_set_opacity", R"({"value": 0.5})"},
};

} // namespace kesta::app::testing
