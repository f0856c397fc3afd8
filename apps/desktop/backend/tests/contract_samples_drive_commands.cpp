// Samples of the Drive account commands (contract_samples.hpp). The road's Drive client has no
// Google client file in its data folder, so the commands that need one answer its absence.
#include "contract_samples.hpp"

namespace {

const kesta::app::testing::ContractSamples drive_command_samples{
    {"drive_status", R"({})"},   {"drive_sign_in", R"({})"},     {"drive_cancel_sign_in", R"({})"},
    {"drive_sign_out", R"({})"}, {"drive_folder_name", R"({})"}, {"drive_reveal_config_dir", R"({})"},
};

} // namespace
