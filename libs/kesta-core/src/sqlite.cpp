/*
 * Wraps the SQLite C API so that failures come back as CoreError and handles are released by
 * destructors. A Connection owns the database handle and a cache of idle prepared statements;
 * prepare_cached lends one out and the Statement gives it back when released, while prepare makes
 * one that is finalized instead. A Statement is bound, stepped and then read through typed getters
 * that refuse values of another type. Transaction brackets work with BEGIN and COMMIT or ROLLBACK
 * on the same connection.
 */
#include "kesta/core/sqlite.hpp"

#include "kesta/base/utf8.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

namespace kesta::core {

namespace {

// SQLite keeps the message and code of the latest call on the connection, so this must run before
// any further call on it. A null handle means that SQLite could not allocate even the connection.
CoreError db_error(sqlite3* db) {
    if (!db)
        return CoreError::sqlite("out of memory", SQLITE_NOMEM);
    return CoreError::sqlite(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

// SQLite reads a column beyond the row as NULL; the typed reads refuse it instead, so a query
// and its reader that drift apart fail rather than read absent values.
bool beyond_row(sqlite3_stmt* stmt, int col) {
    return col < 0 || col >= sqlite3_column_count(stmt);
}

CoreError beyond_row_error(int col) {
    return CoreError::sqlite(fmt::format("column index {} out of range", col));
}

const char* type_name(int type) {
    switch (type) {
    case SQLITE_INTEGER:
        return "Integer";
    case SQLITE_FLOAT:
        return "Real";
    case SQLITE_TEXT:
        return "Text";
    case SQLITE_BLOB:
        return "Blob";
    default:
        return "Null";
    }
}

// Whether what follows a prepared statement holds no other statement: white space, empty
// statements and comments only.
bool blank_tail(std::string_view tail) {
    // An unclosed block comment, or a line comment without a newline, runs to the end of the text.
    // For "; -- done" the loop skips the semicolon and the space, then the comment, and returns
    // true.
    std::size_t i = 0;
    while (i < tail.size()) {
        const char c = tail[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';') {
            ++i;
        } else if (tail.substr(i, 2) == "--") {
            const std::size_t end = tail.find('\n', i);
            i = end == std::string_view::npos ? tail.size() : end + 1;
        } else if (tail.substr(i, 2) == "/*") {
            const std::size_t end = tail.find("*/", i + 2);
            i = end == std::string_view::npos ? tail.size() : end + 2;
        } else {
            return false;
        }
    }
    return true;
}

// SQLite prepares only the first statement of a text; a second one would be dropped unseen.
Result<sqlite3_stmt*, CoreError> prepare_one(sqlite3* db, std::string_view sql, unsigned flags) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, &tail) != SQLITE_OK)
        return fail(db_error(db));
    // Text holding only white space or comments prepares without error but yields no statement.
    if (!stmt)
        return fail(CoreError::sqlite("empty statement"));
    // The tail points into the same buffer, so the difference is the length consumed. For "SELECT
    // 1; SELECT 2" it is 9, and the remaining " SELECT 2" makes the call fail.
    const std::size_t used = tail ? static_cast<std::size_t>(tail - sql.data()) : sql.size();
    if (!blank_tail(sql.substr(used))) {
        // Nothing owns the handle yet, so it has to be finalized before the error return.
        sqlite3_finalize(stmt);
        return fail(CoreError::sqlite(
            fmt::format("more than one statement in one text; not run: {}", sql.substr(used))));
    }
    return stmt;
}

} // namespace

// ---- StatementCache

sqlite3_stmt* StatementCache::take(std::string_view sql) {
    // Searches from the most recently returned entry. The match leaves the cache while it is lent
    // out, so a second use of the same SQL in the meantime gets a statement of its own.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->sql == sql) {
            sqlite3_stmt* stmt = it->stmt;
            // base() of a reverse iterator points one past its element, hence the step forward
            // before converting.
            entries.erase(std::next(it).base());
            return stmt;
        }
    }
    return nullptr;
}

// Resetting ends any read still open on the statement, and clearing the bindings keeps old values
// from reaching the next borrower. The newest entry goes to the back, so eviction from the front
// drops the one returned longest ago.
void StatementCache::give_back(std::string sql, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    entries.push_back({std::move(sql), stmt});
    while (entries.size() > capacity) {
        sqlite3_finalize(entries.front().stmt);
        entries.erase(entries.begin());
    }
}

void StatementCache::clear() {
    for (auto& e : entries)
        sqlite3_finalize(e.stmt);
    entries.clear();
}

// ---- Statement

Statement::Statement(Statement&& o) noexcept
    : stmt_(std::exchange(o.stmt_, nullptr)), sql_(std::move(o.sql_)),
      cache_(std::exchange(o.cache_, nullptr)) {}

// The statement held so far is released first, or it would leak. The self check matters because
// release() would otherwise give away the very handle being assigned.
Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        release();
        stmt_ = std::exchange(o.stmt_, nullptr);
        sql_ = std::move(o.sql_);
        cache_ = std::exchange(o.cache_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    release();
}

// A cached statement goes back with its SQL text, which is its key in the cache; any other is
// finalized. Clearing stmt_ makes a repeated call, or one on a moved-from object, do nothing.
void Statement::release() {
    if (!stmt_)
        return;
    if (cache_)
        cache_->give_back(std::move(sql_), stmt_);
    else
        sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

CoreError Statement::error() const {
    return db_error(sqlite3_db_handle(stmt_));
}

// Names the stored type, the column and the wanted type, so that a mismatch can be traced to its
// query.
CoreError Statement::type_error(int col, const char* wanted) const {
    const char* name = sqlite3_column_name(stmt_, col);
    return CoreError::sqlite(fmt::format("invalid column type {} at index {}, name {} (expected {})",
                                         type_name(sqlite3_column_type(stmt_, col)), col, name ? name : "?",
                                         wanted));
}

// Placeholder indexes start at 1, while the getters count columns from 0. SQLite refuses to bind
// to a statement that has been stepped and not reset.
Result<void, CoreError> Statement::bind(int index, std::int64_t v) {
    if (sqlite3_bind_int64(stmt_, index, v) != SQLITE_OK)
        return fail(error());
    return {};
}

Result<void, CoreError> Statement::bind(int index, double v) {
    if (sqlite3_bind_double(stmt_, index, v) != SQLITE_OK)
        return fail(error());
    return {};
}

Result<void, CoreError> Statement::bind(int index, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the view need not outlive this
    // call.
    if (sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        return fail(error());
    return {};
}

Result<void, CoreError> Statement::bind(int index, std::nullptr_t) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK)
        return fail(error());
    return {};
}

Result<void, CoreError> Statement::bind_blob(int index, std::span<const std::uint8_t> v) {
    // A null pointer would bind NULL: an empty blob is bound as a zeroblob of length 0.
    const int rc = v.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                             : sqlite3_bind_blob64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        return fail(error());
    return {};
}

// True means a row is ready to read, false that the statement has finished.
Result<bool, CoreError> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The error is taken before the reset, which is itself a call on the statement; after the
    // reset it can be bound and run again.
    CoreError e = error();
    sqlite3_reset(stmt_);
    return fail(std::move(e));
}

// Steps to the end and discards any rows. The count is that of the connection's latest INSERT,
// UPDATE or DELETE, so after another kind of statement it does not describe that statement.
Result<std::int64_t, CoreError> Statement::run() {
    for (;;) {
        auto r = step();
        if (!r)
            return fail(r.error());
        if (!*r)
            break;
    }
    return static_cast<std::int64_t>(sqlite3_changes64(sqlite3_db_handle(stmt_)));
}

void Statement::reset() {
    sqlite3_reset(stmt_);
}

int Statement::column_count() const {
    return sqlite3_column_count(stmt_);
}

bool Statement::is_null(int col) const {
    return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

// SQLite would silently convert other types, reading the text "12x" as 12, so the stored type is
// checked first. A real such as 3.0 is refused too.
Result<std::int64_t, CoreError> Statement::get_i64(int col) const {
    if (beyond_row(stmt_, col))
        return fail(beyond_row_error(col));
    if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER)
        return fail(type_error(col, "Integer"));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::optional<std::int64_t>, CoreError> Statement::get_opt_i64(int col) const {
    if (beyond_row(stmt_, col))
        return fail(beyond_row_error(col));
    if (is_null(col))
        return std::optional<std::int64_t>{};
    auto v = get_i64(col);
    if (!v)
        return fail(v.error());
    return std::optional<std::int64_t>(*v);
}

// Integers are accepted as well, since a whole number may be stored as one; beyond 2^53 the
// conversion to double can round.
Result<double, CoreError> Statement::get_f64(int col) const {
    if (beyond_row(stmt_, col))
        return fail(beyond_row_error(col));
    int type = sqlite3_column_type(stmt_, col);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER)
        return fail(type_error(col, "Real"));
    return sqlite3_column_double(stmt_, col);
}

Result<std::optional<double>, CoreError> Statement::get_opt_f64(int col) const {
    if (beyond_row(stmt_, col))
        return fail(beyond_row_error(col));
    if (is_null(col))
        return std::optional<double>{};
    auto v = get_f64(col);
    if (!v)
        return fail(v.error());
    return std::optional<double>(*v);
}

Result<std::string, CoreError> Statement::get_text(int col) const {
    if (beyond_row(stmt_, col))
        return fail(beyond_row_error(col));
    if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT)
        return fail(type_error(col, "Text"));
    // The text is fetched before its length, because fetching may convert the value and change its
    // byte count. Using the byte count rather than a terminator keeps embedded zero bytes.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    std::string s(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
    if (!utf8::is_valid(s))
        return fail(CoreError::sqlite(fmt::format("invalid UTF-8 text at index {}", col)));
    return s;
}

Result<std::optional<std::string>, CoreError> Statement::get_opt_text(int col) const {
    if (beyond_row(stmt_, col))
        return fail(beyond_row_error(col));
    if (is_null(col))
        return std::optional<std::string>{};
    auto v = get_text(col);
    if (!v)
        return fail(v.error());
    return std::optional<std::string>(std::move(*v));
}

// Accepts text or a blob and skips the UTF-8 check of get_text, so bytes that are not valid text
// can still be read. NULL is an error here.
Result<std::string, CoreError> Statement::get_bytes(int col) const {
    if (beyond_row(stmt_, col))
        return fail(beyond_row_error(col));
    int type = sqlite3_column_type(stmt_, col);
    if (type == SQLITE_TEXT) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
    }
    if (type == SQLITE_BLOB) {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
        return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
    }
    return fail(type_error(col, "Text"));
}

Result<std::optional<std::vector<std::uint8_t>>, CoreError> Statement::get_opt_blob(int col) const {
    using Blob = std::optional<std::vector<std::uint8_t>>;
    const int type = sqlite3_column_type(stmt_, col);
    if (type == SQLITE_NULL)
        return Blob{};
    if (type != SQLITE_BLOB)
        return fail(type_error(col, "Blob"));
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
    // A zero-length blob comes back as a null pointer: still an (empty) blob.
    return Blob(std::in_place, p, p + (p ? n : 0));
}

// ---- Connection

struct Connection::Impl {
    sqlite3* db = nullptr;
    StatementCache cache;

    // Idle statements are finalized before the handle is closed. sqlite3_close_v2 tolerates
    // statements still outstanding and defers the real close until they are finalized. The cache
    // is destroyed with this object, however, so a Statement from prepare_cached must be released
    // before its connection goes.
    ~Impl() {
        cache.clear();
        if (db)
            sqlite3_close_v2(db);
    }
};

// These are defaulted here because destroying impl_ needs the complete Impl. Moving a Connection
// leaves the Impl at its address, so the cache pointers held by statements stay valid.
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

Result<Connection, CoreError> Connection::open(const std::string& filename, int flags) {
    // Without memory statistics every allocation of every connection takes one process-wide
    // mutex (this SQLite has no lookaside memory), which serialises readers working side by side.
    // Nothing here reads the statistics. Only possible before SQLite is first initialised: when
    // something else in the process got there first, the call fails and the statistics stay on.
    static const bool memstatus_off = [] {
        if (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) != SQLITE_OK)
            return false;
        return sqlite3_initialize() == SQLITE_OK;
    }();
    (void)memstatus_off;
    auto impl = std::make_unique<Impl>();
    int rc = sqlite3_open_v2(filename.c_str(), &impl->db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle that carries the message. Impl already owns
        // it, so it is closed on return.
        CoreError e = impl->db ? db_error(impl->db) : CoreError::sqlite(sqlite3_errstr(rc), rc);
        return fail(std::move(e));
    }
    sqlite3_extended_result_codes(impl->db, 1);
    Connection c;
    c.impl_ = std::move(impl);
    return c;
}

sqlite3* Connection::get() const {
    return impl_ ? impl_->db : nullptr;
}

CoreError Connection::error() const {
    return db_error(get());
}

Result<void, CoreError> Connection::execute_batch(std::string_view sql) {
    // sqlite3_exec needs a terminated string; batches are short.
    std::string text(sql);
    // Execution stops at the first statement that fails. Those before it keep their effect unless
    // the batch runs inside a transaction that is rolled back.
    if (sqlite3_exec(get(), text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(error());
    return {};
}

Result<Statement, CoreError> Connection::prepare(std::string_view sql) {
    auto stmt = prepare_one(get(), sql, 0);
    if (!stmt)
        return fail(std::move(stmt).error());
    // With no cache pointer, the statement is finalized on release.
    return Statement(*stmt, {}, nullptr);
}

Result<Statement, CoreError> Connection::prepare_cached(std::string_view sql) {
    // The key is the exact text, so SQL differing only in spacing is prepared separately.
    if (sqlite3_stmt* stmt = impl_->cache.take(sql))
        return Statement(stmt, std::string(sql), &impl_->cache);
    // The persistent flag tells SQLite that the statement will be kept for long and reused.
    auto stmt = prepare_one(get(), sql, SQLITE_PREPARE_PERSISTENT);
    if (!stmt)
        return fail(std::move(stmt).error());
    return Statement(*stmt, std::string(sql), &impl_->cache);
}

// ---- Transaction

Result<Transaction, CoreError> Transaction::begin(Connection& conn, Mode mode) {
    // Immediate takes the write lock at once, so a competing writer shows up here; deferred takes
    // no lock until the first read or write.
    if (auto r = conn.execute_batch(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"); !r)
        return fail(std::move(r).error());
    return Transaction(conn);
}

Result<void, CoreError> Transaction::commit() {
    if (!conn_)
        return fail(CoreError::sqlite("transaction already ended"));
    // A failed COMMIT, for instance on a busy database, can leave the transaction open, so it is
    // rolled back. The COMMIT error was captured in r beforehand and is the one returned. Either
    // way the object has ended, and a second commit fails.
    if (auto r = conn_->execute_batch("COMMIT"); !r) {
        rollback();
        return fail(std::move(r).error());
    }
    conn_ = nullptr;
    return {};
}

// Taking conn_ first makes later calls do nothing. After some errors, such as a full disk, SQLite
// has already rolled back by itself; autocommit is then on again and a ROLLBACK would only fail.
void Transaction::rollback() noexcept {
    Connection* conn = std::exchange(conn_, nullptr);
    if (conn && *conn && !sqlite3_get_autocommit(conn->get()))
        sqlite3_exec(conn->get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

std::int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(get());
}

// Counts idle statements only; those lent out are not in the cache.
std::size_t Connection::cached_statements() const {
    return impl_ ? impl_->cache.entries.size() : 0;
}

} // namespace kesta::core
