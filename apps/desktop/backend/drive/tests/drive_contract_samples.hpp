#pragma once
// Samples of the Drive commands (contract_sample.hpp). The road's Drive client has no
// Google client file in its data folder, so the commands that need one answer its absence.
#include "contract_sample.hpp"

namespace kesta::app::testing {

inline constexpr ContractSample drive_contract_samples[] = {
    {"drive_status", R"({})"},
    {"drive_sign_in", R"({})"},
    {"drive_cancel_sign_in", R"({})"},
    {"drive_sign_out", R"({})"},
    {"drive_folder_name", R"({})"},
    {"drive_reveal_config_dir", R"({})"},
    {"drive_summary", R"({"ids": [1, 2, 3, 3]})"},
    {"drive_upload",
     R"({"ids": [1], "folderName": "F", "mode": {"kind": "jpeg", "maxEdge": 2048, "quality": 85},
         "share": {"kind": "emails", "emails": ["a@b.vn"]}})"},
    {"drive_cancel_upload", R"({})"},
    {"drive_history", R"({})"},
    {"drive_resume_upload", R"({"link": "https://drive.test/drive/folders/f1"})"},
    {"drive_remove_history", R"({"link": "https://drive.test/drive/folders/f1"})"},
};

} // namespace kesta::app::testing
