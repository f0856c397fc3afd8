#pragma once
// Samples of the download tab's commands (contract_sample.hpp). No collection server runs on the
// contract road, so the revoke answers "collect server not running".
#include "contract_sample.hpp"

namespace kesta::app::testing {

inline constexpr ContractSample collect_contract_samples[] = {
    {"collect_status", R"({})"},
    {"revoke_collect_tokens", R"({})"},
    {"set_collect_dir", R"({"folderId":null})"},
};

} // namespace kesta::app::testing
