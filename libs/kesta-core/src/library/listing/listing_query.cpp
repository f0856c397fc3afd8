#include "kesta/base/try.hpp"
#include "kesta/core/library/listing.hpp"
#include "kesta/core/listing.hpp"
#include "kesta/core/query.hpp"
#include "kesta/core/rows.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace kesta::core {

Result<std::vector<Item>, CoreError> ListingOps::query_items(const ItemQuery& query, std::int64_t offset,
                                                             std::int64_t limit) {
    const LockView locks = lock_view();
    return with_reader([&](Connection& conn) -> Result<std::vector<Item>, CoreError> {
        KESTA_TRY(prep, prepare_query(conn, query, locks));
        const WhereSql where = where_conditions(query, WhereContext::from(prep));
        KESTA_TRY(st, conn.prepare_cached(item_page_sql(query, where)));
        KESTA_TRY(next, bind_values(st, where.values));
        KESTA_CHECK(st.bind(next, std::max<std::int64_t>(limit, 0)));
        KESTA_CHECK(st.bind(next + 1, std::max<std::int64_t>(offset, 0)));
        return collect_rows(st, item_rows);
    });
}

std::string item_page_sql(const ItemQuery& query, const WhereSql& where, bool walk) {
    // CROSS JOIN keeps items the outer loop: a sort index or the table in rowid order; folders
    // first would read the items folder by folder, one lookup per row. A walk names the date index:
    // SQLite would otherwise take the filter's own index and sort every match.
    walk = walk && can_walk_date_index(query);
    const std::string_view dir = query.asc ? "ASC" : "DESC";
    return fmt::format("SELECT {} FROM items i{} CROSS JOIN folders f ON f.id=i.folder_id\n"
                       "  WHERE {} ORDER BY {} LIMIT ? OFFSET ?",
                       kItemColumns, walk ? " INDEXED BY idx_items_added" : "", where.joined(),
                       walk ? fmt::format("i.added_at_ms {0}, i.id {0}", dir) : order_by_sql(query));
}

Result<std::int64_t, CoreError> ListingOps::count_query(const ItemQuery& query) {
    const LockView locks = lock_view();
    return with_reader([&](Connection& conn) { return count_matching(conn, query, locks); });
}

Result<CountedPage, CoreError> ListingOps::counted_page(const ItemQuery& query, std::int64_t offset,
                                                        std::int64_t limit) {
    const LockView locks = lock_view();
    return with_reader([&](Connection& conn) -> Result<CountedPage, CoreError> {
        KESTA_TRY(prep, prepare_query(conn, query, locks));
        const WhereSql where = where_conditions(query, WhereContext::from(prep));
        KESTA_TRY(count, conn.prepare_cached("SELECT COUNT(*) FROM items i WHERE " + where.joined()));
        KESTA_CHECK(bind_values(count, where.values));
        KESTA_TRY(counted, count.step());
        if (!counted)
            return fail(CoreError::sqlite("query returned no rows"));
        CountedPage out;
        KESTA_TRY(total, count.get_i64(0));
        out.total = total;
        count.reset();
        // The largest id stands for the rows the walk may pass: one lookup at the end of the table.
        KESTA_TRY(last, conn.prepare_cached("SELECT MAX(id) FROM items"));
        KESTA_TRY(row, last.step());
        std::int64_t rows = 0;
        if (row && !last.is_null(0)) {
            KESTA_TRY(high, last.get_i64(0));
            rows = high;
        }
        last.reset();
        offset = std::max<std::int64_t>(offset, 0);
        limit = std::max<std::int64_t>(limit, 0);
        const bool walk = can_walk_date_index(query) && walks_sort_index(total, rows, offset + limit);
        KESTA_TRY(st, conn.prepare_cached(item_page_sql(query, where, walk)));
        KESTA_TRY(next, bind_values(st, where.values));
        KESTA_CHECK(st.bind(next, limit));
        KESTA_CHECK(st.bind(next + 1, offset));
        KESTA_TRY(items, collect_rows(st, item_rows));
        out.items = std::move(items);
        return out;
    });
}

Result<std::vector<std::int64_t>, CoreError> ids_matching(Connection& conn, const ItemQuery& query,
                                                          LockView locks, std::int64_t cap) {
    KESTA_TRY(prep, prepare_query(conn, query, locks));
    const WhereSql where = where_conditions(query, WhereContext::from(prep));
    // No folder join: the id list only needs the items table.
    KESTA_TRY(st, conn.prepare_cached(fmt::format("SELECT i.id FROM items i WHERE {} ORDER BY {} LIMIT ?",
                                                  where.joined(), order_by_sql(query))));
    KESTA_TRY(next, bind_values(st, where.values));
    // One row past the cap tells a full list from a cut one.
    KESTA_CHECK(st.bind(next, std::max<std::int64_t>(cap, 0) + 1));
    KESTA_TRY(ids, collect_rows(st, id_rows));
    if (static_cast<std::int64_t>(ids.size()) > cap)
        return fail(CoreError::invalid_argument(fmt::format("more than {} items match", cap)));
    return ids;
}

Result<std::vector<std::int64_t>, CoreError> ListingOps::query_ids(const ItemQuery& query) {
    const LockView locks = lock_view();
    return with_reader([&](Connection& conn) { return ids_matching(conn, query, locks, kMaxQueryIds); });
}

Result<std::vector<Item>, CoreError> ListingOps::search(std::string_view text, std::int64_t limit) {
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
