#pragma once
// Samples of the ingest commands (contract_sample.hpp). The contract road registers no ingest
// state, so the card commands answer "ingest not ready" after reading their arguments; the
// automatic-import ones act on the seeded library (switched off, so nothing starts watching).
#include "contract_sample.hpp"

namespace kesta::app::testing {

inline constexpr ContractSample ingest_contract_samples[] = {
    {"ingest_get_settings", R"({})"},
    {"ingest_set_settings", R"({"settings":{"gapMin":45}})"},
    {"ingest_list_cards", R"({})"},
    {"ingest_scan_card", R"({"root":$dir})"},
    {"ingest_reveal", R"({"path":$dir,"open":false})"},
    {"ingest_analyze", R"({"root":$dir,"clockOffsetS":0,"gapMin":20,"show":"An"})"},
    {"ingest_preview_name",
     R"({"folderTemplate":"{show}","fileTemplate":"{original}","show":"An","client":""})"},
    {"get_auto_import", R"({})"},
    {"set_auto_import", R"({"settings":{"enabled":false,"folder":$dir,"notify":true}})"},
    {"open_auto_import_folder", R"({})"},
    {"ingest_start",
     R"({"req":{"root":$dir,"show":"An","dests":[$dir],"folderTemplate":"{show}","fileTemplate":"{original}"}})"},
    {"ingest_cancel", R"({"root":$dir})"},
    {"ingest_check_copies", R"({"root":$dir})"},
    {"ingest_state", R"({})"},
    {"ingest_library_ids", R"({"root":$dir,"paths":null})"},
    {"ingest_group_bursts",
     R"({"root":$dir,"parent":"Bursts – {show}","child":"{i} · {time} · {n} photos"})"},
};

} // namespace kesta::app::testing
