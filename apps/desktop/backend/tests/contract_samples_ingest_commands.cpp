// Samples of the ingest commands (contract_samples.hpp). The contract road registers no ingest
// state, so both answer "ingest not ready" after reading their arguments.
#include "contract_samples.hpp"

namespace {

const kesta::app::testing::ContractSamples ingest_command_samples{
    {"ingest_get_settings", R"({})"},
    {"ingest_set_settings", R"({"settings":{"gapMin":45}})"},
};

} // namespace
