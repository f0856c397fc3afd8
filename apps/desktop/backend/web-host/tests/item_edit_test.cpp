// The item edit commands through the command road: answers, stored values and event rows, the
// after-effects each command starts (and in which order, for which library), and the failures
// that must leave the library and the windows untouched.
#include "commands/item_edit.hpp"
#include "web-host/families.hpp"

#include "families_support.hpp"
#include "family_context.hpp"
#include "library_commands_support.hpp"

#include <gtest/gtest.h>

#include <numeric>

using namespace kesta;
using namespace kesta::app;
using core::testing::ItemSpec;
using kesta::app::testing::error_of;
using kesta::app::testing::expect_family_registered;
using kesta::app::testing::ids_json;
using kesta::app::testing::Road;

namespace {

// Binds the item edit commands to the road's own family context, so a test can read what a command
// started in `effects`, what it told the windows in `sink`, and what it stored in `library`.
struct EditRoad : Road {
    EditRoad() {
        // `ASSERT_TRUE` would return from the function, which a constructor does not allow. With
        // `EXPECT_TRUE` a failed registration is reported and the test body still runs.
        EXPECT_TRUE(register_item_edit_commands(router, kesta::app::testing::family_context(*this)));
    }
};

using Ids = std::vector<std::int64_t>;

} // namespace

TEST(ItemEdit, FamilyRegistersTheSixCommands) {
    Road road;
    expect_family_registered(
        road, {"set_rating", "set_label", "set_rating_many", "set_label_many", "set_title", "set_note"});
    // A command from outside the six answers on the same router, so the family is registered
    // beside others and not instead of them.
    EXPECT_TRUE(road.router.registered("copy_to_clipboard"));
}

TEST(ItemEdit, RatingManyCountsChangesAndHandsEveryIdOn) {
    EditRoad road;
    const auto a = road.library.add_item();
    const auto b = road.library.add_item(ItemSpec{.rating = 3});
    // Three kinds of id in one list: a goes from 0 to 3, b has 3 already, and 999 does not exist.
    // The answer and the event rows count only a, while the after-effects get all three.
    const Ids ids{a, b, 999};

    Reply r = road.call("set_rating_many", road.with_lib(R"("ids":)" + ids_json(ids) + R"(,"rating":3)"));
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_EQ(r.body, json::Value(1));
    EXPECT_EQ(road.library.rating(a), 3);
    // Reads through the library's file and not through its open connection, so the edit has to be
    // committed by the time the reply is there. Descending rowid gives the newest row.
    EXPECT_EQ(
        core::testing::sqlite3_cli(road.library.core_lib.file(),
                                   "select kind,payload_json,actor from events order by rowid desc limit 1"),
        R"(rating|{"from":0,"to":3}|local)");
    EXPECT_EQ(road.library.count_events(), 1);

    // Stars first, then sidecars, both with the ids as given and on the edited library.
    EXPECT_EQ(road.effects.started_kinds(), (std::vector<std::string>{"stars", "xmp"}));
    // The kinds are known as soon as the reply is back, but the ids are recorded by work that runs
    // on threads of its own. Reading the lists before both effects have finished would race with
    // them.
    road.effects.wait_finished(2);
    EXPECT_EQ(road.effects.star_calls, std::vector<Ids>{ids});
    EXPECT_EQ(road.effects.xmp_batches, std::vector<Ids>{ids});
    // Each effect carries the library context it was started with. It must be the one the command
    // edited.
    for (const auto& s : road.effects.started)
        EXPECT_EQ(s.ctx, road.ctx);
    // No event: the interface has updated its own list already.
    EXPECT_TRUE(road.sink->events().empty());

    // Nothing to do, nothing started.
    r = road.call("set_rating_many", road.with_lib(R"("ids":[],"rating":2)"));
    EXPECT_EQ(r.body, json::Value(0));
    // Still the two effects of the first call: an empty list is a success with count 0, not an
    // error.
    EXPECT_EQ(road.effects.started.size(), 2u);
}

// A single edit answers null instead of a count, and it writes its event row even when `from` and
// `to` are equal. The list commands differ: they skip an item that already has the value.
TEST(ItemEdit, SingleItemEditsWriteEvenUnchangedValues) {
    EditRoad road;
    const auto id = road.library.add_item(ItemSpec{.rating = 5, .label = "red"});

    Reply r = road.call("set_rating", road.with_lib(R"("id":)" + std::to_string(id) + R"(,"rating":5)"));
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_TRUE(r.body.is_null());
    r = road.call("set_label", road.with_lib(R"("id":)" + std::to_string(id) + R"(,"label":"red")"));
    ASSERT_TRUE(r.ok) << error_of(r);
    // Each row is compared as item id, kind, payload and actor, joined by bars and in the order
    // written.
    EXPECT_EQ(road.library.core_lib.events(),
              (std::vector<std::string>{std::to_string(id) + R"(|rating|{"from":5,"to":5}|local)",
                                        std::to_string(id) + R"(|label|{"from":"red","to":"red"}|local)"}));
    // The rating reaches the Dorsk stars and the sidecars, the label only the sidecars.
    EXPECT_EQ(road.effects.started_kinds(), (std::vector<std::string>{"stars", "xmp", "xmp"}));
    // Three effects in all: stars and sidecars from the rating, sidecars from the label. `started`
    // keeps growing over the calls of a test, so the number waited for is a total.
    road.effects.wait_finished(3);
    EXPECT_EQ(road.effects.star_calls, std::vector<Ids>{Ids{id}});

    // A missing `label` reads as none and clears it.
    r = road.call("set_label", road.with_lib(R"("id":)" + std::to_string(id)));
    ASSERT_TRUE(r.ok) << error_of(r);
    // `text` gives "<null>" for an SQL NULL, which keeps a cleared column apart from an empty
    // string.
    EXPECT_EQ(road.library.text("label", id), "<null>");
    EXPECT_TRUE(road.sink->events().empty());
}

TEST(ItemEdit, LabelManyClearsAndCountsOnlyChangedItems) {
    EditRoad road;
    const auto red = road.library.add_item(ItemSpec{.label = "red"});
    const auto blue = road.library.add_item(ItemSpec{.label = "blue"});
    const auto none = road.library.add_item();
    const Ids ids{red, none, blue, 12345};

    // Clearing changes red and blue. The third item has no label to lose and 12345 does not exist,
    // so the count is 2.
    Reply r = road.call("set_label_many", road.with_lib(R"("ids":)" + ids_json(ids) + R"(,"label":null)"));
    EXPECT_EQ(r.body, json::Value(2));
    for (auto id : {red, blue, none})
        EXPECT_EQ(road.library.text("label", id), "<null>");
    // All three items are without a label by now, so each of them changes and the count is 3. The
    // unknown id is passed over again.
    r = road.call("set_label_many", road.with_lib(R"("ids":)" + ids_json(ids) + R"(,"label":"aqua")"));
    EXPECT_EQ(r.body, json::Value(3));
    EXPECT_EQ(road.effects.started_kinds(), (std::vector<std::string>{"xmp", "xmp"}));
    road.effects.wait_finished(2);
    // Each call hands on the full list of four ids, including those it did not change. Four ids
    // fit in one chunk, so there is one batch per call.
    EXPECT_EQ(road.effects.xmp_batches, (std::vector<Ids>{ids, ids}));
    EXPECT_TRUE(road.effects.star_calls.empty());
}

TEST(ItemEdit, TitleAndNoteTellTheWindows) {
    EditRoad road;
    const auto id = road.library.add_item(ItemSpec{.title = "Old", .note = "keep"});
    const std::string sid = std::to_string(id);

    struct Case {
        const char* command;
        std::string args;
        const char* column;
        // Titles are trimmed, of Unicode spaces too, and a title with nothing left becomes NULL.
        // Notes are kept as typed: outer spaces stay, and an empty note is stored as empty text,
        // not NULL.
        std::string stored;
    } cases[] = {
        {"set_title", R"("title":"  Cô dâu \u3000")", "title", "Cô dâu"},
        {"set_title", R"("title":"Cô dâu")", "title", "Cô dâu"}, // unchanged: nothing written
        {"set_title", R"("title":" \t ")", "title", "<null>"},
        {"set_title", R"("title":"Again")", "title", "Again"},
        {"set_title", "", "title", "<null>"}, // a missing title is none
        {"set_note", R"("note":"  two spaces kept  ")", "note", "  two spaces kept  "},
        {"set_note", R"("note":"")", "note", ""},
    };
    // The cases share one item and build on each other: each starts from the value the one before
    // it stored. Changing their order changes how many event rows are written.
    for (const auto& c : cases) {
        std::string rest = R"("id":)" + sid + (c.args.empty() ? "" : "," + c.args);
        Reply r = road.call(c.command, road.with_lib(rest));
        ASSERT_TRUE(r.ok) << c.command << " " << c.args << ": " << error_of(r);
        EXPECT_TRUE(r.body.is_null());
        EXPECT_EQ(road.library.text(c.column, id), c.stored) << c.command << " " << c.args;
    }
    // One "detail-changed" per call, also for the unchanged title; one event row per real change.
    const auto events = road.sink->events();
    // `sink` saw one message for each of the seven cases, so a call that wrote nothing still told
    // the windows.
    ASSERT_EQ(events.size(), std::size(cases));
    for (const auto& e : events) {
        EXPECT_EQ(e.name, "detail-changed");
        EXPECT_EQ(json::to_json(e.payload).value_or(""), R"({"ids":[)" + sid + "]}");
    }
    // Traced from "Old": to "Cô dâu", no change, to NULL, to "Again", to NULL, which makes four
    // rows. The note goes from "keep" to the spaced text and then to empty, which makes two.
    EXPECT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM events WHERE kind='title'"), 4);
    EXPECT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM events WHERE kind='note'"), 2);
    // Neither stars nor sidecars depend on title or note here, so no after-effect may start.
    EXPECT_TRUE(road.effects.started.empty());
}

TEST(ItemEdit, RefusedCallsChangeNothing) {
    EditRoad road;
    const auto id = road.library.add_item(ItemSpec{.rating = 1, .label = "green", .title = "T", .note = "n"});
    const std::string sid = std::to_string(id);
    const std::string one = R"("id":)" + sid;
    const std::string many = R"("ids":[)" + sid + "]";
    // Builds the fixed start of a refusal by the argument reader. The reason after it is the
    // reader's own wording, so those cases are marked as `prefix` and the wording is left open.
    auto invalid = [](const char* key, const char* cmd) {
        return "invalid args `" + std::string(key) + "` for command `" + cmd + "`: ";
    };

    struct Case {
        const char* command;
        // The whole object is given, not just the part after `lib`, because the first case needs a
        // foreign `lib` together with a missing `id`.
        std::string args; // JSON object text
        std::string answer;
        bool prefix = false; // the reader's own reason follows
    } cases[] = {
        // The reader fails before the `lib` check, and the first key that fails is named.
        {"set_rating", R"({"lib":"0000000000000000","rating":3})",
         "invalid args `id` for command `set_rating`: command set_rating missing required key id"},
        {"set_rating", road.with_lib(one + R"(,"rating":256)"), invalid("rating", "set_rating"), true},
        {"set_rating", road.with_lib(one + R"(,"rating":-1)"), invalid("rating", "set_rating"), true},
        {"set_rating_many", road.with_lib(many + R"(,"rating":"3")"), invalid("rating", "set_rating_many"),
         true},
        {"set_rating_many", road.with_lib(R"("ids":[1.5],"rating":3)"), invalid("ids", "set_rating_many"),
         true},
        {"set_label_many", road.with_lib(R"("ids":7,"label":"red")"), invalid("ids", "set_label_many"), true},
        {"set_note", road.with_lib(one + R"(,"note":null)"), invalid("note", "set_note"), true},
        {"set_note", road.with_lib(one),
         "invalid args `note` for command `set_note`: command set_note missing required key note"},
        {"set_title", road.with_lib(one + R"(,"title":5)"), invalid("title", "set_title"), true},
        // The library refuses what the reader lets through.
        {"set_rating", road.with_lib(one + R"(,"rating":6)"), "invalid argument: rating 6 not in 0..=5"},
        {"set_rating_many", road.with_lib(many + R"(,"rating":255)"),
         "invalid argument: rating 255 not in 0..=5"},
        {"set_label", road.with_lib(one + R"(,"label":"Red")"), R"(invalid argument: unknown label "Red")"},
        {"set_label_many", road.with_lib(many + R"(,"label":"violet")"),
         R"(invalid argument: unknown label "violet")"},
        {"set_rating", road.with_lib(R"("id":999,"rating":2)"), "not found: item 999"},
        {"set_label", road.with_lib(R"("id":999,"label":"red")"), "not found: item 999"},
        {"set_title", road.with_lib(R"("id":999,"title":"x")"), "not found: item 999"},
        {"set_note", road.with_lib(R"("id":999,"note":"x")"), "not found: item 999"},
    };
    // The rating range is held in two steps. The reader takes 0 to 255, so 256 and -1 fail there
    // with `invalid args`; 6 and 255 get through and are refused by the library, which takes 0 to
    // 5.
    for (const auto& c : cases) {
        const std::string err = error_of(road.call(c.command, c.args));
        // The length check makes sure that a reason does follow: the bare prefix would not pass.
        if (c.prefix)
            EXPECT_TRUE(err.starts_with(c.answer) && err.size() > c.answer.size()) << c.args << " -> " << err;
        else
            EXPECT_EQ(err, c.answer) << c.args;
    }

    // Every command refuses a `lib` of another library before any work.
    const std::string other = R"({"lib":"0123456789abcdef",)";
    // `other` opens the object and ends with a comma, so each rest here has to bring the closing
    // brace.
    for (auto [command, rest] : std::initializer_list<std::pair<const char*, std::string>>{
             {"set_rating", one + R"(,"rating":4})"},
             {"set_rating_many", many + R"(,"rating":4})"},
             {"set_label", one + R"(,"label":"blue"})"},
             {"set_label_many", many + R"(,"label":"blue"})"},
             {"set_title", one + R"(,"title":"New"})"},
             {"set_note", one + R"(,"note":"new"})"},
         }) {
        const std::string err = error_of(road.call(command, other + rest));
        EXPECT_EQ(err, "Kho ảnh vừa đổi, thao tác bị huỷ") << command;
        // `size()` counts bytes. The text has 32 characters, and seven of them take two or three
        // bytes in UTF-8, which adds 12. A decomposed spelling looks the same on screen but would
        // be longer.
        EXPECT_EQ(err.size(), 44u);
    }

    // All refused calls aimed at this one item or at ids that do not exist, so its first values
    // and an empty event table show that none of them left a trace.
    EXPECT_EQ(road.library.count_events(), 0);
    EXPECT_EQ(road.library.rating(id), 1);
    EXPECT_EQ(road.library.text("label", id), "green");
    EXPECT_EQ(road.library.text("title", id), "T");
    EXPECT_EQ(road.library.text("note", id), "n");
    EXPECT_TRUE(road.effects.started.empty());
    EXPECT_TRUE(road.sink->events().empty());
}

TEST(ItemEdit, ManyItemEditIsAllOrNothing) {
    EditRoad road;
    const Ids ids = road.library.add_items(3);
    // From here on an event row cannot be inserted. A rating and its event row must stand or fall
    // together, so no item may keep the new 4.
    road.library.core_lib.fail_event_inserts();

    const std::string err =
        error_of(road.call("set_rating_many", road.with_lib(R"("ids":)" + ids_json(ids) + R"(,"rating":4)")));
    EXPECT_TRUE(err.starts_with("sqlite: ")) << err;
    // The database's own message has to come through to the caller behind the "sqlite: " start.
    EXPECT_NE(err.find("event insert refused"), std::string::npos) << err;
    for (auto id : ids)
        EXPECT_EQ(road.library.rating(id), 0);
    EXPECT_EQ(road.library.count_events(), 0);
    // After-effects belong to a finished edit: a failed one must not send stars or sidecars for
    // values that were rolled back.
    EXPECT_TRUE(road.effects.started.empty());
}

TEST(ItemEdit, ItemsBehindAClosedFolderLockAreUnknown) {
    EditRoad road;
    const auto open = road.library.add_item();
    const auto hidden = road.library.add_item();
    // The returned id is that of the folder now locked around the hidden item; it is needed below
    // to open the folder again.
    const auto vf = road.library.lock_in_vfolder({hidden});
    const std::string sh = std::to_string(hidden);

    // The answer is the same as for an id that does not exist, so it does not give away that a
    // hidden item is there.
    EXPECT_EQ(error_of(road.call("set_rating", road.with_lib(R"("id":)" + sh + R"(,"rating":2)"))),
              "not found: item " + sh);
    EXPECT_EQ(error_of(road.call("set_note", road.with_lib(R"("id":)" + sh + R"(,"note":"x")"))),
              "not found: item " + sh);
    Reply r = road.call("set_label_many",
                        road.with_lib(R"("ids":)" + ids_json({open, hidden}) + R"(,"label":"pink")"));
    // In a list a hidden item is passed over like an unknown id: only the open item is labelled,
    // and the call still succeeds.
    EXPECT_EQ(r.body, json::Value(1));
    EXPECT_EQ(road.library.text("label", hidden), "<null>");

    // Opened by the running application, the folder's items are editable again.
    ASSERT_TRUE(road.library.core_lib->locks().set_vfolder_unlocked(vf, true));
    r = road.call("set_rating", road.with_lib(R"("id":)" + sh + R"(,"rating":2)"));
    EXPECT_TRUE(r.ok) << error_of(r);
    EXPECT_EQ(road.library.rating(hidden), 2);
}

TEST(ItemEdit, AListEditWhoseLockCheckFailsFailsAndChangesNothing) {
    EditRoad road;
    const Ids ids{road.library.add_item(), road.library.add_item()};
    // Only the second item is locked. The first could be edited on its own, yet it must stay
    // unchanged too when the check itself fails.
    road.library.lock_in_vfolder({ids[1]});
    // The lock check can no longer read its table: neither "0 changed" nor an edit of locked items.
    core::testing::sqlite3_cli(road.library.core_lib.file(), "ALTER TABLE vfolder_locks RENAME TO gone");
    for (const char* name : {"set_rating_many", "set_label_many"}) {
        // Both commands get the same arguments, each with one key it has no use for. The extra key
        // is ignored, so the failure comes from the lock check and not from the reader.
        Reply r =
            road.call(name, road.with_lib(R"("ids":)" + ids_json(ids) + R"(,"rating":2,"label":"red")"));
        EXPECT_FALSE(r.ok) << name;
        EXPECT_NE(error_of(r).find("vfolder_locks"), std::string::npos) << error_of(r);
    }
    for (auto id : ids) {
        EXPECT_EQ(road.library.rating(id), 0);
        EXPECT_EQ(road.library.text("label", id), "<null>");
    }
    EXPECT_TRUE(road.effects.started.empty());
}

TEST(ItemEdit, AfterEffectsFollowTheEditedLibraryAcrossASwitch) {
    EditRoad road;
    const auto id = road.library.add_item();
    core::testing::TestLibrary other;
    auto other_ctx = new_ctx(other.lib, "Other", other.file());
    // The library is switched between the job and its after-effects.
    road.effects.on_start = [&](std::string_view what) {
        // Runs while the stars effect is being started, so the switch falls between the two
        // effects of one command.
        if (what == "stars")
            road.state->replace_ctx(other_ctx);
    };
    Reply r = road.call("set_rating", road.with_lib(R"("id":)" + std::to_string(id) + R"(,"rating":4)"));
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_EQ(road.effects.started_kinds(), (std::vector<std::string>{"stars", "xmp"}));
    EXPECT_EQ(road.effects.started[0].ctx, road.ctx);
    EXPECT_EQ(road.effects.started[1].ctx, road.ctx) << "sidecars of the edited library, not the new one";
    // Shows that the switch did happen: the state already answers with the other library while
    // both effects still hold the edited one.
    EXPECT_EQ(road.state->ctx(), other_ctx);
}

TEST(ItemEdit, SidecarsAreWrittenInChunksWhileWritingIsOn) {
    std::vector<std::int64_t> ids;
    {
        EditRoad road;
        // 1201 ids make two full chunks of 500 and a rest of 201, so both the full and the partial
        // chunk are covered.
        ids = road.library.add_items(1201);
        Reply r = road.call("set_rating_many", road.with_lib(R"("ids":)" + ids_json(ids) + R"(,"rating":2)"));
        EXPECT_EQ(r.body, json::Value(1201));
        road.effects.wait_finished(2);
        ASSERT_EQ(road.effects.xmp_batches.size(), 3u);
        EXPECT_EQ(road.effects.xmp_batches[0], Ids(ids.begin(), ids.begin() + 500));
        EXPECT_EQ(road.effects.xmp_batches[1], Ids(ids.begin() + 500, ids.begin() + 1000));
        EXPECT_EQ(road.effects.xmp_batches[2], Ids(ids.begin() + 1000, ids.end()));
        EXPECT_EQ(road.effects.settings_reads, 4u) << "once before the walk, then before each chunk";
        // Stars on "dorsk-stars-find" (the system keeps 15 bytes of a name), sidecars on "xmp-write".
        std::vector<std::string> names = road.effects.threads;
        // Stars and sidecars run on different threads, so the order in which the names are noted
        // is open. Sorting makes the comparison steady.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names,
                  (std::vector<std::string>{"dorsk-stars-fin", "xmp-write", "xmp-write", "xmp-write"}));
    }
    {
        // Writing off: one settings read, no chunk, no message.
        EditRoad road;
        const Ids few = road.library.add_items(3);
        road.effects.xmp_write = false;
        ::testing::internal::CaptureStderr();
        road.call("set_label_many", road.with_lib(R"("ids":)" + ids_json(few) + R"(,"label":"red")"));
        // A label starts sidecars only, so one finished effect is all there is to wait for.
        road.effects.wait_finished(1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(road.effects.settings_reads, 1u);
        EXPECT_TRUE(road.effects.xmp_batches.empty());
    }
    {
        // A failed settings read or write skips that chunk with a message; the others go on.
        EditRoad road;
        const Ids many = road.library.add_items(1201);
        // Answers for the settings reads in order: the one before the walk, then one per chunk.
        // The third belongs to the second chunk, ids 500 to 999, which is therefore skipped.
        road.effects.settings = {true, true, fail(std::string("settings unreadable")), true};
        road.effects.stars_fail = "service away";
        ::testing::internal::CaptureStderr();
        road.call("set_rating_many", road.with_lib(R"("ids":)" + ids_json(many) + R"(,"rating":1)"));
        road.effects.wait_finished(2);
        // Taken only after both effects have finished, or a message could still be missing from
        // the captured text.
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[xmp] write: settings unreadable\n"), std::string::npos) << err;
        EXPECT_NE(err.find("[dorsk] stars: service away\n"), std::string::npos) << err;
        ASSERT_EQ(road.effects.xmp_batches.size(), 2u);
        // Two batches are left, and the second starts at index 1000: the failure cost the middle
        // chunk and did not end the walk.
        EXPECT_EQ(road.effects.xmp_batches[1].front(), many[1000]);
    }
}
