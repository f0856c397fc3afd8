/*
 * Checks the history of an album's rounds, where each stored snapshot is compared with the round
 * before it. Rounds are inserted directly as JSON text, so that damaged snapshots can be tried as
 * well. The history call gives counts, names added and removed, and optional digest and device
 * data. The last test feeds single snapshots to round_marks, which takes hearts, prints, digest
 * and device out of parsed JSON.
 */
#include "dorsk_apply_support.hpp"
#include "kesta/dorsk/results.hpp"
#include "kesta/dorsk/store.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <string>
#include <vector>

namespace kc = kesta::core;
namespace kd = kesta::core::dorsk;

namespace {

using Names = std::vector<std::string>;

class DorskHistory : public kc::testing::dorsk_fx::DorskFixture {
protected:
    // The times follow from seq: round 1 is submitted at 10 and fetched at 100. picked_count is
    // set apart from the snapshot, so a test can tell which of the two a count came from.
    void stored_round(std::int64_t album_id, std::int64_t seq, const std::string& snapshot,
                      std::int64_t picked_count = 0) {
        auto w = kc::LibraryTesting::writer(*lib);
        auto r = w->execute(
            "INSERT INTO dorsk_rounds(album_id, seq, client_name, picked_count, extra_count, "
            "extra_amount, submitted_ms, fetched_ms, snapshot_json) VALUES(?, ?, 'Lan', ?, 0, 0, ?, "
            "?, ?)",
            album_id, seq, picked_count, seq * 10, seq * 100, snapshot);
        ASSERT_TRUE(r.has_value());
    }
    std::vector<kd::DorskHistoryEntry> history(std::int64_t album_id) {
        auto r = kc::dorsk::dorsk_history(*lib, album_id);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return r.value_or(std::vector<kd::DorskHistoryEntry>{});
    }
};

// Text that does not parse fails the test and goes on as an empty value.
kd::RoundMarks marks_of(const char* text) {
    auto v = kesta::json::parse_value(text);
    EXPECT_TRUE(v.has_value()) << text;
    return kd::round_marks(v ? *v : kesta::json::Value());
}

} // namespace

TEST_F(DorskHistory, RoundsAgainstTheRoundBefore) {
    const auto a = album();
    EXPECT_TRUE(history(a).empty());
    // An unknown album looks the same as one without rounds: an empty list and no error.
    EXPECT_TRUE(history(999).empty());
    stored_round(
        a, 1,
        R"({"photos":[{"photoId":"b","fileName":"B.jpg","heart":true,"print":true},)"
        R"({"photoId":"a","fileName":"b.jpg","picked":true},{"photoId":"c","fileName":"Anh.jpg","liked":true},)"
        R"({"fileName":"noid.jpg","heart":true,"note":" x "}]})",
        9);
    stored_round(a, 2, "not json", 4);
    stored_round(
        a, 3,
        R"({"photos":[{"photoId":"a","heart":true,"fileName":""}],"digest":"\u0001","device":{"os":"ios"}})");
    const auto h = history(a);
    ASSERT_EQ(h.size(), 3u);
    // Newest first.
    EXPECT_EQ(h[0].seq, 3);
    EXPECT_EQ(h[2].seq, 1);

    const auto& first = h[2];
    // Counted from the snapshot, not from the stored 9. The entry without a photo id is no heart,
    // yet its note is the one counted below.
    EXPECT_EQ(first.heart_count, 3);
    EXPECT_EQ(first.print_count, 1);
    EXPECT_EQ(first.notes, 1);
    // Case-equal names keep photo-id order ("b.jpg" of a before "B.jpg" of b), after "Anh.jpg".
    EXPECT_EQ(first.added, (Names{"Anh.jpg", "b.jpg", "B.jpg"}));
    EXPECT_TRUE(first.removed.empty());
    EXPECT_EQ(first.prints_added, Names{"B.jpg"});
    EXPECT_FALSE(first.digest);
    EXPECT_FALSE(first.device);
    EXPECT_EQ(first.client_name, "Lan");
    EXPECT_EQ(first.submitted_ms, 10);

    const auto& broken = h[1];
    // No marks can be read from this snapshot, so the stored picked_count of 4 stands in.
    EXPECT_EQ(broken.heart_count, 4);
    EXPECT_EQ(broken.print_count, 0);
    EXPECT_TRUE(broken.added.empty());
    // An unreadable round compares as one without marks, so all names of round 1 count as removed.
    EXPECT_EQ(broken.removed, (Names{"Anh.jpg", "b.jpg", "B.jpg"}));
    EXPECT_EQ(broken.prints_removed, Names{"B.jpg"});

    const auto& last = h[0];
    // The comparison is with the broken round 2, so this photo is added again although round 1
    // already had it.
    EXPECT_EQ(last.added, Names{"a"}); // an empty file name shows the photo id
    EXPECT_EQ(last.heart_count, 1);
    EXPECT_EQ(last.digest, ""); // control characters only: cleaned to empty, still there
    ASSERT_TRUE(last.device);
    EXPECT_EQ(kesta::json::write_value(kesta::json::Value(*last.device)), R"({"os":"ios"})");
}

TEST_F(DorskHistory, MarksOfOneSnapshot) {
    auto m = marks_of(
        R"({"photos":[{"photoId":"p","heart":false,"picked":true},{"photoId":"q","heart":1,"liked":true},)"
        R"({"photoId":"q","heart":true,"fileName":" Q\u200e.jpg "},{"photoId":7,"heart":true},)"
        R"({"photoId":"","print":true}],"digest":"","device":"ios"})");
    // p is out because "heart":false outweighs "picked", and the number 7 is no photo id. The name
    // loses its outer blanks and the invisible direction mark.
    EXPECT_EQ(m.hearts, (kd::MarksMap{{"q", "Q.jpg"}}));
    // An empty string is still accepted as a photo id.
    EXPECT_EQ(m.prints, (kd::MarksMap{{"", ""}}));
    // An empty digest counts as absent, whereas one that only becomes empty through cleaning, as
    // in the test above, is kept as "".
    EXPECT_FALSE(m.digest);
    EXPECT_FALSE(m.device);
    // A snapshot that is not an object gives empty marks, not an error.
    EXPECT_EQ(marks_of("[1,2]"), kd::RoundMarks{});
    EXPECT_EQ(marks_of(R"({"digest":" d\n","device":[]})").digest, "d");
}
