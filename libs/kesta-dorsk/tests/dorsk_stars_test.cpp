/*
 * Checks which stars an album's photos get from their items and twins, and which remote albums a
 * changed item's rating goes to. The fixture inserts album, photo and twin rows with plain SQL, so
 * a test can pair any status with any remote id. Rows build on one another's ids: items and the
 * album come first, then the photo that joins them.
 */
#include "core_support.hpp"
#include "kesta/dorsk/store.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <string>
#include <vector>

namespace kc = kesta::core;
namespace kd = kesta::core::dorsk;
using kc::testing::ItemSpec;
using kc::testing::TestLibrary;

class DorskStars : public ::testing::Test {
protected:
    std::int64_t album(const std::string& status, std::optional<std::string> remote) {
        auto w = kc::LibraryTesting::writer(*lib);
        auto r = w->execute("INSERT INTO dorsk_albums(server_url, title, settings_json, status, remote_id, "
                            "created_ms) VALUES('https://d.example', 'A', '{}', ?, ?, 0)",
                            status, remote);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        // Asked of the same writer that did the insert, because SQLite keeps the last row id per
        // connection.
        return w->last_insert_rowid();
    }

    // Each photo gets sort_order 0, so the result order the tests expect cannot come from that
    // column.
    std::int64_t photo(std::int64_t album_id, std::int64_t item, std::vector<std::int64_t> twins = {}) {
        auto w = kc::LibraryTesting::writer(*lib);
        auto r = w->execute("INSERT INTO dorsk_photos(album_id, item_id, quick_hash, file_name, sort_order, "
                            "updated_ms) VALUES(?, ?, 'qh', 'f', 0, 0)",
                            album_id, item);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        // Taken before the twin inserts, since a later insert can change what last_insert_rowid
        // gives.
        const std::int64_t id = w->last_insert_rowid();
        for (auto t : twins)
            EXPECT_TRUE(w->execute("INSERT INTO dorsk_photo_twins(photo_id, item_id) VALUES(?, ?)", id, t));
        return id;
    }

    void rate(std::int64_t item, std::int64_t rating) {
        lib.exec(fmt::format("UPDATE items SET rating={} WHERE id={}", rating, item));
    }

    std::vector<kd::DorskStarTarget> targets(const std::vector<std::int64_t>& ids) {
        auto r = kc::dorsk::dorsk_star_targets(*lib, ids);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        // A failed call yields an empty list, so the test records the failure and carries on
        // instead of throwing.
        return r.value_or(std::vector<kd::DorskStarTarget>{});
    }

    TestLibrary lib;
};

using Stars = std::vector<kd::DorskStar>;
using Targets = std::vector<kd::DorskStarTarget>;

// A photo's own rating wins over its twin's: p2 keeps 2 although raw2 has 5. The unrated p1 takes
// 4 from raw1, and p3 is left out because neither file is rated.
TEST_F(DorskStars, TwinStandsInForAnUnratedPrimary) {
    const auto a = album("draft", std::nullopt);
    const auto p1 = lib.add_item({.name = "1.jpg"});
    const auto raw1 = lib.add_item({.name = "1.cr3", .rating = 4});
    const auto p2 = lib.add_item({.name = "2.jpg", .rating = 2});
    const auto raw2 = lib.add_item({.name = "2.cr3", .rating = 5});
    const auto p3 = lib.add_item({.name = "3.jpg"});
    const auto raw3 = lib.add_item({.name = "3.cr3"});
    photo(a, p1, {raw1});
    photo(a, p2, {raw2});
    photo(a, p3, {raw3});
    EXPECT_EQ(kc::dorsk::dorsk_album_stars(*lib, a).value(), (Stars{{p1, 4}, {p2, 2}}));
    // An unknown album is a success with no stars, not an error.
    EXPECT_EQ(kc::dorsk::dorsk_album_stars(*lib, 999).value(), Stars{});
}

TEST_F(DorskStars, TargetsCarryTheChangedItemsRating) {
    const auto primary = lib.add_item({.name = "1.jpg", .rating = 2});
    const auto twin = lib.add_item({.name = "1.cr3"});
    // One photo sits in six albums, but just two can be targets: the status must be published or
    // closed, and a remote id must be present. The draft, uploading and deleted rows carry ids to
    // show that an id alone is not enough.
    for (const auto& [status, remote] :
         std::vector<std::pair<std::string, std::optional<std::string>>>{{"published", "r-pub"},
                                                                         {"closed", "r-closed"},
                                                                         {"draft", "r-draft"},
                                                                         {"uploading", "r-up"},
                                                                         {"deleted", "r-del"},
                                                                         {"published", std::nullopt}})
        photo(album(status, remote), primary, {twin});

    rate(twin, 3);
    // The target names the primary item but carries the twin's new 3, not the primary's own 2,
    // unlike the album stars above.
    EXPECT_EQ(targets({twin}), (Targets{{"r-pub", primary, 3}, {"r-closed", primary, 3}}));
    rate(primary, 0);
    // A rating of 0 is still sent, so cleared stars reach the remote album. Targets follow the
    // order of the ids given, then the albums.
    EXPECT_EQ(targets({primary, twin}), (Targets{{"r-pub", primary, 0},
                                                 {"r-closed", primary, 0},
                                                 {"r-pub", primary, 3},
                                                 {"r-closed", primary, 3}}));
    // Repeated ids are not merged: two ids times two albums give four targets.
    EXPECT_EQ(targets({twin, twin}).size(), 4u);
    EXPECT_EQ(targets({}), Targets{});
    EXPECT_EQ(targets({lib.add_item({.name = "lone.jpg", .rating = 5})}), Targets{});
}
