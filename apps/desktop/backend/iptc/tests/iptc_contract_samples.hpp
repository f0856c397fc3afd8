#pragma once
// Samples of the IPTC option commands (contract_sample.hpp).
#include "contract_sample.hpp"

namespace kesta::app::testing {

inline constexpr ContractSample iptc_contract_samples[] = {
    {"iptc_tags_get", R"({})"},
    {"iptc_tags_set", R"({"on": false})"},
};

} // namespace kesta::app::testing
