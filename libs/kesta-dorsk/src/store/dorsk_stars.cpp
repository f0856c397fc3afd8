// The studio's stars that go to the service: per album, and per changed item.
#include "dorsk_access.hpp"
#include "kesta/base/try.hpp"
#include "kesta/dorsk/store.hpp"

#include <algorithm>

namespace kesta::core {

namespace {

// A twin's rating stands in only for an unrated primary: the raw file is often the one rated.
constexpr std::string_view kAlbumStarsQuery =
    "SELECT pp.item_id, MAX(COALESCE(NULLIF(i.rating, 0), (SELECT MAX(ti.rating) FROM dorsk_photo_twins t "
    "JOIN items ti ON ti.id = t.item_id WHERE t.photo_id = pp.id), 0)) FROM dorsk_photos pp "
    "JOIN items i ON i.id = pp.item_id WHERE pp.album_id = ? GROUP BY pp.item_id";

// Finds the published or closed albums that show the item, either as a photo's own item or as a
// twin. The item id returned is the photo's own item, while the rating is that of the item asked
// about. DISTINCT folds identical rows into one.
constexpr std::string_view kStarTargetsQuery =
    "SELECT DISTINCT pa.remote_id, pp.item_id, i.rating FROM items i JOIN dorsk_photos pp ON pp.item_id = "
    "i.id "
    "OR pp.id IN (SELECT t.photo_id FROM dorsk_photo_twins t WHERE t.item_id = i.id) JOIN dorsk_albums pa "
    "ON pa.id = pp.album_id WHERE i.id = ? AND pa.status IN ('published','closed') AND pa.remote_id IS NOT "
    "NULL "
    "AND pp.item_id IS NOT NULL";

// Both readers cap stars at this value.
constexpr std::int64_t kDorskStarCap = 5;

Result<dorsk::DorskStar, CoreError> album_star_rows(const Statement& row) {
    KESTA_TRY(item, row.get_i64(0));
    KESTA_TRY(stars, row.get_i64(1));
    return dorsk::DorskStar{item, stars};
}

// A rating of 7 becomes 5 and -1 becomes 0. Zero is kept, unlike in dorsk_album_stars, so an item
// whose rating was cleared still gives a target.
Result<dorsk::DorskStarTarget, CoreError> star_target_rows(const Statement& row) {
    KESTA_TRY(remote, row.get_text(0));
    KESTA_TRY(item, row.get_i64(1));
    KESTA_TRY(rating, row.get_i64(2));
    return dorsk::DorskStarTarget{std::move(remote), item,
                                  std::clamp<std::int64_t>(rating, 0, kDorskStarCap)};
}

} // namespace

// Gives one entry per rated item of the album. An unrated primary with twins rated 3 and 4 gets 4;
// a primary rated 2 with a twin rated 5 keeps 2.
Result<std::vector<dorsk::DorskStar>, CoreError> dorsk::dorsk_album_stars(Library& lib,
                                                                          std::int64_t album_id) {
    return DorskAccess::read(lib, [&](Connection& conn) -> Result<std::vector<dorsk::DorskStar>, CoreError> {
        KESTA_TRY(st, conn.prepare_cached(kAlbumStarsQuery));
        KESTA_CHECK(st.bind(1, album_id));
        KESTA_TRY(stars, collect_rows(st, album_star_rows));
        // Items without a positive rating are dropped, so an absent item means no stars.
        std::erase_if(stars, [](const dorsk::DorskStar& s) { return s.stars <= 0; });
        for (auto& s : stars)
            s.stars = std::min(s.stars, kDorskStarCap);
        return stars;
    });
}

Result<std::vector<dorsk::DorskStarTarget>, CoreError>
dorsk::dorsk_star_targets(Library& lib, std::span<const std::int64_t> ids) {
    return DorskAccess::read(lib,
                             [&](Connection& conn) -> Result<std::vector<dorsk::DorskStarTarget>, CoreError> {
                                 std::vector<dorsk::DorskStarTarget> out;
                                 if (ids.empty())
                                     return out;
                                 KESTA_TRY(st, conn.prepare_cached(kStarTargetsQuery));
                                 // Rows are gathered id by id and not merged across ids: if a
                                 // photo's item and its twin are both in the list, the photo can
                                 // appear twice, in the order of the ids. An id in no matching
                                 // album adds nothing.
                                 for (std::int64_t id : ids) {
                                     // The cached statement is reused, so the previous id's run
                                     // must be reset before the next bind.
                                     st.reset();
                                     KESTA_CHECK(st.bind(1, id));
                                     KESTA_TRY(rows, collect_rows(st, star_target_rows));
                                     out.insert(out.end(), std::make_move_iterator(rows.begin()),
                                                std::make_move_iterator(rows.end()));
                                 }
                                 return out;
                             });
}

} // namespace kesta::core
