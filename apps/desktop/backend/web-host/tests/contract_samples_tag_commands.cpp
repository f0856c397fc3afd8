// Samples of the tag, virtual-folder, comment and library-fact commands written by hand
// (contract_samples.hpp).
#include "contract_samples.hpp"

namespace {

const kesta::app::testing::ContractSamples tag_command_samples{
    {"add_tags", R"({"ids": [1, 2], "tags": ["B"]})"},
    {"remove_tags", R"({"ids": [1], "tags": ["A"]})"},
    {"rename_tag", R"({"from": "A", "to": "C"})"},
    {"delete_tag", R"({"name": "A"})"},
    {"merge_tags", R"({"sources": ["A"], "target": "D"})"},
    {"rename_tags_bulk", R"({"renames": [["A", "E"]]})"},
    {"list_vfolders", R"({})"},
    {"delete_vfolder", R"({"id": 1})"},
    {"add_to_vfolder", R"({"id": 1, "ids": [1, 2]})"},
    {"remove_from_vfolder", R"({"id": 1, "ids": [1]})"},
    {"list_comments", R"({"itemId": 1})"},
    {"add_comment", R"({"itemId": 1, "text": "đẹp", "rect": [0.1, 0.1, 0.2, 0.2]})"},
    // The seeded library has no comment: the refusal is "not found", a code the contract lists.
    {"update_comment", R"({"id": 1, "text": "sửa"})"},
    {"delete_comment", R"({"id": 1})"},
    {"set_primary_color", R"({"id": 1, "rgb": [200, 30, 40]})"},
    {"duplicate_groups", R"({"limit": 5})"},
};

} // namespace
