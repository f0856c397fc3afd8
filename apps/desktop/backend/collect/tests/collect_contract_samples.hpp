// Samples of the download tab's commands (contract_samples.hpp). No collection server runs on the
// contract road, so the revoke answers "collect server not running".
#include "contract_samples.hpp"

namespace {

const kesta::app::testing::ContractSamples collect_command_samples{
    {"collect_status", R"({})"},
    {"revoke_collect_tokens", R"({})"},
    {"set_collect_dir", R"({"folderId":null})"},
};

} // namespace
