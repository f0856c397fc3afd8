#pragma once
// Samples of the assistant registration's commands (contract_sample.hpp). The contract road points
// the AI client's configuration folder into its own folder, so no sample reaches the user's.
#include "contract_sample.hpp"

namespace kesta::app::testing {

inline constexpr ContractSample ai_assistant_contract_samples[] = {
    {"ai_assistant_status", R"({})"},
    {"ai_assistant_set", R"({"rights": {"edits": true}})"},
    {"ai_assistant_snippets", R"({"rights": {"edits": false, "clientComments": true}})"},
};

} // namespace kesta::app::testing
