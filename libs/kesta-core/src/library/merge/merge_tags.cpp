/*
 * Brings the tags and tag groups of another library into this one, matching them by name because
 * ids mean nothing across libraries. load_tag_ids reads a map from lowercased name to id, and
 * tag_id answers from that map or creates the tag and extends it, so one TagIds can serve both
 * merge functions. merge_source_tags and merge_tag_groups each work in a single write transaction.
 * A tag or group that cannot be placed is noted in errors and skipped, while a failing star or
 * membership statement returns before the commit.
 */
#include "kesta/core/merge.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/library_core.hpp"
#include "store_access.hpp"

#include <fmt/core.h>

namespace kesta::core::merge {

Result<TagIds, CoreError> load_tag_ids(Connection& conn) {
    KESTA_TRY(st, conn.prepare("SELECT id, name FROM tags"));
    TagIds ids;
    for (;;) {
        KESTA_TRY(row, st.step());
        if (!row)
            return ids;
        KESTA_TRY(id, st.get_i64(0));
        KESTA_TRY(name, st.get_bytes(1));
        // Folding covers ASCII letters. If two rows fold to the same key, the one read later
        // replaces the earlier.
        ids.map.insert_or_assign(ascii_lower(name), id);
    }
}

// With "foo" already in the map, a request for "FOO" returns its id without touching the database.
// On a miss the insert and the lookup use the name as given, and the map gets the folded key.
Result<std::int64_t, CoreError> tag_id(TagIds& ids, Connection& conn, std::string_view name) {
    std::string key = ascii_lower(name);
    if (auto it = ids.map.find(key); it != ids.map.end())
        return it->second;
    KESTA_TRY(insert, conn.prepare_cached("INSERT OR IGNORE INTO tags(name) VALUES(?)"));
    KESTA_CHECK(insert.bind(1, name));
    KESTA_TRY(inserted, insert.run());
    // The id is looked up by name because an ignored INSERT leaves last_insert_rowid at some
    // earlier row.
    KESTA_TRY(find, conn.prepare_cached("SELECT id FROM tags WHERE name=?"));
    KESTA_CHECK(find.bind(1, name));
    KESTA_TRY(found, find.step());
    if (!found)
        return fail(CoreError::sqlite("query returned no rows"));
    KESTA_TRY(id, find.get_i64(0));
    if (inserted > 0)
        ++ids.created;
    ids.map.emplace(std::move(key), id);
    return id;
}

Result<void, CoreError> merge_source_tags(LibraryCore& lib, std::span<const SourceTag> tags, TagIds& ids,
                                          std::vector<std::string>& errors) {
    auto w = StoreAccess::writer(lib);
    KESTA_TRY(tx, Transaction::begin(*w));
    for (const auto& tag : tags) {
        auto id = tag_id(ids, *w, tag.name);
        if (!id) {
            errors.push_back(fmt::format("tag {}: {}", quoted_name(tag.name), id.error().text()));
            continue;
        }
        // A star is added but not taken away: an unstarred source tag leaves a local star as it
        // is.
        if (tag.starred) {
            KESTA_TRY(star, w->prepare_cached("UPDATE tags SET starred=1 WHERE id=?"));
            KESTA_CHECK(star.bind(1, *id));
            KESTA_CHECK(star.run());
        }
    }
    return tx.commit();
}

namespace {

// The id here of one group of the other library: found by name (its colour filled where this
// library has none) or created after every group here.
Result<std::int64_t, CoreError> place_group(Connection& conn, const SourceTagGroup& group) {
    KESTA_TRY(find, conn.prepare_cached("SELECT id FROM tag_groups WHERE lower(name)=lower(?)"));
    KESTA_CHECK(find.bind(1, group.name));
    KESTA_TRY(found, find.step());
    if (found) {
        KESTA_TRY(id, find.get_i64(0));
        // The id has been read by now; the reset ends the open SELECT before the same table is
        // updated.
        find.reset();
        KESTA_CHECK(conn.execute("UPDATE tag_groups SET color=? WHERE id=? AND color IS NULL", group.color, id));
        return id;
    }
    find.reset();
    KESTA_TRY(next, conn.query_i64("SELECT COALESCE(MAX(sort_order)+1,0) FROM tag_groups"));
    std::int64_t sort_order = next;
    // The maximum is read again for every new group, so offsets add up. If the last order here is
    // 4, a group at position 0 gets 5, and a following one at position 1 gets 6+1=7. Zero and
    // negative positions add nothing.
    if (group.sort_order > 0 && __builtin_add_overflow(next, group.sort_order, &sort_order))
        return fail(CoreError::invalid_argument("position out of range"));
    KESTA_CHECK(conn.execute("INSERT INTO tag_groups(name,color,sort_order) VALUES(?,?,?)", group.name,
                             group.color, sort_order));
    return conn.last_insert_rowid();
}

} // namespace

Result<void, CoreError> merge_tag_groups(LibraryCore& lib, std::span<const SourceTagGroup> groups,
                                         std::vector<std::string>& errors,
                                         std::span<const SourceGroupMember> members, TagIds& ids) {
    auto w = StoreAccess::writer(lib);
    KESTA_TRY(tx, Transaction::begin(*w));
    std::unordered_map<std::int64_t, std::int64_t> mapped;
    for (const auto& group : groups) {
        auto id = place_group(*w, group);
        if (!id) {
            errors.push_back(fmt::format("tag group {}: {}", quoted_name(group.name), id.error().text()));
            continue;
        }
        // Two source groups whose names differ only in ASCII case end up with the same id here,
        // and the members of both join that one group.
        mapped[group.id] = *id;
    }
    if (!mapped.empty()) {
        for (const auto& member : members) {
            auto group = mapped.find(member.group_id);
            if (group == mapped.end())
                continue;
            // This may create the tag if neither the map nor the table has it. Members of a group
            // that was skipped never get this far, so no tag is made for them.
            auto tag = tag_id(ids, *w, member.tag);
            if (!tag) {
                errors.push_back(fmt::format("tag {}: {}", quoted_name(member.tag), tag.error().text()));
                continue;
            }
            KESTA_TRY(add, w->prepare_cached("INSERT OR IGNORE INTO tag_group_members(group_id,tag_id) VALUES(?,?)"));
            KESTA_CHECK(add.bind_all(group->second, *tag));
            KESTA_CHECK(add.run());
        }
    }
    return tx.commit();
}

} // namespace kesta::core::merge
