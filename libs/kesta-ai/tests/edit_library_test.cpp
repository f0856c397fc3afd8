/*
 * Tests edits in two stages, where prepare checks a request and builds a preview, and apply checks
 * again and writes, along with the privacy rule that hides locked virtual folders. EditModel
 * builds the same small library anew for each test that uses it, so a test may drop tables or add
 * triggers without touching the others. Expected messages are compared in full, so their wording
 * is fixed here too. Rows in the events table show whether an edit wrote anything and under which
 * actor.
 */
#include "edit_fixture.hpp"

#include "kesta/ai/edit.hpp"
#include "kesta/ai/privacy.hpp"
#include "kesta/core/actor.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace kesta;
using namespace kesta::ai;
using namespace kesta::ai::edit_op;
using kesta::ai::testing::EditLibrary;
using Ids = std::vector<std::int64_t>;
using Tags = std::vector<std::string>;
using Names = std::vector<std::string>;

// A ⊃ B ⊃ C with B locked; the items the privacy and trash rules tell apart.
class EditModel : public ::testing::Test {
protected:
    // Parents come before children and in_a before its companion, because each later call needs
    // the earlier id. Only B gets a lock row, so whatever hides the items in C has to come from
    // its place below B.
    void SetUp() override {
        a = lib.vfolder("A");
        b = lib.vfolder("B", a);
        c = lib.vfolder("C", b);
        only_c = lib.item({.name = "c.jpg"});
        in_a = lib.item({.name = "a.jpg"});
        companion = lib.item({.name = "a.xmp.jpg", .companion_of = in_a});
        trashed = lib.item({.name = "t.jpg"});
        trashed_in_c = lib.item({.name = "tc.jpg"});
        titled = lib.item({.name = "titled.jpg", .title = "Cô dâu"});
        // A title of blanks only, for which the preview has to show the file name instead.
        spaced = lib.item({.name = "spaced.jpg", .title = "   "});
        // Starts with 3 stars and in no folder; later tests count changes from that state.
        untitled = lib.item({.name = "plain.jpg", .rating = 3});
        gone = lib.item({.name = "gone.jpg", .missing = true});
        lib.file(c, only_c);
        lib.file(a, in_a);
        lib.file(c, trashed_in_c);
        lib.trash(trashed);
        lib.trash(trashed_in_c);
        lib.lock(b);
    }

    // Normalises the request first, so the tests can pass untrimmed tags, mixed case and repeated
    // ids as a caller might.
    Result<EditPreview, EditError> prepare(const EditRequest& r) {
        return edit::prepare(*lib, "Cưới Lan", r.normalized());
    }
    // On success holds the number of items changed, which may be lower than the number requested.
    Result<std::uint64_t, EditError> apply(const EditRequest& r) {
        return edit::apply(*lib, "Cưới Lan", r.normalized());
    }

    // Folds a result into one string, so a single comparison checks both message and kind: any
    // kind other than Refused adds a prefix that no expected text has.
    static std::string refused(const Result<EditPreview, EditError>& r) {
        if (r)
            return "(passed)";
        return (r.error().kind == EditErrorKind::Refused ? "" : "[not Refused] ") + r.error().message;
    }

    std::int64_t events() { return lib.scalar("SELECT count(*) FROM events"); }

    EditLibrary lib;
    std::int64_t a = 0, b = 0, c = 0;
    std::int64_t only_c = 0, in_a = 0, companion = 0, trashed = 0, trashed_in_c = 0, titled = 0, spaced = 0,
                 untitled = 0, gone = 0;
};

// Empty subclasses give the same set-up three suite names in the test report.
class EditPrepare : public EditModel {};
class EditApply : public EditModel {};
class PrivacyRuleLibrary : public EditModel {};

// Consecutive ids: range(1'000'000, 501) runs from 1000000 to 1000500, one more than a request may
// hold.
Ids range(std::int64_t from, std::int64_t n) {
    Ids out;
    for (std::int64_t i = 0; i < n; ++i)
        out.push_back(from + i);
    return out;
}

TEST_F(EditPrepare, LimitsComeFirstAndNameTheirRule) {
    const std::string too_long_or_control = " is longer than 200 characters or has control characters";
    std::string long_tag;
    for (int i = 0; i < 300; ++i)
        long_tag += static_cast<char>('a' + i % 26);
    // 200 and 201 characters take 600 and 603 bytes. The first must pass and the second fail,
    // which works only if the limit counts characters. The message quotes 40 characters, here 120
    // bytes.
    std::string wide_200, wide_201;
    for (int i = 0; i < 200; ++i)
        wide_200 += "ế"; // three bytes each
    wide_201 = wide_200 + "ế";
    // t0 to t100 are 101 different tags, so removing duplicates cannot bring them under the limit.
    Tags many_tags;
    for (int i = 0; i < 101; ++i)
        many_tags.push_back("t" + std::to_string(i));

    // Each request breaks a limit and is paired with the exact refusal. The tags " " and U+3000
    // are both blank once trimmed, so that request counts as having no tag at all.
    const struct {
        EditRequest request;
        std::string want;
    } cases[] = {
        {SetRating{{}, 1}, "give at least one item id"},
        {SetRating{range(1'000'000, 501), 1}, "at most 500 items per request; split it"},
        {AddTags{{untitled}, {" ", "\u3000"}}, "give at least one tag"},
        {AddTags{{untitled}, many_tags}, "at most 100 tags per request"},
        {AddTags{{untitled}, {wide_201}},
         "tag \"" + std::string(wide_200.substr(0, 40 * 3)) + "\"" + too_long_or_control},
        {AddTags{{untitled}, {"ok", "a\tb"}}, "tag \"a\\tb\"" + too_long_or_control},
        {RemoveTags{{untitled}, {"a\u0085b"}}, "tag \"a\\u{85}b\"" + too_long_or_control},
        {AddTags{{untitled}, {long_tag}}, "tag \"" + long_tag.substr(0, 40) + "\"" + too_long_or_control},
        // The quoted form escapes what prints nothing, though only controls refuse a tag.
        {AddTags{{untitled}, {"q\"\\\u200b\u00a0\u2028\x01"}},
         R"(tag "q\"\\\u{200b}\u{a0}\u{2028}\u{1}")" + too_long_or_control},
        {SetRating{{untitled}, 6}, "rating must be 0..5 (0 = no stars)"},
        {SetColorLabel{{untitled}, "grey"},
         "label must be one of red, orange, yellow, green, aqua, blue, purple, pink or null"},
        // Limits come before any look at the items.
        {SetRating{{424242}, 6}, "rating must be 0..5 (0 = no stars)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refused(prepare(c.request)), c.want) << json::to_json(c.request).value();

    // Values just inside the limits: 200 wide characters, ratings 0 and 5, a label that needs
    // trimming and lower case, and an empty label, which clears. U+0085 passes at the end of a tag
    // but is refused in the middle of one above. The zero-width space and soft hyphen are format
    // characters, not controls.
    const EditRequest passing[] = {
        AddTags{{untitled}, {wide_200}},
        AddTags{{untitled}, {"zero\u200bwidth", "soft\u00adhyphen"}},
        AddTags{{untitled}, {"\tedge\u0085"}}, // white space at the ends is trimmed away first
        SetRating{{untitled}, 5},
        SetRating{{untitled}, 0},
        SetColorLabel{{untitled}, "RED "},
        SetColorLabel{{untitled}, {}},
    };
    for (const auto& r : passing)
        EXPECT_TRUE(prepare(r)) << json::to_json(r).value() << ": " << refused(prepare(r));
}

// The limit applies to distinct ids: 600 ids with 100 repeats count as 500 and pass, while 501
// different ones are refused.
TEST_F(EditPrepare, CountsIdsAfterNormalisation) {
    Ids items;
    for (int i = 0; i < 500; ++i)
        items.push_back(lib.item({.name = fmt::format("n{}.jpg", i)}));
    auto five_hundred = prepare(SetRating{items, 2});
    ASSERT_TRUE(five_hundred) << refused(five_hundred);
    EXPECT_EQ(five_hundred->count, 500u);

    Ids repeated = items;
    repeated.insert(repeated.end(), items.begin(), items.begin() + 100);
    auto six_hundred = prepare(SetRating{repeated, 2});
    ASSERT_TRUE(six_hundred) << refused(six_hundred);
    EXPECT_EQ(six_hundred->count, 500u);

    Ids over = items;
    over.push_back(untitled);
    EXPECT_EQ(refused(prepare(SetRating{over, 2})), "at most 500 items per request; split it");
}

TEST_F(EditPrepare, HidesLockedSubtreesCompanionsAndUnknownItemsAlike) {
    // One text serves for locked, companion and unknown items, so the answer does not reveal that
    // a hidden item exists.
    auto missing = [](std::int64_t id) { return fmt::format("item {} does not exist", id); };
    const struct {
        std::int64_t id;
        std::string want;
    } cases[] = {
        {only_c, missing(only_c)},
        {companion, missing(companion)},
        {trashed_in_c, missing(trashed_in_c)}, // hidden wins over trashed
        {987654, missing(987654)},
        {in_a, "(passed)"}, // A itself carries no lock
        {gone, "(passed)"}, // a missing file passes
    };
    // Unlocking B in the app must not change any answer. The last round leaves B unlocked, so the
    // checks after the loop run in that state as well.
    for (bool unlocked_in_app : {false, true}) {
        ASSERT_TRUE(lib->locks().set_vfolder_unlocked(b, unlocked_in_app).has_value());
        for (const auto& c : cases)
            EXPECT_EQ(refused(prepare(SetRating{{c.id}, 1})), c.want)
                << c.id << " unlocked=" << unlocked_in_app;
    }

    // untitled passes and trashed is examined next, so its error is returned before only_c is
    // reached. Trashed is a kind of its own, which is why the whole error is compared and not just
    // refused().
    auto in_trash = prepare(AddTags{{untitled, trashed, only_c}, {"x"}});
    ASSERT_FALSE(in_trash);
    EXPECT_EQ(in_trash.error(),
              (EditError{EditErrorKind::Trashed, fmt::format("item {} is in the Trash", trashed)}));
    // Items are examined in request order; the first failing one speaks.
    EXPECT_EQ(refused(prepare(AddTags{{untitled, only_c, trashed}, {"x"}})), missing(only_c));
}

TEST_F(EditPrepare, FolderTargetIsCheckedBeforeAnyItem) {
    const auto hidden = [](std::int64_t id) {
        return fmt::format("virtual folder {} does not exist (see list_folders)", id);
    };
    // The three targets are a folder with its own lock, one below it and one that does not exist;
    // all must get the same answer.
    for (std::int64_t target : {b, c, std::int64_t{999999}}) {
        // Item 424242 does not exist either, so getting the folder message proves that the folder
        // is checked first.
        EXPECT_EQ(refused(prepare(AddToFolder{target, {424242}})), hidden(target));
        EXPECT_EQ(refused(prepare(RemoveFromFolder{target, {only_c}})), hidden(target));
    }
    auto to_a = prepare(AddToFolder{a, {untitled, in_a}});
    ASSERT_TRUE(to_a) << refused(to_a);
    EXPECT_EQ(to_a->folder, "A");
    // With a visible folder the check goes on to the items, and the unknown one is now reported.
    EXPECT_EQ(refused(prepare(AddToFolder{a, {424242}})), "item 424242 does not exist");
}

TEST_F(EditPrepare, PreviewNamesFiveItemsInRequestOrder) {
    // The request below holds seven ids with spaced twice, so the count is 6. Names stop at five,
    // which leaves sixth.jpg counted but not named.
    const std::int64_t sixth = lib.item({.name = "sixth.jpg"});
    auto p =
        prepare(AddTags{{spaced, titled, untitled, in_a, spaced, gone, sixth}, {" Été ", "été", "Bride"}});
    ASSERT_TRUE(p) << refused(p);
    // " Été " is trimmed, and "été" is dropped as the same tag in another case, so the first
    // spelling stays. The empty fields at the end belong to other operations.
    EXPECT_EQ(*p, (EditPreview{EditOp::AddTags,
                               "Cưới Lan",
                               6,
                               {"spaced.jpg", "Cô dâu", "plain.jpg", "a.jpg", "gone.jpg"},
                               {"Été", "Bride"},
                               {},
                               {},
                               {}}));

    // A rating of 0 must appear as a set value, not as the empty field of the tag preview above,
    // or clearing the stars would look like no rating change.
    auto rating = prepare(SetRating{{titled}, 0});
    ASSERT_TRUE(rating);
    EXPECT_EQ(*rating,
              (EditPreview{EditOp::SetRating, "Cưới Lan", 1, {"Cô dâu"}, {}, std::uint8_t{0}, {}, {}}));
    auto label = prepare(SetColorLabel{{titled}, " Aqua"});
    ASSERT_TRUE(label);
    EXPECT_EQ(label->label, "aqua");
    EXPECT_EQ(label->op, EditOp::SetColorLabel);
    EXPECT_TRUE(label->tags.empty());
    // An empty label in the preview stands for clearing the label.
    EXPECT_FALSE(prepare(SetColorLabel{{titled}, {}})->label);
    EXPECT_EQ(prepare(RemoveFromFolder{a, {in_a}})->folder, "A");
}

// Even a plain rating has to read the locks. If that read fails, the request must fail with kind
// Core and not pass as though nothing were locked.
TEST_F(EditPrepare, ReportsLibraryFailuresAsCore) {
    lib.exec("DROP TABLE vfolder_locks");
    auto r = prepare(SetRating{{untitled}, 1});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, EditErrorKind::Core);
    EXPECT_TRUE(r.error().text().starts_with("sqlite: ")) << r.error().text();
}

TEST_F(EditApply, RunsTheOneOperationAsTheAssistant) {
    const std::int64_t other = lib.item({.name = "o.jpg"});
    // The steps share one library and run in this order, so each count depends on the steps before
    // it. Clearing the label of two items gives 1, as only untitled had received purple. Adding
    // untitled and in_a to A gives 1, as in_a was already there, and removing untitled and other
    // gives 1, as other never was.
    const struct {
        EditRequest request;
        std::uint64_t want;
    } steps[] = {
        {AddTags{{untitled, other}, {"Été", "été"}}, 2},
        {AddTags{{untitled, other}, {"ÉTÉ"}}, 0}, // the store's tag already
        {RemoveTags{{other}, {"été"}}, 1},
        {SetRating{{untitled, other}, 3}, 1}, // untitled already has 3
        {SetRating{{untitled, other}, 3}, 0},
        {SetColorLabel{{untitled}, "Purple"}, 1},
        {SetColorLabel{{untitled, other}, {}}, 1}, // none clears
        {AddToFolder{a, {untitled, in_a}}, 1},
        {RemoveFromFolder{a, {untitled, other}}, 1},
    };
    for (const auto& s : steps) {
        // The highest event id before the step separates its rows from older ones; coalesce gives
        // 0 for an empty table.
        const std::int64_t last = lib.scalar("SELECT coalesce(max(id), 0) FROM events");
        auto r = apply(s.request);
        ASSERT_TRUE(r) << json::to_json(s.request).value() << ": " << r.error().message;
        EXPECT_EQ(*r, s.want) << json::to_json(s.request).value();
        const std::int64_t written = lib.scalar(fmt::format("SELECT count(*) FROM events WHERE id>{}", last));
        // Events must appear exactly when something changed, so a step that changes nothing leaves
        // no trace.
        EXPECT_EQ(written > 0, s.want > 0) << json::to_json(s.request).value();
        EXPECT_EQ(
            lib.scalar(fmt::format("SELECT count(*) FROM events WHERE id>{} AND actor<>'ai:mcp'", last)), 0);
    }
    EXPECT_EQ(lib.scalar(fmt::format("SELECT rating FROM items WHERE id={}", other)), 3);
    // One name is expected: "ÉTÉ" added no second tag, and removing "été" from other left this
    // item's tag alone.
    EXPECT_EQ(
        lib.text(fmt::format("SELECT group_concat(t.name) FROM item_tags it JOIN tags t ON t.id=it.tag_id "
                             "WHERE it.item_id={}",
                             untitled)),
        "Été");

    // The thread's actor is back: the next edit made here is the user's own.
    EXPECT_EQ(core::current_actor(), "local");
    // Edits directly, without apply, so the newest event would show if apply had left its own
    // actor on the thread.
    ASSERT_TRUE(lib->edits().set_rating_many(Ids{other}, 1).has_value());
    EXPECT_EQ(lib.text("SELECT actor FROM events ORDER BY rowid DESC LIMIT 1"), "local");
}

TEST_F(EditApply, ExaminesAgainAndWritesNothingWhenTheLibraryMoved) {
    const std::int64_t other = lib.item({.name = "o.jpg"});
    // untitled comes first and would still pass, so its rating staying at 3 proves that no item is
    // written before all are checked.
    const EditRequest rate = SetRating{{untitled, other}, 5};
    ASSERT_TRUE(prepare(rate));
    lib.trash(other); // while the user decided
    // Counted after the trashing, so that events from that step cannot blur the comparison.
    const std::int64_t before = events();
    auto r = apply(rate);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (EditError{EditErrorKind::Trashed, fmt::format("item {} is in the Trash", other)}));
    EXPECT_EQ(events(), before);
    EXPECT_EQ(lib.scalar(fmt::format("SELECT rating FROM items WHERE id={}", untitled)), 3);

    const EditRequest to_a = AddToFolder{a, {untitled}};
    ASSERT_TRUE(prepare(to_a));
    // The folder is locked between preview and apply, so apply has to read the locks again and
    // treat A as nonexistent.
    lib.lock(a);
    EXPECT_EQ(apply(to_a).error().message,
              fmt::format("virtual folder {} does not exist (see list_folders)", a));
    EXPECT_EQ(lib.scalar(fmt::format("SELECT count(*) FROM vfolder_items WHERE item_id={}", untitled)), 0);
}

TEST_F(EditApply, FailureIsCoreAndPutsTheCallersActorBack) {
    // The trigger aborts updates of a rating, so the request passes its checks and fails only
    // while writing. Its text, held, must reach the caller in the error.
    lib.exec(
        "CREATE TRIGGER no_ratings BEFORE UPDATE OF rating ON items BEGIN SELECT RAISE(ABORT, 'held'); END");
    // With an outer actor other than the default, the test can tell restoring the caller's actor
    // from resetting to "local". A failed ASSERT leaves only the lambda, so the checks after it
    // still run.
    core::ActorScope::run("plugin:x", [&] {
        auto r = apply(SetRating{{titled}, 4});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, EditErrorKind::Core);
        EXPECT_TRUE(r.error().text().starts_with("sqlite: ")) << r.error().text();
        EXPECT_NE(r.error().text().find("held"), std::string::npos) << r.error().text();
        EXPECT_EQ(core::current_actor(), "plugin:x");
    });
    EXPECT_EQ(core::current_actor(), "local");
    // The failed edit must leave no event behind, and titled keeps the 0 stars it was created
    // with.
    EXPECT_EQ(lib.scalar("SELECT count(*) FROM events WHERE actor='ai:mcp'"), 0);
    EXPECT_EQ(lib.scalar(fmt::format("SELECT rating FROM items WHERE id={}", titled)), 0);
}

TEST_F(PrivacyRuleLibrary, CountsEveryLockRowWhateverItsFlag) {
    auto locked = privacy::locked_vfolders(*lib);
    ASSERT_TRUE(locked);
    // lock_ids lists the folders that have a lock row, while folders adds those below them, so C
    // appears only in the second.
    EXPECT_EQ(locked->lock_ids, Ids{b});
    EXPECT_EQ(locked->folders, (std::unordered_set<std::int64_t>{b, c}));

    const std::int64_t d = lib.vfolder("D");
    lib.lock(d);
    lib.lock(c);
    ASSERT_TRUE(lib->locks().set_vfolder_unlocked(b, true).has_value());
    locked = privacy::locked_vfolders(*lib);
    ASSERT_TRUE(locked);
    // The locks were made in the order b, d, c, but the vector is expected in ascending id order.
    // The unlocked flag on B removes it from neither result.
    EXPECT_EQ(locked->lock_ids, (Ids{b, c, d}));
    EXPECT_EQ(locked->folders, (std::unordered_set<std::int64_t>{b, c, d}));
    // A lock reaches downwards only, so the parent of a locked folder stays visible.
    EXPECT_FALSE(locked->contains(a));
}

TEST_F(PrivacyRuleLibrary, ReadsNoFoldersWithoutLocksAndFailsWithTheStore) {
    // This was the only lock, so the lock table is now empty.
    ASSERT_TRUE(lib->locks().remove_vfolder_lock(b).has_value());
    // Without the folder table the answer can only come from the empty lock table.
    lib.exec("PRAGMA foreign_keys=OFF; ALTER TABLE vfolders RENAME TO vfolders_gone;");
    auto none = privacy::locked_vfolders(*lib);
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(none->lock_ids.empty());

    // One lock row makes the folder table necessary again. As it is gone, the call must return an
    // error, not a set that holds folder 1 alone.
    lib.exec("INSERT INTO vfolder_locks(vfolder_id, hash) VALUES(1, 'x')");
    auto failed = privacy::locked_vfolders(*lib);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text().starts_with("sqlite: ")) << failed.error().text();
}

TEST(PrivacyRule, WithDescendantsFollowsParentsInAnyListOrder) {
    // Sets only the two fields that define the tree.
    auto folder = [](std::int64_t id, std::optional<std::int64_t> parent) {
        core::VFolder f;
        f.id = id;
        f.parent_id = parent;
        return f;
    };
    // 4 is a grandchild of 1 listed before its parent 3; 6 and 7 lie outside.
    const std::vector<core::VFolder> folders = {folder(4, 3), folder(7, 6), folder(1, {}), folder(6, {}),
                                                folder(3, 2), folder(2, 1), folder(5, 1)};
    using Set = std::unordered_set<std::int64_t>;
    // One pass in list order would find only 1, 2 and 5: folders 4 and 3 come up before their
    // parents are known to be inside. The full answer needs the chain 1, 2, 3, 4 followed whatever
    // the order.
    EXPECT_EQ(privacy::with_descendants(Ids{1}, folders), (Set{1, 2, 3, 4, 5}));
    // Two starting folders each bring their own subtree; 2 stays out although it is the parent of
    // 3.
    EXPECT_EQ(privacy::with_descendants(Ids{3, 6}, folders), (Set{3, 4, 6, 7}));
    // A starting id stays in the result even when no listed folder has it.
    EXPECT_EQ(privacy::with_descendants(Ids{42}, folders), (Set{42}));
    EXPECT_EQ(privacy::with_descendants(Ids{}, folders), Set{});
}

} // namespace
