// Samples of the application-lock and IPTC option commands (contract_samples.hpp).
#include "contract_samples.hpp"

namespace {

// Each entry pairs a command name with its arguments as JSON text. The accented passwords and
// hints carry multi-byte UTF-8, and the app_lock_change sample sends an empty hint.
const kesta::app::testing::ContractSamples lock_command_samples{
    {"app_lock_status", R"({})"},
    {"app_lock_now", R"({})"},
    {"app_unlock", R"({"password": "mật khẩu"})"},
    {"app_lock_enable", R"({"password": "mật khẩu", "hint": "gợi ý"})"},
    {"app_lock_change", R"({"old": "cũ", "password": "mới", "hint": ""})"},
    {"app_lock_disable", R"({"password": "mật khẩu"})"},
    {"iptc_tags_get", R"({})"},
    {"iptc_tags_set", R"({"on": false})"},
};

} // namespace
