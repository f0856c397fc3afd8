/*
 * Checks how a client's ratings, read from the snapshot of an album's latest applied round, are
 * written over the ratings of the library's items. The fixture stores rounds straight in the
 * database, runs the resolve call and reads back three traces of it: the item ratings, the applied
 * rating kept per photo and twin, and the event log. A photo and its twins are handled as one
 * unit, in the filter as well as in the update. The last test makes a write fail halfway and
 * expects the whole call to be undone.
 */
#include "dorsk_apply_support.hpp"
#include "kesta/dorsk/store.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <optional>
#include <string>
#include <vector>

namespace kc = kesta::core;
namespace kd = kesta::core::dorsk;
using kc::testing::ItemSpec;
using kc::testing::dorsk_fx::PhotoSpec;

namespace {

using Ids = std::vector<std::int64_t>;

// Each helper reads the database afresh, so a check made after a resolve call sees what was really
// stored.
class DorskConflicts : public kc::testing::dorsk_fx::DorskFixture {
protected:
    // An applied round with this snapshot for the album.
    void applied_round(std::int64_t album_id, std::int64_t seq, const std::string& snapshot,
                       bool applied = true) {
        // The snapshot is pasted between single quotes, so it must not contain an apostrophe
        // itself. A round that was not applied gets NULL as its applied time.
        lib.exec(fmt::format(
            "INSERT INTO dorsk_rounds(album_id, seq, picked_count, extra_count, extra_amount, "
            "submitted_ms, fetched_ms, applied_ms, snapshot_json) VALUES({}, {}, 0, 0, 0, 0, 0, {}, '{}')",
            album_id, seq, applied ? "1" : "NULL", snapshot));
    }
    // No list means the whole album, while an empty list is a filter that selects nothing. A
    // failed call marks the test failed and returns an empty list, so it cannot pass for "nothing
    // changed".
    Ids resolve(std::int64_t album_id, std::optional<Ids> ids = std::nullopt) {
        auto r = kc::dorsk::dorsk_resolve_conflicts(*lib, album_id, ids);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return r.value_or(Ids{});
    }
    std::int64_t rating(std::int64_t id) {
        return lib.query_int(fmt::format("SELECT rating FROM items WHERE id={}", id));
    }
    // Photos come before twins, and '-' stands for an applied rating that was never set.
    std::vector<std::string> applied() {
        return lib.query_texts(
            "SELECT 'p' || id || '=' || ifnull(applied_rating,'-') FROM dorsk_photos UNION ALL "
            "SELECT 't' || item_id || '=' || ifnull(applied_rating,'-') FROM dorsk_photo_twins");
    }
};

} // namespace

TEST_F(DorskConflicts, ClientRatingsTaken) {
    const auto a = album();
    const auto i1 = item(ItemSpec{.rating = 3});
    const auto t1 = item(ItemSpec{.rating = 1});
    const auto i2 = item(ItemSpec{.rating = 4}); // already at the client's rating
    const auto i3 = item(ItemSpec{.rating = 2}); // the client gave none
    const auto t3 = item(ItemSpec{.rating = 2});
    const auto p1 = photo(a, PhotoSpec{.item = i1, .remote_id = "p1"});
    twin(p1, t1);
    const auto p2 = photo(a, PhotoSpec{.item = i2});
    const auto p3 = photo(a, PhotoSpec{.item = i3, .remote_id = "p3"});
    twin(p3, t3);
    applied_round(a, 1, R"({"photoId":"p1","rating":1})"); // older applied round: not used
    // The first entry for p1 decides: its 7 is cut to 5 and the later 2 is ignored. No photo was
    // given the id "zz", so that entry finds p2 through the item id. The 0 for p3 counts as no
    // rating.
    applied_round(
        a, 2,
        fmt::format(R"({{"client":{{"displayName":"Lan"}},"photos":[{{"photoId":"p1","rating":7}},)"
                    R"({{"photoId":"zz","kestaItemId":{},"rating":4}},{{"photoId":"p3","rating":0}},)"
                    R"({{"photoId":"p1","rating":2}}]}})",
                    i2));
    // This round has the highest seq, so picking by seq alone would give p1 a 1 instead of a 5.
    applied_round(a, 3, R"({"photos":[{"photoId":"p1","rating":1}]})", false); // never applied

    EXPECT_EQ(resolve(a), (Ids{i1, t1}));
    EXPECT_EQ(rating(i1), 5);
    EXPECT_EQ(rating(t1), 5);
    EXPECT_EQ(rating(i2), 4);
    EXPECT_EQ(rating(i3), 2);
    // p2 records the client's 4 although its item already had it and is not in the returned list.
    // p3 and its twin stay unset.
    EXPECT_EQ(applied(), (std::vector<std::string>{fmt::format("p{}=5", p1), fmt::format("p{}=4", p2),
                                                   fmt::format("p{}=-", p3), fmt::format("t{}=5", t1),
                                                   fmt::format("t{}=-", t3)}));
    // An event is written per item whose rating really changed, so i2 has none.
    EXPECT_EQ(lib.events(), (std::vector<std::string>{
                                fmt::format("{}|rating|{{\"from\":3,\"to\":5}}|dorsk:Cưới (Lan)", i1),
                                fmt::format("{}|rating|{{\"from\":1,\"to\":5}}|dorsk:Cưới (Lan)", t1)}));
}

TEST_F(DorskConflicts, FilterSelectsWholePhotos) {
    const auto a = album();
    const auto i1 = item();
    const auto t1 = item();
    const auto i2 = item();
    const auto p1 = photo(a, PhotoSpec{.item = i1, .remote_id = "p1"});
    twin(p1, t1);
    photo(a, PhotoSpec{.item = i2, .remote_id = "p2"});
    applied_round(a, 1, R"({"photos":[{"photoId":"p1","rating":3},{"photoId":"p2","rating":3}]})");
    EXPECT_TRUE(resolve(a, Ids{}).empty());
    // Naming the twin alone brings in its photo's main item too.
    EXPECT_EQ(resolve(a, Ids{t1}), (Ids{i1, t1}));
    EXPECT_EQ(rating(i2), 0);
    // i1 and t1 already stand at 3 by now, which leaves i2 as the one change.
    EXPECT_EQ(resolve(a), (Ids{i2}));
}

TEST_F(DorskConflicts, NothingToResolveAndErrors) {
    const auto a = album();
    const auto i = item();
    photo(a, PhotoSpec{.item = i, .remote_id = "p"});
    EXPECT_TRUE(resolve(a, Ids{i}).empty()); // no applied round
    applied_round(a, 1, R"({"photos":[{"photoId":"p","rating":"x"}]})");
    auto bad = kc::dorsk::dorsk_resolve_conflicts(*lib, a, std::nullopt);
    ASSERT_FALSE(bad.has_value());
    // A find result of 0 means the text starts with this prefix; the rest comes from the parser
    // and is left open.
    EXPECT_EQ(bad.error().text().rfind("invalid argument: round snapshot: ", 0), 0u) << bad.error().text();
    auto missing = kc::dorsk::dorsk_resolve_conflicts(*lib, 42, std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "not found: dorsk album 42");

    // A failing rating update rolls every change of the call back.
    lib.exec(fmt::format("UPDATE dorsk_rounds SET snapshot_json='{}'",
                         R"({"photos":[{"photoId":"p","rating":4}]})"));
    const auto t = item();
    lib.exec(
        fmt::format("INSERT INTO dorsk_photo_twins(photo_id, item_id) SELECT id, {} FROM dorsk_photos", t));
    // A TEMP trigger belongs to the connection that made it, so it fires here because the resolve
    // call writes through that same connection.
    lib.exec("CREATE TEMP TRIGGER no_twin_update BEFORE UPDATE ON dorsk_photo_twins BEGIN "
             "SELECT RAISE(ABORT, 'twin refused'); END");
    EXPECT_FALSE(kc::dorsk::dorsk_resolve_conflicts(*lib, a, std::nullopt).has_value());
    EXPECT_EQ(rating(i), 0);
    EXPECT_TRUE(lib.events().empty());
    lib.exec("DROP TRIGGER temp.no_twin_update");
    // The same call goes through once the trigger is dropped, so the failed attempt left nothing
    // behind that blocks a retry.
    EXPECT_EQ(resolve(a), (Ids{i, t}));
}
