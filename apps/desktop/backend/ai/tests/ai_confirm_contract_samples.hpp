#pragma once
// Samples of the AI edit confirmation's commands (contract_sample.hpp): with no edit waiting,
// the card is null and an answer reaches nothing.
#include "contract_sample.hpp"

namespace kesta::app::testing {

inline constexpr ContractSample ai_confirm_contract_samples[] = {
    {"ai_confirm_pending", R"({})"},
    {"ai_confirm_answer", R"({"id": 1, "approve": true})"},
};

} // namespace kesta::app::testing
