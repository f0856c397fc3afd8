#pragma once
// A thin owning wrapper over the SQLite C API: connections with a per-connection cache of prepared
// statements, and statements with typed binding and column access. Every failure is a CoreError of
// the Sqlite kind. A connection is used by one thread at a time.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::core {

class Connection;
struct StatementCache;

class Statement {
public:
    Statement() = default;
    Statement(Statement&& o) noexcept;
    Statement& operator=(Statement&& o) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    sqlite3_stmt* get() const { return stmt_; }

    // Parameters are numbered from 1.
    Result<void, CoreError> bind(int index, std::int64_t v);
    Result<void, CoreError> bind(int index, int v) { return bind(index, static_cast<std::int64_t>(v)); }
    Result<void, CoreError> bind(int index, double v);
    Result<void, CoreError> bind(int index, std::string_view v);
    Result<void, CoreError> bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
    Result<void, CoreError> bind(int index, const char* v) { return bind(index, std::string_view(v)); }
    Result<void, CoreError> bind(int index, std::nullptr_t);
    // Bytes as a BLOB; no bytes is a zero-length blob, never NULL.
    Result<void, CoreError> bind_blob(int index, std::span<const std::uint8_t> v);
    template <class T>
    Result<void, CoreError> bind(int index, const std::optional<T>& v) {
        return v ? bind(index, *v) : bind(index, nullptr);
    }
    // Binds the arguments to parameters 1, 2, ...
    template <class... A>
    Result<void, CoreError> bind_all(const A&... args) {
        int index = 0;
        Result<void, CoreError> r;
        ((r = r ? bind(++index, args) : r), ...);
        return r;
    }

    // Advances to the next row: true when there is one, false when the statement is done.
    Result<bool, CoreError> step();
    // Steps to completion, ignoring rows; returns the number of rows changed.
    Result<std::int64_t, CoreError> run();
    void reset();

    // Column access, numbered from 0. Non-optional getters fail on NULL and on another storage
    // class; text getters fail on invalid UTF-8 (use get_bytes for raw content).
    int column_count() const;
    bool is_null(int col) const;
    Result<std::int64_t, CoreError> get_i64(int col) const;
    Result<std::optional<std::int64_t>, CoreError> get_opt_i64(int col) const;
    Result<double, CoreError> get_f64(int col) const;
    Result<std::optional<double>, CoreError> get_opt_f64(int col) const;
    Result<std::string, CoreError> get_text(int col) const;
    Result<std::optional<std::string>, CoreError> get_opt_text(int col) const;
    // The bytes of a TEXT or BLOB column.
    Result<std::string, CoreError> get_bytes(int col) const;
    // The bytes of a BLOB column, none for NULL; any other storage class fails.
    Result<std::optional<std::vector<std::uint8_t>>, CoreError> get_opt_blob(int col) const;

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, std::string sql, StatementCache* cache)
        : stmt_(stmt), sql_(std::move(sql)), cache_(cache) {}
    void release();
    CoreError error() const;
    CoreError type_error(int col, const char* wanted) const;

    sqlite3_stmt* stmt_ = nullptr;
    std::string sql_;                 // the cache key; empty for uncached statements
    StatementCache* cache_ = nullptr; // where a cached statement goes back to
};

class Connection {
public:
    // Cached statements kept per connection; least recently used ones are finalised beyond it.
    static constexpr std::size_t kCacheCapacity = 64;

    Connection() = default;
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    // Opens `filename` with the given SQLITE_OPEN_* flags. Callers pass absolute paths: SQLite
    // here is built to read names beginning with "file:" as URIs.
    static Result<Connection, CoreError> open(const std::string& filename, int flags);

    sqlite3* get() const;
    explicit operator bool() const { return get() != nullptr; }

    // Runs a batch of statements separated by semicolons.
    Result<void, CoreError> execute_batch(std::string_view sql);
    // Prepares one statement, finalised when the Statement goes. A text holding a second statement
    // is refused: only white space, ";" and comments may follow the first.
    Result<Statement, CoreError> prepare(std::string_view sql);
    // Prepares through the cache: the statement returns to it, reset, when the Statement goes.
    Result<Statement, CoreError> prepare_cached(std::string_view sql);

    // Runs one statement with the given arguments and returns the number of changed rows.
    template <class... A>
    Result<std::int64_t, CoreError> execute(std::string_view sql, const A&... args) {
        auto st = prepare(sql);
        if (!st)
            return fail(st.error());
        if (auto b = st->bind_all(args...); !b)
            return fail(b.error());
        return st->run();
    }
    // The first column of the one row a query must return, as a signed 64-bit integer.
    template <class... A>
    Result<std::int64_t, CoreError> query_i64(std::string_view sql, const A&... args) {
        return first_i64(prepare(sql), args...);
    }
    // The same through the statement cache, for a fixed query asked often.
    template <class... A>
    Result<std::int64_t, CoreError> query_i64_cached(std::string_view sql, const A&... args) {
        return first_i64(prepare_cached(sql), args...);
    }

    std::int64_t last_insert_rowid() const;
    std::size_t cached_statements() const;

    // The connection's last error as a CoreError of the Sqlite kind.
    CoreError error() const;

private:
    template <class... A>
    static Result<std::int64_t, CoreError> first_i64(Result<Statement, CoreError> st, const A&... args) {
        if (!st)
            return fail(st.error());
        if (auto b = st->bind_all(args...); !b)
            return fail(b.error());
        auto row = st->step();
        if (!row)
            return fail(row.error());
        if (!*row)
            return fail(CoreError::sqlite("query returned no rows"));
        return st->get_i64(0);
    }

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One open transaction on a connection. Destroying it before commit() rolls it back, but only
// while SQLite is still inside a transaction (a failed statement may already have ended it); a
// failing rollback is ignored so that the first error is the one reported.
class Transaction {
public:
    enum class Mode {
        Deferred,  // SQLite takes its write lock at the first write statement
        Immediate, // the write lock now, so that a read-then-write step sees no other writer
    };

    static Result<Transaction, CoreError> begin(Connection& conn, Mode mode = Mode::Deferred);

    Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction() { rollback(); }

    // "COMMIT"; when it fails, the transaction is rolled back and the commit's error returned.
    Result<void, CoreError> commit();
    void rollback() noexcept;

private:
    explicit Transaction(Connection& conn) : conn_(&conn) {}
    Connection* conn_;
};

struct StatementCache {
    struct Entry {
        std::string sql;
        sqlite3_stmt* stmt;
    };
    std::vector<Entry> entries; // most recently returned last
    std::size_t capacity = Connection::kCacheCapacity;

    sqlite3_stmt* take(std::string_view sql);
    void give_back(std::string sql, sqlite3_stmt* stmt);
    void clear();
};

// Statements must not outlive the connection that prepared them.

// Reads every row of a stepped statement through `reader` (a function from the statement at a
// row to a Result of a value).
template <class Reader>
auto collect_rows(Statement& st, Reader reader)
    -> Result<std::vector<typename std::invoke_result_t<Reader, const Statement&>::value_type>, CoreError> {
    using T = typename std::invoke_result_t<Reader, const Statement&>::value_type;
    std::vector<T> out;
    for (;;) {
        auto row = st.step();
        if (!row)
            return fail(row.error());
        if (!*row)
            return out;
        auto v = reader(static_cast<const Statement&>(st));
        if (!v)
            return fail(v.error());
        out.push_back(std::move(*v));
    }
}

} // namespace kesta::core
