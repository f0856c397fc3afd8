// Contract samples of the shell, the library, folder, file, merge, export, drop, transfer, Quick
// Access, XMP and similar commands, and of every row of the binder's table.
#include "contract_samples.hpp"

namespace {

using kesta::app::testing::ContractSamples;

// The object matters only for its constructor, which appends these rows to the shared
// contract_samples() vector during static initialisation, before any test reads it. A command may
// have one row across all the sample files: the by-name map reports a second as a failure, and a
// row whose command declares no contract fails too. Leave `lib` out, since args_of adds it for
// commands that take it. The arguments must stay a JSON object holding every required key, because
// the tests erase or replace one key at a time. A boolean such as `on` gets no bad values, while a
// text gets "" and a path that names nothing.
const ContractSamples kContractShellSamples{
    {"app_folder_name", "{}"},
    {"autostart_get", "{}"},
    {"autostart_set", R"({"on":false})"},
    {"copy_to_clipboard", R"({"text":"x"})"},
    {"log_viewer", R"({"msg":"hello"})"},
    {"open_log_folder", "{}"},
    {"restart_app", "{}"},
    {"screenshot_shortcut_set", R"({"on":false})"},
    {"set_menu_icon", R"({"show":false})"},
    {"set_menu_lang", R"({"lang":"en"})"},
    {"show_notification", R"({"title":"t","body":"b"})"},
    {"transparency_get", "{}"},
    {"transparency_set", R"({"on":true})"},
};

// The $ marks stand unquoted because args_of puts in a path already encoded as JSON: {"path":$dir}
// becomes {"path":"/.../elsewhere"}, and quotes around the mark would break the parse. $photo is
// the file of item 1, $registered first creates a library through create_library, and $other makes
// a second test library. Rows may destroy what they name, as delete_library and remove_folder do,
// since each command gets a freshly seeded ContractRoad, and the tests go by command name, not by
// the order here. Ids must exist in that seed, which has three items. In rows split over two
// literals, the comma ending the first belongs to the JSON.
const ContractSamples kContractLibrarySamples{
    {"list_libraries", "{}"},
    {"create_library", R"({"name":"Second"})"},
    {"delete_library", R"({"path":$registered})"},
    {"switch_library", R"({"path":$registered})"},
    {"set_library_icon", R"({"path":$registered,"source":null})"},
    {"third_party_notices", "{}"},
    {"library_files", "{}"},
    {"open_library_file", R"({"path":$other})"},
    {"empty_cache", "{}"},
    {"smart_folder_icons", "{}"},
    {"set_smart_folder_icon", R"({"id":1,"icon":"star"})"},
    {"list_folders", "{}"},
    {"add_folder", R"({"path":$dir})"},
    {"remove_folder", R"({"folderId":1})"},
    {"rescan_folder", R"({"folderId":1})"},
    {"rescan_all", "{}"},
    {"merge_library", R"({"path":$other})"},
    {"add_to_other_library", R"({"target":$registered,"scope":{"kind":"items","ids":[1]}})"},
    {"read_develop_settings", R"({"id":1})"},
    {"export_develop_settings", R"({"id":1,"name":"P","opts":null,"dest":$dir})"},
    {"reveal_develop_export", R"({"path":$photo})"},
    {"export_items",
     R"({"ids":[1],"options":{"format":"jpeg","quality":80,"keepMetadata":false,"stripGps":true},)"
     R"("destDir":$dir})"},
    {"export_conflicts",
     R"({"ids":[1,2],"options":{"format":"png","quality":90,"keepMetadata":true,"stripGps":false},"destDir":$dir,)"
     R"("rename":{"pattern":"p","start":1}})"},
    {"combine_items", R"({"ids":[1,2],"options":{"layout":"grid","format":"jpeg"},"destDir":$dir})"},
    {"classify_drop", R"({"paths":[$photo]})"},
    {"disk_free", R"({"path":$dir})"},
    {"import_dropped", R"({"paths":[$photo]})"},
    {"copy_into_library", R"({"dest":$source,"paths":[$photo]})"},
    {"transfer_items", R"({"dest":$source,"ids":[2],"moveFiles":false})"},
    {"set_quick_access", R"({"kind":"vfolder","ids":[1],"on":true})"},
    {"reorder_quick_access", R"({"entries":[{"kind":"vfolder","id":1}]})"},
    {"sync_xmp_folder", R"({"folderId":1})"},
    {"similar_groups", R"({"restrict":null,"similarity":0.9})"},
};

// The binder's rows, over the seeded library.
const ContractSamples kContractBoundRowSamples{
    {"list_tags", "{}"},
    {"list_tag_infos", "{}"},
    {"set_tag_starred", R"({"names":["A"],"starred":true})"},
    {"list_tag_groups", "{}"},
    {"create_tag_group", R"({"name":"H","color":"red"})"},
    {"rename_tag_group", R"({"id":1,"name":"G2"})"},
    {"set_tag_group_color", R"({"id":1,"color":"blue"})"},
    {"delete_tag_group", R"({"id":1})"},
    {"add_tags_to_group", R"({"id":1,"names":["A"]})"},
    {"remove_tags_from_group", R"({"id":1,"names":["A"]})"},
    {"create_vfolder", R"({"parentId":1,"name":"X"})"},
    {"rename_vfolder", R"({"id":1,"name":"V2"})"},
    {"move_vfolder", R"({"id":2,"parentId":1,"index":0})"},
    {"sort_vfolders", R"({"parentId":null,"recursive":true,"asc":false})"},
    {"duplicate_vfolder", R"({"id":1})"},
    {"set_vfolder_props", R"({"id":1,"props":{"color":"aqua"}})"},
    {"list_smart_folders", "{}"},
    {"create_smart_folder",
     R"({"parentId":null,"name":"T","isGroup":false,"rules":{"kind":"rule","field":"rating","op":"gt","value":3}})"},
    {"update_smart_folder",
     R"({"id":1,"name":"S2","rules":{"kind":"rule","field":"rating","op":"is","value":5}})"},
    {"move_smart_folder", R"({"id":1,"parentId":null,"index":0})"},
    {"count_smart_rules", R"({"rules":{"kind":"rule","field":"rating","op":"is","value":0}})"},
    {"delete_smart_folder", R"({"id":1})"},
    {"count_query", R"({"query":{"scope":{"type":"all"}}})"},
    {"query_ids", R"({"query":{"scope":{"type":"all"}}})"},
    {"filter_counts", R"({"query":{"scope":{"type":"all"}},"facet":"rating"})"},
    {"dir_tree", R"({"folderId":1})"},
    {"count_items", R"({"folderId":1})"},
    {"sidebar_counts", "{}"},
    {"list_cameras", "{}"},
    {"list_lenses", "{}"},
    {"unhashed_count", "{}"},
    {"list_quick_access", "{}"},
    {"get_xmp_settings", "{}"},
    {"set_xmp_settings", R"({"settings":{"read":false,"write":true}})"},
    {"touch_viewed", R"({"id":1})"},
    {"merge_library_preview", R"({"path":$other})"},
};

} // namespace
