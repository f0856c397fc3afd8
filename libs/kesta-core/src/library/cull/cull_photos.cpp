// The photos of a folder for culling: one query over the folder's live items, a directory filter
// by path components, then pairing into photos.
#include "kesta/base/try.hpp"
#include "kesta/core/folder_locks.hpp"
#include "kesta/core/library/cull.hpp"
#include "kesta/core/sqlite.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::core {

namespace cull {

std::string_view trim_subdir(std::string_view subdir) {
    const auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    while (!subdir.empty() && is_sep(subdir.front()))
        subdir.remove_prefix(1);
    while (!subdir.empty() && is_sep(subdir.back()))
        subdir.remove_suffix(1);
    return subdir;
}

} // namespace cull

namespace {

// The non-empty components of a relative directory, so that "a//b/" and "a/b" are the same.
std::vector<std::string_view> dir_components(std::string_view dir) {
    std::vector<std::string_view> out;
    while (!dir.empty()) {
        const auto slash = dir.find('/');
        const std::string_view part = dir.substr(0, slash);
        if (!part.empty())
            out.push_back(part);
        if (slash == std::string_view::npos)
            break;
        dir.remove_prefix(slash + 1);
    }
    return out;
}

// Whether a file whose relative path is `rel_path` lies in the part of the folder asked for.
bool in_cull_scope(std::string_view rel_path, std::span<const std::string_view> wanted, bool recursive) {
    const auto slash = rel_path.rfind('/');
    const auto dir =
        dir_components(slash == std::string_view::npos ? std::string_view{} : rel_path.substr(0, slash));
    if (wanted.empty())
        return recursive || dir.empty();
    if (dir.size() < wanted.size() || (!recursive && dir.size() != wanted.size()))
        return false;
    return std::equal(wanted.begin(), wanted.end(), dir.begin());
}

struct CullPhotoRow {
    std::int64_t id = 0;
    std::string folder_path, rel_path, ext;
    std::int64_t size = 0, mtime_ms = 0;
};

Result<CullPhotoRow, CoreError> read_cull_photo_row(const Statement& row) {
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(folder_path, row.get_text(1));
    KESTA_TRY(rel_path, row.get_text(2));
    KESTA_TRY(ext, row.get_text(3));
    KESTA_TRY(size, row.get_i64(4));
    KESTA_TRY(mtime, row.get_i64(5));
    return CullPhotoRow{id, std::move(folder_path), std::move(rel_path), std::move(ext), size, mtime};
}

} // namespace

Result<std::vector<cull::CullPhoto>, CoreError>
CullOps::cull_photos(std::int64_t folder_id, std::string_view subdir, bool recursive) {
    const auto wanted = dir_components(cull::trim_subdir(subdir));
    const LockView view = lock_view();
    KESTA_TRY(
        rows, with_reader([&](Connection& conn) -> Result<std::vector<CullPhotoRow>, CoreError> {
            KESTA_TRY(any_locked, any_vfolder_locked(conn, view));
            const std::string lock_cond = any_locked ? fmt::format(" AND {}", not_locked_clause(view)) : "";
            KESTA_TRY(st, conn.prepare_cached(fmt::format(
                              "SELECT i.id, f.path, i.rel_path, i.ext, i.size, i.mtime_ms FROM items i "
                              "JOIN folders f ON f.id=i.folder_id WHERE i.folder_id=? AND i.missing=0 AND "
                              "i.trashed_at_ms IS NULL AND i.companion_of IS NULL{}",
                              lock_cond)));
            KESTA_CHECK(st.bind(1, folder_id));
            // Every row is read, also those the directory filter drops: a bad row fails the whole list.
            return collect_rows(st, read_cull_photo_row);
        }));
    std::vector<cull::CullFile> files;
    files.reserve(rows.size());
    for (CullPhotoRow& row : rows) {
        if (!in_cull_scope(row.rel_path, wanted, recursive))
            continue;
        std::string path = (std::filesystem::path(row.folder_path) / row.rel_path).string();
        files.push_back(cull::CullFile{row.id, std::move(path), std::move(row.ext), row.size, row.mtime_ms});
    }
    return cull::pair_items(std::move(files));
}

} // namespace kesta::core
