// Samples of the pin windows' commands (contract_samples.hpp). The contract road has no window
// host, so pin_items answers with the shell's text after its lookup.
#include "contract_samples.hpp"

namespace {

const kesta::app::testing::ContractSamples pin_samples{
    {"pin_items", R"({"ids": [1]})"},
    {"pin_info", R"({})"},
    {"pin_set_opacity", R"({"value": 0.5})"},
};

} // namespace
