// The culling tables: measurement rows, settings per scope and verdicts. They live outside the
// versioned schema and are created by whichever operation comes first; nothing about them is
// cached between calls.
#include "kesta/base/clock.hpp"
#include "kesta/base/json_value.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/library/cull.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/sqlite.hpp"

#include <utility>

namespace kesta::core {

namespace {

// Each statement carries IF NOT EXISTS, so the batch can run before every write and does nothing
// once the tables stand; for the same reason, a column changed here would not reach a table that
// already exists. Analysis rows and verdicts hang on items by a cascading foreign key, which
// SQLite honours only on connections with foreign keys switched on. Settings are keyed by scope
// and refer to no item.
constexpr std::string_view kCullTables =
    "CREATE TABLE IF NOT EXISTS cull_analysis("
    "item_id INTEGER PRIMARY KEY REFERENCES items(id) ON DELETE CASCADE, "
    "size INTEGER NOT NULL, "
    "mtime_ms INTEGER NOT NULL, "
    "models TEXT NOT NULL, "
    "facts_json TEXT NOT NULL, "
    "embedding BLOB, "
    "analyzed_at_ms INTEGER NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS cull_settings("
    "scope TEXT PRIMARY KEY, "
    "settings_json TEXT NOT NULL) WITHOUT ROWID;\n"
    "CREATE TABLE IF NOT EXISTS cull_decisions("
    "item_id INTEGER PRIMARY KEY REFERENCES items(id) ON DELETE CASCADE, "
    "verdict TEXT NOT NULL CHECK(verdict IN ('keep','reject')), "
    "decided_at_ms INTEGER NOT NULL);";

// The SELECT with its EXISTS test yields no row for an unknown item, where plain VALUES would run
// into the foreign key and fail the whole batch. On conflict every column is replaced, so a new
// row without an embedding also clears the old one.
constexpr std::string_view kUpsertCullRow =
    "INSERT INTO cull_analysis(item_id,size,mtime_ms,models,facts_json,embedding,analyzed_at_ms)\n"
    "SELECT ?1,?2,?3,?4,?5,?6,?7 WHERE EXISTS(SELECT 1 FROM items WHERE id=?1)\n"
    "ON CONFLICT(item_id) DO UPDATE SET size=excluded.size, mtime_ms=excluded.mtime_ms,\n"
    "models=excluded.models, facts_json=excluded.facts_json, embedding=excluded.embedding,\n"
    "analyzed_at_ms=excluded.analyzed_at_ms";

// The id is taken from items itself, so an unknown id selects nothing and writes nothing. A second
// verdict for the same item overwrites both the first one and its time.
constexpr std::string_view kUpsertVerdict =
    "INSERT INTO cull_decisions(item_id,verdict,decided_at_ms) SELECT id,?2,?3 FROM items WHERE id=?1\n"
    "ON CONFLICT(item_id) DO UPDATE SET verdict=excluded.verdict, decided_at_ms=excluded.decided_at_ms";

// On a read-only handle the tables may be missing: a read of a missing one answers as empty.
Result<bool, CoreError> cull_table_exists(Connection& conn, std::string_view table) {
    KESTA_TRY(
        n, conn.query_i64("SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type='table' AND name=?)", table));
    return n != 0;
}

// Columns are read by position, in the order of the SELECT in cull_rows: item_id, size, mtime_ms,
// models, facts_json, embedding. A change to that list has to be made here too. Only the embedding
// may be NULL.
Result<cull::CullRow, CoreError> read_cull_row(const Statement& row) {
    cull::CullRow out;
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(size, row.get_i64(1));
    KESTA_TRY(mtime, row.get_i64(2));
    KESTA_TRY(models, row.get_text(3));
    KESTA_TRY(facts, row.get_text(4));
    KESTA_TRY(embedding, row.get_opt_blob(5));
    return cull::CullRow{id, size, mtime, std::move(models), std::move(facts), std::move(embedding)};
}

} // namespace

// The writer is held only for this call, and the methods that write take it again for themselves
// afterwards. They therefore call this before their own lock_writer, not while holding it.
Result<void, CoreError> CullOps::ensure_cull_tables() {
    auto w = lock_writer();
    return w->execute_batch(kCullTables);
}

Result<void, CoreError> CullOps::ensure_cull_tables_for_read() {
    // A read-only handle cannot create tables, so this reports success with nothing done, and each
    // reader then looks for its table before it prepares a query.
    if (read_only)
        return {};
    return ensure_cull_tables();
}

Result<std::optional<std::string>, CoreError> CullOps::cull_settings(std::string_view scope) {
    KESTA_CHECK(ensure_cull_tables_for_read());
    return with_reader([&](Connection& conn) -> Result<std::optional<std::string>, CoreError> {
        // Only the read-only case needs the look-up, since a writable handle has just created the
        // tables. Without it, preparing the SELECT on a missing table would be an error instead of
        // an empty answer.
        if (read_only) {
            KESTA_TRY(exists, cull_table_exists(conn, "cull_settings"));
            if (!exists)
                return std::optional<std::string>{};
        }
        KESTA_TRY(st, conn.prepare_cached("SELECT settings_json FROM cull_settings WHERE scope=?"));
        KESTA_CHECK(st.bind(1, scope));
        KESTA_TRY(found, st.step());
        // A scope never saved gives the same empty optional as a missing table; callers cannot
        // tell the two apart.
        if (!found)
            return std::optional<std::string>{};
        KESTA_TRY(text, st.get_text(0));
        return std::optional<std::string>(std::move(text));
    });
}

Result<void, CoreError> CullOps::set_cull_settings(std::string_view scope, std::string_view settings_json) {
    // Any JSON value passes; the caller's text, not a rewrite of it, is what is stored.
    if (auto parsed = json::parse_value(settings_json); !parsed)
        return fail(CoreError::invalid_argument(parsed.error().message));
    // Reached only once the text has parsed, so a refused value neither creates tables nor takes
    // the writer.
    KESTA_CHECK(ensure_cull_tables());
    auto w = lock_writer();
    KESTA_TRY(st, w->prepare_cached("INSERT INTO cull_settings(scope,settings_json) VALUES(?,?)\n"
                                    "ON CONFLICT(scope) DO UPDATE SET settings_json=excluded.settings_json"));
    KESTA_CHECK(st.bind_all(scope, settings_json));
    KESTA_TRY(changed, st.run());
    (void)changed;
    return {};
}

Result<void, CoreError> CullOps::set_cull_rows(std::span<const cull::CullRow> rows) {
    if (rows.empty())
        return {};
    KESTA_CHECK(ensure_cull_tables());
    auto w = lock_writer();
    // All rows go in one transaction. An error on any row returns before the commit at the end, so
    // a batch is not committed in part.
    KESTA_TRY(tx, Transaction::begin(*w));
    KESTA_TRY(st, w->prepare_cached(kUpsertCullRow));
    // Read once, so all rows of a batch carry the same analyzed_at_ms.
    const std::int64_t stamp = now_ms();
    for (const cull::CullRow& row : rows) {
        // One statement serves all rows, and SQLite refuses new bindings on a statement that is
        // still in the middle of a run.
        st.reset();
        KESTA_CHECK(st.bind_all(row.item_id, row.size, row.mtime_ms, row.models, row.facts_json));
        // A missing embedding is bound as NULL outright: SQLite's own reset keeps earlier
        // bindings, and the previous row's blob could otherwise be stored with this item.
        KESTA_CHECK(row.embedding ? st.bind_blob(6, *row.embedding) : st.bind(6, nullptr));
        KESTA_CHECK(st.bind(7, stamp));
        // Nothing is inserted for an item that is gone; that is no error.
        KESTA_TRY(changed, st.run());
        (void)changed;
    }
    return tx.commit();
}

Result<std::unordered_map<std::int64_t, cull::CullRow>, CoreError>
CullOps::cull_rows(std::span<const std::int64_t> ids) {
    using Rows = std::unordered_map<std::int64_t, cull::CullRow>;
    KESTA_CHECK(ensure_cull_tables_for_read());
    if (ids.empty())
        return Rows{};
    return with_reader([&](Connection& conn) -> Result<Rows, CoreError> {
        if (read_only) {
            KESTA_TRY(exists, cull_table_exists(conn, "cull_analysis"));
            if (!exists)
                return Rows{};
        }
        // One bound JSON text, so no limit on bound parameters applies to the number of ids.
        KESTA_TRY(st,
                  conn.prepare_cached("SELECT item_id, size, mtime_ms, models, facts_json, embedding FROM "
                                      "cull_analysis WHERE item_id IN (SELECT value FROM json_each(?1))"));
        // The ids travel as a JSON array that json_each unfolds into the IN list. For ids 3, 3 and
        // 9 where only 3 has been analysed, the result is a map with the single key 3: repeats
        // collapse and unknown ids are simply absent.
        KESTA_CHECK(st.bind(1, ids_json(ids)));
        KESTA_TRY(list, collect_rows(st, read_cull_row));
        Rows out;
        out.reserve(list.size());
        for (cull::CullRow& row : list) {
            // The id is copied out before the row is moved into the map, so the key does not
            // depend on a moved-from row.
            const std::int64_t id = row.item_id;
            out.insert_or_assign(id, std::move(row));
        }
        return out;
    });
}

Result<std::unordered_map<std::int64_t, std::string>, CoreError> CullOps::cull_decisions() {
    using Verdicts = std::unordered_map<std::int64_t, std::string>;
    KESTA_CHECK(ensure_cull_tables_for_read());
    return with_reader([&](Connection& conn) -> Result<Verdicts, CoreError> {
        if (read_only) {
            KESTA_TRY(exists, cull_table_exists(conn, "cull_decisions"));
            if (!exists)
                return Verdicts{};
        }
        // Reads the whole table; an item without a verdict has no entry in the map.
        KESTA_TRY(st, conn.prepare_cached("SELECT item_id, verdict FROM cull_decisions"));
        Verdicts out;
        for (;;) {
            KESTA_TRY(more, st.step());
            if (!more)
                return out;
            KESTA_TRY(id, st.get_i64(0));
            KESTA_TRY(verdict, st.get_text(1));
            out.insert_or_assign(id, std::move(verdict));
        }
    });
}

Result<void, CoreError> CullOps::set_cull_decisions(std::span<const std::int64_t> ids,
                                                    std::optional<std::string_view> verdict) {
    // No verdict at all is valid and means that the stored ones are to be removed. Checking the
    // word here turns a wrong one into invalid_argument before the database is touched, ahead of
    // the table's own CHECK.
    if (verdict && *verdict != "keep" && *verdict != "reject")
        return fail(CoreError::invalid_argument("cull decision"));
    KESTA_CHECK(ensure_cull_tables());
    const std::int64_t stamp = now_ms();
    auto w = lock_writer();
    KESTA_TRY(tx, Transaction::begin(*w));
    // One statement is chosen for the whole call, and the bindings in the loop must match it: id,
    // verdict and time for the upsert, the id alone for the delete.
    KESTA_TRY(st, verdict ? w->prepare_cached(kUpsertVerdict)
                          : w->prepare_cached("DELETE FROM cull_decisions WHERE item_id=?"));
    for (const std::int64_t id : ids) {
        st.reset();
        if (verdict)
            KESTA_CHECK(st.bind_all(id, *verdict, stamp));
        else
            KESTA_CHECK(st.bind(1, id));
        // The count of changed rows is dropped on purpose: an id without an item, or without a
        // verdict to delete, changes nothing and is no failure.
        KESTA_TRY(changed, st.run());
        (void)changed;
    }
    return tx.commit();
}

} // namespace kesta::core
