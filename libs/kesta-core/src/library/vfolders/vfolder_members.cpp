// Membership of items in virtual folders and the folders' editable properties. Adding an item
// gives it the auto tags of the folder and of every folder above it, at the moment it joins.
#include "kesta/base/json_sink.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/actor.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/json_documents.hpp"
#include "kesta/core/library/vfolders.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/tags.hpp"
#include "vfolder_common.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace kesta::core {

namespace {

// Shows a rejected value in an error message with quotes and control characters escaped.
std::string json_quoted(std::string_view text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

// Plain ASCII ranges keep the answer independent of the locale. The length is counted in bytes,
// which equals characters for any name that can pass. Clearing an icon does not come here, so
// empty text is simply a bad name.
bool valid_icon_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxIconChars)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

// The auto tags of the folder and its ancestors, the folder's own spelling first, cleaned.
Result<std::vector<std::string>, CoreError> collect_auto_tags(Connection& tx, std::int64_t id) {
    std::vector<std::string> tags;
    std::optional<std::int64_t> cur = id;
    // Read 0 is the folder itself, so at most kAutoTagAncestors folders above it are visited; a
    // limit of 2 would read three rows. The limit also ends the walk when parents loop.
    for (std::int64_t read = 0; cur && read <= kAutoTagAncestors; ++read) {
        KESTA_TRY(st, tx.prepare_cached("SELECT parent_id, auto_tags FROM vfolders WHERE id=?"));
        KESTA_CHECK(st.bind(1, *cur));
        KESTA_TRY(row, st.step());
        // A missing row ends the walk without an error, and the tags gathered so far are used.
        if (!row)
            break;
        KESTA_TRY(parent, st.get_opt_i64(0));
        KESTA_TRY(text, st.get_bytes(1));
        // Tag text that does not parse is passed over, and the walk still goes on to the parent.
        if (auto names = json::parse_string_list(text))
            tags.insert(tags.end(), std::make_move_iterator(names->begin()),
                        std::make_move_iterator(names->end()));
        cur = parent;
    }
    return clean_names(tags);
}

} // namespace

// Returns how many memberships really changed, not how many ids were given. Items already filed,
// or not filed when removing, are passed over without an event or tags. The folder must exist,
// even for an empty list of items.
Result<std::uint64_t, CoreError>
VFolderOps::change_vfolder_items(std::int64_t id, std::span<const std::int64_t> item_ids, bool add) {
    const std::string actor = current_actor();
    const bool guarded = edit_from_elsewhere();
    const LockView view = lock_view();
    return edit_transaction(core(), [&](Connection& tx) -> Result<std::uint64_t, CoreError> {
        std::string name;
        {
            // Reading the name also proves that the folder exists. The name goes into the events,
            // so they keep it as it was at the time of the change.
            KESTA_TRY(st, tx.prepare_cached("SELECT name FROM vfolders WHERE id=?"));
            KESTA_CHECK(st.bind(1, id));
            KESTA_TRY(row, st.step());
            if (!row)
                return fail(vfolder_not_found(id));
            KESTA_TRY(text, st.get_text(0));
            name = std::move(text);
        }
        std::vector<std::string> auto_tags;
        // Removal needs the lock open; so does adding for callers that cannot open it themselves.
        if (!add || guarded) {
            // Looks at locks on the folder itself and on the folders above it; a lock on a
            // sub-folder does not stand in the way.
            KESTA_TRY(locked, vfolder_lock_applies(tx, id, true, false, view));
            if (locked)
                return fail(folder_locked());
        }
        if (add) {
            // Gathered once for the whole call, so all joining items get the same tags however
            // many there are.
            KESTA_TRY(tags, collect_auto_tags(tx, id));
            auto_tags = std::move(tags);
        }
        const std::int64_t now = std::max<std::int64_t>(now_ms(), 0);
        json::Object payload;
        payload.emplace("name", json::Value(name));
        payload.emplace("vfolderId", json::Value(id));
        // The payload depends on the folder alone, so one value serves the events of all items.
        const json::Value event(std::move(payload));
        std::uint64_t count = 0;
        for (const std::int64_t item : item_ids) {
            // Selecting from items makes an unknown id insert nothing, and OR IGNORE does the same
            // for an item already filed. Adding {5, 5, 99} to an empty folder, with no item 99,
            // changes one row and returns 1.
            KESTA_TRY(
                st,
                tx.prepare_cached(
                    add ? "INSERT OR IGNORE INTO vfolder_items(vfolder_id,item_id) SELECT ?1, id FROM items "
                          "WHERE id=?2"
                        : "DELETE FROM vfolder_items WHERE vfolder_id=? AND item_id=?"));
            KESTA_CHECK(st.bind_all(id, item));
            KESTA_TRY(changed, st.run());
            if (changed == 0)
                continue;
            // Comes after the test for a changed row, so repeating a call records nothing new.
            KESTA_CHECK(record_event(tx, item, add ? "vfolder_added" : "vfolder_removed", event, now, actor));
            // Tags are given on joining only; removing an item from the folder leaves its tags in
            // place.
            if (add && !auto_tags.empty())
                KESTA_CHECK(add_tags_in(tx, std::span(&item, 1), auto_tags, now, actor));
            ++count;
        }
        return count;
    });
}

// Colour and icon are optionals within optionals: an empty outer one leaves the column alone, an
// empty inner one sets it to NULL. Values are checked before the transaction opens, so a bad
// colour or icon changes nothing.
Result<void, CoreError> VFolderOps::set_vfolder_props(std::int64_t id, const VFolderProps& props) {
    if (props.color && *props.color &&
        std::find(std::begin(kFolderColours), std::end(kFolderColours), **props.color) ==
            std::end(kFolderColours))
        return fail(
            CoreError::invalid_argument(fmt::format("unknown colour {}", json_quoted(**props.color))));
    if (props.icon && *props.icon && !valid_icon_name(**props.icon))
        return fail(CoreError::invalid_argument(fmt::format("bad icon name {}", json_quoted(**props.icon))));
    std::optional<std::string> auto_tags;
    if (props.auto_tags)
        auto_tags = json::write_string_list(clean_names(*props.auto_tags));
    const bool guarded = edit_from_elsewhere();
    const LockView view = lock_view();
    return edit_transaction(core(), [&](Connection& tx) -> Result<void, CoreError> {
        // Without this test, UPDATEs on an unknown id would match no row and still be reported as
        // a success.
        KESTA_TRY(exists, vfolder_exists(tx, id));
        if (!exists)
            return fail(vfolder_not_found(id));
        // Local edits may change the properties of a closed folder; other callers need the folder
        // and those above it to be open.
        if (guarded) {
            KESTA_TRY(locked, vfolder_lock_applies(tx, id, true, false, view));
            if (locked)
                return fail(folder_locked());
        }
        if (props.color)
            KESTA_CHECK(tx.execute("UPDATE vfolders SET color=? WHERE id=?", *props.color, id));
        if (props.icon)
            KESTA_CHECK(tx.execute("UPDATE vfolders SET icon=? WHERE id=?", *props.icon, id));
        if (props.description)
            KESTA_CHECK(tx.execute("UPDATE vfolders SET description=? WHERE id=?", *props.description, id));
        // Quick access is kept as an entry in a table of its own, not as a column of the folder.
        if (props.quick_access)
            KESTA_CHECK(set_entries(tx, kQuickAccessVFolder, std::span(&id, 1), *props.quick_access));
        if (auto_tags)
            KESTA_CHECK(tx.execute("UPDATE vfolders SET auto_tags=? WHERE id=?", *auto_tags, id));
        if (props.show_subfolder_content)
            KESTA_CHECK(tx.execute("UPDATE vfolders SET show_subfolder_content=? WHERE id=?",
                                   std::int64_t{*props.show_subfolder_content ? 1 : 0}, id));
        return {};
    });
}

} // namespace kesta::core
