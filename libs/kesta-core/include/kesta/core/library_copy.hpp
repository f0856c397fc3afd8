#pragma once
// Library files that come from outside the application: a file the user picked, a library to
// duplicate. Such a file is read, never changed, until it has been checked: opened read-only in
// SQLite's defensive mode without trusting its schema, found intact, found to be a library, and
// found to carry no trigger or view that this schema does not make itself (those would run our
// statements' side effects of someone else's choosing once the file is opened for writing).
#include "kesta/base/product.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/sqlite.hpp"

#include <filesystem>
#include <string_view>

namespace kesta::core {

namespace detail {
inline constexpr std::string_view kNotA = "not a ", kLibrary = " library";
} // namespace detail
inline constexpr std::string_view kNotALibrary = joined<detail::kNotA, kProductName, detail::kLibrary>;

// Opens `path` (resolved to its canonical form) read-only, defensive, with trusted_schema off and
// a busy timeout of 10 s. Io when the path cannot be resolved, Sqlite when it cannot be opened.
Result<Connection, CoreError> open_outside_db(const std::filesystem::path& path);

// The checks on a connection from open_outside_db, in this order: PRAGMA quick_check ("sqlite:
// damaged database: …"); a schema version newer than ours (SchemaTooNew); version 0 or the tables
// items, folders and vfolders missing (InvalidArgument "not a Zelvik Ateln library"); a trigger or
// view that is not this schema's own, by name and statement (InvalidArgument "library has a
// trigger that is not its own: {name}", or view).
Result<void, CoreError> check_outside_library(Connection& conn);

// open_outside_db, then check_outside_library. Changes nothing on disk.
Result<void, CoreError> check_outside_library(const std::filesystem::path& path);

// Copies the library at `source` to `dest`, which must not exist yet (a link, even a dangling
// one, counts as existing: SQLite would write where it points): checks the source as above, writes
// the copy with VACUUM INTO, and opens the copy once as a library, which brings it to the current
// schema. A copy that cannot be opened is deleted with its -wal, -shm and -journal files; the
// source is never changed.
Result<void, CoreError> copy_library_db(const std::filesystem::path& source,
                                        const std::filesystem::path& dest);

// Deletes the database file and its -wal, -shm and -journal files; failures are ignored.
void remove_db_files(const std::filesystem::path& db);

} // namespace kesta::core
