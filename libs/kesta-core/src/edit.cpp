#include "kesta/core/edit.hpp"

#include <fmt/core.h>

namespace kesta::core {

Result<EditTransaction, CoreError> EditTransaction::begin(Connection& conn) {
    if (auto r = conn.execute_batch("BEGIN DEFERRED"); !r)
        return fail(std::move(r).error());
    return EditTransaction(conn);
}

Result<void, CoreError> EditTransaction::commit() {
    if (!conn_)
        return fail(CoreError::sqlite("transaction already ended"));
    if (auto r = conn_->execute_batch("COMMIT"); !r) {
        rollback();
        return fail(std::move(r).error());
    }
    conn_ = nullptr;
    return {};
}

void EditTransaction::rollback() noexcept {
    Connection* conn = std::exchange(conn_, nullptr);
    if (conn && *conn && !sqlite3_get_autocommit(conn->get()))
        sqlite3_exec(conn->get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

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
    return st->step();
}

CoreError item_not_found(std::int64_t id) {
    return CoreError::not_found(fmt::format("item {}", id));
}

CoreError comment_not_found(std::int64_t id) {
    return CoreError::not_found(fmt::format("comment {}", id));
}

} // namespace kesta::core
