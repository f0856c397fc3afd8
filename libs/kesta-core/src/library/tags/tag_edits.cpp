// The tag steps shared by the tag, group, virtual-folder, sidecar and review code.
#include "kesta/base/debug_text.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/fts.hpp"
#include "kesta/core/json_documents.hpp"
#include "kesta/core/labels.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/tag_key.hpp"
#include "kesta/core/tags.hpp"
#include "tag_rows.hpp"

#include <fmt/core.h>

#include <unordered_set>

namespace kesta::core {

namespace {

// By id, keeping the first: of two names that share a lower case (only ASCII case is unique in the
// table), the older tag answers.
constexpr std::string_view kSelectTags = "SELECT id, name FROM tags ORDER BY id";
// A pair that is already stored inserts nothing and reports no changed row; add_tags_in relies on
// this to tell a new link from an old one.
constexpr std::string_view kInsertItemTag = "INSERT OR IGNORE INTO item_tags(item_id,tag_id) VALUES(?,?)";

// Takes the list by value so that callers can move their names in, and gives an object of the form
// {"tags": [...]}.
json::Value names_payload(std::vector<std::string> names) {
    json::Array list;
    list.reserve(names.size());
    for (auto& n : names)
        list.emplace_back(std::move(n));
    json::Object o;
    o.emplace("tags", std::move(list));
    return o;
}

} // namespace

// Callers that delete the tag must collect this list first, since they still need the ids
// afterwards to refresh and log each item.
Result<std::vector<std::int64_t>, CoreError> items_of_tag(Connection& tx, std::int64_t tag_id) {
    KESTA_TRY(st, tx.prepare_cached("SELECT item_id FROM item_tags WHERE tag_id=?"));
    KESTA_CHECK(st.bind(1, tag_id));
    return collect_rows(st, id_rows);
}

// Trims each name, drops the blank ones and keeps the first spelling for each tag_key, in input
// order. For example, " Red ", "" and "red" come out as just "Red".
std::vector<std::string> clean_names(std::span<const std::string> names) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& raw : names) {
        const std::string_view name = utf8::trim(raw);
        if (name.empty())
            continue;
        if (seen.insert(tag_key(name)).second)
            out.emplace_back(name);
    }
    return out;
}

// The map is a snapshot: a tag inserted later is not in it unless the caller adds it, as
// add_tags_in does.
Result<TagNameMap, CoreError> tag_ids_by_name(Connection& tx) {
    KESTA_TRY(st, tx.prepare_cached(kSelectTags));
    TagNameMap map;
    for (;;) {
        KESTA_TRY(row, st.step());
        if (!row)
            return map;
        KESTA_TRY(id, st.get_i64(0));
        KESTA_TRY(name, st.get_bytes(1));
        // try_emplace leaves an entry that is already there alone, so with rows in id order the
        // lowest id keeps the key.
        map.try_emplace(tag_key(name), id);
    }
}

// A plain INSERT, so a name the table already holds is an error; callers look it up first. They
// read the new id from last_insert_rowid straight after, before another insert can change it.
Result<std::int64_t, CoreError> insert_tag(Connection& tx, std::string_view name) {
    return tx.execute("INSERT INTO tags(name) VALUES(?)", name);
}

// Returns how many items gained at least one tag, not how many links were made: two new tags on
// one item count as 1. Names are stored as given, so trimming and dropping blanks is up to the
// caller.
Result<std::uint64_t, CoreError> add_tags_in(Connection& tx, std::span<const std::int64_t> item_ids,
                                             std::span<const std::string> names, std::int64_t at_ms,
                                             std::string_view actor) {
    KESTA_TRY(map, tag_ids_by_name(tx));
    // Resolved before any item is touched, so an empty id list still creates the tags.
    std::vector<std::int64_t> tag_ids;
    tag_ids.reserve(names.size());
    for (const auto& name : names) {
        auto key = tag_key(name);
        if (auto it = map.find(key); it != map.end()) {
            tag_ids.push_back(it->second);
            continue;
        }
        KESTA_CHECK(insert_tag(tx, name));
        const std::int64_t id = tx.last_insert_rowid();
        // Keeps the snapshot current, so a later name with the same key reuses this row instead of
        // being inserted again.
        map.emplace(std::move(key), id);
        tag_ids.push_back(id);
    }

    KESTA_TRY(ins, tx.prepare_cached(kInsertItemTag));
    std::uint64_t count = 0;
    for (std::int64_t item : item_ids) {
        // An id without an item is passed over and not counted, rather than failing the whole
        // batch.
        KESTA_TRY(exists, item_exists(tx, item));
        if (!exists)
            continue;
        std::vector<std::string> added;
        // tag_ids runs parallel to names, because the loop above pushes exactly one id for each
        // name.
        for (std::size_t i = 0; i < names.size(); ++i) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            ins.reset();
            KESTA_CHECK(ins.bind_all(item, tag_ids[i]));
            KESTA_TRY(n, ins.run());
            if (n > 0)
                added.push_back(names[i]);
        }
        if (added.empty())
            continue;
        // Runs once per item, after all its links are in, and the event names only the tags that
        // were really new.
        KESTA_CHECK(refresh_fts(tx, item));
        KESTA_CHECK(record_event(tx, item, "tags_added", names_payload(std::move(added)), at_ms, actor));
        ++count;
    }
    return count;
}

// True when at least one link was deleted. Unknown names are skipped, and the tag row itself stays
// even if no item carries it any more.
Result<bool, CoreError> remove_tags_in(Connection& tx, std::int64_t item_id,
                                       std::span<const std::string> names, std::int64_t at_ms,
                                       std::string_view actor) {
    KESTA_TRY(map, tag_ids_by_name(tx));
    if (names.empty() || map.empty())
        return false;
    KESTA_TRY(del, tx.prepare_cached(kDeleteItemTag));
    std::vector<std::string> removed;
    for (const auto& name : names) {
        auto it = map.find(tag_key(name));
        if (it == map.end())
            continue;
        del.reset();
        KESTA_CHECK(del.bind_all(item_id, it->second));
        KESTA_TRY(n, del.run());
        if (n > 0)
            removed.push_back(name);
    }
    if (removed.empty())
        return false;
    KESTA_CHECK(refresh_fts(tx, item_id));
    KESTA_CHECK(record_event(tx, item_id, "tags_removed", names_payload(std::move(removed)), at_ms, actor));
    return true;
}

// Gives false when no tag has the old name. If another tag already has the new name, the old one
// is merged into it; otherwise the row is renamed in place.
Result<bool, CoreError> rename_tag_in(Connection& tx, std::string_view old_name, std::string_view new_name,
                                      std::int64_t at_ms) {
    KESTA_TRY(map, tag_ids_by_name(tx));
    const auto old_it = map.find(tag_key(old_name));
    if (old_it == map.end())
        return false;
    const std::int64_t old_id = old_it->second;
    KESTA_TRY(items, items_of_tag(tx, old_id));

    // The id check keeps a change of case out of the merge: renaming "red" to "Red" finds the same
    // tag under the new key, and merging it would delete it.
    if (auto existing = map.find(tag_key(new_name)); existing != map.end() && existing->second != old_id) {
        const std::int64_t target = existing->second;
        // Items that carry both tags are ignored here. With the old tag on items 1 and 2 and the
        // target on 2 and 3, the target ends up on 1, 2 and 3.
        KESTA_CHECK(tx.execute("INSERT OR IGNORE INTO item_tags(item_id,tag_id) "
                               "SELECT item_id, ?1 FROM item_tags WHERE tag_id=?2",
                               target, old_id));
        // Must come before the DELETE, since it reads the star from the source row.
        KESTA_CHECK(merge_tag_extras(tx, old_id, target));
        KESTA_CHECK(tx.execute("DELETE FROM tags WHERE id=?", old_id));
    } else {
        KESTA_CHECK(tx.execute("UPDATE tags SET name=? WHERE id=?", new_name, old_id));
    }

    for (std::int64_t item : items) {
        KESTA_CHECK(refresh_fts(tx, item));
        json::Object payload;
        payload.emplace("from", json::Value(old_name));
        payload.emplace("to", json::Value(new_name));
        KESTA_CHECK(log_event(tx, item, "tag_renamed", std::move(payload), at_ms));
    }
    return true;
}

// The target ends up in the groups of both tags and is starred if either was; a star it already
// has is never cleared.
Result<void, CoreError> merge_tag_extras(Connection& tx, std::int64_t source, std::int64_t target) {
    KESTA_CHECK(tx.execute("INSERT OR IGNORE INTO tag_group_members(group_id,tag_id) "
                           "SELECT group_id, ?1 FROM tag_group_members WHERE tag_id=?2",
                           target, source));
    KESTA_CHECK(tx.execute("UPDATE tags SET starred=1 WHERE id=?1 "
                           "AND EXISTS (SELECT 1 FROM tags WHERE id=?2 AND starred=1)",
                           target, source));
    return {};
}

// Text that does not parse as a list of strings counts as no tags, not as an error.
std::vector<std::string> parse_auto_tags(std::string_view text) {
    auto list = json::parse_string_list(text);
    if (!list)
        return {};
    return std::move(*list);
}

// No colour at all is valid; only a value that is present is checked.
Result<void, CoreError> check_colour_name(const std::optional<std::string>& colour) {
    if (colour && !is_label_name(*colour))
        return fail(CoreError::invalid_argument("unknown colour " + debug_quoted(*colour)));
    return {};
}

Result<void, CoreError> ensure_tag_group(Connection& conn, std::int64_t group_id) {
    // EXISTS yields one row holding 0 or 1 in either case, so an unknown group reads as 0 and not
    // as an empty result.
    KESTA_TRY(exists, conn.query_i64("SELECT EXISTS(SELECT 1 FROM tag_groups WHERE id=?)", group_id));
    if (exists == 0)
        return fail(CoreError::not_found(fmt::format("tag group {}", group_id)));
    return {};
}

} // namespace kesta::core
