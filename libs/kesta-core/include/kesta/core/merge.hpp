#pragma once
// Bringing the catalogue of another library file into this one: the checks on the other file, the
// backup, the mapping of its columns, and one step per kind of row (tags, source folders, items,
// companion links, virtual and smart folders, tag groups). The other file is only ever read; this
// library's rows are filled where they are empty and never overwritten. Each step is one
// transaction on the write connection (the item step one per batch), so a failure leaves every
// earlier step committed. A single object that fails becomes one line of the report.
//
// Also the rules shared by the code that takes paths from another library file or from the
// library's own rows before it touches the disk.
#include "kesta/base/json_record.hpp"
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/sqlite.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace kesta::core {

class LibraryCore;

// What a merge did: the source folders it added (in order of creation), its counts, and one
// message per object it skipped or failed to merge, in the order met.
struct MergeReport {
    std::vector<std::int64_t> source_folders;
    std::uint64_t items_added = 0;
    std::uint64_t items_merged = 0;
    std::uint64_t vfolders = 0;
    std::uint64_t smart_folders = 0;
    std::uint64_t tags = 0;
    std::vector<std::string> errors;
    friend bool operator==(const MergeReport&, const MergeReport&) = default;
};

// Row counts of the other library's tables (every row, trashed items included).
struct MergePreview {
    std::uint64_t folders = 0;
    std::uint64_t vfolders = 0;
    std::uint64_t items = 0;
    friend bool operator==(const MergePreview&, const MergePreview&) = default;
};

} // namespace kesta::core

namespace kesta::json {

template <>
struct Record<core::MergeReport> {
    using T = core::MergeReport;
    static constexpr std::string_view name = "MergeReport";
    static constexpr auto fields = StaticList{
        req("sourceFolders", &T::source_folders),
        req("itemsAdded", &T::items_added),
        req("itemsMerged", &T::items_merged),
        req("vfolders", &T::vfolders),
        req("smartFolders", &T::smart_folders),
        req("tags", &T::tags),
        req("errors", &T::errors),
    };
};

template <>
struct Record<core::MergePreview> {
    using T = core::MergePreview;
    static constexpr std::string_view name = "MergePreview";
    static constexpr auto fields =
        StaticList{req("folders", &T::folders), req("vfolders", &T::vfolders), req("items", &T::items)};
};

} // namespace kesta::json

namespace kesta::core::merge {

// False for a relative path that could leave its folder: empty, starting with "/" or "\", a drive
// prefix ("C:" alone or followed by a separator), or any ".." component ("/" and "\" both
// separate). Empty and "." components are allowed.
bool is_safe_rel_path(std::string_view rel);

// A name as report lines show it: in double quotes, with \" \\ \0 \t \r \n, and \u{hex} for every
// other character that is not printable and for every combining mark.
std::string quoted_name(std::string_view name);

// ---- The other library -------------------------------------------------------------------------

// The other library's connection: read-only, defensive, schema version 3 to 7. Belongs to one call.
struct SourceLibrary {
    Connection conn;
};

// Resolves and checks the other file: Io when the path cannot be resolved, SameLibrary when it
// is this library's file, Sqlite when it cannot be opened, and the schema version judged ("not a
// Zelvik Ateln library", too old, SchemaTooNew). A table the merge reads that is a view or any
// other object is "not a Zelvik Ateln library" too.
Result<SourceLibrary, CoreError> open_source(LibraryCore& lib, std::string_view path);

// Rows of "items", "folders" or "vfolders" (no other name is accepted); a negative count is 0.
Result<std::uint64_t, CoreError> count_rows(SourceLibrary& source, std::string_view table);

// Milliseconds since the Unix epoch; kesta::now_ms unless a test injects another clock.
using MergeClock = std::function<std::int64_t()>;

// "backup-merge-{ms}.sqlite" beside the database (in "." when its path has no folder), or the
// numbered "backup-merge-{ms}-{n}.sqlite" with a fresh clock read for n = 1..999 while the
// candidate exists; the last is used even when it exists.
std::filesystem::path backup_path(const std::filesystem::path& db_path, const MergeClock& clock);

// Writes a full copy of this library to backup_path with VACUUM INTO under the write lock.
Result<std::filesystem::path, CoreError> write_backup(LibraryCore& lib, const MergeClock& clock);

// A full copy of this library at `target` (path as text, invalid UTF-8 replaced) with VACUUM INTO,
// under the write connection lock, so the copy is one consistent state.
Result<void, CoreError> vacuum_into(LibraryCore& lib, const std::filesystem::path& target);

// ---- Column mapping ----------------------------------------------------------------------------

// A column of pragma_table_info: its name and declared type ("" when none).
struct ColumnInfo {
    std::string name;
    std::string type;
};

// A legacy column of the other library and the name this schema gives what it holds.
struct ColumnMapping {
    std::string legacy;
    std::string target; // "import_id" or "import_mtime"
    friend bool operator==(const ColumnMapping&, const ColumnMapping&) = default;
};

using ColumnPredicate = bool (*)(const ColumnInfo&);

// At least 3 characters ending "_id", declared type TEXT in any ASCII case, not file_id,
// folder_id or parent_id.
bool is_import_id_candidate(const ColumnInfo& column);
// At least 6 characters ending "_mtime".
bool is_import_mtime_candidate(const ColumnInfo& column);

// None when a column is named exactly `target` or none qualifies; the one that qualifies; or
// InvalidArgument "{table}: more than one column could be {target}".
Result<std::optional<ColumnMapping>, CoreError> find_column(std::span<const ColumnInfo> columns,
                                                            std::string_view table, std::string_view target,
                                                            ColumnPredicate qualifies);

// The columns of `table` in their order.
Result<std::vector<ColumnInfo>, CoreError> table_columns(Connection& conn, std::string_view table);

// The mapping of "items" (import_id, then import_mtime) or "vfolders" (import_id); empty for any
// other table.
Result<std::vector<ColumnMapping>, CoreError> map_columns(Connection& conn, std::string_view table);

// The folder kind older libraries gave their import folders: the legacy import column of "items"
// without its "_id"; none when there is no such column or the word is empty, "dir", "import" or
// "bookmarks".
Result<std::optional<std::string>, CoreError> legacy_kind(Connection& conn);

// The items of this schema that a merge copies, in the order the item rows hold them (from
// position 3 on) and new items are inserted with.
inline constexpr std::size_t kItemColumnCount = 37;
extern const std::array<std::string_view, kItemColumnCount> kMergeItemColumns;
// The position of a column of kMergeItemColumns in an item row.
std::size_t item_position(std::string_view column);

// Rows per item batch.
inline constexpr int kItemBatch = 500;

// "SELECT id, folder_id, {companion}, {37 columns} FROM items WHERE id>? ORDER BY id LIMIT 500",
// each column bare, mapped from a legacy column, or a constant when the other library lacks it.
Result<std::string, CoreError> item_select_sql(Connection& conn);

// An SQL identifier in double quotes, inner double quotes doubled (quote_identifier).
std::string quote_ident(std::string_view name);

// ---- Tags and tag groups -----------------------------------------------------------------------

// This library's tags by name (ASCII letters lower-cased), and the number of tags the merge made.
struct TagIds {
    std::unordered_map<std::string, std::int64_t> map;
    std::uint64_t created = 0;
};

// Reads "SELECT id, name FROM tags" of this library.
Result<TagIds, CoreError> load_tag_ids(Connection& conn);

// The id of the tag here, created when missing (counted only when the insert made a row). On
// failure the map and the count are as they were.
Result<std::int64_t, CoreError> tag_id(TagIds& ids, Connection& conn, std::string_view name);

struct SourceTag {
    std::string name;
    bool starred = false;
};
struct SourceTagGroup {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> color;
    std::int64_t sort_order = 0;
};
struct SourceGroupMember {
    std::int64_t group_id = 0;
    std::string tag;
};

// Creates the other library's tags here; a star is only ever set.
Result<void, CoreError> merge_source_tags(LibraryCore& lib, std::span<const SourceTag> tags, TagIds& ids,
                                          std::vector<std::string>& errors);

// Matches groups by lower(name) (filling a missing colour) or creates them after this library's
// groups, then adds their members.
Result<void, CoreError> merge_tag_groups(LibraryCore& lib, std::span<const SourceTagGroup> groups,
                                         std::vector<std::string>& errors,
                                         std::span<const SourceGroupMember> members, TagIds& ids);

// ---- Source folders, items and companion links -------------------------------------------------

struct SourceFolder {
    std::int64_t id = 0;
    std::string path;
    std::string name;
    std::string kind;
    std::optional<std::string> volume_key;
    std::string volume_kind;
    std::optional<std::string> volume_name;
};

// Where a source folder's items go here: the folder, and the path of the source folder inside it
// ("" or ending in "/").
struct FolderTarget {
    std::string prefix;
    std::int64_t folder_id = 0;
};
using FolderMap = std::unordered_map<std::int64_t, FolderTarget>;

// True for "import", and for the legacy word when one is given.
bool is_import_kind(std::string_view kind, const std::optional<std::string>& legacy);

Result<bool, CoreError> import_id_exists(Connection& conn, std::string_view import_id);

// Maps every source folder onto this library's folder of the same path, onto a folder that
// contains it (with a prefix), or adds it; a folder with an unsafe path or one that contains a
// folder of this library is skipped with a report line.
Result<void, CoreError> merge_folders(LibraryCore& lib, std::span<const SourceFolder> folders,
                                      std::vector<std::int64_t>& source_folders,
                                      std::vector<std::string>& errors, FolderMap& map,
                                      const std::optional<std::string>& legacy);

// A value of any SQLite storage class as read from the other library.
struct Blob {
    std::string bytes;
    friend bool operator==(const Blob&, const Blob&) = default;
};
using DbValue = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// One row of item_select_sql: id, folder_id, companion_of, then kMergeItemColumns.
using ItemRow = std::vector<DbValue>;
inline constexpr std::size_t kItemRowSize = 3 + kItemColumnCount;

struct SourceComment {
    std::string text;
    std::optional<double> x, y, w, h;
    std::int64_t created_ms = 0;
};

using TagsByItem = std::unordered_map<std::int64_t, std::vector<std::string>>;
using CommentsByItem = std::unordered_map<std::int64_t, std::vector<SourceComment>>;
using ItemMap = std::unordered_map<std::int64_t, std::int64_t>;
// (id here of a newly inserted item, the source id its companion_of held)
using CompanionLinks = std::vector<std::pair<std::int64_t, std::int64_t>>;

// One batch in one transaction, each item in "SAVEPOINT merge_one": merged into the item of the
// same file (filling only what it lacks) or inserted, with its tags and comments.
Result<void, CoreError> merge_item_batch(LibraryCore& lib, std::vector<ItemRow> batch, const FolderMap& folders,
                                         const TagsByItem& tags, TagIds& tag_ids, const CommentsByItem& comments,
                                         ItemMap& items, std::uint64_t& items_added, std::uint64_t& items_merged,
                                         std::vector<std::string>& errors, CompanionLinks& links);

// Links each new companion to the copy of its primary item, never over an existing link.
Result<void, CoreError> merge_companion_links(LibraryCore& lib, const CompanionLinks& links, const ItemMap& items);

// ---- Virtual and smart folders -----------------------------------------------------------------

struct ParentOrder {
    std::vector<std::size_t> order;     // positions, every node after its parent
    std::vector<std::size_t> left_over; // parent missing, on a cycle, or below such a node
};

// Places nodes (id, parent id) in passes until none is left or a pass places nothing.
ParentOrder parent_order(std::span<const std::pair<std::int64_t, std::optional<std::int64_t>>> nodes);

struct SourceVfolder {
    std::int64_t id = 0;
    std::optional<std::int64_t> parent_id;
    std::string name;
    std::int64_t sort_order = 0;
    std::string description;
    std::optional<std::string> import_id;
    std::int64_t created_ms = 0;
    std::optional<std::string> color;
    std::optional<std::string> icon;
    std::string auto_tags;
    std::int64_t show_subfolder_content = 1;
};

struct SourceSmartFolder {
    std::int64_t id = 0;
    std::optional<std::int64_t> parent_id;
    std::string name;
    std::int64_t is_group = 0;
    std::optional<std::string> rules_json;
    std::int64_t sort_order = 0;
    std::int64_t created_ms = 0;
};

using VfolderMap = std::unordered_map<std::int64_t, std::int64_t>;
using SmartFolderMap = std::unordered_map<std::int64_t, std::int64_t>;

// Copies the virtual folders in `order` (positions into `rows`) after this library's top-level
// ones, then the memberships whose folder and item were both copied.
Result<void, CoreError> merge_vfolders(LibraryCore& lib, std::span<const std::size_t> order,
                                       std::span<const SourceVfolder> rows, VfolderMap& map,
                                       std::uint64_t& vfolders, std::vector<std::string>& errors,
                                       std::span<const std::pair<std::int64_t, std::int64_t>> members,
                                       const ItemMap& items);

// Copies the smart folders in `order`, their folder rules pointed at the copied virtual folders.
Result<void, CoreError> merge_smart_folders(LibraryCore& lib, std::span<const std::size_t> order,
                                            std::span<const SourceSmartFolder> rows, const VfolderMap& vfolders,
                                            std::uint64_t& smart_folders, std::vector<std::string>& errors,
                                            SmartFolderMap& map);

// Rewrites the value of every "folders" rule with "is"/"isNot" to the copy's id, or -1 when that
// folder was not copied; answers how many became -1.
std::uint32_t remap_folder_rules(json::Value& node, const VfolderMap& vfolders);

} // namespace kesta::core::merge
