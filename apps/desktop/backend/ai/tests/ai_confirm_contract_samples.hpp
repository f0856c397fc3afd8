// Samples of the AI edit confirmation's commands (contract_samples.hpp): with no edit waiting,
// the card is null and an answer reaches nothing.
#include "contract_samples.hpp"

namespace {

const kesta::app::testing::ContractSamples ai_confirm_samples{
    {"ai_confirm_pending", R"({})"},
    {"ai_confirm_answer", R"({"id": 1, "approve": true})"},
};

} // namespace
