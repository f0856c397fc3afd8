// Samples of the item commands written by hand: information, fields and edits, queries, trash,
// opening and the item actions (contract_samples.hpp).
#include "contract_samples.hpp"

namespace {

const kesta::app::testing::ContractSamples item_command_samples{
    {"item_detail", R"({"id": 1})"},
    {"get_meta", R"({"id": 1})"},
    // A hidden or unknown item answers null, the other half of the answer type.
    {"font_info", R"({"id": 99})"},
    {"set_url", R"({"id": 1, "url": "https://example.com/a"})"},
    {"refresh_thumbnail", R"({"ids": [1, 2]})"},
    {"set_rating", R"({"id": 1, "rating": 4})"},
    {"set_label", R"({"id": 1, "label": "red"})"},
    {"set_rating_many", R"({"ids": [1, 2], "rating": 2})"},
    {"set_label_many", R"({"ids": [1, 2], "label": null})"},
    {"set_title", R"({"id": 2, "title": "Cổng cưới"})"},
    {"set_note", R"({"id": 2, "note": "ghi chú"})"},
    {"query_items", R"({"query": {"scope": {"type": "all"}}, "offset": 0, "limit": 10})"},
    {"taken_dates", R"({"ids": [1, 99]})"},
    {"list_items", R"({"folderId": 1, "sort": "name", "asc": true, "offset": 0, "limit": 10})"},
    {"search_items", R"({"query": "a", "limit": 10})"},
    {"trash_items", R"({"ids": [1]})"},
    {"restore_items", R"({"ids": [1]})"},
    {"purge_items", R"({"ids": [3]})"},
    {"reveal_path", R"({"path": $source})"},
    {"open_url", R"({"url": "https://example.com/"})"},
    {"open_default", R"({"id": 1})"},
    {"open_with", R"({"ids": [1], "app": "photo-editor"})"},
    {"reveal_in_finder", R"({"id": 1})"},
    {"open_item_window", R"({"id": 1})"},
    {"item_window_info", R"({})"},
    {"open_with_apps", R"({"id": 1})"},
    {"open_with_app", R"({"ids": [1], "app": "/usr/bin/true"})"},
    {"share_items", R"({"ids": [1], "x": 10.5, "y": 20})"},
    {"copy_files", R"({"ids": [1, 2]})"},
    {"copy_thumbnail", R"({"id": 1, "base64": true})"},
    {"drop_modifier", R"({})"},
    {"reanalyze_items", R"({"ids": [1]})"},
};

} // namespace
