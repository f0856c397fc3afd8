// The print limit of an album, and forgetting an album on the library's side.
#include "kesta/base/try.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/smart_rules.hpp"
#include "kesta/dorsk/store.hpp"

#include <algorithm>

namespace kesta::core {

namespace {

// Changes the print limit inside an album's settings JSON, and forgets an album by marking it
// deleted and then removing its smart group. The group goes only if it still looks the way the
// album made it; any doubt leaves it in place, and the call succeeds all the same.
constexpr std::int64_t kDorskPrintLimitMax = 5000;

// NULL rules come back as an empty optional, so the caller can tell a folder without rules from
// one whose rules are an empty text.
Result<std::optional<std::string>, CoreError> forget_rules_rows(const Statement& row) {
    if (row.is_null(0))
        return std::optional<std::string>{};
    KESTA_TRY(text, row.get_bytes(0));
    return std::optional<std::string>(std::move(text));
}

} // namespace

// Rewrites the whole settings text with only album.printLimit altered. A limit is clamped, so -5
// becomes 0 and 9000 becomes 5000; no limit removes the key, which differs from storing 0. For an
// unknown album the UPDATE matches no row and the call succeeds.
Result<void, CoreError> dorsk::dorsk_set_print_limit(Library& lib, std::int64_t album_id,
                                                     std::optional<std::int64_t> limit) {
    return edit_transaction(lib, [&](Connection& tx) -> Result<void, CoreError> {
        KESTA_TRY(st, tx.prepare_cached("SELECT settings_json FROM dorsk_albums WHERE id=?"));
        KESTA_CHECK(st.bind(1, album_id));
        KESTA_TRY(row, st.step());
        json::Value doc = json::Object{};
        if (row) {
            KESTA_TRY(text, st.get_bytes(0));
            if (auto parsed = json::parse_value(text); parsed && parsed->is_object())
                doc = std::move(*parsed);
        }
        st.reset();
        json::Value& album = doc["album"];
        // as_object() is dereferenced below without a test, so album has to be an object by then.
        if (!album.is_object())
            album = json::Object{};
        if (limit)
            album["printLimit"] = json::Value(std::clamp<std::int64_t>(*limit, 0, kDorskPrintLimitMax));
        else
            album.as_object()->erase(std::string("printLimit"));
        KESTA_CHECK(tx.execute("UPDATE dorsk_albums SET settings_json=? WHERE id=?", json::write_value(doc),
                               album_id));
        return {};
    });
}

Result<void, CoreError> dorsk::dorsk_forget_album(Library& lib, std::int64_t album_id) {
    // Written on its own, before the group is looked at: the album stays forgotten whatever
    // happens to its group.
    KESTA_CHECK(dorsk_set_album_status(lib, album_id, "deleted"));
    KESTA_TRY(album, dorsk_album(lib, album_id));
    const auto group_id = dorsk::kesta_id(album.settings, "smartGroupId");
    if (!group_id)
        return {};
    // The group name is worked out again from the current title, to be compared with the stored
    // one.
    const std::string expected = dorsk::album_group_name(album.title);
    return edit_transaction(lib, [&](Connection& tx) -> Result<void, CoreError> {
        // Only a top-level group qualifies; one that was moved into another folder is not found
        // and stays.
        KESTA_TRY(st, tx.prepare_cached(
                          "SELECT name, is_group FROM smart_folders WHERE id=? AND parent_id IS NULL"));
        KESTA_CHECK(st.bind(1, *group_id));
        KESTA_TRY(row, st.step());
        if (!row)
            return {};
        KESTA_TRY(name, st.get_bytes(0));
        KESTA_TRY(is_group, st.get_i64(1));
        st.reset();
        // Renamed by the user, or no group at all: no longer the album's own.
        if (is_group == 0 || name != expected)
            return {};
        KESTA_TRY(children_st, tx.prepare_cached("SELECT rules_json FROM smart_folders WHERE parent_id=?"));
        KESTA_CHECK(children_st.bind(1, *group_id));
        KESTA_TRY(children, collect_rows(children_st, forget_rules_rows));
        // An empty group has no rules that could tie it to the album, so it is kept.
        if (children.empty())
            return {};
        std::vector<std::string> rules;
        rules.reserve(children.size());
        for (auto& c : children) {
            if (!c)
                return {}; // a folder without rules is the user's, so the group is too
            rules.push_back(std::move(*c));
        }
        // One child with rules that do not match this album keeps the whole group; nothing is
        // removed in part.
        if (!rules_all_match(rules, album_id))
            return {};
        // Runs in the same transaction as the tests above, so the children that were tested are
        // the ones removed.
        KESTA_CHECK(dorsk::delete_smart_tree_in(tx, *group_id));
        return {};
    });
}

} // namespace kesta::core
