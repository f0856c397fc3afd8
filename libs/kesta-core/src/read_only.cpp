// The read-only handle of another process (the assistant's server) and the two counts it needs
// that leave out the items of locked virtual folders.
#include "kesta/base/try.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/schema.hpp"
#include "library_open.hpp"

#include <fmt/format.h>

namespace kesta::core {

namespace {

constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;

// One statement text whatever the number of ids: the list travels as one JSON parameter.
constexpr std::string_view kOutside =
    "i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of IS NULL AND i.id NOT IN (SELECT item_id "
    "FROM vfolder_items WHERE vfolder_id IN (SELECT value FROM json_each(?1)))";

std::string id_array(std::span<const std::int64_t> ids) {
    std::string out = "[";
    for (std::size_t n = 0; n < ids.size(); ++n)
        fmt::format_to(std::back_inserter(out), "{}{}", n ? "," : "", ids[n]);
    out += ']';
    return out;
}

} // namespace

Result<std::shared_ptr<Library>, CoreError> Library::open_read_only(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos)
        return fail(CoreError::sqlite("database path contains a NUL byte"));
    KESTA_TRY(open_path, canonical_library_path(path));
    KESTA_TRY(conn, Connection::open(open_path, kReadOnlyFlags));
    KESTA_CHECK(set_up_connection(conn, "PRAGMA query_only=ON;"));
    KESTA_TRY(version, user_version(conn));
    if (version > kSchemaVersion)
        return fail(CoreError(SchemaTooNew{version}));
    if (version < kSchemaVersion)
        return fail(CoreError::invalid_argument(
            fmt::format("library schema v{} is older than v{}: open it once in Zelvik Ateln to upgrade",
                        version, kSchemaVersion)));
    return std::make_shared<Library>(Private{}, path, std::move(open_path), std::move(conn), true);
}

Result<std::vector<TagCount>, CoreError> TagOps::tags_outside(std::span<const std::int64_t> locked_ids) {
    static const std::string sql =
        fmt::format("SELECT t.name, COUNT(*) FROM tags t JOIN item_tags it ON it.tag_id=t.id JOIN items i ON "
                    "i.id=it.item_id WHERE {} GROUP BY t.id ORDER BY t.name COLLATE NOCASE, t.id",
                    kOutside);
    const std::string ids = id_array(locked_ids);
    return with_reader([&](Connection& conn) -> Result<std::vector<TagCount>, CoreError> {
        KESTA_TRY(st, conn.prepare_cached(sql));
        KESTA_CHECK(st.bind(1, ids));
        std::vector<TagCount> out;
        for (;;) {
            KESTA_TRY(row, st.step());
            if (!row)
                return out;
            KESTA_TRY(name, st.get_text(0));
            KESTA_TRY(count, st.get_i64(1));
            out.push_back(TagCount{std::move(name), count});
        }
    });
}

Result<std::unordered_map<std::int64_t, std::int64_t>, CoreError>
FolderOps::folder_counts_outside(std::span<const std::int64_t> locked_ids) {
    static const std::string sql =
        fmt::format("SELECT i.folder_id, COUNT(*) FROM items i WHERE {} GROUP BY i.folder_id", kOutside);
    const std::string ids = id_array(locked_ids);
    using Counts = std::unordered_map<std::int64_t, std::int64_t>;
    return with_reader([&](Connection& conn) -> Result<Counts, CoreError> {
        KESTA_TRY(st, conn.prepare_cached(sql));
        KESTA_CHECK(st.bind(1, ids));
        Counts out;
        for (;;) {
            KESTA_TRY(row, st.step());
            if (!row)
                return out;
            KESTA_TRY(folder, st.get_i64(0));
            KESTA_TRY(count, st.get_i64(1));
            out[folder] = count;
        }
    });
}

} // namespace kesta::core
