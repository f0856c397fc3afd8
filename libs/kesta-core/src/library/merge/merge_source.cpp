/*
 * Opens the library to be merged and checks that it can be read, counts its rows, and writes a
 * backup of the target library. open_source refuses the target itself, files with an unsuitable
 * schema version and files whose tables are not ordinary ones, in that order. The backup is a new
 * database file next to the target, made by SQLite's VACUUM INTO under a name built from the
 * clock.
 */
#include "kesta/core/merge.hpp"

#include "kesta/base/clock.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/library_core.hpp"
#include "store_access.hpp"
#include "kesta/core/library_copy.hpp"
#include "kesta/core/schema.hpp"
#include "kesta/core/text.hpp"
#include "kesta/core/volume.hpp"

#include <fmt/core.h>

#include <sys/stat.h>

namespace kesta::core::merge {

namespace {

CoreError not_a_library() {
    return CoreError::invalid_argument(std::string(kNotALibrary));
}

// Every table the merge reads must be an ordinary table: a view or a virtual table under one of
// these names would run SQL of the file's choosing inside our reads.
Result<void, CoreError> check_tables(Connection& conn) {
    // Names are lowered because SQLite treats table names without regard to case; a single hit
    // refuses the file.
    KESTA_TRY(others, conn.query_i64(
                          "SELECT COUNT(*) FROM sqlite_master WHERE lower(name) IN ('tags','folders','items',"
                          "'item_tags','comments','vfolders','vfolder_items','smart_folders','tag_groups',"
                          "'tag_group_members') AND (type<>'table' OR sql LIKE 'CREATE VIRTUAL%')"));
    if (others != 0)
        return fail(not_a_library());
    return {};
}

bool something_at(const std::filesystem::path& p) {
    // lstat does not follow links, so a dangling symbolic link also counts as a taken name.
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

} // namespace

Result<SourceLibrary, CoreError> open_source(LibraryCore& lib, std::string_view path) {
    KESTA_TRY(resolved, canonical_path(std::filesystem::path(path)));
    // Canonical paths are compared, so the same file reached by another spelling or through a link
    // is recognised.
    if (auto own = canonical_path(lib.path); own && *own == resolved)
        return fail(CoreError::same_library());
    KESTA_TRY(conn, open_outside_db(resolved));
    KESTA_TRY(version, user_version(conn));
    // SQLite reports 0 for a database that never set its user_version. Versions 1 and 2 get the
    // advice to upgrade, and 3 up to kSchemaVersion go on.
    if (version <= 0)
        return fail(not_a_library());
    if (version <= 2)
        return fail(CoreError::invalid_argument(fmt::format(
            "source library schema v{} is too old, open it once in this app to upgrade it first", version)));
    if (version > kSchemaVersion)
        return fail(CoreError(SchemaTooNew{version}));
    KESTA_CHECK(check_tables(conn));
    return SourceLibrary{std::move(conn)};
}

Result<std::uint64_t, CoreError> count_rows(SourceLibrary& source, std::string_view table) {
    // A table name cannot be a bound parameter and is formatted into the SQL, so only these three
    // are let through.
    if (table != "items" && table != "folders" && table != "vfolders")
        return fail(CoreError::invalid_argument(fmt::format("cannot count {}", table)));
    KESTA_TRY(n, source.conn.query_i64(fmt::format("SELECT COUNT(*) FROM {}", table)));
    return n < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(n);
}

std::filesystem::path backup_path(const std::filesystem::path& db_path, const MergeClock& clock) {
    const auto now = [&] { return clock ? clock() : kesta::now_ms(); };
    std::filesystem::path folder = db_path.parent_path();
    // A bare file name has an empty parent path, which here means the current directory.
    if (folder.empty())
        folder = ".";
    std::filesystem::path candidate = folder / fmt::format("backup-merge-{}.sqlite", now());
    // If "backup-merge-5000.sqlite" is taken, "backup-merge-5000-1.sqlite" is tried next, with the
    // clock read anew each time.
    for (int n = 1; something_at(candidate) && n < 1000; ++n)
        candidate = folder / fmt::format("backup-merge-{}-{}.sqlite", now(), n);
    return candidate;
}

Result<void, CoreError> vacuum_into(LibraryCore& lib, const std::filesystem::path& target) {
    auto w = StoreAccess::writer(lib);
    // SQLite refuses VACUUM inside a transaction, so none may be open on the writer connection at
    // this point.
    KESTA_TRY(st, w->prepare("VACUUM INTO ?"));
    KESTA_CHECK(st.bind(1, lossy_utf8(target.native())));
    KESTA_CHECK(st.run());
    return {};
}

Result<std::filesystem::path, CoreError> write_backup(LibraryCore& lib, const MergeClock& clock) {
    std::filesystem::path target = backup_path(lib.path, clock);
    KESTA_CHECK(vacuum_into(lib, target));
    return target;
}

} // namespace kesta::core::merge
