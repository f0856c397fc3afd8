/*
 * Syncs the marked regions of an album photo, and of its twins, into the library database and
 * checks the stored rows, the comments made for them and the counters returned. The fixture
 * prepares one album, one item and one photo that joins them, and its sync helper runs a single
 * call in a transaction with a chosen seq and time. The tests read the tables back as text, where
 * the seq range and the update time tell which call last touched a row. Later steps of a test
 * build on the rows left by earlier ones, so their order matters.
 */
#include "dorsk_apply_support.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kc = kesta::core;
namespace kd = kesta::core::dorsk;
using kc::testing::dorsk_fx::region;

namespace {

class DorskRegions : public kc::testing::dorsk_fx::DorskFixture {
protected:
    void SetUp() override {
        album_id = album();
        item_id = item();
        photo_id = photo(album_id, kc::testing::dorsk_fx::PhotoSpec{.item = item_id});
    }

    // The regions of album photo `of` (the fixture's photo by default) on item `on`.
    kc::DorskChanged sync(std::int64_t on, const std::vector<kc::DorskRegion>& regions, std::int64_t seq,
                          std::int64_t now, bool twin = false, std::optional<std::int64_t> in_album = {},
                          std::optional<std::int64_t> of = {}) {
        // Seq and time replace whatever the context starts with, which lets first_seq, last_seq
        // and updated_ms be asserted as exact numbers.
        auto c = ctx(in_album.value_or(album_id));
        c.seq = seq;
        c.now_ms = now;
        kc::DorskChanged changed;
        const std::int64_t p = of.value_or(photo_id);
        in_tx([&](kc::Connection& conn) {
            return twin ? kd::sync_twin_regions(conn, c, p, on, regions, changed)
                        : kd::sync_regions(conn, c, p, on, regions, changed);
        });
        return changed;
    }

    // remote_id|item|comment|x,y,w,h|shape|note|author|first..last|removed|updated_ms
    std::vector<std::string> rows(const char* table = "dorsk_regions") {
        // In SQLite a NULL joined with || makes the whole text NULL, so the nullable columns go
        // through ifnull. Sorting by item after remote_id keeps the order fixed when two twins
        // hold the same id.
        return lib.query_texts(fmt::format(
            "SELECT remote_id || '|' || item_id || '|' || ifnull(comment_id,'-') || '|' || x || ',' || y || "
            "',' "
            "|| w || ',' || h || '|' || shape || '|' || note || '|' || ifnull(author,'-') || '|' || "
            "first_seq || "
            "'..' || last_seq || '|' || removed || '|' || updated_ms FROM {} ORDER BY remote_id, item_id",
            table));
    }
    // Reads 0 for a NULL comment_id. The filter is on remote_id alone, so use this only where that
    // id occurs once in the table.
    std::int64_t comment_of(const std::string& remote_id) {
        return lib.query_int(
            fmt::format("SELECT ifnull(comment_id,0) FROM dorsk_regions WHERE remote_id='{}'", remote_id));
    }
    std::int64_t comments() { return lib.query_int("SELECT count(*) FROM comments"); }

    std::int64_t album_id = 0;
    std::int64_t item_id = 0;
    std::int64_t photo_id = 0;
};

} // namespace

TEST_F(DorskRegions, FieldsAreNormalised) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Coord {
        double in, want;
    };
    // Finite values are clamped to 0..1 and rounded to four decimals: 0.123456 gives 0.1235.
    // Non-finite ones become 0 instead of being clamped, so +inf gives 0 where 1.7 gives 1.
    for (const Coord c : {Coord{-0.2, 0}, Coord{1.7, 1}, Coord{nan, 0}, Coord{inf, 0}, Coord{-inf, 0},
                          Coord{0.123456, 0.1235}, Coord{0.00005, 0.0001}, Coord{0.5, 0.5}}) {
        const auto f = kd::region_fields(region("r", c.in, c.in, c.in, c.in));
        EXPECT_EQ(f.x, c.want) << c.in;
        EXPECT_EQ(f.h, c.want) << c.in;
    }
    // The shape must match exactly, with no trimming and no change of case; these near misses fall
    // back to the ellipse.
    for (const char* shape : {"Rect", "rectangle", "circle", "", "rect "})
        EXPECT_EQ(kd::region_fields(region("r", 0, 0, 0, 0, "", shape)).shape, "ellipse") << shape;
    EXPECT_EQ(kd::region_fields(region("r", 0, 0, 0, 0, "", "rect")).shape, "rect");

    // The direction override is dropped, the tab becomes a space, the inner line break stays and
    // the ends are trimmed. An author with nothing left after cleaning counts as none.
    const auto f = kd::region_fields(region("r", 0, 0, 0, 0, " a\u202e\tb\nc ", "rect", "\u200e "));
    EXPECT_EQ(f.note, "a b\nc");
    EXPECT_FALSE(f.author);
    EXPECT_EQ(kd::region_fields(region("r", 0, 0, 0, 0, "", "", " Lan\n")).author, "Lan");

    // Non-finite input reaches the table as 0.
    sync(item_id, {region("bad", nan, inf, -0.2, 1.7)}, 1, 10);
    EXPECT_EQ(rows(), std::vector<std::string>{fmt::format("bad|{}|{}|0.0,0.0,0.0,1.0|ellipse||-|1..1|0|10",
                                                           item_id, comment_of("bad"))});
}

TEST_F(DorskRegions, Lifecycle) {
    // Added: a comment with the region; an empty note gets the comment text for regions.
    auto c =
        sync(item_id, {region("r1", 0.1, 0.2, 0.3, 0.4, "", "rect", "Lan"), region("", 0, 0, 1, 1)}, 1, 10);
    // Two regions were sent, but the one with the empty id is skipped, so one is added and one
    // comment exists.
    EXPECT_EQ(c.regions_added, 1u);
    const std::int64_t first_comment = comment_of("r1");
    EXPECT_EQ(lib.query_texts(fmt::format("SELECT text FROM comments WHERE id={}", first_comment)),
              std::vector<std::string>{"Vùng khoanh của khách"});
    EXPECT_EQ(comments(), 1);

    // Same geometry with a new author, and a note that differs only by cleaning: unchanged, the
    // author taken, last_seq moved, updated_ms and the comment kept.
    c = sync(item_id, {region("r1", 0.1, 0.2, 0.3, 0.4, " \u200e", "rect", "Mai")}, 2, 20);
    EXPECT_EQ(c, kc::DorskChanged{});
    EXPECT_EQ(rows(), std::vector<std::string>{fmt::format("r1|{}|{}|0.1,0.2,0.3,0.4|rect||Mai|1..2|0|10",
                                                           item_id, first_comment)});
    // No author keeps the stored one.
    sync(item_id, {region("r1", 0.1, 0.2, 0.3, 0.4, "", "rect")}, 3, 30);
    EXPECT_EQ(rows().at(0),
              fmt::format("r1|{}|{}|0.1,0.2,0.3,0.4|rect||Mai|1..3|0|10", item_id, first_comment));

    // Gone: removed, comment deleted, row kept.
    c = sync(item_id, {}, 4, 40);
    EXPECT_EQ(c.regions_removed, 1u);
    EXPECT_EQ(comments(), 0);
    // last_seq stays at 3, the last sync that held the region, while updated_ms takes the 40 of
    // the removal. A second empty sync finds the row already removed and counts nothing.
    EXPECT_EQ(rows().at(0), fmt::format("r1|{}|-|0.1,0.2,0.3,0.4|rect||Mai|1..3|1|40", item_id));
    EXPECT_EQ(sync(item_id, {}, 5, 50), kc::DorskChanged{});

    // Back again: updated, not added, first_seq kept, a new comment.
    c = sync(item_id, {region("r1", 0.1, 0.2, 0.3, 0.4, "", "rect")}, 6, 60);
    // The fields equal the stored ones; it is the removed flag that makes this a change.
    EXPECT_EQ(c.regions_updated, 1u);
    EXPECT_EQ(c.regions_added, 0u);
    EXPECT_EQ(comments(), 1);
    EXPECT_EQ(rows().at(0),
              fmt::format("r1|{}|{}|0.1,0.2,0.3,0.4|rect||Mai|1..6|0|60", item_id, comment_of("r1")));

    // The studio deletes the comment: not made again while unchanged, made on the next change.
    lib.exec("DELETE FROM comments");
    EXPECT_EQ(sync(item_id, {region("r1", 0.1, 0.2, 0.3, 0.4, "", "rect")}, 7, 70), kc::DorskChanged{});
    EXPECT_EQ(comment_of("r1"), 0);
    c = sync(item_id, {region("r1", 0.1, 0.2, 0.3, 0.5, "ở đây", "rect")}, 8, 80);
    EXPECT_EQ(c.regions_updated, 1u);
    // The comment carries the geometry as well as the text: it has the new h of 0.5, and the note
    // takes the place of the default text.
    EXPECT_EQ(
        lib.query_texts(fmt::format("SELECT text || '|' || h FROM comments WHERE id={}", comment_of("r1"))),
        std::vector<std::string>{"ở đây|0.5"});
}

TEST_F(DorskRegions, RemovalTouchesOnlyThisItemAndAlbum) {
    const std::int64_t other_item = item();
    const std::int64_t other_album = album();
    // One photo shares only the album with the fixture's photo, the other only the item. A removal
    // that filtered on just one of the two ids would take a second region with it.
    const auto other_photo = photo(album_id, kc::testing::dorsk_fx::PhotoSpec{.item = other_item});
    const auto elsewhere = photo(other_album, kc::testing::dorsk_fx::PhotoSpec{.item = item_id});
    sync(item_id, {region("mine", 0, 0, 1, 1)}, 1, 10);
    sync(other_item, {region("theirs", 0, 0, 1, 1)}, 1, 10, false, {}, other_photo);
    sync(item_id, {region("elsewhere", 0, 0, 1, 1)}, 1, 10, false, other_album, elsewhere);
    ASSERT_EQ(comments(), 3);
    // Every region of this item in this album gone (an empty id protects nothing).
    const auto c = sync(item_id, {region("", 0, 0, 1, 1)}, 2, 20);
    EXPECT_EQ(c.regions_removed, 1u);
    EXPECT_EQ(lib.query_texts("SELECT remote_id FROM dorsk_regions WHERE removed=1"),
              std::vector<std::string>{"mine"});
    EXPECT_EQ(comments(), 2);
}

TEST_F(DorskRegions, RegionOfAnotherItemMovesHere) {
    const std::int64_t old_item = item();
    sync(old_item, {region("r", 0.1, 0.1, 0.2, 0.2, "x")}, 1, 10);
    // Photo, geometry and note are the same as before, so the item alone makes this an update. The
    // old item ends with no comment and the new one with one.
    const auto c = sync(item_id, {region("r", 0.1, 0.1, 0.2, 0.2, "x")}, 2, 20);
    EXPECT_EQ(c.regions_updated, 1u);
    EXPECT_EQ(lib.query_int(fmt::format("SELECT count(*) FROM comments WHERE item_id={}", old_item)), 0);
    EXPECT_EQ(lib.query_int(fmt::format("SELECT count(*) FROM comments WHERE item_id={}", item_id)), 1);
    EXPECT_EQ(lib.query_int("SELECT item_id FROM dorsk_regions WHERE remote_id='r'"), item_id);
}

// Twin rows are kept per item, so an id seen on a second twin adds a row there instead of moving
// the first one, as it would in the own table. The item ids go straight to the sync; no twin link
// is set up.
TEST_F(DorskRegions, TwinRegionsPerItem) {
    const std::int64_t twin_a = item();
    const std::int64_t twin_b = item();
    // One region id on two twins: two rows, two comments.
    auto c = sync(twin_a, {region("r", 0.2, 0.2, 0.2, 0.2, "n", "rect", "Lan")}, 1, 10, true);
    sync(twin_b, {region("r", 0.2, 0.2, 0.2, 0.2, "n", "rect", "Lan")}, 1, 10, true);
    EXPECT_EQ(c.regions_added, 1u);
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM dorsk_twin_regions WHERE comment_id IS NOT NULL"), 2);

    // Unchanged on one twin, changed on the other, then removed from the first.
    EXPECT_EQ(sync(twin_a, {region("r", 0.2, 0.2, 0.2, 0.2, "n", "rect")}, 2, 20, true), kc::DorskChanged{});
    c = sync(twin_b, {region("r", 0.2, 0.2, 0.2, 0.2, "other", "rect")}, 2, 20, true);
    EXPECT_EQ(c.regions_updated, 1u);
    c = sync(twin_a, {}, 3, 30, true);
    EXPECT_EQ(c.regions_removed, 1u);
    // For the first twin the removal keeps last_seq at 2 and sets the time to 30. The second keeps
    // the author Lan, though its last region named none.
    EXPECT_EQ(rows("dorsk_twin_regions"),
              (std::vector<std::string>{
                  fmt::format("r|{}|-|0.2,0.2,0.2,0.2|rect|n|Lan|1..2|1|30", twin_a),
                  fmt::format("r|{}|{}|0.2,0.2,0.2,0.2|rect|other|Lan|1..2|0|20", twin_b,
                              lib.query_int(fmt::format("SELECT comment_id FROM dorsk_twin_regions "
                                                        "WHERE item_id={}",
                                                        twin_b)))}));
    // The own table is untouched by twins.
    EXPECT_TRUE(rows().empty());
}
