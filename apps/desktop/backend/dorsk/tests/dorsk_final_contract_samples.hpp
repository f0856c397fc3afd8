#pragma once
// Samples of the Dorsk message and finished-photo review commands (contract_sample.hpp). The
// road's Dorsk client is not paired, so the commands that ask the service stop before a request;
// the summary names an album the library does not hold.
#include "contract_sample.hpp"

namespace kesta::app::testing {

inline constexpr ContractSample dorsk_final_contract_samples[] = {
    {"dorsk_messages", R"({"albumId": 1})"},
    {"dorsk_post_message", R"({"albumId": 1, "text": "Chào", "photoId": null})"},
    {"dorsk_mark_read", R"({"albumId": 1, "upTo": "m1"})"},
    {"dorsk_final_news", R"({})"},
    {"dorsk_final_evidence", R"({"albumId": 1, "photoId": "p1", "version": 1})"},
    {"dorsk_final_get", R"({"albumId": 1})"},
    {"dorsk_final_send", R"({"albumId": 1})"},
    {"dorsk_final_reopen", R"({"albumId": 1})"},
    {"dorsk_final_log", R"({"albumId": 1})"},
    {"dorsk_final_summary", R"({"albumId": 1})"},
    {"dorsk_final_album", R"({"path": $dir})"},
};

} // namespace kesta::app::testing
