#include "counted_items.hpp"

#include "kesta/base/try.hpp"
#include "kesta/core/rows.hpp"

#include <string>

namespace kesta::core {

namespace {

// The trashed and the companion items, each from its partial index.
constexpr std::string_view kAsideSql = "SELECT id FROM items WHERE trashed_at_ms IS NOT NULL\n"
                                       "UNION ALL SELECT id FROM items WHERE companion_of IS NOT NULL";
constexpr std::string_view kMembersSql =
    "SELECT item_id FROM vfolder_items WHERE vfolder_id IN (SELECT value FROM json_each(?1))";
// "+": the folder index holds every item; its walk is no filter but spares the wide rows.
constexpr std::string_view kPresentSql = "SELECT id FROM items WHERE +missing=0";
constexpr std::string_view kMissingSql = "SELECT id FROM items WHERE missing<>0";

// Appends the ids of the statement's first column.
Result<void, CoreError> append_ids(Statement& st, std::vector<std::int64_t>& out) {
    for (;;) {
        KESTA_TRY(row, st.step());
        if (!row)
            return {};
        // An INTEGER column of ids: the typed read's checks would cost more than the read.
        out.push_back(sqlite3_column_int64(st.get(), 0));
    }
}

} // namespace

Result<std::vector<std::int64_t>, CoreError> items_set_aside(Connection& conn,
                                                             std::span<const std::int64_t> excluded) {
    std::vector<std::int64_t> out;
    {
        KESTA_TRY(st, conn.prepare_cached(kAsideSql));
        KESTA_CHECK(append_ids(st, out));
    }
    if (!excluded.empty()) {
        KESTA_TRY(st, conn.prepare_cached(kMembersSql));
        KESTA_CHECK(st.bind(1, ids_json(excluded)));
        KESTA_CHECK(append_ids(st, out));
    }
    return out;
}

std::vector<IdRange> runs_outside(const IdSet& gone, std::int64_t low, std::int64_t high) {
    std::vector<IdRange> out;
    if (low > high)
        return out;
    std::int64_t next = low;
    bool past = false; // an id of `gone` at the top of the range: nothing follows
    gone.each([&](std::int64_t id) {
        if (past || id < next || id > high)
            return;
        if (id > next)
            out.push_back(IdRange{next, id - 1});
        if (id == high) {
            past = true;
            return;
        }
        next = id + 1;
    });
    if (!past)
        out.push_back(IdRange{next, high});
    return out;
}

Result<CountedItems, CoreError> CountedItems::read(Connection& conn, std::span<const std::int64_t> excluded,
                                                   const ItemEnds& ends) {
    CountedItems out;
    KESTA_TRY(aside, items_set_aside(conn, excluded));
    if (ends.dense()) {
        KESTA_TRY(st, conn.prepare_cached(kMissingSql));
        KESTA_CHECK(append_ids(st, aside));
        out.gone_ = IdSet(std::move(aside));
        out.between_ = IdRange{ends.low, ends.high};
        return out;
    }
    const IdSet gone(std::move(aside));
    KESTA_TRY(st, conn.prepare_cached(kPresentSql));
    std::vector<std::int64_t> ids;
    for (;;) {
        KESTA_TRY(row, st.step());
        if (!row)
            break;
        const std::int64_t id = sqlite3_column_int64(st.get(), 0);
        if (!gone.contains(id))
            ids.push_back(id);
    }
    out.held_ = IdSet(std::move(ids));
    return out;
}

std::vector<IdRange> CountedItems::runs() const {
    if (between_)
        return runs_outside(gone_, between_->first, between_->last);
    std::vector<IdRange> out;
    held_.each([&](std::int64_t id) {
        if (!out.empty() && out.back().last + 1 == id)
            out.back().last = id;
        else
            out.push_back(IdRange{id, id});
    });
    return out;
}

Result<ItemEnds, CoreError> item_ends(Connection& conn) {
    // Each aggregate on its own: SQLite counts and finds the ends without reading the rows.
    KESTA_TRY(
        st,
        conn.prepare_cached(
            "SELECT (SELECT COUNT(*) FROM items), (SELECT MIN(id) FROM items), (SELECT MAX(id) FROM items)"));
    KESTA_TRY(row, st.step());
    ItemEnds out;
    if (!row || st.is_null(1))
        return out;
    KESTA_TRY(count, st.get_i64(0));
    KESTA_TRY(low, st.get_i64(1));
    KESTA_TRY(high, st.get_i64(2));
    return ItemEnds{count, low, high};
}

} // namespace kesta::core
