// The tag operations of the library: listings with live-item counts, attaching and removing,
// deleting, renaming, merging and starring. Each write is one edit transaction.
#include "kesta/core/library/tags.hpp"
#include "kesta/base/clock.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/folder_locks.hpp"
#include "kesta/core/fts.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/tag_key.hpp"
#include "kesta/core/tags.hpp"
#include "tag_rows.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kesta::core {

namespace {

// Copies the names, since merge_tags builds this list again from the same vector for each touched
// item.
json::Value name_list(std::span<const std::string> names) {
    json::Array list;
    list.reserve(names.size());
    for (const auto& n : names)
        list.emplace_back(n);
    return list;
}

// Same shape as names_payload, but it leaves the caller's strings intact, so delete_tag can log
// one array for many items.
json::Value tags_payload(std::span<const std::string> names) {
    json::Object o;
    o.emplace("tags", name_list(names));
    return o;
}

CoreError name_is_empty() {
    return CoreError::invalid_argument("name is empty");
}

} // namespace

// The inner joins leave out a tag without live items altogether, instead of listing it with 0.
// Live means not missing, not trashed and not a companion of another item.
Result<std::vector<TagCount>, CoreError> TagOps::tags() {
    return with_reader([](Connection& conn) -> Result<std::vector<TagCount>, CoreError> {
        KESTA_TRY(
            st, conn.prepare_cached("SELECT t.name, COUNT(*) FROM tags t JOIN item_tags it ON it.tag_id=t.id "
                                    "JOIN items i ON i.id=it.item_id WHERE i.missing=0 AND "
                                    "i.trashed_at_ms IS NULL AND i.companion_of IS NULL "
                                    "GROUP BY t.id ORDER BY t.name COLLATE NOCASE, t.id"));
        return collect_rows(st, [](const Statement& row) -> Result<TagCount, CoreError> {
            KESTA_TRY(name, row.get_text(0));
            KESTA_TRY(count, row.get_i64(1));
            return TagCount{std::move(name), count};
        });
    });
}

// Unlike tags(), this lists every tag: the count is a subquery, so a tag without live items
// appears with 0. The group memberships are read up front in one pass, which saves a query per
// tag.
Result<std::vector<TagInfo>, CoreError> TagOps::tag_infos() {
    return with_reader([](Connection& conn) -> Result<std::vector<TagInfo>, CoreError> {
        std::unordered_map<std::int64_t, std::vector<std::int64_t>> groups;
        {
            // The order by group_id is what makes each tag's group_ids ascending.
            KESTA_TRY(
                st, conn.prepare_cached("SELECT tag_id, group_id FROM tag_group_members ORDER BY group_id"));
            for (;;) {
                KESTA_TRY(row, st.step());
                if (!row)
                    break;
                KESTA_TRY(tag, st.get_i64(0));
                KESTA_TRY(group, st.get_i64(1));
                groups[tag].push_back(group);
            }
        }
        KESTA_TRY(st,
                  conn.prepare_cached("SELECT t.id, t.name, t.starred, "
                                      "(SELECT COUNT(*) FROM item_tags it JOIN items i ON i.id=it.item_id "
                                      "WHERE it.tag_id=t.id AND i.missing=0 AND i.trashed_at_ms IS NULL "
                                      "AND i.companion_of IS NULL) "
                                      "FROM tags t ORDER BY t.name COLLATE NOCASE, t.id"));
        return collect_rows(st, [&](const Statement& row) -> Result<TagInfo, CoreError> {
            KESTA_TRY(id, row.get_i64(0));
            KESTA_TRY(name, row.get_text(1));
            KESTA_TRY(starred, row.get_i64(2));
            KESTA_TRY(count, row.get_i64(3));
            TagInfo info{std::move(name), count, starred != 0, {}};
            // Each tag id comes up in one row only, so its list can be moved out of the map.
            if (auto it = groups.find(id); it != groups.end())
                info.group_ids = std::move(it->second);
            return info;
        });
    });
}

// Drops a tag when it has items but none of them passes the lock clause. A tag on one locked and
// one open item stays, and so does a tag on no items, which the first EXISTS leaves out of the
// hidden names.
Result<std::vector<TagInfo>, CoreError> TagOps::without_hidden_tags(std::vector<TagInfo> infos) {
    // Taken once, so the check for locked folders and the clause in the query work from the same
    // view.
    const LockView view = lock_view();
    return with_reader([&](Connection& conn) -> Result<std::vector<TagInfo>, CoreError> {
        KESTA_TRY(locked, any_vfolder_locked(conn, view));
        // With nothing locked the list goes back as it came, without the per-tag query.
        if (!locked)
            return std::move(infos);
        KESTA_TRY(st, conn.prepare_cached(fmt::format(
                          "SELECT t.name FROM tags t WHERE EXISTS (SELECT 1 FROM item_tags it WHERE "
                          "it.tag_id=t.id)\nAND NOT EXISTS (SELECT 1 FROM item_tags it JOIN items i ON "
                          "i.id=it.item_id WHERE it.tag_id=t.id AND {})",
                          not_locked_clause(view))));
        KESTA_TRY(names, collect_rows(st, [](const Statement& row) { return row.get_text(0); }));
        if (names.empty())
            return std::move(infos);
        const std::unordered_set<std::string> hidden(names.begin(), names.end());
        // Matches the exact stored spelling, not tag_key, so the infos must carry names as
        // tag_infos reads them. The order of the rest is kept.
        std::erase_if(infos, [&](const TagInfo& t) { return hidden.contains(t.name); });
        return std::move(infos);
    });
}

// Returns the number of items that gained a tag. If no name is left after cleaning, no transaction
// is opened; an empty id list still goes through, because add_tags_in then creates the tags.
Result<std::uint64_t, CoreError> TagOps::add_tags(std::span<const std::int64_t> ids,
                                                  std::span<const std::string> names) {
    const auto clean = clean_names(names);
    if (clean.empty())
        return 0;
    return edit_transaction(
        core(), [&](Connection& tx) { return add_tags_in(tx, ids, clean, now_ms(), current_actor()); });
}

// Does the work of remove_tags_in for many items, but resolves the names once, where a call per
// item would read the whole tags table each time. The result counts items that lost at least one
// tag.
Result<std::uint64_t, CoreError> TagOps::remove_tags(std::span<const std::int64_t> ids,
                                                     std::span<const std::string> names) {
    const auto clean = clean_names(names);
    if (clean.empty())
        return 0;
    return edit_transaction(core(), [&](Connection& tx) -> Result<std::uint64_t, CoreError> {
        const std::int64_t at = now_ms();
        const std::string actor = current_actor();
        KESTA_TRY(map, tag_ids_by_name(tx));
        // The pointers refer to strings in clean, which is const and outlives the transaction, so
        // nothing is copied until a name is really removed.
        std::vector<std::pair<const std::string*, std::int64_t>> known;
        for (const auto& name : clean)
            if (auto it = map.find(tag_key(name)); it != map.end())
                known.emplace_back(&name, it->second);
        if (ids.empty() || known.empty())
            return 0;

        KESTA_TRY(del, tx.prepare_cached(kDeleteItemTag));
        std::uint64_t count = 0;
        for (std::int64_t item : ids) {
            std::vector<std::string> removed;
            for (const auto& [name, tag] : known) {
                del.reset();
                KESTA_CHECK(del.bind_all(item, tag));
                KESTA_TRY(n, del.run());
                if (n > 0)
                    removed.push_back(*name);
            }
            // An item that carried none of the tags gets no index refresh and no event, and is not
            // counted.
            if (removed.empty())
                continue;
            KESTA_CHECK(refresh_fts(tx, item));
            KESTA_CHECK(record_event(tx, item, "tags_removed", tags_payload(removed), at, actor));
            ++count;
        }
        return count;
    });
}

// Returns how many items changed in either way, each counted once. Say "a" is swapped for "b",
// item 1 has "a", item 2 has only "b" and item 3 has neither: item 1 is changed, item 3 gains "b",
// item 2 stays as it was, and the result is 2.
Result<std::uint64_t, CoreError> TagOps::swap_tags(std::span<const std::int64_t> ids,
                                                   std::span<const std::string> remove_names,
                                                   std::span<const std::string> add_names) {
    const auto drop = clean_names(remove_names);
    const auto add = clean_names(add_names);
    if (drop.empty() && add.empty())
        return 0;
    std::vector<std::int64_t> items;
    std::unordered_set<std::int64_t> seen;
    // Repeated ids are dropped in input order, so each item lands in exactly one of the two lists
    // below.
    for (std::int64_t id : ids)
        if (seen.insert(id).second)
            items.push_back(id);
    return edit_transaction(core(), [&](Connection& tx) -> Result<std::uint64_t, CoreError> {
        const std::int64_t at = now_ms();
        const std::string actor = current_actor();
        // Items that lost a tag have changed already; only the others count for the addition.
        std::vector<std::int64_t> changed, unchanged;
        // All removals come before the additions, so a name in both lists ends up attached.
        for (std::int64_t item : items) {
            bool went = false;
            if (!drop.empty()) {
                KESTA_TRY(r, remove_tags_in(tx, item, drop, at, actor));
                went = r;
            }
            (went ? changed : unchanged).push_back(item);
        }
        std::uint64_t gained = 0;
        if (!add.empty()) {
            // The count is dropped on purpose: these items are already in changed.size(), and
            // adding it would count them twice.
            KESTA_CHECK(add_tags_in(tx, changed, add, at, actor));
            KESTA_TRY(n, add_tags_in(tx, unchanged, add, at, actor));
            gained = n;
        }
        return changed.size() + gained;
    });
}

// An unknown name is a success with nothing done, whereas rename_tag reports not_found.
Result<void, CoreError> TagOps::delete_tag(std::string_view name) {
    const std::string_view trimmed = utf8::trim(name);
    return edit_transaction(core(), [&](Connection& tx) -> Result<void, CoreError> {
        KESTA_TRY(map, tag_ids_by_name(tx));
        auto it = map.find(tag_key(trimmed));
        if (it == map.end())
            return {};
        const std::int64_t tag = it->second;
        // Read before the DELETE, as the loop below needs the items that carried the tag.
        KESTA_TRY(items, items_of_tag(tx, tag));
        KESTA_CHECK(tx.execute("DELETE FROM tags WHERE id=?", tag));
        const std::int64_t at = now_ms();
        // The event records the name as the caller typed it, trimmed, which may differ in case
        // from the stored one.
        const std::string gone[] = {std::string(trimmed)};
        for (std::int64_t item : items) {
            // Comes after the DELETE, so that the index is rebuilt from the state without the tag.
            KESTA_CHECK(refresh_fts(tx, item));
            KESTA_CHECK(log_event(tx, item, "tags_removed", tags_payload(gone), at));
        }
        return {};
    });
}

Result<void, CoreError> TagOps::rename_tag(std::string_view from, std::string_view to) {
    const std::string_view old_name = utf8::trim(from);
    const std::string_view new_name = utf8::trim(to);
    // Checked here because rename_tag_in takes the new name as it is, without trimming it or
    // refusing an empty one.
    if (new_name.empty())
        return fail(name_is_empty());
    return edit_transaction(core(), [&](Connection& tx) -> Result<void, CoreError> {
        // A new name that belongs to another tag is no error: the two are merged, and the other
        // tag keeps its stored spelling.
        KESTA_TRY(renamed, rename_tag_in(tx, old_name, new_name, now_ms()));
        if (!renamed)
            return fail(CoreError::not_found(fmt::format("tag {}", old_name)));
        return {};
    });
}

// Moves the links, groups and star of each source to the target, then deletes the source. Unknown
// sources are skipped. There is no early return for an empty source list, so the target is still
// created or respelled in that case.
Result<void, CoreError> TagOps::merge_tags(std::span<const std::string> sources, std::string_view target) {
    const std::string_view into = utf8::trim(target);
    if (into.empty())
        return fail(name_is_empty());
    const auto clean = clean_names(sources);
    return edit_transaction(core(), [&](Connection& tx) -> Result<void, CoreError> {
        const std::int64_t at = now_ms();
        KESTA_TRY(map, tag_ids_by_name(tx));
        // The cleaned names have distinct keys, so no id gets in twice and no source is handled
        // after its row is gone.
        std::vector<std::int64_t> source_ids;
        for (const auto& name : clean)
            if (auto it = map.find(tag_key(name)); it != map.end())
                source_ids.push_back(it->second);

        std::int64_t target_id = 0;
        if (auto it = map.find(tag_key(into)); it != map.end()) {
            target_id = it->second;
        } else {
            KESTA_CHECK(insert_tag(tx, into));
            target_id = tx.last_insert_rowid();
        }

        std::vector<std::int64_t> touched;
        for (std::int64_t source : source_ids) {
            // The target named among the sources stays; its name is still listed under "from".
            if (source == target_id)
                continue;
            // Collected while the source row still exists; the refresh and the events wait until
            // all sources are merged.
            KESTA_TRY(items, items_of_tag(tx, source));
            touched.insert(touched.end(), items.begin(), items.end());
            KESTA_CHECK(tx.execute("INSERT OR IGNORE INTO item_tags(item_id,tag_id) "
                                   "SELECT item_id, ?1 FROM item_tags WHERE tag_id=?2",
                                   target_id, source));
            // Has to run before the source row is deleted, since the star is read from it.
            KESTA_CHECK(merge_tag_extras(tx, source, target_id));
            KESTA_CHECK(tx.execute("DELETE FROM tags WHERE id=?", source));
        }
        // NOCASE <>: a stored spelling that differs only in ASCII case stays; any other takes the
        // target's form.
        KESTA_CHECK(tx.execute("UPDATE tags SET name=? WHERE id=? AND name<>?", into, target_id, into));

        // An item that carried several sources was added once for each. Sorting puts equal ids
        // side by side for unique, so 4, 7, 4 becomes 4, 7 and each item gets one refresh and one
        // event.
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        for (std::int64_t item : touched) {
            KESTA_CHECK(refresh_fts(tx, item));
            json::Object payload;
            // Lists all cleaned source names, including unknown ones and those this item never
            // carried.
            payload.emplace("from", name_list(clean));
            payload.emplace("to", json::Value(into));
            KESTA_CHECK(log_event(tx, item, "tag_renamed", std::move(payload), at));
        }
        return {};
    });
}

// Sets the same state on each named tag; names without a tag are skipped, not created. No items
// are touched, so there is no index refresh and no event.
Result<void, CoreError> TagOps::set_tag_starred(std::span<const std::string> names, bool starred) {
    const auto clean = clean_names(names);
    return edit_transaction(core(), [&](Connection& tx) -> Result<void, CoreError> {
        KESTA_TRY(map, tag_ids_by_name(tx));
        // The bool is bound as 1 or 0, which fits the starred=1 test in merge_tag_extras.
        for (const auto& name : clean)
            if (auto it = map.find(tag_key(name)); it != map.end())
                KESTA_CHECK(
                    tx.execute("UPDATE tags SET starred=? WHERE id=?", std::int64_t{starred}, it->second));
        return {};
    });
}

} // namespace kesta::core
