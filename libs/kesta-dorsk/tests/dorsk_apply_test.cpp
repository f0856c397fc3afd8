/*
 * Checks how one client result changes one item: rating, pick, label, tags and note, then the
 * comment and tag helpers underneath. Each test makes an item, keeps an AppliedState for it and
 * calls the fixture's apply, which runs kd::apply_photo in a committed transaction. The state
 * remembers what the client's earlier results did, so passing the same object again plays the next
 * round, and an empty result plays a withdrawal. Studio edits in between are made by SQL or
 * tag_item, and the tests check that a withdrawal leaves them alone.
 */
#include "dorsk_apply_support.hpp"
#include "kesta/core/library/edits.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <optional>
#include <string>
#include <vector>

namespace kc = kesta::core;
namespace kd = kesta::core::dorsk;
using kc::testing::ItemSpec;
using kc::testing::dorsk_fx::kNow;

namespace {

// Wraps kd::apply_photo and reads back the item's rating, label and comments.
class DorskApply : public kc::testing::dorsk_fx::DorskFixture {
protected:
    // `state` and `changed` are updated in place: keep the same state for later rounds of one
    // item, and expect the counts in `changed` to add up over calls. On failure an empty outcome
    // comes back, after in_tx has already failed the test.
    kd::ApplyOutcome apply(std::int64_t item_id, kd::AppliedState& state, const kc::DorskResultPhoto& photo,
                           kc::DorskChanged& changed, const kd::ApplyContext& c, bool twin = false) {
        auto out = in_tx([&](kc::Connection& conn) {
            // No photo row: these results carry no regions, the only work keyed by the photo.
            return kd::apply_photo(conn, c, 0, item_id, "f.cr3", state, photo, twin, changed);
        });
        return out.value_or(kd::ApplyOutcome{});
    }
    // For tests that look at the item and the state but not at the counts.
    kd::ApplyOutcome apply(std::int64_t item_id, kd::AppliedState& state, const kc::DorskResultPhoto& photo) {
        kc::DorskChanged changed;
        return apply(item_id, state, photo, changed, ctx());
    }

    std::int64_t rating(std::int64_t id) {
        return lib.query_int(fmt::format("SELECT rating FROM items WHERE id={}", id));
    }
    std::string label(std::int64_t id) {
        return lib.query_texts(fmt::format("SELECT label FROM items WHERE id={}", id)).at(0);
    }
    // Id order is the order in which the comments were inserted.
    std::vector<std::string> comment_texts(std::int64_t id) {
        return lib.query_texts(fmt::format("SELECT text FROM comments WHERE item_id={} ORDER BY id", id));
    }
};

kc::DorskResultPhoto rated_photo(std::int64_t r) {
    kc::DorskResultPhoto p;
    p.rating = r;
    return p;
}

} // namespace

// An item rating that differs from applied_rating means the studio changed it since the last
// round. The client's rating is clamped to 0..5, and 0 means no rating.
TEST_F(DorskApply, RatingCases) {
    struct Case {
        const char* name;
        // `base` is the item's rating from before the client's, `applied` the one last written for
        // the client; both are empty before a first round.
        std::optional<std::int64_t> base, applied;
        std::int64_t item, client;
        bool client_wins;
        std::int64_t want_item;
        // The remembered rating after the call. When the studio's rating is kept it stays at the
        // old value, so the next round still sees the studio's change.
        std::optional<std::int64_t> want_applied;
        std::optional<std::string> kept; // a conflict with studio=item, client=clamped
    };
    // Withdrawal: the item still has the applied 4 and the client sends 0, so it goes back to base
    // 2. Studio change: the item is at 3 while 4 was applied and the client says 5, which is a
    // conflict; 3 stays, or 5 is written if the client wins. There is no conflict when both say 3,
    // nor when the client sends 0, even with client_wins on.
    const Case cases[] = {
        {"first rating", std::nullopt, std::nullopt, 2, 4, false, 4, 4, std::nullopt},
        {"withdrawn gives back the base", 2, 4, 4, 0, false, 2, 2, std::nullopt},
        {"studio changed, studio wins", 2, 4, 3, 5, false, 3, 4, "studio"},
        {"studio changed, client wins", 2, 4, 3, 5, true, 5, 5, "client"},
        {"clamped to five", std::nullopt, std::nullopt, 0, 9, false, 5, 5, std::nullopt},
        {"negative is no rating", 1, std::nullopt, 1, -3, false, 1, 1, std::nullopt},
        {"studio changed to the client's", 2, 4, 3, 3, false, 3, 4, std::nullopt},
        {"studio changed, no client rating", 2, 4, 3, 0, true, 3, 4, std::nullopt},
    };
    std::int64_t first = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t id = item(ItemSpec{.rating = c.item});
        // The event check after the loop needs the first item's id, so the first case has to stay
        // one that writes.
        if (first == 0)
            first = id;
        kd::AppliedState state;
        state.base_rating = c.base;
        state.applied_rating = c.applied;
        kc::DorskChanged changed;
        auto context = ctx();
        context.opts.client_wins = c.client_wins;
        const auto out = apply(id, state, rated_photo(c.client), changed, context);
        EXPECT_EQ(rating(id), c.want_item);
        EXPECT_EQ(state.applied_rating, c.want_applied);
        // The counter, the sidecar flag and the changed flag follow a real write: in the case
        // where both say 3, nothing is written and all three stay unset.
        const bool wrote = c.want_item != c.item;
        EXPECT_EQ(changed.ratings, wrote ? 1u : 0u);
        EXPECT_EQ(out.sidecar, wrote);
        EXPECT_EQ(out.changed, wrote);
        // ASSERT and not EXPECT, because the conflict is dereferenced below.
        ASSERT_EQ(out.conflict.has_value(), c.kept.has_value());
        if (c.kept) {
            // The conflict carries the clamped client rating, not the raw one.
            EXPECT_EQ(*out.conflict, (kc::DorskConflict{id, "f.cr3", "rating", c.item,
                                                        std::clamp<std::int64_t>(c.client, 0, 5), *c.kept}));
        }
    }
    // The first case's event, as the library records it.
    EXPECT_EQ(lib.events().at(0), fmt::format("{}|rating|{{\"from\":2,\"to\":4}}|dorsk:Cưới (Lan)", first));
}

TEST_F(DorskApply, RatingSwitchOffStillAppliesTheRest) {
    const std::int64_t id = item(ItemSpec{.rating = 3});
    kd::AppliedState state;
    state.applied_rating = 4; // the studio changed it: a conflict if ratings were applied
    kc::DorskResultPhoto p = rated_photo(5);
    p.tags = {"VIP"};
    p.note = "Sáng hơn";
    auto context = ctx();
    context.opts.apply_rating = false;
    kc::DorskChanged changed;
    const auto out = apply(id, state, p, changed, context);
    EXPECT_FALSE(out.conflict);
    EXPECT_EQ(rating(id), 3);
    // The state is left alone as well, so switching ratings on again later still finds the
    // studio's change.
    EXPECT_EQ(state.applied_rating, 4);
    EXPECT_EQ(changed.ratings, 0u);
    EXPECT_EQ(tags(id), std::vector<std::string>{"VIP"});
    EXPECT_EQ(comment_texts(id), std::vector<std::string>{"Sáng hơn"});
    EXPECT_EQ(changed.notes, 1u);
}

// A heart that is present decides alone, even when false; without one, picked or liked is enough.
// So heart=false with picked and liked both true is not a pick, while liked alone is.
TEST_F(DorskApply, PickFollowsHeartFirst) {
    struct Case {
        std::optional<bool> heart;
        bool picked, liked, selected;
    };
    for (const Case c : {Case{false, true, true, false}, Case{std::nullopt, false, true, true},
                         Case{true, false, false, true}, Case{std::nullopt, false, false, false}}) {
        const std::int64_t id = item();
        kd::AppliedState state;
        kc::DorskResultPhoto p;
        p.heart = c.heart;
        p.picked = c.picked;
        p.liked = c.liked;
        apply(id, state, p);
        EXPECT_EQ(state.applied_picked, c.selected);
        EXPECT_EQ(tags(id),
                  c.selected ? std::vector<std::string>{"Khách thả tim"} : std::vector<std::string>{});
    }
}

TEST_F(DorskApply, PickTagOfTheStudioAndBlankPickTag) {
    // The studio tagged the item already (in capitals): nothing added, but the pick is applied, so
    // its withdrawal removes the tag.
    const std::int64_t id = item();
    tag_item(id, "KHÁCH THẢ TIM");
    kd::AppliedState state;
    kc::DorskResultPhoto pick;
    pick.picked = true;
    kc::DorskChanged changed;
    // The tag is found although its case differs, so nothing is added, but applied_picked is still
    // set.
    apply(id, state, pick, changed, ctx());
    EXPECT_EQ(changed.tags_added, 0u);
    EXPECT_TRUE(state.applied_picked);
    // The default result has no pick; since the state says one was applied, the tag is removed.
    apply(id, state, kc::DorskResultPhoto{}, changed, ctx());
    EXPECT_EQ(changed.tags_removed, 1u);
    EXPECT_FALSE(state.applied_picked);
    EXPECT_TRUE(tags(id).empty());

    // A picked tag of only white space: the pick is followed, no tag touched.
    auto blank = ctx();
    blank.kesta.picked_tag = " \t ";
    const std::int64_t other = item();
    kd::AppliedState s2;
    // With no tag to write nothing on the item changes, so no sidecar is asked for.
    const auto out = apply(other, s2, pick, changed, blank);
    EXPECT_TRUE(s2.applied_picked);
    EXPECT_FALSE(out.sidecar);
    EXPECT_TRUE(tags(other).empty());
}

// A label is set just on an item without one, and removed just while it is still the one
// remembered in applied_label.
TEST_F(DorskApply, PickLabelNeverTakesTheStudiosLabel) {
    auto context = ctx();
    context.kesta.picked_label = "green";
    kc::DorskResultPhoto pick;
    pick.picked = true;
    kc::DorskChanged changed;

    // Applied, then withdrawn: the label comes and goes.
    const std::int64_t plain = item();
    kd::AppliedState s1;
    apply(plain, s1, pick, changed, context);
    EXPECT_EQ(label(plain), "green");
    EXPECT_EQ(s1.applied_label, "green");
    apply(plain, s1, kc::DorskResultPhoto{}, changed, context);
    EXPECT_EQ(label(plain), "");
    EXPECT_FALSE(s1.applied_label);
    // Setting and clearing count one each.
    EXPECT_EQ(changed.labels, 2u);

    // Labelled by the studio: kept, and not remembered as applied.
    const std::int64_t studio = item(ItemSpec{.label = "red"});
    kd::AppliedState s2;
    apply(studio, s2, pick, changed, context);
    EXPECT_EQ(label(studio), "red");
    // An empty applied_label is what protects "red" later: a withdrawal finds nothing of its own
    // to remove.
    EXPECT_FALSE(s2.applied_label);

    // Relabelled by the studio after the pick: the withdrawal leaves it and forgets ours.
    const std::int64_t relabelled = item();
    kd::AppliedState s3;
    apply(relabelled, s3, pick, changed, context);
    // Plain SQL plays the studio here, so the state still remembers "green" when the withdrawal
    // runs.
    lib.exec(fmt::format("UPDATE items SET label='blue' WHERE id={}", relabelled));
    apply(relabelled, s3, kc::DorskResultPhoto{}, changed, context);
    EXPECT_EQ(label(relabelled), "blue");
    EXPECT_FALSE(s3.applied_label);
}

TEST_F(DorskApply, ClientTagsRespectTheStudiosOwn) {
    const std::int64_t id = item();
    tag_item(id, "album"); // the studio's, in another case than the client's
    kd::AppliedState state;
    kc::DorskResultPhoto p;
    // Tags are compared trimmed and without regard to case: "vip " and "\tVip" repeat "VIP",
    // "Album" is the tag the studio already set, and the empty one is dropped. One tag is added
    // out of five entries.
    p.tags = {"VIP", "vip ", "Album", "", "\tVip"};
    kc::DorskChanged changed;
    auto out = apply(id, state, p, changed, ctx());
    // "VIP" sorts first because BINARY order puts capitals before small letters.
    EXPECT_EQ(tags(id), (std::vector<std::string>{"VIP", "album"}));
    // "Album" is not remembered as applied, and that is why the withdrawal below leaves the
    // studio's tag in place.
    EXPECT_EQ(state.applied_tags, std::vector<std::string>{"VIP"});
    EXPECT_EQ(changed.tags_added, 1u);
    EXPECT_TRUE(out.sidecar);

    // Withdrawn: the client's tag goes, the studio's stays.
    out = apply(id, state, kc::DorskResultPhoto{}, changed, ctx());
    EXPECT_EQ(tags(id), std::vector<std::string>{"album"});
    EXPECT_EQ(changed.tags_removed, 1u);
    EXPECT_TRUE(state.applied_tags.empty());
}

TEST_F(DorskApply, PrintTagComesAndGoes) {
    const std::int64_t id = item();
    kd::AppliedState state;
    kc::DorskResultPhoto p;
    p.print = true;
    kc::DorskChanged changed;
    apply(id, state, p, changed, ctx());
    // This tag is not among ctx()'s tag_options, so that filter covers the client's own tags and
    // not the print tag. It is remembered in applied_tags along with them.
    EXPECT_EQ(tags(id), std::vector<std::string>{"Ảnh phóng"});
    EXPECT_EQ(state.applied_tags, std::vector<std::string>{"Ảnh phóng"});
    p.print = false;
    apply(id, state, p, changed, ctx());
    EXPECT_TRUE(tags(id).empty());
    EXPECT_EQ(changed.tags_added, 1u);
    EXPECT_EQ(changed.tags_removed, 1u);
}

TEST_F(DorskApply, ClientTagOutsideTheOptionsMakesNothing) {
    const std::int64_t id = item();
    kd::AppliedState state;
    kc::DorskResultPhoto p;
    p.tags = {"Spam 1", "vip"};
    kc::DorskChanged changed;
    apply(id, state, p, changed, ctx());
    EXPECT_EQ(tags(id), std::vector<std::string>{"vip"});
    // The refused name must not even create a tag row or appear in an event, since either would
    // outlive the round.
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM tags WHERE name='Spam 1'"), 0);
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM events WHERE payload_json LIKE '%Spam%'"), 0);
    EXPECT_EQ(state.applied_tags, std::vector<std::string>{"vip"});

    // Options gone from the album: what the client tagged before is dropped.
    auto none = ctx();
    none.tag_options.clear();
    // The same result is sent again: "vip" is still in it but no longer an option, so it is
    // treated as withdrawn.
    apply(id, state, p, changed, none);
    EXPECT_TRUE(tags(id).empty());
    EXPECT_TRUE(state.applied_tags.empty());
}

TEST_F(DorskApply, NoteIsOneComment) {
    const std::int64_t id = item();
    kd::AppliedState state;
    kc::DorskResultPhoto p;
    // Cleaning trims both ends and turns the inner tab into a space but keeps the line break.
    p.note = "\tda\tsáng\nhơn  ";
    kc::DorskChanged changed;
    auto out = apply(id, state, p, changed, ctx());
    EXPECT_EQ(comment_texts(id), std::vector<std::string>{"da sáng\nhơn"});
    EXPECT_EQ(state.applied_note, "da sáng\nhơn");
    EXPECT_TRUE(out.changed);
    EXPECT_FALSE(out.sidecar);

    // The studio deletes it; the same note again does not bring it back.
    lib.exec(fmt::format("DELETE FROM comments WHERE item_id={}", id));
    // The note is compared with applied_note, not with the comment in the library, so the studio's
    // deletion stands until the client changes the text.
    out = apply(id, state, p, changed, ctx());
    EXPECT_TRUE(comment_texts(id).empty());
    EXPECT_FALSE(out.changed);

    // An edited note replaces it; a blank one only deletes.
    p.note = "tối hơn";
    apply(id, state, p, changed, ctx());
    const auto first = lib.query_int(fmt::format("SELECT id FROM comments WHERE item_id={}", id));
    p.note = "  \n ";
    out = apply(id, state, p, changed, ctx());
    EXPECT_TRUE(comment_texts(id).empty());
    EXPECT_FALSE(state.note_comment_id);
    EXPECT_EQ(state.applied_note, "");
    // Three of the four rounds changed the note: the first text, the edit and the blank. The
    // repeat did not count.
    EXPECT_EQ(changed.notes, 3u);
    EXPECT_TRUE(out.changed);
    EXPECT_EQ(lib.query_int(fmt::format("SELECT count(*) FROM events WHERE kind='comment_deleted' AND "
                                        "payload_json='{{\"id\":{}}}'",
                                        first)),
              1);
}

// What the client took back is counted apart: a pick withdrawn (its tag goes, counted with the
// tags removed too) and a note withdrawn whose comment left the library.
TEST_F(DorskApply, WithdrawalsAreCountedApart) {
    // One item goes through a round that brings a pick and a note, then through one that takes
    // both back.
    const std::int64_t id = item();
    kd::AppliedState state;
    kc::DorskResultPhoto p;
    p.heart = true;
    p.note = "da sáng hơn";
    kc::DorskChanged changed;
    apply(id, state, p, changed, ctx());
    EXPECT_EQ(changed.picks_removed, 0u);
    EXPECT_EQ(changed.notes_removed, 0u);
    p.heart = false;
    p.note = "";
    apply(id, state, p, changed, ctx());
    EXPECT_EQ(changed.picks_removed, 1u);
    EXPECT_EQ(changed.tags_removed, 1u);
    EXPECT_EQ(changed.notes_removed, 1u);
    // `notes` counts changes in either direction, so bringing and withdrawing make 2, while
    // notes_added and notes_removed get 1 each.
    EXPECT_EQ(changed.notes, 2u);
    EXPECT_EQ(changed.notes_added, 1u); // the round that brought it, not the one that took it back
    EXPECT_TRUE(tags(id).empty());
    EXPECT_TRUE(comment_texts(id).empty());

    // A note the studio already deleted leaves nothing to remove; a pick under a blank tag is still
    // a pick withdrawn.
    const std::int64_t other = item();
    kd::AppliedState again;
    p.heart = true;
    p.note = "tối hơn";
    // Fresh counters, so that the numbers below belong to the second item alone.
    kc::DorskChanged more;
    kd::ApplyContext blank_tag = ctx();
    blank_tag.kesta.picked_tag = " ";
    apply(other, again, p, more, blank_tag);
    lib.exec(fmt::format("DELETE FROM comments WHERE item_id={}", other));
    p.heart = false;
    p.note = "";
    apply(other, again, p, more, blank_tag);
    EXPECT_EQ(more.picks_removed, 1u);
    EXPECT_EQ(more.tags_removed, 0u);
    EXPECT_EQ(more.notes_removed, 0u);
    EXPECT_EQ(more.notes_added, 1u);
    // The withdrawal still counts as a note change, although no comment was left to delete.
    EXPECT_EQ(more.notes, 2u);
}

// A blank text gets a fixed phrase, so a marked area still has a readable comment.
TEST_F(DorskApply, ClientComments) {
    const std::int64_t id = item();
    auto ins = [&](const std::string& text, std::optional<kd::ClientRect> rect = std::nullopt) {
        return in_tx([&](kc::Connection& c) {
                   return kd::insert_client_comment(c, id, text, rect, kNow, "dorsk:A");
               })
            .value_or(0);
    };
    const auto empty = ins(" \n ", kd::ClientRect{0.1, 0.2, 0.3, 0.4});
    // "ạ" takes several bytes in UTF-8, so a cut at exactly 10000 of them shows that the limit
    // counts characters and does not split one.
    const auto longer = ins(kc::testing::repeat("ạ", 12000));
    EXPECT_EQ(comment_texts(id),
              (std::vector<std::string>{"Vùng khoanh của khách", kc::testing::repeat("ạ", 10000)}));
    EXPECT_EQ(lib.query_int("SELECT count(*) FROM comments WHERE source='dorsk' AND x IS NULL"), 1);
    // First and last value of the rectangle, enough to show that x and h are not mixed up.
    EXPECT_EQ(lib.query_texts(fmt::format("SELECT x || ',' || h FROM comments WHERE id={}", empty)).at(0),
              "0.1,0.4");
    EXPECT_EQ(
        lib.events().at(0),
        fmt::format("{}|comment_added|{{\"id\":{},\"text\":\"Vùng khoanh của khách\"}}|dorsk:A", id, empty));
    // The studio's own comment list never shows client comments.
    auto local = lib->edits().comments(id, true);
    ASSERT_TRUE(local.has_value());
    EXPECT_TRUE(local->empty());

    // An empty id is a valid question and answers false, so callers can pass note_comment_id
    // unchecked.
    auto exists = [&](std::optional<std::int64_t> c) {
        return in_tx([&](kc::Connection& conn) { return kd::comment_exists(conn, c); }).value_or(false);
    };
    auto del = [&](std::int64_t c) {
        return in_tx(
                   [&](kc::Connection& conn) { return kd::delete_client_comment(conn, c, kNow, "dorsk:A"); })
            .value_or(false);
    };
    EXPECT_FALSE(exists(std::nullopt));
    EXPECT_TRUE(exists(longer));
    EXPECT_TRUE(del(longer));
    EXPECT_FALSE(exists(longer));
    // Deleting a comment that is gone is not an error: the result is false, which lets a caller
    // tell whether anything was removed.
    EXPECT_FALSE(del(longer));
    EXPECT_EQ(lib.events().back(), fmt::format("{}|comment_deleted|{{\"id\":{}}}|dorsk:A", id, longer));
    // After the inserts and the delete the item still has exactly one row in the search index,
    // neither lost nor doubled.
    EXPECT_EQ(lib.query_int(fmt::format("SELECT count(*) FROM items_fts WHERE rowid={}", id)), 1);
}

// Names match without regard to case, accented Vietnamese letters included, but accents themselves
// count: "Khach tha tim" is another tag.
TEST_F(DorskApply, ItemTagsByTheStoresIdentity) {
    const std::int64_t id = item();
    tag_item(id, "Khách thả tim");
    tag_item(id, "Album");
    auto has = [&](std::string_view name) {
        return in_tx([&](kc::Connection& c) { return kd::item_has_tag(c, id, name); }).value_or(false);
    };
    EXPECT_TRUE(has("KHÁCH THẢ TIM"));
    EXPECT_TRUE(has("khách thả tim"));
    EXPECT_TRUE(has("ALBUM"));
    EXPECT_FALSE(has("Khach tha tim"));
    EXPECT_FALSE(has(""));
    auto names = in_tx([&](kc::Connection& c) { return kd::item_tag_names(c, id); });
    // The set holds folded keys, not the names as stored, so look things up in it by key.
    EXPECT_EQ(*names, (kd::TagKeySet{"khách thả tim", "album"}));
}

// Options are read from album.permissions.tags as folded keys. Settings of an unexpected shape
// give an empty set and no error, and with it no client tag is accepted.
TEST_F(DorskApply, TagOptionsFromTheAlbumSettings) {
    struct Case {
        const char* settings;
        kd::TagKeySet want;
    };
    const Case cases[] = {
        {R"({"album":{"permissions":{"tags":[{"id":"a","name":" VIP\u200e "},{"name":"Ảnh Cưới","color":null}]}}})",
         {"vip", "ảnh cưới"}},
        {R"({"album":{"permissions":{"tags":[{"name":""},{"name":7},{"id":"x"},"Plain",{"name":"\t"}]}}})",
         {}},
        {R"({"album":{"permissions":{"tags":{"name":"x"}}}})", {}},
        {R"({"album":{"permissions":[]}})", {}},
        {R"({"album":"x"})", {}},
        {R"([1,2])", {}},
    };
    for (const auto& c : cases) {
        auto v = kesta::json::parse_value(c.settings);
        // client_tag_options takes a parsed value, so each case must be valid JSON, whatever its
        // shape.
        ASSERT_TRUE(v.has_value()) << c.settings;
        EXPECT_EQ(kd::client_tag_options(*v), c.want) << c.settings;
    }
}
