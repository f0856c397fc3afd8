// Moving items into the library's trash and back. Only the row is marked; files stay on disk.
#include "kesta/base/clock.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/library/edits.hpp"

namespace kesta::core {

Result<std::uint64_t, CoreError> EditOps::set_trashed(std::span<const std::int64_t> ids, bool trashed) {
    return edit_transaction(core(), [&](Connection& conn) -> Result<std::uint64_t, CoreError> {
        const std::int64_t at = now_ms();
        const std::string actor = current_actor();
        // Both take the time as ?1 and the id as ?2; an item already in the requested state
        // changes no row, so it keeps its first trash time and gets no event.
        KESTA_TRY(st,
                  conn.prepare_cached(
                      trashed ? "UPDATE items SET trashed_at_ms=? WHERE id=? AND trashed_at_ms IS NULL"
                              : "UPDATE items SET trashed_at_ms=NULL WHERE id=?2 AND trashed_at_ms IS NOT "
                                "NULL AND ?1 IS NOT NULL"));
        const json::Value empty{json::Object{}};
        std::uint64_t changed = 0;
        for (std::int64_t id : ids) {
            st.reset();
            KESTA_CHECK(st.bind_all(at, id));
            KESTA_TRY(rows, st.run());
            if (rows == 0)
                continue;
            KESTA_CHECK(record_event(conn, id, trashed ? "trash" : "restore", empty, at, actor));
            ++changed;
        }
        return changed;
    });
}

} // namespace kesta::core
