// The shots of an album: the chosen items with the other files of their shots, found by a name
// range over the NOCASE index on item names, paired per directory and given back in the order of
// the choice.
#include "dorsk_access.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/text.hpp"
#include "kesta/dorsk/dorsk.hpp"
#include "kesta/dorsk/store.hpp"

#include <filesystem>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace kesta::core {

namespace {

// Completes a choice of items to whole shots. Chosen rows are loaded first and sorted into one
// group per folder and directory, then the name range query adds files with the same stem, and
// cull::pair_items turns the groups into shots. Shots without a chosen file are dropped, and the
// rest are put back in the order of the ids. Rows that are missing, trashed or companions take no
// part in pairing but still come back alone if they were chosen.
constexpr std::string_view kGroupChosenQuery =
    "SELECT i.id, i.folder_id, f.path, i.rel_path, i.name, i.ext, i.size, i.mtime_ms, "
    "(i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of IS NULL) "
    "FROM items i JOIN folders f ON f.id=i.folder_id WHERE i.id IN (SELECT value FROM json_each(?1))";

// The bounds "<stem>." and "<stem>/" take every name that starts with the stem and a dot, A to Z
// in any case, since "/" follows "." in byte order. The unary plus keeps the planner on the name
// index: the index on (folder_id, missing) would read the whole folder for every stem.
constexpr std::string_view kGroupSiblingQuery =
    "SELECT id, rel_path, name, ext, size, mtime_ms FROM items "
    "WHERE name >= ?1 COLLATE NOCASE AND name < ?2 COLLATE NOCASE AND +folder_id=?3 "
    "AND +missing=0 AND trashed_at_ms IS NULL AND companion_of IS NULL";

// A chosen item along with what is needed to look for its siblings. Rows that are not live are
// loaded too, because the end of group_items returns them as single files.
struct GroupChosenRow {
    std::int64_t folder_id = 0;
    std::string folder_path;
    std::string rel_path;
    std::string name;
    cull::CullFile file;
    bool live = false;
};

std::string group_joined_path(std::string_view folder, std::string_view rel) {
    const std::filesystem::path joined = std::filesystem::path(folder) / rel;
    return utf8::lossy(joined.native());
}

// The parent of a relative path, "" at the top of its folder.
std::string_view group_rel_dir(std::string_view rel) {
    const auto slash = rel.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash);
}

// Lowers the whole stem, while NOCASE in the query folds only A to Z. Comparing stems in this form
// decides whether two names belong together.
std::string group_lowered_stem(std::string_view name) {
    return utf8::to_lower_full(file_stem(name));
}

Result<std::pair<std::int64_t, GroupChosenRow>, CoreError> group_chosen_rows(const Statement& row) {
    GroupChosenRow out;
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(folder, row.get_i64(1));
    KESTA_TRY(folder_path, row.get_bytes(2));
    KESTA_TRY(rel, row.get_bytes(3));
    KESTA_TRY(name, row.get_bytes(4));
    KESTA_TRY(ext, row.get_bytes(5));
    KESTA_TRY(size, row.get_i64(6));
    KESTA_TRY(mtime, row.get_i64(7));
    KESTA_TRY(live, row.get_i64(8));
    out.folder_id = folder;
    // Must come before the moves below, since the joined path is built from folder_path and rel.
    out.file = cull::CullFile{id, group_joined_path(folder_path, rel), utf8::to_lower_full(ext), size, mtime};
    out.folder_path = std::move(folder_path);
    out.rel_path = std::move(rel);
    out.name = std::move(name);
    out.live = live != 0;
    return std::pair{id, std::move(out)};
}

struct GroupSiblingRow {
    std::int64_t id = 0;
    std::string rel_path;
    std::string name;
    std::string ext;
    std::int64_t size = 0;
    std::int64_t mtime_ms = 0;
};

Result<GroupSiblingRow, CoreError> group_sibling_rows(const Statement& row) {
    GroupSiblingRow out;
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(rel, row.get_bytes(1));
    KESTA_TRY(name, row.get_bytes(2));
    KESTA_TRY(ext, row.get_bytes(3));
    KESTA_TRY(size, row.get_i64(4));
    KESTA_TRY(mtime, row.get_i64(5));
    out.id = id;
    out.rel_path = std::move(rel);
    out.name = std::move(name);
    out.ext = std::move(ext);
    out.size = size;
    out.mtime_ms = mtime;
    return out;
}

// Writes the ids as a JSON array such as [3,7], so one bound parameter carries a list of any
// length. No ids give [], for which json_each yields no rows.
std::string group_ids_json(std::span<const std::int64_t> ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i)
            out += ',';
        out += std::to_string(ids[i]);
    }
    out += ']';
    return out;
}

using GroupDirKey = std::pair<std::int64_t, std::string>; // (folder id, directory)

} // namespace

namespace dorsk {

// Gives the shots of the chosen ids in the order of ids. A shot appears once, at the first of its
// chosen files, and an id with no row in items is left out.
Result<std::vector<cull::CullPhoto>, CoreError> group_items(Connection& conn,
                                                            std::span<const std::int64_t> ids) {
    KESTA_TRY(chosen_st, conn.prepare_cached(kGroupChosenQuery));
    KESTA_CHECK(chosen_st.bind(1, group_ids_json(ids)));
    KESTA_TRY(chosen_list, collect_rows(chosen_st, group_chosen_rows));
    std::unordered_map<std::int64_t, std::size_t> chosen; // id -> its row in chosen_list
    chosen.reserve(chosen_list.size());
    for (std::size_t i = 0; i < chosen_list.size(); ++i)
        chosen.emplace(chosen_list[i].first, i);

    // Prepared once for the whole call, only when some row needs it.
    std::optional<Statement> siblings;
    // Keyed by directory so that equal names in different directories are never paired. The inner
    // map, keyed by item id, holds a file once and hands the files to pairing in id order.
    std::map<GroupDirKey, std::map<std::int64_t, cull::CullFile>> groups;
    std::set<std::tuple<std::int64_t, std::string, std::string>> looked_up;
    for (const auto& [id, row] : chosen_list) {
        if (!row.live)
            continue;
        const std::string dir(group_rel_dir(row.rel_path));
        auto& group = groups[GroupDirKey{row.folder_id, dir}];
        // Stands before the looked_up test, because a chosen file has to join its group even when
        // its stem was already searched.
        group.insert_or_assign(id, row.file);
        const std::string_view stem = file_stem(row.name);
        std::string lower = utf8::to_lower_full(stem);
        // If IMG_1.CR2 and IMG_1.JPG of one directory are both chosen, the second finds the stem
        // already searched and costs no further query.
        if (!looked_up.emplace(row.folder_id, dir, lower).second)
            continue;
        if (!siblings) {
            KESTA_TRY(st, conn.prepare(kGroupSiblingQuery));
            siblings.emplace(std::move(st));
        }
        siblings->reset();
        // For the stem IMG_1 the range runs from "IMG_1." up to but not including "IMG_1/". It
        // takes IMG_1.jpg and img_1.cr2 but not IMG_10.jpg, as "0" sorts after "/".
        KESTA_CHECK(siblings->bind_all(std::string(stem) + ".", std::string(stem) + "/", row.folder_id));
        KESTA_TRY(found, collect_rows(*siblings, group_sibling_rows));
        for (auto& s : found) {
            // The query covers the whole folder, so files of other directories are dropped here.
            // The range also lets in longer names such as IMG_1.edit.jpg, which is why the stems
            // are compared again. Files already in the group keep their entry.
            if (group_rel_dir(s.rel_path) != dir || group_lowered_stem(s.name) != lower ||
                group.contains(s.id))
                continue;
            group.emplace(s.id, cull::CullFile{s.id, group_joined_path(row.folder_path, s.rel_path),
                                               utf8::to_lower_full(s.ext), s.size, s.mtime_ms});
        }
    }

    std::vector<cull::CullPhoto> kept;
    std::unordered_map<std::int64_t, std::size_t> shot_of;
    for (auto& [key, files] : groups) {
        std::vector<cull::CullFile> list;
        list.reserve(files.size());
        for (auto& [id, file] : files)
            list.push_back(std::move(file));
        for (auto& shot : cull::pair_items(std::move(list))) {
            // Files of one directory can form several shots, and a sibling added by name may end
            // up in a shot of its own. Only shots with a chosen file, as primary or companion, are
            // kept.
            bool has_chosen = chosen.contains(shot.primary.id);
            for (const auto& c : shot.companions)
                has_chosen = has_chosen || chosen.contains(c.id);
            if (!has_chosen)
                continue;
            // The position the shot is about to take in kept. It and the companion ids are noted
            // before the shot is moved away.
            const std::size_t at = kept.size();
            shot_of.emplace(shot.primary.id, at);
            for (const auto& c : shot.companions)
                shot_of.emplace(c.id, at);
            kept.push_back(std::move(shot));
        }
    }

    std::vector<cull::CullPhoto> out;
    std::unordered_set<std::size_t> appended;
    // Example: for ids 12, 5, 13, where 12 and 13 are one shot, the result is that shot and then
    // 5. Id 13 leads to a position that was already appended, so it adds nothing.
    for (std::int64_t id : ids) {
        if (auto it = shot_of.find(id); it != shot_of.end()) {
            if (appended.insert(it->second).second)
                out.push_back(kept[it->second]);
        } else if (auto row = chosen.find(id); row != chosen.end()) {
            out.push_back(cull::CullPhoto{chosen_list[row->second].second.file, {}});
        }
    }
    return out;
}

} // namespace dorsk

// Runs the whole grouping within one read, so the chosen rows and their siblings come from the
// same connection.
Result<std::vector<cull::CullPhoto>, CoreError> dorsk::dorsk_group_items(Library& lib,
                                                                         std::span<const std::int64_t> ids) {
    return DorskAccess::read(lib, [&](Connection& conn) { return dorsk::group_items(conn, ids); });
}

} // namespace kesta::core
