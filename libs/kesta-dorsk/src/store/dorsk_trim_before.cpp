// What trimming an album's picks changed, so that its undo puts back exactly what was there: a
// list in the album's "kesta" block, one entry per item, the state before the first apply that
// changed the item, until an undo restores it.
#include "kesta/base/json.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/dorsk/dorsk.hpp"
#include "kesta/dorsk/store.hpp"

#include <fmt/core.h>

#include <set>
#include <string>
#include <vector>

namespace kesta::core {

namespace {

// The records travel as one list: read_settings loads the album's settings, records_of turns the
// stored array into structs, and change_records lets a callback edit them and writes the result
// back in the same transaction. Noting and forgetting differ only in that callback, whose return
// value says whether anything changed. Noting never replaces an existing record, so a record has
// to be forgotten before a new state can be noted for its item.
constexpr std::string_view kTrimKey = "trimBefore";

// A missing album is a not_found error, whereas settings that do not parse to an object count as
// empty.
Result<json::Value, CoreError> read_settings(Connection& tx, std::int64_t album_id) {
    KESTA_TRY(st, tx.prepare_cached("SELECT settings_json FROM dorsk_albums WHERE id=?"));
    KESTA_CHECK(st.bind(1, album_id));
    KESTA_TRY(row, st.step());
    if (!row)
        return fail(CoreError::not_found(fmt::format("dorsk album {}", album_id)));
    KESTA_TRY(text, st.get_bytes(0));
    st.reset();
    auto parsed = json::parse_value(text);
    return parsed && parsed->is_object() ? std::move(*parsed) : json::Value(json::Object{});
}

// A missing block, key or array gives no records. Entries that do not convert are skipped, so they
// are also absent from the next list written.
std::vector<dorsk::TrimBefore> records_of(const json::Value& settings) {
    const json::Value* kesta = settings.find("kesta");
    const json::Value* list = kesta ? kesta->find(kTrimKey) : nullptr;
    const json::Array* arr = list ? list->as_array() : nullptr;
    std::vector<dorsk::TrimBefore> out;
    if (!arr)
        return out;
    for (const auto& v : *arr)
        if (auto r = json::from_value<dorsk::TrimBefore>(v))
            out.push_back(*r);
    return out;
}

// Writes the records back (the key goes when none are left).
template <class Change>
Result<void, CoreError> change_records(LibraryCore& core, std::int64_t album_id, Change&& change) {
    return edit_transaction(core, [&](Connection& tx) -> Result<void, CoreError> {
        KESTA_TRY(doc, read_settings(tx, album_id));
        auto records = records_of(doc);
        // When the callback reports no change, the settings are not rewritten.
        if (!change(records))
            return {};
        json::Value& kesta = doc["kesta"];
        if (!kesta.is_object())
            kesta = json::Value(json::Object{});
        // Only the key is erased, so the other settings in the block stay.
        if (records.empty()) {
            kesta.as_object()->erase(std::string(kTrimKey));
        } else {
            auto list = json::to_value(records);
            if (!list)
                return fail(CoreError::invalid_argument(list.error().message));
            kesta[kTrimKey] = std::move(*list);
        }
        KESTA_CHECK(tx.execute("UPDATE dorsk_albums SET settings_json=? WHERE id=?", json::write_value(doc),
                               album_id));
        return {};
    });
}

} // namespace

Result<std::vector<dorsk::TrimBefore>, CoreError> dorsk::dorsk_trim_before(Library& lib,
                                                                           std::int64_t album_id) {
    KESTA_TRY(album, dorsk_album(lib, album_id));
    return records_of(album.settings);
}

// The first record of an item wins. With item 4 known, noting 4, 9 and 9 adds just the first 9,
// because insert reports false for an id already in the set. If nothing is added, nothing is
// written.
Result<void, CoreError> dorsk::dorsk_trim_note_before(Library& lib, std::int64_t album_id,
                                                      std::span<const dorsk::TrimBefore> items) {
    return change_records(lib, album_id, [&](std::vector<dorsk::TrimBefore>& records) {
        std::set<std::int64_t> known;
        for (const auto& r : records)
            known.insert(r.item_id);
        bool added = false;
        for (const auto& item : items)
            if (known.insert(item.item_id).second) {
                records.push_back(item);
                added = true;
            }
        return added;
    });
}

// Ids without a record are ignored, and a call that matches none writes nothing.
Result<void, CoreError> dorsk::dorsk_trim_forget_before(Library& lib, std::int64_t album_id,
                                                        std::span<const std::int64_t> item_ids) {
    const std::set<std::int64_t> gone(item_ids.begin(), item_ids.end());
    return change_records(lib, album_id, [&](std::vector<dorsk::TrimBefore>& records) {
        return std::erase_if(records, [&](const dorsk::TrimBefore& r) { return gone.contains(r.item_id); }) >
               0;
    });
}

} // namespace kesta::core
