/*
 * Copies a library database into a new file and vets a database file from elsewhere before it is
 * copied. copy_library_db opens the source with open_outside_db, runs check_outside_library on
 * that same connection, writes the copy with VACUUM INTO and then opens the result with
 * Library::open. The check compares the file's triggers and views with those that the migrations
 * create in an in-memory database, held for the life of the process by own_objects.
 */
#include "kesta/core/library_copy.hpp"

#include "kesta/base/try.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/schema.hpp"
#include "kesta/core/text.hpp"
#include "kesta/core/volume.hpp"

#include <fmt/core.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>

namespace kesta::core {

namespace {

// (type, name) -> statement of every trigger and view in a schema.
using SchemaObjects = std::map<std::pair<std::string, std::string>, std::string>;

Result<SchemaObjects, CoreError> triggers_and_views(Connection& conn) {
    KESTA_TRY(st, conn.prepare("SELECT type, name, coalesce(sql, '') FROM sqlite_master "
                               "WHERE type IN ('trigger','view') ORDER BY type, name"));
    SchemaObjects out;
    for (;;) {
        KESTA_TRY(row, st.step());
        if (!row)
            return out;
        KESTA_TRY(type, st.get_bytes(0));
        KESTA_TRY(name, st.get_bytes(1));
        KESTA_TRY(sql, st.get_bytes(2));
        out.emplace(std::pair{std::move(type), std::move(name)}, std::move(sql));
    }
}

// What the migration chain itself creates, built once in memory.
const Result<SchemaObjects, CoreError>& own_objects() {
    // A local static is built by the first caller, and C++ makes concurrent first callers wait for
    // it. A failure is stored as well, so later calls return the same error without another try.
    static const Result<SchemaObjects, CoreError> objects = []() -> Result<SchemaObjects, CoreError> {
        KESTA_TRY(conn, Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                         SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_MEMORY));
        KESTA_CHECK(register_vfold(conn));
        KESTA_CHECK(run_migrations(conn, 0));
        return triggers_and_views(conn);
    }();
    return objects;
}

// SQLite answers with the single row "ok" for a sound file and otherwise with one row per problem.
// The first three problems go into the message; later rows are stepped over.
Result<void, CoreError> quick_check(Connection& conn) {
    KESTA_TRY(st, conn.prepare("PRAGMA quick_check"));
    std::string problems;
    for (int rows = 0;; ++rows) {
        KESTA_TRY(row, st.step());
        if (!row)
            break;
        KESTA_TRY(line, st.get_bytes(0));
        if (rows == 0 && line == "ok")
            return {};
        if (rows < 3)
            problems += (problems.empty() ? "" : "; ") + lossy_utf8(line);
    }
    return fail(CoreError::sqlite(fmt::format("damaged database: {}", problems), SQLITE_CORRUPT));
}

} // namespace

void remove_db_files(const std::filesystem::path& db) {
    std::error_code ec;
    // The suffix is added to the whole file name, so "a.db" leads to "a.db-wal". A name that does
    // not exist is no error, and other failures are dropped with `ec`.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(db.native() + suffix, ec);
}

Result<Connection, CoreError> open_outside_db(const std::filesystem::path& path) {
    KESTA_TRY(resolved, canonical_path(path));
    KESTA_TRY(conn, Connection::open(resolved.native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX));
    int on = 0;
    // The call reports the resulting state through `on`, so success alone is not enough: the flag
    // has to read back as 1.
    if (sqlite3_db_config(conn.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, &on) != SQLITE_OK || on != 1)
        return fail(conn.error());
    if (sqlite3_busy_timeout(conn.get(), Library::kBusyTimeoutMs) != SQLITE_OK)
        return fail(conn.error());
    KESTA_CHECK(conn.execute_batch("PRAGMA trusted_schema=OFF;"));
    return conn;
}

Result<void, CoreError> check_outside_library(Connection& conn) {
    KESTA_CHECK(quick_check(conn));

    // A version that cannot be read counts as "not a library". A version above kSchemaVersion is
    // tested first to keep its own error.
    auto version = user_version(conn);
    if (version && *version > kSchemaVersion)
        return fail(CoreError(SchemaTooNew{*version}));
    if (!version || *version <= 0)
        return fail(CoreError::invalid_argument(std::string(kNotALibrary)));
    auto tables = conn.query_i64(
        "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ('items','folders','vfolders')");
    // Table names are unique within a schema, so a count of 3 means that each of the three is
    // there.
    if (!tables || *tables != 3)
        return fail(CoreError::invalid_argument(std::string(kNotALibrary)));

    const auto& own = own_objects();
    if (!own)
        return fail(own.error());
    KESTA_TRY(found, triggers_and_views(conn));
    // The comparison runs one way: an object that is extra, or whose statement differs in a single
    // character, is refused, while one of the library's own that is absent passes.
    for (const auto& [key, sql] : found) {
        auto it = own->find(key);
        if (it == own->end() || it->second != sql)
            return fail(CoreError::invalid_argument(
                fmt::format("library has a {} that is not its own: {}", key.first, lossy_utf8(key.second))));
    }
    return {};
}

Result<void, CoreError> check_outside_library(const std::filesystem::path& path) {
    KESTA_TRY(conn, open_outside_db(path));
    return check_outside_library(conn);
}

Result<void, CoreError> copy_library_db(const std::filesystem::path& source,
                                        const std::filesystem::path& dest) {
    struct stat st {};
    // lstat does not follow links, so a dangling symlink at the destination also counts as
    // existing.
    if (::lstat(dest.c_str(), &st) == 0)
        return fail(CoreError::invalid_argument("destination exists"));

    std::error_code ec;
    const std::filesystem::path target = std::filesystem::absolute(dest, ec);
    if (ec)
        return fail(CoreError(IoError{ec, {}}));
    {
        // The inner block ends the statement and the source connection before the copy is opened.
        KESTA_TRY(conn, open_outside_db(source));
        KESTA_CHECK(check_outside_library(conn));
        KESTA_TRY(vacuum, conn.prepare("VACUUM INTO ?"));
        KESTA_CHECK(vacuum.bind(1, lossy_utf8(target.native())));
        KESTA_CHECK(vacuum.run());
    }

    // Opening the copy is the last test of it; the handle is closed again at the end of this
    // statement. On failure the new file goes, together with its side files.
    if (auto copy = Library::open(target); !copy) {
        remove_db_files(target);
        return fail(std::move(copy).error());
    }
    return {};
}

} // namespace kesta::core
