// Samples of the assistant registration's commands (contract_samples.hpp). The contract road points
// the AI client's configuration folder into its own folder, so no sample reaches the user's.
#include "contract_samples.hpp"

namespace {

const kesta::app::testing::ContractSamples ai_assistant_samples{
    {"ai_assistant_status", R"({})"},
    {"ai_assistant_set", R"({"rights": {"edits": true}})"},
    {"ai_assistant_snippets", R"({"rights": {"edits": false, "clientComments": true}})"},
};

} // namespace
