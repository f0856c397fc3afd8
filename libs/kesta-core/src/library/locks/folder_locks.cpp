/*
 * Keeps the locks on virtual folders and works out which items they hide. A row in vfolder_locks
 * is a lock, and its unlocked flag opens it without removing it. LockView::Flags honours that
 * flag; AllClosed, the view of a read-only library, treats each lock as closed. The item filters
 * rest on one NOT IN clause per view, used whole to keep open items or cut down to its sub-query
 * to find closed ones. Changes to locks go through the writer.
 */
#include "kesta/core/folder_locks.hpp"

#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/core/rows.hpp"

#include <fmt/core.h>

namespace kesta::core {

namespace {

// Counted in code points that are kept, not in bytes.
constexpr std::size_t kMaxHintChars = 120;

// Tab and newline fall in the first range and count as controls; the space, 0x20, does not.
bool is_c0_c1_control(char32_t cp) {
    return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

// The sub-query of a lock condition: the items it leaves out.
constexpr std::string_view kNotIn = "i.id NOT IN (";
constexpr std::string_view closed_items_select(std::string_view clause) {
    return clause.substr(kNotIn.size(), clause.size() - kNotIn.size() - 1);
}
// closed_items_select cuts by length without looking at the text, so a clause of another shape
// would turn into broken SQL; these checks stop the build instead.
static_assert(NOT_LOCKED_CLAUSE.starts_with(kNotIn) && NOT_LOCKED_CLAUSE.ends_with(")"));
static_assert(NOT_LOCKED_CLAUSE_ALL_CLOSED.starts_with(kNotIn) &&
              NOT_LOCKED_CLAUSE_ALL_CLOSED.ends_with(")"));

} // namespace

std::string_view not_locked_clause(LockView view) {
    return view == LockView::Flags ? NOT_LOCKED_CLAUSE : NOT_LOCKED_CLAUSE_ALL_CLOSED;
}

// A cheap test that lets callers leave the lock clause out when nothing is closed. With a single
// lock whose unlocked is 1, Flags gives false and AllClosed gives true.
Result<bool, CoreError> any_vfolder_locked(Connection& conn, LockView view) {
    KESTA_TRY(v, conn.query_i64_cached(view == LockView::Flags
                                           ? "SELECT EXISTS(SELECT 1 FROM vfolder_locks WHERE unlocked=0)"
                                           : "SELECT EXISTS(SELECT 1 FROM vfolder_locks)"));
    return v != 0;
}

// Runs the sub-query of the lock clause alone, so the answer covers the whole library and not a
// given list of ids.
Result<std::vector<std::int64_t>, CoreError> closed_item_ids(Connection& conn, LockView view) {
    KESTA_TRY(st, conn.prepare_cached(closed_items_select(not_locked_clause(view))));
    return collect_rows(st, id_rows);
}

// Gives those of ids that are hidden under the view. An id without a row in items is not among
// them, so a missing item looks the same as an open one.
Result<std::unordered_set<std::int64_t>, CoreError>
locked_item_ids(Connection& conn, std::span<const std::int64_t> ids, LockView view) {
    std::unordered_set<std::int64_t> out;
    if (ids.empty())
        return out;
    KESTA_TRY(any, any_vfolder_locked(conn, view));
    if (!any)
        return out;
    // The ids travel as one JSON text in ?1. The SQL is then the same for any number of ids, which
    // lets the cached statement be reused and keeps clear of the limit on bound values.
    KESTA_TRY(st, conn.prepare_cached(fmt::format(
                      "SELECT i.id FROM items i WHERE i.id IN (SELECT value FROM json_each(?1)) AND NOT ({})",
                      not_locked_clause(view))));
    KESTA_CHECK(st.bind(1, ids_json(ids)));
    KESTA_TRY(rows, collect_rows(st, id_rows));
    out.insert(rows.begin(), rows.end());
    return out;
}

// Skipped control characters do not use up the limit, but spaces do, since trimming comes last: 5
// leading spaces and 120 letters leave 115 letters.
std::string clean_lock_hint(std::string_view hint) {
    std::string kept;
    std::size_t count = 0, pos = 0;
    while (count < kMaxHintChars) {
        auto cp = utf8::next(hint, pos);
        if (!cp)
            break;
        if (is_c0_c1_control(*cp))
            continue;
        utf8::append(kept, *cp);
        ++count;
    }
    return std::string(utf8::trim(kept));
}

LockView LibraryCore::lock_view() const {
    return read_only ? LockView::AllClosed : LockView::Flags;
}

Result<std::vector<VFolderLock>, CoreError> LockOps::vfolder_locks() {
    const bool flags = lock_view() == LockView::Flags;
    return with_reader([&](Connection& conn) -> Result<std::vector<VFolderLock>, CoreError> {
        KESTA_TRY(st, conn.prepare_cached(
                          "SELECT vfolder_id, hint, unlocked FROM vfolder_locks ORDER BY vfolder_id"));
        return collect_rows(st, [&](const Statement& row) -> Result<VFolderLock, CoreError> {
            VFolderLock lock;
            KESTA_TRY(id, row.get_i64(0));
            KESTA_TRY(hint, row.get_text(1));
            KESTA_TRY(unlocked, row.get_i64(2));
            lock.vfolder_id = id;
            lock.hint = std::move(hint);
            // Under AllClosed the stored flag is ignored, so the list agrees with what the item
            // filters hide.
            lock.unlocked = flags && unlocked != 0;
            return lock;
        });
    });
}

// An empty optional means that the folder has no lock row.
Result<std::optional<std::string>, CoreError> LockOps::vfolder_lock_hash(std::int64_t vfolder_id) {
    return with_reader([&](Connection& conn) -> Result<std::optional<std::string>, CoreError> {
        KESTA_TRY(st, conn.prepare_cached("SELECT hash FROM vfolder_locks WHERE vfolder_id=?"));
        KESTA_CHECK(st.bind(1, vfolder_id));
        KESTA_TRY(row, st.step());
        if (!row)
            return std::optional<std::string>();
        KESTA_TRY(hash, st.get_text(0));
        return std::optional<std::string>(std::move(hash));
    });
}

Result<void, CoreError> LockOps::set_vfolder_lock(std::int64_t vfolder_id, std::string_view hash,
                                                  std::string_view hint) {
    // Looks at the prefix only and does not parse the rest; a plain password handed over by
    // mistake stops here, before anything is written.
    if (hash.size() < 7 || !hash.starts_with("$argon2"))
        return fail(CoreError::invalid_argument("not an argon2 hash"));
    const std::string cleaned = clean_lock_hint(hint);
    auto w = lock_writer();
    // The writer taken above is held over both this check and the insert.
    KESTA_TRY(exists, w->query_i64("SELECT EXISTS(SELECT 1 FROM vfolders WHERE id=?)", vfolder_id));
    if (!exists)
        return fail(CoreError::invalid_argument(fmt::format("virtual folder {} not found", vfolder_id)));
    // Locking a folder again replaces hash and hint and also closes it, because the conflict
    // branch sets unlocked back to 0.
    KESTA_TRY(changed,
              w->execute("INSERT INTO vfolder_locks(vfolder_id,hash,hint,unlocked) VALUES(?,?,?,0)\n"
                         "ON CONFLICT(vfolder_id) DO UPDATE SET hash=excluded.hash, hint=excluded.hint, "
                         "unlocked=0",
                         vfolder_id, hash, cleaned));
    (void)changed;
    return {};
}

// Removing a lock that is not there succeeds too, as the number of changed rows is dropped.
Result<void, CoreError> LockOps::remove_vfolder_lock(std::int64_t vfolder_id) {
    auto w = lock_writer();
    KESTA_TRY(changed, w->execute("DELETE FROM vfolder_locks WHERE vfolder_id=?", vfolder_id));
    (void)changed;
    return {};
}

// Only the flag changes; the hash stays, so the folder can be closed again without a new one. A
// folder without a lock is left alone and still gives success.
Result<void, CoreError> LockOps::set_vfolder_unlocked(std::int64_t vfolder_id, bool unlocked) {
    auto w = lock_writer();
    KESTA_TRY(changed, w->execute("UPDATE vfolder_locks SET unlocked=? WHERE vfolder_id=?",
                                  std::int64_t{unlocked ? 1 : 0}, vfolder_id));
    (void)changed;
    return {};
}

Result<void, CoreError> LockOps::reset_vfolder_unlocks() {
    auto w = lock_writer();
    // The WHERE spares rows that are closed already from being written again.
    KESTA_TRY(changed, w->execute("UPDATE vfolder_locks SET unlocked=0 WHERE unlocked<>0"));
    (void)changed;
    return {};
}

// False for an unknown id as well, because locked_item_ids starts from the items table.
Result<bool, CoreError> LockOps::item_locked(std::int64_t item_id) {
    const LockView view = lock_view();
    return with_reader([&](Connection& conn) -> Result<bool, CoreError> {
        KESTA_TRY(locked, locked_item_ids(conn, std::span(&item_id, 1), view));
        return locked.contains(item_id);
    });
}

// Ignores the unlocked flag and the view: an item in a folder that is unlocked at the moment is
// still guarded, though item_locked may say false. The condition on lvi is added at the end of the
// sub-query, so that sub-query must end in its WHERE and name its membership table lvi.
Result<bool, CoreError> LockOps::item_guarded(std::int64_t item_id) {
    // Asked for every picture served: the item's own memberships by their index, against the
    // folders under a lock, never the whole set of items those folders hold.
    static const std::string sql = fmt::format("SELECT EXISTS({} AND lvi.item_id=?1)",
                                               closed_items_select(NOT_LOCKED_CLAUSE_ALL_CLOSED));
    return with_reader([&](Connection& conn) -> Result<bool, CoreError> {
        KESTA_TRY(v, conn.query_i64_cached(sql, item_id));
        return v != 0;
    });
}

// Keeps the order and the repeats of ids. An id without an item stays in, which is the difference
// from shown_ids.
Result<std::vector<std::int64_t>, CoreError> LockOps::without_locked(std::span<const std::int64_t> ids) {
    const LockView view = lock_view();
    return with_reader([&](Connection& conn) -> Result<std::vector<std::int64_t>, CoreError> {
        KESTA_TRY(locked, locked_item_ids(conn, ids, view));
        std::vector<std::int64_t> out;
        out.reserve(ids.size());
        for (auto id : ids)
            if (!locked.contains(id))
                out.push_back(id);
        return out;
    });
}

// Leaves out hidden items and ids that have no item. For 7, 3, 7 with 3 closed and 7 open the
// answer is 7, 7.
Result<std::vector<std::int64_t>, CoreError> LockOps::shown_ids(std::span<const std::int64_t> ids) {
    if (ids.empty())
        return std::vector<std::int64_t>{};
    const LockView view = lock_view();
    return with_reader([&](Connection& conn) -> Result<std::vector<std::int64_t>, CoreError> {
        KESTA_TRY(any, any_vfolder_locked(conn, view));
        std::string sql = "SELECT i.id FROM items i WHERE i.id IN (SELECT value FROM json_each(?1))";
        if (any)
            sql += fmt::format(" AND {}", not_locked_clause(view));
        KESTA_TRY(st, conn.prepare_cached(sql));
        KESTA_CHECK(st.bind(1, ids_json(ids)));
        KESTA_TRY(rows, collect_rows(st, id_rows));
        // The query promises no order, so its rows serve as a set and the loop over ids brings
        // back the caller's order.
        const std::unordered_set<std::int64_t> shown(rows.begin(), rows.end());
        std::vector<std::int64_t> out;
        out.reserve(shown.size());
        for (auto id : ids)
            if (shown.contains(id))
                out.push_back(id);
        return out;
    });
}

// False for a missing item as well as for a hidden one, so it is not simply the opposite of
// item_locked.
Result<bool, CoreError> LockOps::item_shown(std::int64_t item_id) {
    const LockView view = lock_view();
    return with_reader([&](Connection& conn) -> Result<bool, CoreError> {
        KESTA_TRY(any, any_vfolder_locked(conn, view));
        std::string sql = "SELECT EXISTS(SELECT 1 FROM items i WHERE i.id=?1";
        if (any)
            sql += fmt::format(" AND {}", not_locked_clause(view));
        // The added bracket closes EXISTS and has to come after the optional lock clause.
        KESTA_TRY(v, conn.query_i64_cached(sql + ")", item_id));
        return v != 0;
    });
}

} // namespace kesta::core
