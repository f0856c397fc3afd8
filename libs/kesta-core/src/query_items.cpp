/*
 * Fetches one page of items for a query on a reader connection; a text search is turned into such
 * a query, sorted by name. The values bind in the order of the text: first the conditions, then
 * the limit and offset.
 */
#include "kesta/core/library.hpp"
#include "kesta/core/query.hpp"
#include "kesta/core/rows.hpp"
#include "try.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace kesta::core {

Result<std::vector<Item>, CoreError> Library::query_items(const ItemQuery& query, std::int64_t offset,
                                                          std::int64_t limit) {
    // Taken once, before a reader is borrowed, so that the preparation and the final conditions
    // use the same view of the locks.
    const LockView locks = lock_view();
    return with_reader([&](Connection& conn) -> Result<std::vector<Item>, CoreError> {
        KESTA_TRY(prep, prepare_query(conn, query, locks));
        const WhereSql where = where_conditions(query, WhereContext::from(prep));
        const std::string sql = fmt::format("SELECT {} FROM items i JOIN folders f ON f.id=i.folder_id\n"
                                            "  WHERE {} ORDER BY {} LIMIT ? OFFSET ?",
                                            kItemColumns, where.joined(), order_by_sql(query));
        KESTA_TRY(st, conn.prepare_cached(sql));
        KESTA_TRY(next, bind_values(st, where.values));
        // SQLite reads a negative LIMIT as "no limit"; raised to 0, it gives an empty page
        // instead.
        KESTA_CHECK(st.bind(next, std::max<std::int64_t>(limit, 0)));
        KESTA_CHECK(st.bind(next + 1, std::max<std::int64_t>(offset, 0)));
        return collect_rows(st, item_rows);
    });
}

Result<std::vector<Item>, CoreError> Library::search(std::string_view text, std::int64_t limit) {
    // Nothing to look for: answer without touching the database.
    if (search_tokens(text).empty())
        return std::vector<Item>{};
    ItemQuery query;
    query.filter.search = std::string(text);
    query.sort = SortKey::Name;
    query.asc = true;
    return query_items(query, 0, limit);
}

} // namespace kesta::core
