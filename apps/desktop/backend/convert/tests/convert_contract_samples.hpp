#pragma once
// Samples of the conversion commands (contract_sample.hpp).
#include "contract_sample.hpp"

namespace kesta::app::testing {

inline constexpr ContractSample convert_contract_samples[] = {
    {"convert_start",
     R"({"ids":[1],"options":{"kind":"toWebp"},"dest":{"kind":"beside"},"skipExisting":true})"},
    {"convert_cancel", "{}"},
    {"convert_info", "{}"},
};

} // namespace kesta::app::testing
