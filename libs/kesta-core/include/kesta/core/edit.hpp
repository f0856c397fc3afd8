#pragma once
// The frame every item edit runs in: the write lock, one deferred transaction, the change and its
// event rows, commit; a rollback on any failure so that neither a change without its event row
// nor an event row without its change is ever stored. Argument checks that need no database run
// before edit_transaction is called, so they lock nothing.
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/actor.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/records.hpp"
#include "kesta/core/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kesta::core {

// Runs `body(Connection&)`, returning Result<T, CoreError>, as one edit transaction on the
// library's write connection: the lock is taken, the transaction begun, and it commits when the
// body succeeds. A failed body, a failed commit or an exception rolls back; the lock is released
// on every path.
template <class F>
auto edit_transaction(LibraryCore& lib, F&& body) -> std::invoke_result_t<F, Connection&> {
    auto writer = lib.lock_writer();
    auto tx = Transaction::begin(*writer);
    if (!tx)
        return fail(std::move(tx).error());
    auto out = std::forward<F>(body)(*writer);
    if (!out)
        return out;
    if (auto c = tx->commit(); !c)
        return fail(std::move(c).error());
    return out;
}

// Writes one row into events inside the caller's open transaction. The payload (a JSON object)
// is stored compact with its keys in byte order.
Result<void, CoreError> record_event(Connection& conn, std::int64_t item_id, std::string_view kind,
                                     const json::Value& payload, std::int64_t at_ms, std::string_view actor);

// record_event with the calling thread's current actor.
Result<void, CoreError> log_event(Connection& conn, std::int64_t item_id, std::string_view kind,
                                  const json::Value& payload, std::int64_t at_ms);

// Whether an item row with this id exists (trashed, missing and companion items included).
Result<bool, CoreError> item_exists(Connection& conn, std::int64_t id);

// NotFound "item {id}", the answer of single-item operations for an unknown id.
CoreError item_not_found(std::int64_t id);
// NotFound "comment {id}", the answer of the comment edits for an unknown id.
CoreError comment_not_found(std::int64_t id);

// A comment's text as stored (trimmed of Unicode white space), or InvalidArgument when it is empty,
// longer than 10000 scalar values, or its region holds a number that is not finite. The comment
// edits check this before their transaction; a caller may check first to answer in the same order.
Result<std::string_view, CoreError> check_comment(std::string_view text, const std::optional<CommentRect>& region);

} // namespace kesta::core
