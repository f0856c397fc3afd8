// Quick Access: one user-ordered list of shortcuts to virtual and smart folders. The schema's
// triggers drop an entry with its folder; the listing also hides entries whose folder vanished
// some other way.
#include "kesta/core/library/quick_access.hpp"
#include "kesta/base/json_sink.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/edit.hpp"

#include <fmt/core.h>

#include <set>
#include <utility>

namespace kesta::core {

namespace {

bool known_kind(std::string_view kind) {
    return kind == kQuickAccessVFolder || kind == kQuickAccessSmart;
}

// The column numbers follow the SELECT in quick_access() and must change with it. Name can be read
// as plain text because that query filters out null names; icon and color come from the virtual
// folder side, so they are empty for a smart folder.
Result<QuickAccessEntry, CoreError> entry_rows(const Statement& row) {
    QuickAccessEntry out;
    KESTA_TRY(kind, row.get_text(0));
    KESTA_TRY(target, row.get_i64(1));
    KESTA_TRY(name, row.get_text(2));
    KESTA_TRY(icon, row.get_opt_text(3));
    KESTA_TRY(color, row.get_opt_text(4));
    out.kind = std::move(kind);
    out.target_id = target;
    out.name = std::move(name);
    out.icon = std::move(icon);
    out.color = std::move(color);
    return out;
}

// Matches the two-column SELECT in reorder_quick_access.
Result<QuickAccessKey, CoreError> key_rows(const Statement& row) {
    KESTA_TRY(kind, row.get_text(0));
    KESTA_TRY(id, row.get_i64(1));
    return QuickAccessKey{std::move(kind), id};
}

} // namespace

Result<void, CoreError> check_quick_access_kind(std::string_view kind) {
    if (known_kind(kind))
        return {};
    std::string quoted;
    // The kind is caller input, so it goes into the message as a quoted JSON string, which makes
    // odd characters visible.
    json::append_quoted(quoted, kind);
    return fail(CoreError::invalid_argument(fmt::format("unknown Quick Access kind {}", quoted)));
}

// Works inside the caller's transaction. When adding, the first id without a folder ends the call
// with not_found. Removing skips that test, so an entry whose folder has vanished can still be
// taken off the list.
Result<void, CoreError> set_entries(Connection& tx, std::string_view kind, std::span<const std::int64_t> ids,
                                    bool on) {
    KESTA_CHECK(check_quick_access_kind(kind));
    // Virtual and smart folders live in separate tables, so the same number can exist in both and
    // the kind decides which one is asked.
    const bool smart = kind == kQuickAccessSmart;
    for (const std::int64_t id : ids) {
        if (on) {
            KESTA_TRY(exists, tx.query_i64(smart ? "SELECT EXISTS(SELECT 1 FROM smart_folders WHERE id=?)"
                                                 : "SELECT EXISTS(SELECT 1 FROM vfolders WHERE id=?)",
                                           id));
            if (!exists)
                return fail(
                    CoreError::not_found(fmt::format("{} {}", smart ? "smart folder" : "vfolder", id)));
            // The position is worked out anew for each insert, so ids are appended in the order
            // given: on a list ending at 3, ids 5 and 9 get positions 4 and 5. An empty list
            // starts at 0.
            KESTA_TRY(st,
                      tx.prepare_cached("INSERT OR IGNORE INTO quick_access(kind, target_id, sort_order)\n"
                                        "VALUES(?, ?, (SELECT COALESCE(MAX(sort_order)+1, 0) FROM "
                                        "quick_access))"));
            KESTA_CHECK(st.bind_all(kind, id));
            KESTA_CHECK(st.run());
        } else {
            KESTA_TRY(st, tx.prepare_cached("DELETE FROM quick_access WHERE kind=? AND target_id=?"));
            KESTA_CHECK(st.bind_all(kind, id));
            KESTA_CHECK(st.run());
        }
    }
    return {};
}

Result<std::vector<QuickAccessEntry>, CoreError> QuickAccessOps::quick_access() {
    return with_reader([](Connection& conn) -> Result<std::vector<QuickAccessEntry>, CoreError> {
        // The kind test inside each join lets at most one side match, and COALESCE takes the name
        // from that side. The literals must agree with kQuickAccessVFolder and kQuickAccessSmart,
        // the kinds that set_entries lets in. Kind and id settle equal positions, so the order is
        // stable.
        KESTA_TRY(
            st, conn.prepare_cached("SELECT q.kind, q.target_id, COALESCE(v.name, s.name), v.icon, v.color\n"
                                    "FROM quick_access q\n"
                                    "LEFT JOIN vfolders v ON q.kind='vfolder' AND v.id=q.target_id\n"
                                    "LEFT JOIN smart_folders s ON q.kind='smart' AND s.id=q.target_id\n"
                                    "WHERE COALESCE(v.name, s.name) IS NOT NULL\n"
                                    "ORDER BY q.sort_order, q.kind, q.target_id"));
        return collect_rows(st, entry_rows);
    });
}

Result<void, CoreError> QuickAccessOps::set_quick_access(std::string_view kind,
                                                         std::span<const std::int64_t> ids, bool on) {
    // Checked here so that an unknown kind fails before a transaction is opened; set_entries
    // checks again because it can be called with a transaction directly.
    KESTA_CHECK(check_quick_access_kind(kind));
    return edit_transaction(core(), [&](Connection& tx) { return set_entries(tx, kind, ids, on); });
}

// The named entries move to the front in the given order, and the rest follow in their present
// order. With A, B, C, D stored and keys C, X, A, C, the result is C, A, B, D: X is not in the
// list and the second C is a repeat. A caller with an outdated list therefore loses no entry.
Result<void, CoreError> QuickAccessOps::reorder_quick_access(std::span<const QuickAccessKey> keys) {
    for (const auto& key : keys)
        KESTA_CHECK(check_quick_access_kind(key.kind));
    return edit_transaction(core(), [&](Connection& tx) -> Result<void, CoreError> {
        KESTA_TRY(st, tx.prepare_cached("SELECT kind, target_id FROM quick_access ORDER BY sort_order, kind, "
                                        "target_id"));
        KESTA_TRY(current, collect_rows(st, key_rows));
        using Key = std::pair<std::string_view, std::int64_t>;
        // The sets hold views into the strings of keys and current, so neither may be changed
        // while the sets are in use.
        std::set<Key> present, placed;
        for (const auto& key : current)
            present.emplace(key.kind, key.id);
        std::vector<QuickAccessKey> order;
        order.reserve(current.size());
        // emplace reports whether the key was new, which filters repeats here and, in the next
        // loop, entries that were already placed.
        for (const auto& key : keys)
            if (present.contains(Key{key.kind, key.id}) && placed.emplace(key.kind, key.id).second)
                order.push_back(key);
        for (const auto& key : current)
            if (placed.emplace(key.kind, key.id).second)
                order.push_back(key);
        // Positions are rewritten without gaps from 0, which also clears up ties and holes left by
        // removed entries.
        for (std::size_t pos = 0; pos < order.size(); ++pos) {
            KESTA_TRY(upd,
                      tx.prepare_cached("UPDATE quick_access SET sort_order=? WHERE kind=? AND target_id=?"));
            KESTA_CHECK(upd.bind_all(static_cast<std::int64_t>(pos), order[pos].kind, order[pos].id));
            KESTA_CHECK(upd.run());
        }
        return {};
    });
}

} // namespace kesta::core
