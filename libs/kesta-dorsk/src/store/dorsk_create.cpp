// A new Dorsk album from the chosen items. Hashing reads files and may take long, so it runs
// before the write lock; the rows are then written in one transaction, so readers see the album
// with all its photos and twins or not at all.
#include "kesta/base/clock.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/text.hpp"
#include "kesta/dorsk/store.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace kesta::core {

namespace {

constexpr std::string_view kDorskCreateLog = "kesta_core::dorsk";
// Counted after trimming, in characters and not in bytes: a title of 120 times "é" fits although
// it takes 240 bytes in UTF-8.
constexpr std::size_t kDorskTitleChars = 120;

// Used for both refusals: when grouping leaves no photo, and when no primary item yields a hash.
CoreError create_no_photo() {
    return CoreError::invalid_argument("no photo to send");
}

// The dialog's settings as stored: never an access code (it lives in the keychain), and an album
// made here already carries hearts, so the heart-mark migration leaves it alone.
std::string create_cleaned_settings(const json::Value& settings) {
    // Changes a copy, so the caller's settings stay as they are. A missing "album" or "kesta" part
    // is not created, and a value that is not an object is written out unchanged.
    json::Value out = settings;
    if (json::Object* obj = out.as_object()) {
        if (auto album = obj->find("album"); album != obj->end())
            if (json::Object* a = album->second.as_object())
                a->erase("accessCode");
        if (auto kesta = obj->find("kesta"); kesta != obj->end())
            if (json::Object* k = kesta->second.as_object())
                (*k)["hearts"] = json::Value(true);
    }
    return json::write_value(out);
}

// One photo to send: the primary item becomes the photo row, the companions become its twin rows.
struct CreateShot {
    std::int64_t primary = 0;
    std::vector<std::int64_t> companions;
};

} // namespace

// The selection narrows step by step: ids are grouped into shots, shots without a hash fall out,
// and a repeated primary is written once. Only ids and hashes are carried into the transaction,
// which reads names and ratings afresh.
Result<std::int64_t, CoreError> dorsk::dorsk_create_album(Library& lib, std::string_view server_url,
                                                          std::string_view title, const json::Value& settings,
                                                          std::span<const std::int64_t> ids) {
    const std::string_view trimmed = utf8::trim(title);
    const std::size_t chars = utf8::scalar_count(trimmed);
    if (chars == 0 || chars > kDorskTitleChars)
        return fail(CoreError::invalid_argument("album title must be 1–120 characters"));

    KESTA_TRY(photos, dorsk_group_items(lib, ids));
    if (photos.empty())
        return fail(create_no_photo());
    std::vector<CreateShot> shots;
    shots.reserve(photos.size());
    for (const auto& p : photos) {
        CreateShot shot{p.primary.id, {}};
        for (const auto& c : p.companions)
            shot.companions.push_back(c.id);
        shots.push_back(std::move(shot));
    }

    // Also serves as the list of usable primaries: the transaction skips a shot whose primary has
    // no entry here.
    std::unordered_map<std::int64_t, std::string> hashes;
    for (const auto& shot : shots) {
        if (hashes.contains(shot.primary))
            continue;
        // A lookup that fails ends the creation, whereas an item that is gone or marked missing
        // only costs its own photo.
        KESTA_TRY(item, lib.items().item(shot.primary));
        if (!item || item->missing)
            continue;
        // A hash already stored is taken as it is, which spares reading the file.
        if (item->quick_hash && !item->quick_hash->empty()) {
            hashes.emplace(shot.primary, *item->quick_hash);
            continue;
        }
        auto hash = quick_hash(item->path);
        if (!hash) {
            // The log takes one message, so the fields follow it as name=value.
            log::warn(kDorskCreateLog, "dorsk: quick hash failed, photo skipped item={} error={}",
                      shot.primary, hash.error().text());
            continue;
        }
        hashes.emplace(shot.primary, std::move(*hash));
    }
    // Single photos may fall out above, but an album without any is refused before a row is
    // written.
    if (hashes.empty())
        return fail(create_no_photo());

    const std::string settings_json = create_cleaned_settings(settings);
    // A clock set before the epoch counts as 0. The album's created_ms and the updated_ms of its
    // photos share this one value.
    const std::int64_t now = std::max<std::int64_t>(now_ms(), 0);
    return edit_transaction(lib, [&](Connection& tx) -> Result<std::int64_t, CoreError> {
        KESTA_CHECK(
            tx.execute("INSERT INTO dorsk_albums(server_url, title, access_code, settings_json, status, "
                       "created_ms) VALUES(?, ?, NULL, ?, 'draft', ?)",
                       server_url, trimmed, settings_json, now));
        // Has to be read before the photo inserts, which move the connection's last row id on.
        const std::int64_t album_id = tx.last_insert_rowid();
        // Read inside the transaction, so base_rating is the rating at creation even if it changed
        // while files were being hashed.
        KESTA_TRY(item_st, tx.prepare_cached("SELECT name, rating FROM items WHERE id=?"));
        // The NULL condition keeps a hash stored in the meantime by someone else; the photo row
        // still gets the hash found above.
        KESTA_TRY(hash_st,
                  tx.prepare_cached("UPDATE items SET quick_hash=? WHERE id=? AND quick_hash IS NULL"));
        KESTA_TRY(photo_st,
                  tx.prepare_cached("INSERT INTO dorsk_photos(album_id, item_id, quick_hash, file_name, "
                                    "sort_order, state, base_rating, updated_ms) "
                                    "VALUES(?, ?, ?, ?, ?, 'queued', ?, ?)"));
        // A companion gone since the grouping inserts nothing; a repeated pair is kept once.
        KESTA_TRY(twin_st, tx.prepare_cached("INSERT INTO dorsk_photo_twins(photo_id, item_id, base_rating) "
                                             "SELECT ?, id, rating FROM items WHERE id=? "
                                             "ON CONFLICT(photo_id, item_id) DO NOTHING"));
        std::unordered_set<std::int64_t> done;
        std::int64_t order = 0;
        for (const auto& shot : shots) {
            auto hash = hashes.find(shot.primary);
            // insert() reports false for a primary seen before, so a repeated shot adds no second
            // photo.
            if (hash == hashes.end() || !done.insert(shot.primary).second)
                continue;
            item_st.reset();
            KESTA_CHECK(item_st.bind(1, shot.primary));
            KESTA_TRY(row, item_st.step());
            // A primary item that vanished after hashing fails the whole creation, unlike a
            // vanished companion, which is just left out.
            if (!row)
                return fail(CoreError::sqlite("query returned no rows"));
            KESTA_TRY(name, item_st.get_bytes(0));
            KESTA_TRY(rating, item_st.get_i64(1));

            hash_st.reset();
            KESTA_CHECK(hash_st.bind_all(hash->second, shot.primary));
            KESTA_CHECK(hash_st.run());

            photo_st.reset();
            KESTA_CHECK(photo_st.bind_all(album_id, shot.primary, hash->second, name, order, rating, now));
            KESTA_CHECK(photo_st.run());
            // Read right after the photo insert, because the twin inserts below change the last
            // row id as well.
            const std::int64_t photo_id = tx.last_insert_rowid();
            for (std::int64_t companion : shot.companions) {
                twin_st.reset();
                KESTA_CHECK(twin_st.bind_all(photo_id, companion));
                KESTA_CHECK(twin_st.run());
            }
            // Raised only for photos really written, so sort_order has no gaps: of shots A, B and
            // C with B unhashed, A gets 0 and C gets 1.
            ++order;
        }
        return album_id;
    });
}

} // namespace kesta::core
