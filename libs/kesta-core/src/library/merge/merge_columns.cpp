/*
 * Bridges the gap between the tables of a source library and the current column names. It reads
 * the source's column list, finds an older column that can stand for import_id or import_mtime,
 * and builds a SELECT that gives item rows in one fixed order, with constants for what the source
 * lacks. The same mapping yields the source's older name for the import kind. Row positions depend
 * on the column list here, so the list, the SELECT and item_position must change together.
 */
#include "kesta/core/merge.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/schema.hpp"

#include <fmt/core.h>

#include <unordered_set>

namespace kesta::core::merge {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace

// The order counts, not just the names: item_select_sql writes the columns in this order and
// item_position derives row positions from it.
const std::array<std::string_view, kItemColumnCount> kMergeItemColumns = {
    "rel_path",     "name",          "ext",          "size",         "mtime_ms",      "dev",
    "inode",        "file_id",       "quick_hash",   "width",        "height",        "rating",
    "label",        "missing",       "added_at_ms",  "title",        "note",          "url",
    "trashed_at_ms", "viewed_at_ms", "palette_json", "import_id",    "import_mtime",  "created_ms",
    "path_key",     "duration_ms",   "camera",       "read_failures", "media_checked", "xmp_mtime_ms",
    "lens",         "focal_mm",      "aperture",     "shutter",      "iso",           "taken_at",
    "exif_checked",
};

// The 3 stands for id, folder_id and the companion, which the SELECT puts first. So rel_path is at
// 3, and rating, index 11 in the list, at 14.
std::size_t item_position(std::string_view column) {
    for (std::size_t i = 0; i < kMergeItemColumns.size(); ++i)
        if (kMergeItemColumns[i] == column)
            return i + 3;
    return kItemRowSize; // never reached for the names of the list
}

// Knows an older import column by its shape alone. The three names left out have the same ending
// but their own meaning; a further TEXT column ending in _id would have to join them, or
// find_column could take it or see two candidates.
bool is_import_id_candidate(const ColumnInfo& column) {
    return ends_with(column.name, "_id") && ascii_iequals(column.type, "TEXT") && column.name != "file_id" &&
           column.name != "folder_id" && column.name != "parent_id";
}

// mtime_ms and xmp_mtime_ms do not match, because they end in _ms.
bool is_import_mtime_candidate(const ColumnInfo& column) {
    return ends_with(column.name, "_mtime");
}

Result<std::optional<ColumnMapping>, CoreError> find_column(std::span<const ColumnInfo> columns,
                                                            std::string_view table, std::string_view target,
                                                            ColumnPredicate qualifies) {
    // A table that has the target already needs no mapping, so this comes before any candidate is
    // looked at.
    for (const auto& c : columns)
        if (c.name == target)
            return std::optional<ColumnMapping>{};
    std::optional<ColumnMapping> found;
    for (const auto& c : columns) {
        if (!qualifies(c))
            continue;
        // Two candidates are an error, as picking one could merge the wrong data.
        if (found)
            return fail(CoreError::invalid_argument(
                fmt::format("{}: more than one column could be {}", table, target)));
        found = ColumnMapping{c.name, std::string(target)};
    }
    return found;
}

Result<std::vector<ColumnInfo>, CoreError> table_columns(Connection& conn, std::string_view table) {
    KESTA_TRY(st, conn.prepare("SELECT name, type FROM pragma_table_info(?)"));
    KESTA_CHECK(st.bind(1, table));
    return collect_rows(st, [](const Statement& row) -> Result<ColumnInfo, CoreError> {
        KESTA_TRY(name, row.get_text(0));
        KESTA_TRY(type, row.get_text(1));
        return ColumnInfo{std::move(name), std::move(type)};
    });
}

// Only items and vfolders have columns to map; another table gives an empty list, which is also
// the answer when nothing needs mapping.
Result<std::vector<ColumnMapping>, CoreError> map_columns(Connection& conn, std::string_view table) {
    KESTA_TRY(columns, table_columns(conn, table));
    std::vector<ColumnMapping> out;
    const bool items = table == "items";
    if (!items && table != "vfolders")
        return out;
    KESTA_TRY(id, find_column(columns, table, "import_id", is_import_id_candidate));
    if (id)
        out.push_back(std::move(*id));
    if (items) {
        KESTA_TRY(mtime, find_column(columns, table, "import_mtime", is_import_mtime_candidate));
        if (mtime)
            out.push_back(std::move(*mtime));
    }
    return out;
}

Result<std::optional<std::string>, CoreError> legacy_kind(Connection& conn) {
    KESTA_TRY(mapping, merge::map_columns(conn, "items"));
    for (const auto& m : mapping) {
        if (m.target != "import_id" || !ends_with(m.legacy, "_id"))
            continue;
        // Cuts off "_id": a column foo_id that stands for import_id gives the kind foo.
        std::string kind = m.legacy.substr(0, m.legacy.size() - 3);
        // These names yield no older kind; "import" needs none, since is_import_kind accepts it
        // anyway.
        if (kind.empty() || kind == "dir" || kind == "import" || kind == "bookmarks")
            return std::optional<std::string>{};
        return std::optional<std::string>(std::move(kind));
    }
    return std::optional<std::string>{};
}

Result<std::string, CoreError> item_select_sql(Connection& conn) {
    KESTA_TRY(st, conn.prepare("SELECT name FROM pragma_table_info('items')"));
    KESTA_TRY(names, collect_rows(st, [](const Statement& row) { return row.get_text(0); }));
    const std::unordered_set<std::string> present(names.begin(), names.end());
    KESTA_TRY(mapping, merge::map_columns(conn, "items"));

    std::string list;
    for (std::string_view column : kMergeItemColumns) {
        if (!list.empty())
            list += ", ";
        const std::string name(column);
        if (present.contains(name)) {
            list += name;
            continue;
        }
        // A column under its current name wins, then a mapped one renamed by AS. What is left gets
        // 0 for the three counters and marks below, and NULL otherwise, so each column of the list
        // has a value in the row.
        const ColumnMapping* mapped = nullptr;
        for (const auto& m : mapping)
            if (m.target == name)
                mapped = &m;
        if (mapped)
            list += fmt::format("{} AS {}", quote_ident(mapped->legacy), name);
        else if (name == "read_failures" || name == "media_checked" || name == "exif_checked")
            list += fmt::format("0 AS {}", name);
        else
            list += fmt::format("NULL AS {}", name);
    }
    // Stays in the row as NULL if the source has no such column; leaving it out would move each
    // later value down by one. The caller binds the last id it saw to get the next page.
    const std::string_view companion = present.contains("companion_of") ? "companion_of" : "NULL";
    return fmt::format("SELECT id, folder_id, {}, {} FROM items WHERE id>? ORDER BY id LIMIT {}", companion, list,
                       kItemBatch);
}

std::string quote_ident(std::string_view name) {
    return quote_identifier(name);
}

} // namespace kesta::core::merge
