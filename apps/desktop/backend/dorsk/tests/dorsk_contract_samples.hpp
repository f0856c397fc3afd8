/*
 * Pairs Dorsk command names with one JSON text of arguments each, as plain data without any logic.
 * Whoever includes the table walks it and sends each row's text to the command it names. A row
 * stands alone and needs no earlier row to have run, and the ids in it are fixed small numbers
 * rather than ids of records made beforehand.
 */
#pragma once
// Samples of the Dorsk commands (contract_sample.hpp). The road's Dorsk client keeps its pairing
// in memory and is not paired, and the pairing sample's address is refused before any request.
#include "contract_sample.hpp"

namespace kesta::app::testing {

// Being inline, the table is one object however many sources include it. Commands without
// arguments still get an empty object, and a lib of "x" is given in the update, conflict and trim
// rows only. The row for dorsk_feedback_done uses done false on purpose worth keeping: clearing a
// mark works for an album without a record, whereas setting one there fails on the foreign key.
inline constexpr ContractSample dorsk_contract_samples[] = {
    {"dorsk_status", R"({})"},
    {"dorsk_pair_invite",
     R"({"serverUrl": "ftp://dorsk.invalid", "inviteCode": "ABC", "deviceName": "Máy"})"},
    {"dorsk_unpair", R"({})"},
    {"dorsk_update", R"({"albumId": 1, "lib": "x"})"},
    {"dorsk_check_new", R"({})"},
    {"dorsk_history", R"({"albumId": 1})"},
    {"dorsk_last_report", R"({"albumId": 1})"},
    {"dorsk_resolve_conflicts", R"({"albumId": 1, "itemIds": [], "lib": "x"})"},
    {"dorsk_migrate_hearts", R"({})"},
    {"dorsk_feedback", R"({"albumId": 1})"},
    {"dorsk_feedback_done", R"({"albumId": 1, "key": "n", "done": false})"},
    {"dorsk_feedback_seen", R"({"albumId": 1})"},
    {"dorsk_noted_items", R"({})"},
    {"dorsk_item_notes", R"({"itemId": 1})"},
    {"dorsk_regions", R"({"itemId": 1})"},
    {"dorsk_trim_preview", R"({"albumId": 1, "lib": "x"})"},
    {"dorsk_trim_apply", R"({"albumId": 1, "dropIds": [1], "lib": "x"})"},
    {"dorsk_trim_undo", R"({"albumId": 1, "lib": "x"})"},
    {"dorsk_brand", R"({})"},
    {"dorsk_set_brand", R"({"patch": {"accent": "#aa3300", "welcomeDefaults": {"wedding": "Chào"}}})"},
    {"dorsk_brand_logo", R"({"path": "/nonexistent/logo.png"})"},
    {"dorsk_remove_logo", R"({})"},
    {"dorsk_packages", R"({})"},
    {"dorsk_create_album",
     R"({"ids": [1, 2], "req": {"album": {"title": "Cưới", "selectionRule": {"kind": "any"},
         "package": {"extraPrice": 0, "currency": "VND"}, "permissions": {"rating": true, "tags": [],
         "regions": false, "photoNotes": false, "generalNote": true, "download": "off"}, "theme": "gray",
         "watermarked": false, "showFileNames": false}}})"},
    {"dorsk_publish", R"({"albumId": 1, "force": false})"},
    {"dorsk_retry_failed", R"({"albumId": 1})"},
    {"dorsk_cancel", R"({})"},
    {"dorsk_suggest_cover", R"({"ids": [1, 2, 3]})"},
    {"dorsk_albums", R"({"withCodes": false})"},
    {"dorsk_album_items", R"({"albumId": 1})"},
    {"dorsk_set_print_limit", R"({"albumId": 1, "limit": 10})"},
    {"dorsk_delete_album", R"({"albumId": 1})"},
    {"dorsk_set_packages",
     R"({"catalog": {"tiers": [{"id": "p1", "name": "Cơ bản", "price": 0, "includedCount": 30}], "extraPrice": 0}})"},
};

} // namespace kesta::app::testing
