// Comments on items, optionally tied to a region of the picture. Texts are part of the item's
// full-text row, so every change rebuilds it before its event row.
#include "kesta/base/clock.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/fts.hpp"
#include "kesta/core/library/edits.hpp"
#include "kesta/core/rows.hpp"

#include <fmt/core.h>

#include <cmath>

namespace kesta::core {

namespace {

// Validates, stores and reads the comments of items. Adding and updating run check_comment before
// a transaction is opened, so bad input never reaches the database. Each change then runs inside
// one edit_transaction: find the item, change the row, refresh the full-text row, log the event.
// Reads go through with_reader instead.
constexpr std::size_t kMaxCommentChars = 10000;

// Fills four consecutive parameters starting at `first`, so the SQL must list x, y, w, h together
// in that order. The insert passes 3 and continues at 7; the update passes 2 and continues at 6.
// Without a region all four become NULL.
Result<void, CoreError> bind_region(Statement& st, int first, const std::optional<CommentRect>& region) {
    const float* v[4] = {nullptr, nullptr, nullptr, nullptr};
    if (region) {
        v[0] = &region->x;
        v[1] = &region->y;
        v[2] = &region->w;
        v[3] = &region->h;
    }
    for (int i = 0; i < 4; ++i) {
        auto r = v[i] ? st.bind(first + i, static_cast<double>(*v[i])) : st.bind(first + i, nullptr);
        if (!r)
            return r;
    }
    return {};
}

// Without a text the key is left out altogether, so a deletion logs just the id.
json::Value comment_payload(std::int64_t id, std::optional<std::string_view> text) {
    json::Object o;
    o.emplace("id", json::Value(id));
    if (text)
        o.emplace("text", json::Value(*text));
    return o;
}

// The item of a comment; `local_only` finds only the studio's own comments.
Result<std::int64_t, CoreError> comment_item_in(Connection& conn, std::int64_t comment_id, bool local_only) {
    KESTA_TRY(st, conn.prepare(local_only ? "SELECT item_id FROM comments WHERE id=? AND source='local'"
                                          : "SELECT item_id FROM comments WHERE id=?"));
    KESTA_CHECK(st.bind(1, comment_id));
    KESTA_TRY(found, st.step());
    // With local_only, a comment from another source is reported as not found, the same as an id
    // that does not exist.
    if (!found)
        return fail(comment_not_found(comment_id));
    return st.get_i64(0);
}

} // namespace

// Returns the trimmed text as a view into the caller's buffer, so `text` must outlive the result.
// Of the region only finiteness is checked here.
Result<std::string_view, CoreError> check_comment(std::string_view text,
                                                  const std::optional<CommentRect>& region) {
    std::string_view trimmed = utf8::trim(text);
    if (trimmed.empty())
        return fail(CoreError::invalid_argument("comment is empty"));
    // A text never has more characters than bytes, so counting is needed only above 10000 bytes.
    // For example, 6000 two-byte letters take 12000 bytes but count as 6000 and pass.
    if (trimmed.size() > kMaxCommentChars && utf8::scalar_count(trimmed) > kMaxCommentChars)
        return fail(
            CoreError::invalid_argument(fmt::format("comment longer than {} characters", kMaxCommentChars)));
    if (region && !(std::isfinite(region->x) && std::isfinite(region->y) && std::isfinite(region->w) &&
                    std::isfinite(region->h)))
        return fail(CoreError::invalid_argument("comment region has a non-finite number"));
    return trimmed;
}

Result<std::int64_t, CoreError> EditOps::add_comment(std::int64_t item_id, std::string_view text,
                                                     std::optional<CommentRect> region) {
    KESTA_TRY(stored, check_comment(text, region));
    return edit_transaction(core(), [&](Connection& conn) -> Result<std::int64_t, CoreError> {
        KESTA_TRY(exists, item_exists(conn, item_id));
        if (!exists)
            return fail(item_not_found(item_id));
        // One timestamp serves both the comment row and its event, so the two agree.
        const std::int64_t at = now_ms();
        KESTA_TRY(
            ins, conn.prepare("INSERT INTO comments(item_id,text,x,y,w,h,created_ms) VALUES(?,?,?,?,?,?,?)"));
        KESTA_CHECK(ins.bind(1, item_id));
        KESTA_CHECK(ins.bind(2, stored));
        KESTA_CHECK(bind_region(ins, 3, region));
        KESTA_CHECK(ins.bind(7, at));
        KESTA_CHECK(ins.run());
        // Must be read right after the insert: the calls below may insert rows of their own and
        // change it.
        const std::int64_t id = conn.last_insert_rowid();
        KESTA_CHECK(refresh_fts(conn, item_id));
        KESTA_CHECK(log_event(conn, item_id, "comment_added", comment_payload(id, stored), at));
        return id;
    });
}

Result<std::vector<Comment>, CoreError> EditOps::comments(std::int64_t item_id, bool local_only) {
    return with_reader([&](Connection& conn) -> Result<std::vector<Comment>, CoreError> {
        // Binding 0 to ?2 switches the source filter off, and 1 keeps local comments only. The id
        // settles the order of comments created in the same millisecond. An item without comments
        // gives an empty list.
        KESTA_TRY(
            st, conn.prepare_cached("SELECT id, text, x, y, w, h, created_ms FROM comments "
                                    "WHERE item_id=?1 AND (?2=0 OR source='local') ORDER BY created_ms, id"));
        KESTA_CHECK(st.bind_all(item_id, local_only ? 1 : 0));
        return collect_rows(st, comment_rows);
    });
}

// A missing comment is an empty optional here, not an error, and the source does not matter.
Result<std::optional<std::int64_t>, CoreError> EditOps::comment_item(std::int64_t comment_id) {
    return with_reader([&](Connection& conn) -> Result<std::optional<std::int64_t>, CoreError> {
        KESTA_TRY(st, conn.prepare_cached("SELECT item_id FROM comments WHERE id=?"));
        KESTA_CHECK(st.bind(1, comment_id));
        KESTA_TRY(found, st.step());
        if (!found)
            return std::optional<std::int64_t>();
        KESTA_TRY(item_id, st.get_i64(0));
        return std::optional<std::int64_t>(item_id);
    });
}

// Replaces text and region together: calling it without a region clears a stored one. The creation
// time is untouched, so the comment keeps its place in the list.
Result<void, CoreError> EditOps::update_comment(std::int64_t comment_id, std::string_view text,
                                                std::optional<CommentRect> region) {
    KESTA_TRY(stored, check_comment(text, region));
    return edit_transaction(core(), [&](Connection& conn) -> Result<void, CoreError> {
        KESTA_TRY(item_id, comment_item_in(conn, comment_id, true));
        KESTA_TRY(upd, conn.prepare("UPDATE comments SET text=?, x=?, y=?, w=?, h=? WHERE id=?"));
        KESTA_CHECK(upd.bind(1, stored));
        KESTA_CHECK(bind_region(upd, 2, region));
        KESTA_CHECK(upd.bind(6, comment_id));
        KESTA_CHECK(upd.run());
        KESTA_CHECK(refresh_fts(conn, item_id));
        return log_event(conn, item_id, "comment_updated", comment_payload(comment_id, stored), now_ms());
    });
}

Result<void, CoreError> EditOps::delete_comment(std::int64_t comment_id) {
    return edit_transaction(core(), [&](Connection& conn) -> Result<void, CoreError> {
        // The item id has to be fetched before the row is gone, because the full-text refresh and
        // the event both need it. Passing false lets comments of any source be deleted.
        KESTA_TRY(item_id, comment_item_in(conn, comment_id, false));
        KESTA_TRY(del, conn.prepare("DELETE FROM comments WHERE id=?"));
        KESTA_CHECK(del.bind(1, comment_id));
        KESTA_CHECK(del.run());
        KESTA_CHECK(refresh_fts(conn, item_id));
        return log_event(conn, item_id, "comment_deleted", comment_payload(comment_id, std::nullopt),
                         now_ms());
    });
}

} // namespace kesta::core
