/*
 * Checks the list of client requests built from the newest stored round of an album, and the seen
 * and done marks attached to them. A request is known by a key made of its kind, its photo, a
 * region id where there is one, and its text. The marks hang on that key and not on the round, so
 * they outlive a new round as long as the text is the same, and an edited text starts again as new
 * and not done. The tests store rounds directly, read the list and flatten it to short lines for
 * comparing.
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
using kc::testing::dorsk_fx::PhotoSpec;

namespace {

// Rounds are stored here without an applied time, so the list does not depend on a round having
// been applied.
class DorskFeedback : public kc::testing::dorsk_fx::DorskFixture {
protected:
    // The client name and submit time are read from these columns, seq 2 giving 2000 ms. The note
    // 'stored' is a decoy: the tests expect the general note from the snapshot instead.
    void stored_round(std::int64_t album_id, std::int64_t seq, const std::string& snapshot) {
        auto w = kc::LibraryTesting::writer(*lib);
        auto r = w->execute(
            "INSERT INTO dorsk_rounds(album_id, seq, client_name, general_note, picked_count, "
            "extra_count, extra_amount, submitted_ms, fetched_ms, snapshot_json) VALUES(?, ?, 'Lan', "
            "'stored', 0, 0, 0, ?, 0, ?)",
            album_id, seq, seq * 1000, snapshot);
        ASSERT_TRUE(r.has_value());
    }
    // The result holds an optional, which is empty when the album has no round. This helper is for
    // albums that have one and fails the test otherwise.
    kd::DorskFeedback feedback(std::int64_t album_id) {
        auto r = kc::dorsk::dorsk_feedback(*lib, album_id);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        EXPECT_TRUE(r && *r);
        return r && *r ? **r : kd::DorskFeedback{};
    }
    // "file:key-kind:text:new:done" per request, "file:-" for a photo without requests.
    static std::vector<std::string> summary(const kd::DorskFeedback& f) {
        std::vector<std::string> out;
        for (const auto& p : f.photos) {
            // A photo with just a heart must still show up in the list, so it gets a line of its
            // own.
            if (p.requests.empty())
                out.push_back(p.file_name + ":-");
            for (const auto& r : p.requests)
                out.push_back(
                    fmt::format("{}:{}:{}:{}:{}", p.file_name, r.key.substr(0, 1), r.text, r.is_new, r.done));
        }
        return out;
    }
};

// Joins the fields with the unit separator, a character unlikely in typed text. An empty last
// field still adds its separator, so {"r", "p1", "r1", ""} ends in one. The first field must not
// be empty, or the separator after it is dropped.
std::string key(std::initializer_list<std::string_view> fields) {
    std::string out;
    for (auto f : fields)
        out += (out.empty() ? "" : "\x1f") + std::string(f);
    return out;
}

} // namespace

TEST_F(DorskFeedback, ListOfTheLatestRound) {
    const auto a = album();
    // Without a round the call succeeds with an empty optional, and marking as seen succeeds
    // without writing a row.
    EXPECT_FALSE(kc::dorsk::dorsk_feedback(*lib, a).value());
    ASSERT_TRUE(kc::dorsk::dorsk_mark_feedback_seen(*lib, a).has_value());
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM dorsk_seen"), 0);

    const auto i1 = item();
    const auto i2 = item();
    // The sort orders are the reverse of the snapshot's order, to show that the album's order
    // decides.
    photo(a, PhotoSpec{.item = i1, .remote_id = "p1", .sort_order = 2});
    photo(a, PhotoSpec{.item = i2, .remote_id = "p2", .sort_order = 1});
    stored_round(a, 1, R"({"photos":[{"photoId":"p1","note":"old"}]})");
    // "zz", "zy" and "p9" are not photos of the album. "zz" has a note and is listed last, without
    // an item. "zy" has a blank note and no heart, and "p9" has just a print mark, so both are
    // left out.
    stored_round(
        a, 2,
        R"({"generalNote":" cảm ơn ","photos":[)"
        R"({"photoId":"p1","fileName":"one.jpg","heart":false,"note":"\tsáng\nhơn","regions":[)"
        R"({"id":"r1","x":1.5,"y":-0.2,"w":-3,"h":0.5,"shape":"Rect","updatedAt":7,"createdAt":3},)"
        R"({"id":"r2","note":"\u0007","createdAt":5},{"id":"r3"}]},)"
        R"({"photoId":"p2","fileName":"two.jpg","liked":true},)"
        R"({"photoId":"zz","fileName":"b.jpg","note":"x"},{"photoId":"zy","fileName":"a.jpg","note":" ","heart":false},)"
        R"({"photoId":"p9","fileName":"print.jpg","print":true}]})");
    auto f = feedback(a);
    EXPECT_EQ(f.seq, 2);
    EXPECT_EQ(f.client_name, "Lan");
    EXPECT_EQ(f.submitted_ms, 2000);
    EXPECT_EQ(f.general_note, "cảm ơn");
    EXPECT_TRUE(f.general_new);
    // The note loses its leading tab but keeps the line break inside. The control character in
    // r2's note is dropped, which leaves an empty text, but the region still counts as a request.
    EXPECT_EQ(summary(f), (std::vector<std::string>{"two.jpg:-", "one.jpg:n:sáng\nhơn:true:false",
                                                    "one.jpg:r::true:false", "one.jpg:r::true:false",
                                                    "one.jpg:r::true:false", "b.jpg:n:x:true:false"}));
    ASSERT_EQ(f.photos.size(), 3u);
    EXPECT_EQ(f.photos[0].item_id, i2);
    EXPECT_TRUE(f.photos[0].hearted);
    EXPECT_FALSE(f.photos[1].hearted);
    EXPECT_FALSE(f.photos[2].item_id);
    const auto reqs = f.photos[1].requests; // a copy: f is read again below
    EXPECT_EQ(reqs[0].key, key({"n", "p1", "sáng\nhơn"}));
    EXPECT_EQ(reqs[0].at_ms, 2000);
    EXPECT_EQ(reqs[1].key, key({"r", "p1", "r1", ""}));
    // Region values are held within 0 to 1: 1.5 becomes 1, while -0.2 and -3 become 0.
    EXPECT_EQ(reqs[1].region, (kd::DorskFeedbackRegion{1, 0, 0, 0.5, "Rect"}));
    // The time is the update time if given (7, not 3), else the creation time (5), else the
    // round's submit time (2000).
    EXPECT_EQ(reqs[1].at_ms, 7);
    EXPECT_EQ(reqs[2].at_ms, 5);
    EXPECT_EQ(reqs[3].at_ms, 2000);

    // Seen: nothing is new. Done and undone by key.
    ASSERT_TRUE(kc::dorsk::dorsk_mark_feedback_seen(*lib, a).has_value());
    ASSERT_TRUE(kc::dorsk::dorsk_set_feedback_done(*lib, a, reqs[0].key, true).has_value());
    f = feedback(a);
    EXPECT_FALSE(f.general_new);
    for (const auto& p : f.photos)
        for (const auto& r : p.requests)
            EXPECT_FALSE(r.is_new) << r.key;
    EXPECT_TRUE(f.photos[1].requests[0].done);
    ASSERT_TRUE(kc::dorsk::dorsk_set_feedback_done(*lib, a, reqs[0].key, false).has_value());
    // Undoing a key that was never done is accepted and changes nothing.
    ASSERT_TRUE(kc::dorsk::dorsk_set_feedback_done(*lib, a, "never done", false).has_value());
    EXPECT_FALSE(feedback(a).photos[1].requests[0].done);

    // An edited note in a later round is new and not done; the unchanged ones keep their state.
    ASSERT_TRUE(kc::dorsk::dorsk_set_feedback_done(*lib, a, key({"n", "zz", "x"}), true).has_value());
    // The new text gives p1 a new key, while zz keeps its key and with it both marks. The file
    // names are empty because they come from the snapshot, and this one has none.
    stored_round(a, 3, R"({"photos":[{"photoId":"p1","note":"tối hơn"},{"photoId":"zz","note":"x"}]})");
    EXPECT_EQ(summary(feedback(a)), (std::vector<std::string>{":n:tối hơn:true:false", ":n:x:false:true"}));

    // A damaged seen document makes everything new.
    lib.exec("UPDATE dorsk_seen SET keys_json='{\"not\":1}'");
    // Done marks are stored apart from the seen document, so "x" becomes new again but stays done.
    EXPECT_EQ(summary(feedback(a)), (std::vector<std::string>{":n:tối hơn:true:false", ":n:x:true:true"}));
}

TEST_F(DorskFeedback, UnreadableRoundAndMissingAlbum) {
    const auto a = album();
    stored_round(a, 4, R"({"photos":"x"})");
    // The round still counts as the latest, with its seq but without content; the general note
    // does not fall back to the 'stored' column.
    auto f = feedback(a);
    EXPECT_EQ(f.seq, 4);
    EXPECT_EQ(f.general_note, "");
    EXPECT_TRUE(f.photos.empty());
    ASSERT_TRUE(kc::dorsk::dorsk_mark_feedback_seen(*lib, a).has_value());
    EXPECT_EQ(lib.query_texts("SELECT keys_json FROM dorsk_seen"), std::vector<std::string>{"[]"});

    // Marking as done needs an existing album, while undoing and marking as seen have nothing to
    // write and succeed.
    EXPECT_FALSE(kc::dorsk::dorsk_set_feedback_done(*lib, 777, "k", true).has_value());
    EXPECT_TRUE(kc::dorsk::dorsk_set_feedback_done(*lib, 777, "k", false).has_value());
    EXPECT_TRUE(kc::dorsk::dorsk_mark_feedback_seen(*lib, 777).has_value());

    EXPECT_EQ(kd::parse_string_set(R"(["b","a","b"])").value(), (std::set<std::string>{"a", "b"}));
    // One element that is not a string fails the whole parse instead of being skipped.
    EXPECT_FALSE(kd::parse_string_set(R"(["a",1])").has_value());
}
