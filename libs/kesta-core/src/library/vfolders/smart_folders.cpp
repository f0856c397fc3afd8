// The smart-folder tree: groups hold smart folders and other groups, smart folders hold a rule
// tree. A parent is always a group and the tree never loops through the changes made here; the
// listing counts every smart folder's items anew on each call.
#include "kesta/base/log.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/item_query.hpp"
#include "kesta/core/library/dorsk.hpp"
#include "kesta/core/library/vfolders.hpp"
#include "kesta/core/query.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/smart_compile.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace kesta::core {

namespace {

constexpr std::string_view kSmartFoldersLog = "kesta_core::smart";

CoreError smart_not_found(std::int64_t id) {
    return CoreError::not_found(fmt::format("smart folder {}", id));
}

// Trims before the emptiness test, so a name of blanks alone is refused like an empty one. The
// result is an owned string because the trimmed view still points into the caller's text.
Result<std::string, CoreError> trimmed_name(std::string_view name) {
    const std::string_view trimmed = utf8::trim(name);
    if (trimmed.empty())
        return fail(CoreError::invalid_argument("name is empty"));
    return std::string(trimmed);
}

// One table row as stored. The rules stay raw text here, so a text that does not parse costs the
// listing that folder's rules and not the whole read.
struct SmartRow {
    std::int64_t id = 0;
    std::optional<std::int64_t> parent_id;
    std::string name;
    bool is_group = false;
    std::optional<std::string> rules_json;
    std::int64_t sort_order = 0;
};

// Reads by column position, so the numbers must stay in step with the SELECT in
// list_smart_folders. A column that fails to read ends the row with that error.
Result<SmartRow, CoreError> smart_folder_rows(const Statement& row) {
    SmartRow out;
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(parent, row.get_opt_i64(1));
    KESTA_TRY(name, row.get_text(2));
    KESTA_TRY(group, row.get_i64(3));
    KESTA_TRY(rules, row.get_opt_text(4));
    KESTA_TRY(order, row.get_i64(5));
    out.id = id;
    out.parent_id = parent;
    out.name = std::move(name);
    out.is_group = group != 0;
    out.rules_json = std::move(rules);
    out.sort_order = order;
    return out;
}

Result<std::vector<SmartFolder>, CoreError> list_smart_folders(Connection& conn, LockView locks,
                                                               const OtherReader& others) {
    // `parent_id IS NOT NULL` is 0 for top-level rows, which puts them first; after that, children
    // of one parent stand together by sort_order, with the id settling ties.
    KESTA_TRY(st,
              conn.prepare_cached("SELECT id, parent_id, name, is_group, rules_json, sort_order FROM "
                                  "smart_folders ORDER BY parent_id IS NOT NULL, parent_id, sort_order, id"));
    KESTA_TRY(rows, collect_rows(st, smart_folder_rows));
    // Groups have no items to count, so only smart folders go into this list, in row order. The
    // results are matched back by that order and not by id.
    std::vector<std::int64_t> counted_ids;
    for (const auto& row : rows)
        if (!row.is_group)
            counted_ids.push_back(row.id);
    // Counted in one call for all folders. The result is indexed in step with counted_ids and
    // holds one outcome per folder, so a single folder can fail without failing the listing.
    auto counts = count_smart_folders(conn, counted_ids, locks, &others);
    std::size_t next_count = 0;
    std::vector<SmartFolder> out;
    out.reserve(rows.size());
    for (auto& row : rows) {
        SmartFolder folder;
        folder.id = row.id;
        folder.parent_id = row.parent_id;
        folder.name = std::move(row.name);
        folder.is_group = row.is_group;
        folder.sort_order = row.sort_order;
        if (!row.is_group) {
            // The index moves on for smart folders alone, as counted_ids was built. With rows
            // group 1, folder 5, group 2, folder 7, the ids are {5, 7} and folder 7 reads
            // counts[1]. Advancing it for groups too would give folders each other's counts.
            if (auto& n = counts[next_count++]) {
                folder.item_count = *n;
            } else {
                // The folder is still listed; its item_count just keeps the default value.
                log::warn(kSmartFoldersLog, "smart folder {}: {}", row.id, n.error().text());
            }
        }
        // Rules that do not parse are logged and left unset, so the folder stays visible and can
        // be given new rules through update_smart_folder.
        if (row.rules_json) {
            if (auto rules = parse_smart_rules(*row.rules_json))
                folder.rules = std::move(*rules);
            else
                log::warn(kSmartFoldersLog, "smart folder: broken rules_json: {}", rules.error().message);
        }
        out.push_back(std::move(folder));
    }
    return out;
}

// (parent_id, is_group) of a row; NotFound naming the id when there is none.
Result<std::pair<std::optional<std::int64_t>, bool>, CoreError> parent_and_kind(Connection& tx,
                                                                                std::int64_t id) {
    // One read answers both questions move_smart_folder has about a folder: where to climb next
    // and whether it can hold children.
    KESTA_TRY(st, tx.prepare_cached("SELECT parent_id, is_group FROM smart_folders WHERE id=?"));
    KESTA_CHECK(st.bind(1, id));
    KESTA_TRY(row, st.step());
    if (!row)
        return fail(smart_not_found(id));
    KESTA_TRY(parent, st.get_opt_i64(0));
    KESTA_TRY(group, st.get_i64(1));
    return std::pair{parent, group != 0};
}

// Doubles as an existence test: an unknown id comes back as NotFound, not as false.
// insert_smart_folder and update_smart_folder rely on that and make no separate check.
Result<bool, CoreError> is_group(Connection& tx, std::int64_t id) {
    KESTA_TRY(st, tx.prepare_cached("SELECT is_group FROM smart_folders WHERE id=?"));
    KESTA_CHECK(st.bind(1, id));
    KESTA_TRY(row, st.step());
    if (!row)
        return fail(smart_not_found(id));
    KESTA_TRY(group, st.get_i64(0));
    return group != 0;
}

} // namespace

// Validation comes before writing, so rules that fail it are not turned into text. Creating and
// updating both pass through here before anything is stored.
Result<std::string, CoreError> rules_json_text(const SmartNode& rules) {
    KESTA_CHECK(validate_smart_rules(rules));
    return write_smart_rules(rules);
}

Result<std::vector<SmartFolder>, CoreError> VFolderOps::smart_folders() {
    // The lock view is taken once, ahead of the read, so all the counts of one listing go by the
    // same value.
    const LockView locks = lock_view();
    // Lets the counting borrow further readers besides the one it is given. It is passed on by
    // address and has to outlive the read, which it does as a local of this call.
    const OtherReader others = [this](const CountRead& read) { return with_reader(read); };
    return with_reader([&](Connection& conn) { return list_smart_folders(conn, locks, others); });
}

// Works inside the caller's transaction and returns the new row's id. All checks run before the
// INSERT. A smart folder without rules is allowed and is stored with a NULL rules_json; a group
// with rules is refused.
Result<std::int64_t, CoreError> insert_smart_folder(Connection& tx, std::optional<std::int64_t> parent_id,
                                                    std::string_view name, bool group,
                                                    const std::optional<SmartNode>& rules) {
    KESTA_TRY(trimmed, trimmed_name(name));
    if (group && rules)
        return fail(CoreError::invalid_argument("a group cannot have rules"));
    std::optional<std::string> rules_text;
    if (rules) {
        KESTA_TRY(text, rules_json_text(*rules));
        rules_text = std::move(text);
    }
    // A parent id that does not exist fails inside is_group as NotFound, which keeps it apart from
    // a parent that exists but is a smart folder.
    if (parent_id) {
        KESTA_TRY(parent_is_group, is_group(tx, *parent_id));
        if (!parent_is_group)
            return fail(CoreError::invalid_argument("parent must be a group"));
    }
    // `IS ?` also matches NULL, so an absent parent finds the top-level rows, where `=` would find
    // none. MAX over no rows is NULL and becomes 0; siblings at 0, 1 and 4 give 5, so the new
    // folder goes last.
    KESTA_TRY(order,
              tx.query_i64("SELECT COALESCE(MAX(sort_order)+1, 0) FROM smart_folders WHERE parent_id IS ?",
                           parent_id));
    KESTA_CHECK(
        tx.execute("INSERT INTO smart_folders(parent_id,name,is_group,rules_json,sort_order,created_ms) "
                   "VALUES(?,?,?,?,?,?)",
                   parent_id, trimmed, std::int64_t{group ? 1 : 0}, rules_text, order,
                   std::max<std::int64_t>(now_ms(), 0)));
    // Has to be read before anything else is inserted on this connection.
    return tx.last_insert_rowid();
}

// The insert is finished before the listing is read, because smart_folders() goes through a reader
// and not through the writing connection. Using the full listing gives the caller the same parsed
// rules and item count a later listing would show, at the price of counting all folders again.
Result<SmartFolder, CoreError> VFolderOps::create_smart_folder(std::optional<std::int64_t> parent_id,
                                                               std::string_view name, bool group,
                                                               const std::optional<SmartNode>& rules) {
    auto inserted = edit_transaction(
        core(), [&](Connection& tx) { return insert_smart_folder(tx, parent_id, name, group, rules); });
    if (!inserted)
        return fail(std::move(inserted).error());
    const std::int64_t new_id = *inserted;
    KESTA_TRY(all, smart_folders());
    for (auto& folder : all)
        if (folder.id == new_id)
            return std::move(folder);
    // Reached when the row is no longer in the listing, for instance because it was deleted
    // between the two steps.
    return fail(smart_not_found(new_id));
}

// An absent name or absent rules leave that column as it is, so rules can be replaced here but not
// cleared. Both inputs are checked and turned into their stored form before the transaction opens.
Result<void, CoreError> VFolderOps::update_smart_folder(std::int64_t id,
                                                        const std::optional<std::string>& name,
                                                        const std::optional<SmartNode>& rules) {
    std::optional<std::string> trimmed;
    if (name) {
        KESTA_TRY(t, trimmed_name(*name));
        trimmed = std::move(t);
    }
    std::optional<std::string> rules_text;
    if (rules) {
        KESTA_TRY(text, rules_json_text(*rules));
        rules_text = std::move(text);
    }
    return edit_transaction(core(), [&](Connection& tx) -> Result<void, CoreError> {
        // Fails with NotFound for an unknown id, which is why the UPDATEs below need not look at
        // how many rows they changed.
        KESTA_TRY(group, is_group(tx, id));
        if (rules_text && group)
            return fail(CoreError::invalid_argument("a group cannot have rules"));
        if (trimmed)
            KESTA_CHECK(tx.execute("UPDATE smart_folders SET name=? WHERE id=?", *trimmed, id));
        if (rules_text)
            KESTA_CHECK(tx.execute("UPDATE smart_folders SET rules_json=? WHERE id=?", *rules_text, id));
        return {};
    });
}

// Puts the folder at position `index` among the children of the new parent, or of the top level
// when there is none, and renumbers those children. Moving within the same parent takes the same
// path.
Result<void, CoreError> VFolderOps::move_smart_folder(std::int64_t id, std::optional<std::int64_t> parent_id,
                                                      std::int64_t index) {
    return edit_transaction(core(), [&](Connection& tx) -> Result<void, CoreError> {
        KESTA_TRY(exists, tx.query_i64("SELECT EXISTS(SELECT 1 FROM smart_folders WHERE id=?)", id));
        if (!exists)
            return fail(smart_not_found(id));
        if (parent_id) {
            const auto into_itself = [] {
                return CoreError::invalid_argument("cannot move a folder into itself or its descendant");
            };
            // Needs its own test because the climb below starts at the parent's parent and would
            // not look at the parent itself.
            if (*parent_id == id)
                return fail(into_itself());
            KESTA_TRY(parent, parent_and_kind(tx, *parent_id));
            if (!parent.second)
                return fail(CoreError::invalid_argument("parent must be a group"));
            // Only the parent must be a group; the ancestors are walked for the cycle test alone.
            std::int64_t budget = kTreeWalkBudget;
            // Meeting the moved folder on the way up means the target lies below it. With 1
            // holding 2 and 2 holding 3, moving 1 under 3 starts at 2, climbs to 1 and is refused.
            for (auto up = parent.first; up;) {
                if (*up == id)
                    return fail(into_itself());
                KESTA_TRY(row, parent_and_kind(tx, *up));
                // Ends the climb in a table whose parents already loop without passing through the
                // moved folder.
                if (--budget <= 0)
                    return fail(CoreError::invalid_argument("smart folder tree is corrupt (cycle)"));
                up = row.first;
            }
        }
        // The moved folder is left out, so `index` counts positions among the others. Moving A to
        // index 1 in A, B, C works on {B, C} and gives B, A, C.
        KESTA_TRY(st,
                  tx.prepare_cached(
                      "SELECT id FROM smart_folders WHERE parent_id IS ? AND id<>? ORDER BY sort_order, id"));
        KESTA_CHECK(st.bind_all(parent_id, id));
        KESTA_TRY(siblings, collect_rows(st, id_rows));
        // An index out of range is pulled in and not refused: -5 puts the folder first, 99 puts it
        // last.
        const auto at = static_cast<std::size_t>(
            std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(siblings.size())));
        siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(at), id);
        KESTA_CHECK(tx.execute("UPDATE smart_folders SET parent_id=? WHERE id=?", parent_id, id));
        // Renumbering from 0 also clears gaps and equal numbers among these children. The former
        // parent's children keep theirs, as a gap does not change their order.
        for (std::size_t pos = 0; pos < siblings.size(); ++pos) {
            KESTA_TRY(upd, tx.prepare_cached("UPDATE smart_folders SET sort_order=? WHERE id=?"));
            KESTA_CHECK(upd.bind_all(static_cast<std::int64_t>(pos), siblings[pos]));
            KESTA_CHECK(upd.run());
        }
        return {};
    });
}

Result<void, CoreError> VFolderOps::delete_smart_folder(std::int64_t id) {
    // The albums that recorded the folder or one below it forget it in the same transaction.
    return edit_transaction(core(), [&](Connection& tx) -> Result<void, CoreError> {
        KESTA_TRY(deleted, dorsk::delete_smart_tree_in(tx, id));
        // A count of zero means there was no such folder, which is reported as NotFound and not as
        // a silent success.
        if (deleted == 0)
            return fail(smart_not_found(id));
        return {};
    });
}

} // namespace kesta::core
