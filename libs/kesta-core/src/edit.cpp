/*
 * Appends rows to the events table, checks whether an item exists and builds the not-found errors
 * that name an item or comment by id. log_event is record_event with current_actor() filled in. No
 * transaction is opened here, so a caller that wants an event to stand or fall with its change
 * must hold one on the same connection.
 */
#include "kesta/core/edit.hpp"

#include <fmt/core.h>

namespace kesta::core {

Result<void, CoreError> record_event(Connection& conn, std::int64_t item_id, std::string_view kind,
                                     const json::Value& payload, std::int64_t at_ms, std::string_view actor) {
    const std::string text = json::write_value(payload);
    auto st =
        conn.prepare_cached("INSERT INTO events(item_id,kind,payload_json,at_ms,actor) VALUES(?,?,?,?,?)");
    if (!st)
        return fail(std::move(st).error());
    if (auto b = st->bind_all(item_id, kind, text, at_ms, actor); !b)
        return fail(std::move(b).error());
    if (auto r = st->run(); !r)
        return fail(std::move(r).error());
    return {};
}

Result<void, CoreError> log_event(Connection& conn, std::int64_t item_id, std::string_view kind,
                                  const json::Value& payload, std::int64_t at_ms) {
    return record_event(conn, item_id, kind, payload, at_ms, current_actor());
}

Result<bool, CoreError> item_exists(Connection& conn, std::int64_t id) {
    auto st = conn.prepare_cached("SELECT 1 FROM items WHERE id=?");
    if (!st)
        return fail(std::move(st).error());
    if (auto b = st->bind(1, id); !b)
        return fail(std::move(b).error());
    // The step result is the answer itself: true when a row came back, false when there was none.
    return st->step();
}

CoreError item_not_found(std::int64_t id) {
    return CoreError::not_found(fmt::format("item {}", id));
}

CoreError comment_not_found(std::int64_t id) {
    return CoreError::not_found(fmt::format("comment {}", id));
}

} // namespace kesta::core
