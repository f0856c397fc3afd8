// Whether an album photo still has the right item: the item may be gone, missing on disk, or hold
// other content by now, and the quick hash recorded with the photo finds where the picture went.
#include "kesta/base/try.hpp"
#include "kesta/dorsk/apply.hpp"

namespace kesta::core::dorsk {

namespace {

// The look-up's answer for a photo that had `old`: another item moves it, else it stays.
std::optional<RematchOutcome> rematch_moved_or_stays(std::optional<std::int64_t> found, std::int64_t old,
                                                     bool hash_changed) {
    if (found && *found != old)
        return RematchOutcome(RematchMoved{old, *found});
    return RematchOutcome(RematchStays{found ? false : hash_changed});
}

} // namespace

Result<std::optional<std::int64_t>, CoreError> unique_item_by_hash(Connection& conn,
                                                                   std::string_view quick_hash) {
    if (quick_hash.empty())
        return std::optional<std::int64_t>();
    KESTA_TRY(st, conn.prepare_cached("SELECT id FROM items WHERE quick_hash=? AND missing=0 AND "
                                      "trashed_at_ms IS NULL LIMIT 2"));
    KESTA_CHECK(st.bind(1, quick_hash));
    KESTA_TRY(first, st.step());
    if (!first)
        return std::optional<std::int64_t>();
    KESTA_TRY(id, st.get_i64(0));
    // Two live items with one hash: which one holds the picture cannot be told.
    KESTA_TRY(second, st.step());
    if (second)
        return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(id);
}

Result<std::optional<RematchOutcome>, CoreError>
rematch_by_hash(Connection& conn, std::optional<std::int64_t> item_id, std::string_view quick_hash) {
    using Answer = std::optional<RematchOutcome>;
    if (!item_id) {
        KESTA_TRY(found, unique_item_by_hash(conn, quick_hash));
        return found ? Answer(RematchFound{*found}) : Answer();
    }
    std::optional<std::string> stored;
    bool missing = false;
    {
        KESTA_TRY(st, conn.prepare_cached("SELECT quick_hash, missing<>0 FROM items WHERE id=?"));
        KESTA_CHECK(st.bind(1, *item_id));
        KESTA_TRY(row, st.step());
        if (!row) {
            KESTA_TRY(found, unique_item_by_hash(conn, quick_hash));
            return found ? Answer(RematchMoved{*item_id, *found}) : Answer();
        }
        KESTA_TRY(hash, st.get_opt_text(0));
        KESTA_TRY(flag, st.get_i64(1));
        stored = std::move(hash);
        missing = flag != 0;
    }
    if (!stored || *stored == quick_hash) {
        if (!missing)
            return Answer(RematchStays{false});
        KESTA_TRY(found, unique_item_by_hash(conn, quick_hash));
        return rematch_moved_or_stays(found, *item_id, false);
    }
    // The file changed. Without a recorded hash there is nothing to look for.
    if (quick_hash.empty() && !missing)
        return Answer(RematchStays{false});
    KESTA_TRY(found, unique_item_by_hash(conn, quick_hash));
    return rematch_moved_or_stays(found, *item_id, !quick_hash.empty());
}

} // namespace kesta::core::dorsk
