// Tag groups: named, optionally coloured headings that tags are filed under. Groups are not item
// data, so nothing here writes events or touches the full-text table.
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/library/groups.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/tag_key.hpp"
#include "kesta/core/tags.hpp"
#include "store_access.hpp"

#include <fmt/core.h>

namespace kesta::core {

namespace {

CoreError group_not_found(std::int64_t id) {
    return CoreError::not_found(fmt::format("tag group {}", id));
}

// The result is a view into the caller's text, so that text must outlive it. A name of nothing but
// white space fails like an empty one.
Result<std::string_view, CoreError> group_name(std::string_view name) {
    const std::string_view trimmed = utf8::trim(name);
    if (trimmed.empty())
        return fail(CoreError::invalid_argument("name is empty"));
    return trimmed;
}

// One statement under the write lock, committed on its own; NotFound when it matched no group.
template <class... A>
Result<void, CoreError> change_group(LibraryCore& lib, std::int64_t id, std::string_view sql,
                                     const A&... args) {
    auto writer = StoreAccess::writer(lib);
    // SQLite counts matched rows, not altered values, so giving a group the name or colour it
    // already has still succeeds. Zero therefore means that the id is unknown.
    KESTA_TRY(changed, writer->execute(sql, args...));
    if (changed == 0)
        return fail(group_not_found(id));
    return {};
}

} // namespace

Result<std::vector<TagGroup>, CoreError> GroupOps::tag_groups() {
    return with_reader([](Connection& conn) -> Result<std::vector<TagGroup>, CoreError> {
        // The id breaks ties, so groups with an equal sort order keep a fixed sequence.
        KESTA_TRY(st, conn.prepare_cached(
                          "SELECT id, name, color, sort_order FROM tag_groups ORDER BY sort_order, id"));
        return collect_rows(st, tag_group_rows);
    });
}

Result<TagGroup, CoreError> GroupOps::create_tag_group(std::string_view name,
                                                       const std::optional<std::string>& color) {
    // Name and colour are both checked before the transaction starts, so bad input never waits for
    // the writer.
    KESTA_TRY(trimmed, group_name(name));
    KESTA_CHECK(check_colour_name(color));
    return edit_transaction(core(), [&](Connection& tx) -> Result<TagGroup, CoreError> {
        // A new group goes last. With orders 0, 1 and 4 it gets 5; in an empty table MAX is NULL,
        // and COALESCE turns that into 0. Read in the same transaction as the insert, so the value
        // still holds when it is used.
        KESTA_TRY(order, tx.query_i64("SELECT COALESCE(MAX(sort_order)+1, 0) FROM tag_groups"));
        KESTA_CHECK(
            tx.execute("INSERT INTO tag_groups(name,color,sort_order) VALUES(?,?,?)", trimmed, color, order));
        // Built from the values just written instead of a second query. The trimmed name is copied
        // here because it is only a view.
        return TagGroup{tx.last_insert_rowid(), std::string(trimmed), color, order};
    });
}

Result<void, CoreError> GroupOps::delete_tag_group(std::int64_t id) {
    return change_group(core(), id, "DELETE FROM tag_groups WHERE id=?", id);
}

Result<void, CoreError> GroupOps::rename_tag_group(std::int64_t id, std::string_view name) {
    // The stored name is the trimmed one, by the same rule as on creation.
    KESTA_TRY(trimmed, group_name(name));
    return change_group(core(), id, "UPDATE tag_groups SET name=? WHERE id=?", trimmed, id);
}

Result<void, CoreError> GroupOps::set_tag_group_color(std::int64_t id,
                                                      const std::optional<std::string>& color) {
    KESTA_CHECK(check_colour_name(color));
    return change_group(core(), id, "UPDATE tag_groups SET color=? WHERE id=?", color, id);
}

Result<void, CoreError> GroupOps::add_tags_to_group(std::int64_t id, std::span<const std::string> names) {
    const auto clean = clean_names(names);
    return edit_transaction(core(), [&](Connection& tx) -> Result<void, CoreError> {
        // Comes before any insert, so an unknown group fails before new tags are created for it.
        KESTA_CHECK(ensure_tag_group(tx, id));
        // Loaded once for the whole list. The map is searched by tag_key, so names that share a
        // key find the same tag, however they are spelled.
        KESTA_TRY(map, tag_ids_by_name(tx));
        // Clean names are distinct tags, so a tag created here is never looked up again.
        for (const auto& name : clean) {
            std::int64_t tag = 0;
            if (auto it = map.find(tag_key(name)); it != map.end()) {
                tag = it->second;
            } else {
                KESTA_CHECK(insert_tag(tx, name));
                // Has to be read right after the tag insert, before the membership insert below
                // can replace it.
                tag = tx.last_insert_rowid();
            }
            // A tag that is already in the group hits the existing row and is left alone, so
            // adding it again is no error.
            KESTA_CHECK(
                tx.execute("INSERT OR IGNORE INTO tag_group_members(group_id,tag_id) VALUES(?,?)", id, tag));
        }
        return {};
    });
}

// Takes away memberships only; the tags themselves stay. Names that match no tag are passed over,
// and so are tags that are not in the group, but an unknown group is an error.
Result<void, CoreError> GroupOps::remove_tags_from_group(std::int64_t id,
                                                         std::span<const std::string> names) {
    const auto clean = clean_names(names);
    return edit_transaction(core(), [&](Connection& tx) -> Result<void, CoreError> {
        KESTA_CHECK(ensure_tag_group(tx, id));
        // Uses the same keys as add_tags_to_group, so a name that added a tag also finds it for
        // removal.
        KESTA_TRY(map, tag_ids_by_name(tx));
        for (const auto& name : clean)
            if (auto it = map.find(tag_key(name)); it != map.end())
                KESTA_CHECK(tx.execute("DELETE FROM tag_group_members WHERE group_id=? AND tag_id=?", id,
                                       it->second));
        return {};
    });
}

} // namespace kesta::core
