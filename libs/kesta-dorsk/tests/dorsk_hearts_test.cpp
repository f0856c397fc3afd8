/*
 * Checks the one-time conversion of albums to heart tags. Each test sets up photos, item tags and
 * an applied round whose snapshot holds the client's marks, then runs the migration over the whole
 * library. Item tags, the applied_picked marks and the album settings are read back together,
 * because they have to change as one. The flag kesta.hearts in the settings tells converted albums
 * from the rest.
 */
#include "dorsk_apply_support.hpp"
#include "kesta/dorsk/store.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <string>
#include <vector>

namespace kc = kesta::core;
using kc::testing::dorsk_fx::PhotoSpec;

namespace {

using Ids = std::vector<std::int64_t>;
using Names = std::vector<std::string>;

class DorskHearts : public kc::testing::dorsk_fx::DorskFixture {
protected:
    // A set applied_ms marks the round as applied. ASSERT_TRUE ends only this helper, not the test
    // that calls it.
    void applied_round(std::int64_t album_id, const std::string& snapshot) {
        auto w = kc::LibraryTesting::writer(*lib);
        auto r = w->execute(
            "INSERT INTO dorsk_rounds(album_id, seq, picked_count, extra_count, extra_amount, "
            "submitted_ms, fetched_ms, applied_ms, snapshot_json) VALUES(?, 1, 0, 0, 0, 0, 0, 1, ?)",
            album_id, snapshot);
        ASSERT_TRUE(r.has_value());
    }
    // Returns the ids of the items that the migration reports as changed.
    Ids migrate() {
        auto r = kc::dorsk::dorsk_migrate_hearts(*lib);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return r.value_or(Ids{});
    }
    std::string settings(std::int64_t album_id) {
        return lib.query_texts(fmt::format("SELECT settings_json FROM dorsk_albums WHERE id={}", album_id))
            .at(0);
    }
};

} // namespace

TEST_F(DorskHearts, AlbumWithoutPickedTag) {
    const auto a = album(R"({"title":"x","kesta":{"printTag":"In"}})");
    const auto hearted = item();
    const auto liked = item();
    const auto plain = item();
    const auto trimmed = item();
    const auto trimmed_twin = item();
    photo(a, PhotoSpec{.item = hearted, .remote_id = "p1"});
    // This photo has no remote id; the snapshot reaches it through kestaItemId instead.
    photo(a, PhotoSpec{.item = liked});
    photo(a, PhotoSpec{.item = plain, .remote_id = "p3"});
    const auto p4 = photo(a, PhotoSpec{.item = trimmed, .remote_id = "p4"});
    twin(p4, trimmed_twin);
    // The tag sits on the twin, not on the photo's own item, and still keeps the heart tag off
    // both.
    tag_item(trimmed_twin, "TRIMMED");
    for (auto id : {hearted, plain})
        tag_item(id, "Khách thích");
    // Without a pickedTag in the settings this tag goes too, whatever its case. The custom album
    // in the next test keeps it.
    tag_item(plain, "khách chọn");
    // For p3 an explicit "heart":false outweighs "picked":true, so the item counts as not hearted
    // and loses its tags. "liked" serves as a heart where "heart" is absent.
    applied_round(
        a, fmt::format(R"({{"photos":[{{"photoId":"p1","heart":true}},{{"kestaItemId":{},"liked":true}},)"
                       R"({{"photoId":"p3","heart":false,"picked":true}},{{"photoId":"p4","heart":true}}]}})",
                       liked));

    // The trimmed item is hearted but not listed, since its tags stay as they were.
    EXPECT_EQ(migrate(), (Ids{hearted, liked, plain}));
    EXPECT_EQ(tags(hearted), Names{"Khách thả tim"});
    EXPECT_EQ(tags(liked), Names{"Khách thả tim"});
    EXPECT_TRUE(tags(plain).empty());
    EXPECT_TRUE(tags(trimmed).empty());
    EXPECT_EQ(tags(trimmed_twin), Names{"TRIMMED"});
    // One digit per photo in id order: p1, the liked one and the trimmed one are 1, p3 is 0. The
    // trimmed photo is marked although it got no tag.
    EXPECT_EQ(lib.query_texts(
                  "SELECT group_concat(applied_picked, '') FROM (SELECT applied_picked FROM dorsk_photos "
                  "ORDER BY id)"),
              Names{"1101"});
    EXPECT_EQ(lib.query_int("SELECT applied_picked FROM dorsk_photo_twins"), 1);
    // Other settings survive, and the default tag name is filled in.
    EXPECT_EQ(settings(a),
              R"({"kesta":{"hearts":true,"pickedTag":"Khách thả tim","printTag":"In"},"title":"x"})");
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM events WHERE actor='dorsk:Cưới'"), 4);

    // Converted once: a second run changes nothing.
    tag_item(plain, "Khách thích");
    EXPECT_TRUE(migrate().empty());
    EXPECT_EQ(tags(plain), Names{"Khách thích"});
}

TEST_F(DorskHearts, PickedTagsAndBrokenDocuments) {
    // A custom tag with blanks: stored trimmed, given to the hearted, only "Khách thích" removed.
    const auto custom = album(R"({"kesta":{"pickedTag":"  Chọn in  "}})");
    const auto c1 = item();
    photo(custom, PhotoSpec{.item = c1, .remote_id = "p"});
    tag_item(c1, "Khách chọn");
    applied_round(custom, R"({"photos":[{"photoId":"p","liked":true}]})");
    // Its picked tag is the liked tag itself: the heart tag stays on the hearted items.
    const auto same = album(R"({"kesta":{"pickedTag":"khách thích"}})");
    const auto s1 = item();
    photo(same, PhotoSpec{.item = s1, .remote_id = "p"});
    applied_round(same, R"({"photos":[{"photoId":"p","heart":true}]})");
    // Settings that are no JSON, a snapshot that is no round: only the settings change.
    const auto broken = album("not json");
    const auto b1 = item();
    photo(broken, PhotoSpec{.item = b1, .remote_id = "p"});
    tag_item(b1, "Khách thích");
    applied_round(broken, R"({"photos":"x"})");
    // Already converted: untouched.
    const auto done = album(R"({"kesta":{"hearts":true}})");

    // One call handles all four albums; a broken one does not stop the others.
    migrate();
    EXPECT_EQ(tags(c1), (Names{"Chọn in", "Khách chọn"}));
    EXPECT_EQ(settings(custom), R"({"kesta":{"hearts":true,"pickedTag":"Chọn in"}})");
    EXPECT_EQ(tags(s1), Names{"Khách thích"}); // the stored spelling of that tag
    EXPECT_EQ(tags(b1), Names{"Khách thích"});
    // Settings that cannot be read are replaced by a new object, which also keeps the album from
    // being converted again.
    EXPECT_EQ(settings(broken), R"({"kesta":{"hearts":true,"pickedTag":"Khách thả tim"}})");
    EXPECT_EQ(settings(done), R"({"kesta":{"hearts":true}})");
}

TEST_F(DorskHearts, FailureRollsBack) {
    const auto a = album();
    const auto i = item();
    photo(a, PhotoSpec{.item = i, .remote_id = "p"});
    applied_round(a, R"({"photos":[{"photoId":"p","heart":true}]})");
    // The update of the settings fails, and the tags and marks must be undone with it. Otherwise
    // the album would be half converted without its flag.
    lib.exec("CREATE TEMP TRIGGER no_settings BEFORE UPDATE OF settings_json ON dorsk_albums BEGIN "
             "SELECT RAISE(ABORT, 'settings refused'); END");
    EXPECT_FALSE(kc::dorsk::dorsk_migrate_hearts(*lib).has_value());
    EXPECT_TRUE(tags(i).empty());
    EXPECT_EQ(settings(a), "{}");
    EXPECT_EQ(lib.query_int("SELECT applied_picked FROM dorsk_photos"), 0);
}
