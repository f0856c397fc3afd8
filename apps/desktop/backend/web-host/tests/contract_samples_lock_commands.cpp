// Samples of the application-lock and folder-lock commands (contract_samples.hpp).
// The folder-lock samples find no lock on folder 1, so the password checks answer "notOn" at once.
#include "contract_samples.hpp"

namespace {

const kesta::app::testing::ContractSamples lock_command_samples{
    {"app_lock_status", R"({})"},
    {"app_lock_now", R"({})"},
    {"app_unlock", R"({"password": "mật khẩu"})"},
    {"app_lock_enable", R"({"password": "mật khẩu", "hint": "gợi ý"})"},
    {"app_lock_change", R"({"old": "cũ", "password": "mới", "hint": ""})"},
    {"app_lock_disable", R"({"password": "mật khẩu"})"},
    {"vfolder_locks", R"({})"},
    {"vfolder_lock_set", R"({"id": 1, "password": "mật khẩu", "hint": "gợi ý", "old": null})"},
    {"vfolder_unlock", R"({"id": 1, "password": "mật khẩu"})"},
    {"vfolder_lock_remove", R"({"id": 1, "password": "mật khẩu"})"},
    {"vfolder_lock_now", R"({"id": 1})"},
};

} // namespace
