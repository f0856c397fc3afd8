// Converting albums made before client hearts were written back as the album's heart tag: the
// hearted photos of the last applied round get the heart tag, the old pick tags go, and the album
// is marked converted so that this runs once per album.
#include "kesta/base/clock.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/tag_key.hpp"
#include "kesta/core/tags.hpp"
#include "kesta/dorsk/apply.hpp"
#include "kesta/dorsk/store.hpp"

#include <algorithm>
#include <unordered_map>

namespace kesta::core {

namespace {

// Everything runs in one edit transaction that goes through the albums. An album's settings give
// its heart tag and the names to remove, its latest applied round decides which photos count as
// hearted, and its settings are then rewritten. Heart tags are added during that pass, while
// removals are collected and run after it, so a later album's tagging cannot put back a name that
// an earlier album took away. Both steps add the items they changed to one list, which is returned
// sorted and without repeats.
constexpr std::string_view kHeartsOldPick = "Khách chọn";
constexpr std::string_view kHeartsTag = "Khách thả tim";
constexpr std::string_view kHeartsLiked = "Khách thích";
// An item with either tag counts as trimmed, which holds the heart tag back from its whole photo.
constexpr std::string_view kHeartsTrimTags[] = {"Loại bớt", "Trimmed"};

// One album's pending removal, kept until the tagging pass is over.
struct HeartsRemoval {
    std::vector<std::int64_t> items;
    std::vector<std::string> names;
    std::string actor;
};

// Rounds without applied_ms are ignored and the highest seq wins. No such round and a snapshot
// that does not parse both give an empty optional, and the caller then converts the settings
// without touching tags.
Result<std::optional<DorskSubmission>, CoreError> hearts_last_round(Connection& conn, std::int64_t album_id) {
    KESTA_TRY(st, conn.prepare_cached(
                      "SELECT snapshot_json FROM dorsk_rounds WHERE album_id=? AND applied_ms IS NOT "
                      "NULL ORDER BY seq DESC LIMIT 1"));
    KESTA_CHECK(st.bind(1, album_id));
    KESTA_TRY(row, st.step());
    if (!row)
        return std::optional<DorskSubmission>();
    KESTA_TRY(text, st.get_text(0));
    auto round = parse_dorsk_submission(text);
    return round ? std::optional<DorskSubmission>(std::move(*round)) : std::optional<DorskSubmission>();
}

Result<std::vector<std::int64_t>, CoreError> hearts_ids(Connection& conn, std::string_view sql,
                                                        std::int64_t id) {
    KESTA_TRY(st, conn.prepare_cached(sql));
    KESTA_CHECK(st.bind(1, id));
    return collect_rows(st, id_rows);
}

// Steps 3.5 and 3.6: the hearted photos of the round get the heart tag unless an item is trimmed.
Result<void, CoreError> hearts_tag_photos(Connection& conn, std::int64_t album_id,
                                          const DorskSubmission& round, const std::string& heart,
                                          std::int64_t at, const std::string& actor,
                                          std::vector<std::int64_t>& changed) {
    // Both maps point into round.photos, and by_photo also borrows its key text, so round must
    // outlive them unchanged. If two photos share a key, the later one wins.
    std::unordered_map<std::string_view, const DorskResultPhoto*> by_photo;
    std::unordered_map<std::int64_t, const DorskResultPhoto*> by_item;
    for (const auto& p : round.photos) {
        by_photo[p.photo_id] = &p;
        by_item[p.kesta_item_id] = &p;
    }
    KESTA_TRY(st, conn.prepare(dorsk::kPhotoRefQuery));
    KESTA_CHECK(st.bind(1, album_id));
    KESTA_TRY(rows, collect_rows(st, dorsk::photo_ref_rows));
    for (const auto& row : rows) {
        // The remote id is tried first; the item id serves rows that have no remote id or whose
        // remote id is not in the round.
        const DorskResultPhoto* p = nullptr;
        if (row.remote_id)
            if (auto it = by_photo.find(*row.remote_id); it != by_photo.end())
                p = it->second;
        if (!p && row.item_id)
            if (auto it = by_item.find(*row.item_id); it != by_item.end())
                p = it->second;
        // An explicit heart value decides alone, so heart=false with picked=true is skipped.
        // Without one, picked or liked is enough.
        if (!p || !(p->heart ? *p->heart : (p->picked || p->liked)))
            continue;
        // The photo's own item and its twins are judged together: a trim tag on one twin keeps the
        // heart tag off all of them.
        std::vector<std::int64_t> items;
        if (row.item_id)
            items.push_back(*row.item_id);
        KESTA_TRY(twins, hearts_ids(conn, "SELECT item_id FROM dorsk_photo_twins WHERE photo_id=?", row.id));
        items.insert(items.end(), twins.begin(), twins.end());
        bool trimmed = false;
        for (std::int64_t item : items)
            for (std::string_view trim : kHeartsTrimTags) {
                KESTA_TRY(has, dorsk::item_has_tag(conn, item, trim));
                trimmed = trimmed || has;
            }
        if (!trimmed)
            for (std::int64_t item : items) {
                KESTA_TRY(exists, item_exists(conn, item));
                if (!exists)
                    continue;
                KESTA_TRY(n, add_tags_in(conn, std::span(&item, 1), std::span(&heart, 1), at, actor));
                if (n > 0)
                    changed.push_back(item);
            }
        // The flags are set for trimmed photos too, not just for those that got the tag.
        KESTA_CHECK(conn.execute("UPDATE dorsk_photos SET applied_picked=1 WHERE id=?", row.id));
        KESTA_CHECK(conn.execute("UPDATE dorsk_photo_twins SET applied_picked=1 WHERE photo_id=?", row.id));
    }
    return {};
}

} // namespace

Result<std::vector<std::int64_t>, CoreError> dorsk::dorsk_migrate_hearts(Library& lib) {
    return edit_transaction(lib, [&](Connection& conn) -> Result<std::vector<std::int64_t>, CoreError> {
        const std::int64_t at = std::max<std::int64_t>(0, now_ms());
        KESTA_TRY(st, conn.prepare(dorsk::kAlbumRowsQuery));
        KESTA_TRY(albums, collect_rows(st, dorsk::album_rows));
        std::vector<std::int64_t> changed;
        std::vector<HeartsRemoval> removals;
        for (const auto& album : albums) {
            auto parsed = json::parse_value(album.settings_json);
            // Settings that do not parse to an object become an empty one, which keeps the
            // dereference of as_object() below valid.
            json::Value settings =
                parsed && parsed->as_object() ? std::move(*parsed) : json::Value(json::Object{});
            if (dorsk::kesta_opts_from_settings(settings).hearts)
                continue;
            json::Object& doc = *settings.as_object();

            // A missing or non-string pickedTag means the old default name. That gives the heart
            // tag "Khách thả tim" and removes "Khách thích" and "Khách chọn". A custom "Favorites"
            // stays as the heart tag, so just "Khách thích" is removed; a blank name gives the
            // default heart tag and the same single removal.
            std::string picked(kHeartsOldPick);
            if (auto k = doc.find("kesta"); k != doc.end() && k->second.as_object())
                if (auto t = k->second.as_object()->find("pickedTag");
                    t != k->second.as_object()->end() && t->second.as_string())
                    picked = *t->second.as_string();
            picked = std::string(utf8::trim(picked));
            const std::string heart = picked.empty() || tag_key(picked) == tag_key(kHeartsOldPick)
                                          ? std::string(kHeartsTag)
                                          : picked;
            HeartsRemoval removal;
            removal.names.emplace_back(kHeartsLiked);
            if (!picked.empty() && tag_key(picked) != tag_key(heart))
                removal.names.push_back(picked);
            // The album's heart tag never goes with the old names, even when it is one of them.
            std::erase_if(removal.names, [&](const std::string& n) { return tag_key(n) == tag_key(heart); });
            removal.actor = dorsk::dorsk_actor(album.title, std::nullopt);

            KESTA_TRY(round, hearts_last_round(conn, album.id));
            if (round) {
                KESTA_CHECK(hearts_tag_photos(conn, album.id, *round, heart, at, removal.actor, changed));
                // This takes in items that were not hearted as well, so the old names go from all
                // the album's photos and twins. UNION drops repeated ids.
                KESTA_TRY(items,
                          hearts_ids(conn,
                                     "SELECT item_id FROM dorsk_photos WHERE album_id=?1 AND item_id IS NOT "
                                     "NULL UNION SELECT t.item_id FROM dorsk_photo_twins t JOIN dorsk_photos "
                                     "p ON p.id=t.photo_id WHERE p.album_id=?1",
                                     album.id));
                removal.items = std::move(items);
                removals.push_back(std::move(removal));
            }

            auto k = doc.find("kesta");
            if (k == doc.end())
                k = doc.emplace("kesta", json::Object{}).first;
            else if (!k->second.as_object())
                k->second = json::Object{};
            (*k->second.as_object())["pickedTag"] = json::Value(heart);
            (*k->second.as_object())["hearts"] = json::Value(true);
            // Albums without a usable round are written too, so the hearts flag makes the next run
            // skip them.
            KESTA_CHECK(conn.execute("UPDATE dorsk_albums SET settings_json=? WHERE id=?",
                                     json::write_value(settings), album.id));
        }
        for (const auto& r : removals)
            for (std::int64_t item : r.items) {
                KESTA_TRY(exists, item_exists(conn, item));
                // The names are empty when the album's heart tag is itself "Khách thích".
                if (!exists || r.names.empty())
                    continue;
                KESTA_TRY(removed, remove_tags_in(conn, item, r.names, at, r.actor));
                if (removed)
                    changed.push_back(item);
            }
        // An item can be listed twice, for instance once for its heart tag and once for a removal.
        // The sort comes first because unique drops only neighbouring repeats.
        std::sort(changed.begin(), changed.end());
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        return changed;
    });
}

} // namespace kesta::core
