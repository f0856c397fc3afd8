// Samples of the culling pack commands (contract_samples.hpp). Without a download address the
// install answers its failure code; the others work on the test application's data folder.
#include "contract_samples.hpp"

namespace {

const kesta::app::testing::ContractSamples cull_command_samples{
    {"cull_pack_status", R"({})"},
    {"cull_pack_install", R"({})"},
    {"cull_pack_cancel", R"({})"},
    {"cull_pack_remove", R"({})"},
};

} // namespace
