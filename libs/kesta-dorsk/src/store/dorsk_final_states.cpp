// The client's verdicts on finished photos, and the album's smart folder of those it wants changed.
#include "kesta/base/clock.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/vfolders.hpp"
#include "kesta/dorsk/store.hpp"

#include <algorithm>
#include <array>

namespace kesta::core {

namespace {

// Stores the client's verdicts in the dorsk_finals rows and makes the smart folder that follows
// them. The verdicts are limited to the words listed here and are written by album and item. The
// smart folder needs the album's smart group to exist already; its id is written to the album's
// settings, which is how later calls know that it has been made.
constexpr std::array<std::string_view, 4> kDorskFinalStates = {"ok", "changes", "updated", "none"};

} // namespace

// Returns the number of rows whose verdict really changed. For one row at "ok", sending "changes"
// twice counts 1. Items without a row in dorsk_finals are passed over, since nothing is inserted.
Result<std::uint64_t, CoreError>
dorsk::dorsk_final_set_states(Library& lib, std::int64_t album_id,
                              std::span<const std::pair<std::int64_t, std::string>> states) {
    // The whole batch is checked before the transaction opens, so one unknown word rejects it with
    // nothing written.
    for (const auto& [item, state] : states)
        if (std::find(kDorskFinalStates.begin(), kDorskFinalStates.end(), state) == kDorskFinalStates.end())
            return fail(CoreError::invalid_argument("final state " + state));
    const std::int64_t now = std::max<std::int64_t>(now_ms(), 0);
    return edit_transaction(lib, [&](Connection& tx) -> Result<std::uint64_t, CoreError> {
        // The last condition skips rows that already have this state, which keeps their updated_ms
        // and leaves them out of the count.
        KESTA_TRY(st,
                  tx.prepare_cached("UPDATE dorsk_finals SET client_state=?, updated_ms=? WHERE album_id=? "
                                    "AND item_id=? AND client_state<>?"));
        std::uint64_t changed = 0;
        for (const auto& [item, state] : states) {
            st.reset();
            KESTA_CHECK(st.bind_all(state, now, album_id, item, state));
            KESTA_TRY(n, st.run());
            changed += static_cast<std::uint64_t>(n);
        }
        return changed;
    });
}

// Returns an id only when this call made the folder. An empty result is no error: the album is
// deleted, already has the folder, or has no usable group.
Result<std::optional<std::int64_t>, CoreError>
dorsk::dorsk_ensure_final_smart_folder(Library& lib, std::int64_t album_id, std::string_view name) {
    using Made = Result<std::optional<std::int64_t>, CoreError>;
    KESTA_TRY(album, dorsk_album(lib, album_id));
    // Settles the common cases before a write transaction is opened. The settings tests are
    // repeated inside, where they decide.
    if (album.status == "deleted" || dorsk::kesta_id(album.settings, "finalSmartId") ||
        !dorsk::kesta_id(album.settings, "smartGroupId"))
        return std::optional<std::int64_t>{};
    // The rule refers to the album by id, so a change of its title does not affect what the folder
    // shows.
    SmartGroup rules{GroupMode::All, {}, false};
    rules.children.emplace_back(SmartRule{"finalChanges", "is", json::Value(album_id)});
    const std::optional<SmartNode> tree = SmartNode(std::move(rules));

    // The folder and its record in one transaction, the settings read again inside it: a failure
    // leaves neither, and of two calls at once only the first makes a folder.
    return edit_transaction(lib, [&](Connection& tx) -> Made {
        KESTA_TRY(st, tx.prepare_cached("SELECT settings_json FROM dorsk_albums WHERE id=?"));
        KESTA_CHECK(st.bind(1, album_id));
        KESTA_TRY(row, st.step());
        if (!row)
            return std::optional<std::int64_t>{};
        KESTA_TRY(text, st.get_bytes(0));
        st.reset();
        // Settings that cannot be parsed become an empty value here instead of failing the call.
        const json::Value settings = json::parse_value(text).value_or(json::Value());
        const auto group = dorsk::kesta_id(settings, "smartGroupId");
        if (dorsk::kesta_id(settings, "finalSmartId") || !group)
            return std::optional<std::int64_t>{};
        // The settings hold just an id, and its folder may have been removed since. The row must
        // still exist and be a group, or the new folder would hang under a parent that cannot hold
        // it.
        KESTA_TRY(kind, tx.prepare_cached("SELECT is_group FROM smart_folders WHERE id=?"));
        KESTA_CHECK(kind.bind(1, *group));
        KESTA_TRY(found, kind.step());
        if (!found)
            return std::optional<std::int64_t>{};
        KESTA_TRY(is_group, kind.get_i64(0));
        kind.reset();
        if (is_group == 0)
            return std::optional<std::int64_t>{};
        KESTA_TRY(id, insert_smart_folder(tx, *group, name, false, tree));
        // Without this record the next call would pass the finalSmartId test and make a second
        // folder.
        KESTA_CHECK(dorsk::record_final_smart_id_in(tx, album_id, id));
        return std::optional<std::int64_t>(id);
    });
}

} // namespace kesta::core
