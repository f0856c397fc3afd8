/*
 * Reads items back from the library: one by id, sorted pages, counts, total size and the distinct
 * lens and camera names. The sort key table links each SortKey to its public name and to the SQL
 * expression that items() orders by. Listing, counting and the distinct names share one idea of a
 * live item: not missing, not trashed and no companion of another; item() and total_bytes() are
 * wider.
 */
#include "kesta/core/items.hpp"

#include "kesta/base/try.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/rows.hpp"
#include "store_access.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>

namespace kesta::core {

namespace {

// `sql` goes into the ORDER BY as it stands, so it must use the alias `i` for the items table.
struct SortKeyInfo {
    std::string_view name;
    std::string_view sql;
};

// Indexed by the number of the SortKey, so the rows must stay in the order of that enum: the key
// with value 4 is "size" and sorts by i.size. Missing sizes and durations count as 0, and an empty
// title falls back to the name. "random" maps to plain id order here.
constexpr std::array<SortKeyInfo, 11> kSortKeys = {{
    {"name", "i.name COLLATE NOCASE"},
    {"dateAdded", "i.added_at_ms"},
    {"dateModified", "i.mtime_ms"},
    {"dateCreated", "COALESCE(i.created_ms, i.mtime_ms)"},
    {"size", "i.size"},
    {"rating", "i.rating"},
    {"extension", "i.ext"},
    {"dimensions", "(COALESCE(i.width,0) * COALESCE(i.height,0))"},
    {"title", "COALESCE(NULLIF(i.title,''), i.name) COLLATE NOCASE"},
    {"duration", "COALESCE(i.duration_ms,0)"},
    {"random", "i.id"},
}};

// Needs the alias `i`; count_items and distinct_texts spell out the same conditions without it and
// have to change along with it.
constexpr std::string_view kLiveItems = "i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of IS NULL";

// `column` becomes part of the SQL text, so it must be a fixed column name and never user input.
Result<std::vector<std::string>, CoreError> distinct_texts(LibraryCore& lib, std::string_view column) {
    const std::string sql =
        fmt::format("SELECT DISTINCT {0} FROM items WHERE {0} IS NOT NULL AND missing=0\n"
                    "AND trashed_at_ms IS NULL AND companion_of IS NULL ORDER BY {0} COLLATE NOCASE",
                    column);
    return StoreAccess::with_reader(lib,
                                    [&](Connection& conn) -> Result<std::vector<std::string>, CoreError> {
                                        KESTA_TRY(st, conn.prepare_cached(sql));
                                        return collect_rows(st, text_rows);
                                    });
}

} // namespace

std::string_view sort_key_name(SortKey key) {
    // at() throws for a value outside the table instead of reading past its end.
    return kSortKeys.at(static_cast<std::size_t>(key)).name;
}

// The inverse of sort_key_name: the position of the name is the key. Names match exactly, case
// included, and an unknown one gives nullopt.
std::optional<SortKey> sort_key_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kSortKeys.size(); ++i)
        if (kSortKeys[i].name == name)
            return static_cast<SortKey>(i);
    return std::nullopt;
}

std::string_view sort_key_sql(SortKey key) {
    return kSortKeys.at(static_cast<std::size_t>(key)).sql;
}

// Applies no live filter, so missing and trashed items and companions are found too. An unknown id
// is an empty optional, not an error.
Result<std::optional<Item>, CoreError> ItemOps::item(std::int64_t id) {
    const std::string sql =
        fmt::format("SELECT {} FROM items i JOIN folders f ON f.id=i.folder_id WHERE i.id=?", kItemColumns);
    return with_reader([&](Connection& conn) -> Result<std::optional<Item>, CoreError> {
        KESTA_TRY(st, conn.prepare(sql));
        KESTA_CHECK(st.bind(1, id));
        KESTA_TRY(row, st.step());
        if (!row)
            return std::optional<Item>{};
        KESTA_TRY(it, item_from_row(st));
        return std::optional<Item>{std::move(it)};
    });
}

Result<std::vector<Item>, CoreError> ItemOps::items(std::optional<std::int64_t> folder_id, SortKey sort,
                                                    bool asc, std::int64_t offset, std::int64_t limit) {
    const std::string_view dir = asc ? "ASC" : "DESC";
    // The id breaks ties in the same direction. Without it, rows with equal sort values could
    // change places between two pages and show up twice or not at all.
    const std::string sql = fmt::format("SELECT {} FROM items i JOIN folders f ON f.id=i.folder_id\n"
                                        "WHERE {}\n"
                                        "AND (?1 IS NULL OR i.folder_id=?1)\n"
                                        "ORDER BY {} {}, i.id {} LIMIT ?2 OFFSET ?3",
                                        kItemColumns, kLiveItems, sort_key_sql(sort), dir, dir);
    return with_reader([&](Connection& conn) -> Result<std::vector<Item>, CoreError> {
        KESTA_TRY(st, conn.prepare_cached(sql));
        // An unset folder binds NULL, which makes the folder condition true for every row.
        KESTA_CHECK(st.bind(1, folder_id));
        // A negative LIMIT would mean no limit to SQLite, so it is raised to 0 and gives an empty
        // page.
        KESTA_CHECK(st.bind(2, std::max<std::int64_t>(limit, 0)));
        KESTA_CHECK(st.bind(3, std::max<std::int64_t>(offset, 0)));
        return collect_rows(st, item_rows);
    });
}

Result<std::int64_t, CoreError> ItemOps::count_items(std::optional<std::int64_t> folder_id) {
    return with_reader([&](Connection& conn) {
        return conn.query_i64("SELECT COUNT(*) FROM items WHERE missing=0 AND trashed_at_ms IS NULL AND "
                              "companion_of IS NULL AND (?1 IS NULL OR folder_id=?1)",
                              folder_id);
    });
}

// Trashed items and companions are included, as the condition asks just for items that are not
// missing. SUM over no rows is NULL, which COALESCE turns into 0.
Result<std::int64_t, CoreError> ItemOps::total_bytes() {
    return with_reader([](Connection& conn) {
        return conn.query_i64("SELECT COALESCE(SUM(size), 0) FROM items WHERE missing=0");
    });
}

Result<std::vector<std::string>, CoreError> ItemOps::lenses() {
    return distinct_texts(core(), "lens");
}

Result<std::vector<std::string>, CoreError> ItemOps::cameras() {
    return distinct_texts(core(), "camera");
}

} // namespace kesta::core
