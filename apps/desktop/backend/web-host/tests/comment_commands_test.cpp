// The comment and primary colour commands through the command road: replies as JSON, what reaches
// the library (rows, event rows, the full-text row), the one event set_primary_color sends, the
// argument and library errors as the interface sees them, and items of closed locks as unknown.
#include "commands/comments.hpp"
#include "web-host/families.hpp"

#include "families_support.hpp"
#include "family_context.hpp"
#include "library_commands_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace kesta;
using namespace kesta::app;
using core::testing::ItemSpec;
using core::testing::repeat;
using kesta::app::testing::expect_family_registered;
using kesta::app::testing::Road;

namespace {

// Registers the comment family alone on its router. The helpers read the database directly, so the
// tests can compare what a command answered with what it stored.
struct CommentRoad : Road {
    CommentRoad() {
        EXPECT_TRUE(register_comment_commands(router, kesta::app::testing::family_context(*this)));
    }

    std::int64_t count(const std::string& sql) { return library.core_lib.query_int(sql); }
    std::vector<std::string> rows(const std::string& sql) { return library.core_lib.query_texts(sql); }
    // The reply of list_comments for an item.
    std::string listed(std::int64_t item) {
        // Doubled braces are literal ones to fmt: item 7 gives {"itemId":7}.
        return answer("list_comments", fmt::format(R"({{"itemId":{}}})", item));
    }
    // A comment as list_comments writes it, with its stored creation time.
    std::string comment(std::int64_t id, std::string_view text, std::string_view rect) {
        // The creation time comes from the clock, so it is read back from the row and not expected
        // as a constant. The rect is pasted in as raw JSON, an array or null, and the text without
        // escaping, so it must hold no quotes or backslashes.
        return fmt::format(R"({{"createdMs":{},"id":{},"rect":{},"text":"{}"}})",
                           count(fmt::format("SELECT created_ms FROM comments WHERE id={}", id)), id, rect,
                           text);
    }
    // Event rows as "kind|payload", oldest first.
    std::vector<std::string> event_rows() {
        // A deleted comment 77, for example, reads comment_deleted|{"id":77}.
        return rows("SELECT kind || '|' || payload_json FROM events ORDER BY id");
    }
};

} // namespace

TEST(CommentCommands, FamiliesRegisterAllNine) {
    // A plain Road, without the registration that the constructor of CommentRoad makes.
    Road road;
    expect_family_registered(road, {"list_comments", "add_comment", "update_comment", "delete_comment",
                                    "set_primary_color", "list_cameras", "list_lenses", "duplicate_groups",
                                    "unhashed_count"});
}

TEST(CommentCommands, AddTrimsTextAndKeepsRegionDigits) {
    CommentRoad road;
    const auto item = road.library.add_item();
    // The reply to a successful add is the new comment's id as a bare number.
    const std::string added = road.answer(
        "add_comment", fmt::format(R"({{"itemId":{},"text":"  hi  ","rect":[0.1,0.2,0.3,0.4]}})", item));
    // Should the reply be an error text, stoll throws and the test fails here, before a wrong id
    // is used further down.
    const std::int64_t first = std::stoll(added);
    // No region, by absence or null; `lib` of another library is ignored.
    const std::int64_t second = std::stoll(road.answer(
        "add_comment", fmt::format(R"({{"lib":"0123456789abcdef","itemId":{},"text":"b"}})", item)));
    const std::int64_t third = std::stoll(
        road.answer("add_comment", fmt::format(R"({{"itemId":{},"text":"c","rect":null}})", item)));
    // A client comment of the Dorsk workflow is never listed.
    road.library.core_lib.exec(fmt::format(
        "INSERT INTO comments(item_id, text, created_ms, source) VALUES({}, 'khách', 0, 'dorsk')", item));

    // Same creation time: by id.
    road.library.core_lib.exec("UPDATE comments SET created_ms=5 WHERE source='local'");
    // The three local comments now share the time 5, so only the id can order them. The row of the
    // other source has time 0 and would stand first if it were listed.
    EXPECT_EQ(road.listed(item), "[" + road.comment(first, "hi", "[0.1,0.2,0.3,0.4]") + "," +
                                     road.comment(second, "b", "null") + "," +
                                     road.comment(third, "c", "null") + "]");
    // The stored numbers are the floats widened.
    EXPECT_EQ(road.rows(fmt::format("SELECT x || ',' || h FROM comments WHERE id={}", first)),
              std::vector<std::string>{"0.100000001490116,0.400000005960464"});
    // Each add brings the item's full-text row up to date, with the trimmed texts joined by
    // blanks.
    EXPECT_EQ(road.rows("SELECT comments_folded FROM items_fts WHERE rowid=" + std::to_string(item)),
              std::vector<std::string>{"hi b c"});
    // One row for each add, with the text as trimmed. The comment put in by plain SQL leaves none.
    EXPECT_EQ(road.event_rows(), (std::vector<std::string>{
                                     fmt::format(R"(comment_added|{{"id":{},"text":"hi"}})", first),
                                     fmt::format(R"(comment_added|{{"id":{},"text":"b"}})", second),
                                     fmt::format(R"(comment_added|{{"id":{},"text":"c"}})", third),
                                 }));

    // An unknown item lists nothing; a trashed one takes comments.
    EXPECT_EQ(road.listed(999), "[]");
    // Any trash time marks the item as trashed; 1 is as good as a real one.
    const auto trashed = road.library.add_item({.trashed_at_ms = 1});
    EXPECT_EQ(road.answer("add_comment", fmt::format(R"({{"itemId":{},"text":"x"}})", trashed)).find("error"),
              std::string::npos);
    // The comment commands tell no window.
    EXPECT_TRUE(road.sink->events().empty());
}

// Refused calls store nothing and write no event row, whether the argument reading, the text
// checks or the library refuses them.
TEST(CommentCommands, RefusalsStoreNothing) {
    // All cases run on this one road, so a refused call that left something behind would also show
    // in the cases after it.
    CommentRoad road;
    const auto item = road.library.add_item();
    // The one comment that exists before the refusals. After each of them the table must still
    // hold just "keep", and the events just its one row. The id stays text, to be pasted into the
    // update cases as a JSON number.
    const std::string comment_id =
        road.answer("add_comment", fmt::format(R"({{"itemId":{},"text":"keep","rect":[0,0,1,1]}})", item));
    const std::string vi = "ệ"; // three bytes, one scalar value
    struct Case {
        const char* command;
        std::string args; // "{}" around them is added
        std::string answer;
    };
    const std::string n = std::to_string(item);
    // The limits are met from just outside: 10001 letters is the first length refused. The number
    // 1e39 is a valid double, but lies above the largest float, about 3.4e38, so it turns infinite
    // when the region is narrowed to floats. A region of three numbers fails earlier, while the
    // arguments are read, and so has the other kind of error text.
    const Case cases[] = {
        {"add_comment", R"("itemId":)" + n + R"(,"text":" \t\n\r ")",
         "error: invalid argument: comment is empty"},
        {"add_comment", R"("itemId":)" + n + R"(,"text":")" + repeat(vi, 10001) + R"(")",
         "error: invalid argument: comment longer than 10000 characters"},
        {"add_comment", R"("itemId":)" + n + R"(,"text":"x","rect":[1e39,0,0,0])",
         "error: invalid argument: comment region has a non-finite number"},
        {"add_comment", R"("itemId":)" + n + R"(,"text":"x","rect":[0.1,0.2,0.3])",
         "error: invalid args `rect` for command `add_comment`: invalid length 3, expected an array of "
         "length 4"},
        {"add_comment", R"("itemId":)" + n,
         "error: invalid args `text` for command `add_comment`: command add_comment missing required key "
         "text"},
        {"add_comment", R"("itemId":999,"text":"x")", "error: not found: item 999"},
        // The text is checked before the item is looked up.
        {"add_comment", R"("itemId":999,"text":"  ")", "error: invalid argument: comment is empty"},
        {"update_comment", R"("id":)" + comment_id + R"(,"text":"\n")",
         "error: invalid argument: comment is empty"},
        {"update_comment", R"("id":)" + comment_id + R"(,"text":"x","rect":[0,1e39,0,0])",
         "error: invalid argument: comment region has a non-finite number"},
        {"update_comment", R"("id":999,"text":"x")", "error: not found: comment 999"},
        {"delete_comment", R"("id":999)", "error: not found: comment 999"},
        {"delete_comment", R"("id":"1")",
         "error: invalid args `id` for command `delete_comment`: invalid type: string \"1\", expected i64"},
    };
    for (const auto& c : cases) {
        // The message shows only the first 60 bytes of the arguments, as the longest case holds
        // over 30000.
        EXPECT_EQ(road.answer(c.command, "{" + c.args + "}"), c.answer)
            << c.command << " " << c.args.substr(0, 60);
        // Checked inside the loop, so that a failure points at the call that caused it.
        EXPECT_EQ(road.rows("SELECT text FROM comments"), std::vector<std::string>{"keep"});
        EXPECT_EQ(road.count("SELECT count(*) FROM events"), 1);
    }
    // Exactly 10000 letters pass, though they are 30000 bytes.
    EXPECT_EQ(road.answer("add_comment", R"({"itemId":)" + n + R"(,"text":")" + repeat(vi, 10000) + R"("})")
                  .find("error"),
              std::string::npos);

    // A failed write rolls back: no comment, no event row.
    road.library.core_lib.fail_event_inserts();
    // The comment itself would be accepted; only its event row is refused. Both belong to one
    // transaction, so the comment must go too.
    EXPECT_EQ(road.answer("add_comment", R"({"itemId":)" + n + R"(,"text":"lost"})"),
              "error: sqlite: event insert refused");
    // Two are left: "keep" and the one of exactly 10000 letters. "lost" is not among them, and the
    // two events belong to the same two comments.
    EXPECT_EQ(road.count("SELECT count(*) FROM comments"), 2);
    EXPECT_EQ(road.count("SELECT count(*) FROM events"), 2);
    EXPECT_TRUE(road.sink->events().empty());
}

TEST(CommentCommands, UpdateEditsLocalCommentsDeleteAnySource) {
    CommentRoad road;
    const auto item = road.library.add_item();
    const std::int64_t id = std::stoll(road.answer(
        "add_comment", fmt::format(R"({{"itemId":{},"text":"a","rect":[0.5,0.5,0.25,0.25]}})", item)));
    // A second comment, left untouched, shows whether an update moves the first one in the list.
    const std::int64_t later =
        std::stoll(road.answer("add_comment", fmt::format(R"({{"itemId":{},"text":"z"}})", item)));
    // Gives known, distinct times in the order of the ids. An update that set a new creation time
    // would put the first comment behind the second in the listings below.
    road.library.core_lib.exec(fmt::format("UPDATE comments SET created_ms=id WHERE item_id={}", item));

    // A new region, then none by absence and by null; the comment keeps its place.
    EXPECT_EQ(road.answer("update_comment", fmt::format(R"({{"id":{},"text":" b ","rect":[1,2,3,4]}})", id)),
              "null");
    // The whole numbers sent as 1,2,3,4 come back with a fraction, because the region is kept as
    // floating point.
    EXPECT_EQ(road.listed(item), "[" + road.comment(id, "b", "[1.0,2.0,3.0,4.0]") + "," +
                                     road.comment(later, "z", "null") + "]");
    // Leaving out rect does not mean keeping the old region: the update replaces text and region
    // together, so the region is gone.
    EXPECT_EQ(road.answer("update_comment", fmt::format(R"({{"id":{},"text":"c"}})", id)), "null");
    EXPECT_EQ(road.listed(item),
              "[" + road.comment(id, "c", "null") + "," + road.comment(later, "z", "null") + "]");
    // Sets a region once more, so that the explicit null in the next call has something to clear.
    EXPECT_EQ(road.answer("update_comment", fmt::format(R"({{"id":{},"text":"d","rect":[0,0,1,1]}})", id)),
              "null");
    EXPECT_EQ(road.answer("update_comment", fmt::format(R"({{"id":{},"text":"d","rect":null}})", id)),
              "null");
    // The first and the last of the region's columns stand for all of them; cleared means NULL in
    // the row, not zero.
    EXPECT_EQ(
        road.count(fmt::format("SELECT count(*) FROM comments WHERE id={} AND x IS NULL AND h IS NULL", id)),
        1);

    // A client comment cannot be edited here but can be deleted.
    road.library.core_lib.exec(fmt::format(
        "INSERT INTO comments(id, item_id, text, created_ms, source) VALUES(77, {}, 'khách', 0, 'dorsk')",
        item));
    // The row exists, yet the answer is the one for an unknown id, so an update looks among local
    // comments only.
    EXPECT_EQ(road.answer("update_comment", R"({"id":77,"text":"mine"})"), "error: not found: comment 77");
    EXPECT_EQ(road.answer("delete_comment", R"({"id":77})"), "null");
    EXPECT_EQ(road.answer("delete_comment", fmt::format(R"({{"id":{}}})", id)), "null");
    // The second delete of the same id finds nothing and says so; it is not taken for a success.
    EXPECT_EQ(road.answer("delete_comment", fmt::format(R"({{"id":{}}})", id)),
              fmt::format("error: not found: comment {}", id));
    EXPECT_EQ(road.listed(item), "[" + road.comment(later, "z", "null") + "]");
    // The deleted comments are gone from the full-text row as well, so a search no longer finds
    // the item by them.
    EXPECT_EQ(road.rows("SELECT comments_folded FROM items_fts WHERE rowid=" + std::to_string(item)),
              std::vector<std::string>{"z"});
    const auto events = road.event_rows();
    // Two adds, four updates and two deletes make eight. The refused update and the repeated
    // delete wrote nothing. Index 2 is thus the first update, and 6 and 7 are the deletes.
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[2], fmt::format(R"(comment_updated|{{"id":{},"text":"b"}})", id));
    EXPECT_EQ(events[6], R"(comment_deleted|{"id":77})");
    EXPECT_EQ(events[7], fmt::format(R"(comment_deleted|{{"id":{}}})", id));
    EXPECT_TRUE(road.sink->events().empty());
}

// An item in a closed lock answers as a missing one, and so do its comments; nothing changes and
// no event goes out. Opened, everything is there again.
TEST(CommentCommands, LockedItemIsUnknown) {
    CommentRoad road;
    const auto item = road.library.add_item();
    const std::string n = std::to_string(item);
    // Added while the item is still open, so that there is a local comment for the lock to hide.
    const std::string cid = road.answer("add_comment", R"({"itemId":)" + n + R"(,"text":"private"})");
    road.library.core_lib.exec("INSERT INTO comments(id, item_id, text, created_ms, source) VALUES(77, " + n +
                               ", 'khách', 0, 'dorsk')");
    // The folder's id is kept because the unlock at the end needs it.
    const std::int64_t vf = road.library.lock_in_vfolder({item});
    // Counted after the lock is set up, so that rows written by the setup are not taken for rows
    // of the refused calls.
    const std::int64_t events_before = road.count("SELECT count(*) FROM events");

    struct Case {
        const char* command;
        std::string args;
        std::string answer;
    };
    // Listing answers an empty list and no error, just as for an item that does not exist. The
    // blank text is still refused for being blank, since that check comes before the item is
    // looked up. Both kinds of comment are hidden, the local one and number 77.
    const Case cases[] = {
        {"list_comments", R"({"itemId":)" + n + "}", "[]"},
        {"add_comment", R"({"itemId":)" + n + R"(,"text":"x"})", "error: not found: item " + n},
        {"add_comment", R"({"itemId":)" + n + R"(,"text":" "})", "error: invalid argument: comment is empty"},
        {"update_comment", R"({"id":)" + cid + R"(,"text":"x"})", "error: not found: comment " + cid},
        {"delete_comment", R"({"id":)" + cid + "}", "error: not found: comment " + cid},
        {"delete_comment", R"({"id":77})", "error: not found: comment 77"},
        {"set_primary_color", R"({"id":)" + n + R"(,"rgb":[1,2,3]})", "error: not found: item " + n},
    };
    for (const auto& c : cases)
        EXPECT_EQ(road.answer(c.command, c.args), c.answer) << c.command << " " << c.args;
    // The private comment and number 77 are both still stored, though the calls above were told
    // they do not exist.
    EXPECT_EQ(road.count("SELECT count(*) FROM comments"), 2);
    EXPECT_EQ(road.count("SELECT count(*) FROM events"), events_before);
    EXPECT_EQ(road.library.text("primary_rgb", item), "<null>");
    EXPECT_TRUE(road.sink->events().empty());

    // Opening the folder is enough to bring the comments back: the lock hid them and removed
    // nothing.
    ASSERT_TRUE(road.library.core_lib->locks().set_vfolder_unlocked(vf, true).has_value());
    // Number 77 is missing here for another reason than the lock: comments of that source are not
    // listed at all, but can be deleted, as the next call shows.
    EXPECT_EQ(road.listed(item), "[" + road.comment(std::stoll(cid), "private", "null") + "]");
    EXPECT_EQ(road.answer("delete_comment", R"({"id":77})"), "null");
}

// The steps run in order on one item, each starting from the colour the last one left. That is how
// the second step can send an unchanged value, and how both ways of clearing, no key and null,
// have a colour to clear.
TEST(PrimaryColor, SetAndClearAlwaysTellTheWindows) {
    CommentRoad road;
    const auto item = road.library.add_item();
    const std::string n = std::to_string(item);
    const std::string ids = R"({"ids":[)" + n + "]}";
    struct Step {
        std::string rgb; // the key and value, or nothing
        const char* stored;
        const char* payload;
    };
    const Step steps[] = {
        {R"(,"rgb":[12,200,7])", "[12,200,7]", R"({"rgb":[12,200,7]})"},
        {R"(,"rgb":[12,200,7])", "[12,200,7]", R"({"rgb":[12,200,7]})"}, // unchanged, still sent
        {"", "<null>", R"({"rgb":null})"},
        {R"(,"rgb":[0,0,255])", "[0,0,255]", R"({"rgb":[0,0,255]})"},
        {R"(,"rgb":null)", "<null>", R"({"rgb":null})"},
    };
    std::size_t sent = 0;
    for (const auto& s : steps) {
        // The step's text brings its own comma, so an empty one leaves just the id in the object.
        EXPECT_EQ(road.answer("set_primary_color", R"({"id":)" + n + s.rgb + "}"), "null") << s.rgb;
        EXPECT_EQ(road.library.text("primary_rgb", item), s.stored) << s.rgb;
        // The newest event row carries the colour itself, with null for a cleared one.
        EXPECT_EQ(road.event_rows().back(), std::string("primary_color|") + s.payload);
        const auto events = road.sink->events();
        // The counter grows by one each step, so exactly one window event is allowed for each
        // call, the unchanged one included.
        ASSERT_EQ(events.size(), ++sent) << s.rgb;
        EXPECT_EQ(events.back().name, "detail-changed");
        // The windows are told only which item changed; unlike the event row, the payload does not
        // carry the colour.
        EXPECT_EQ(json::to_json(events.back().payload).value(), ids);
    }
}

TEST(PrimaryColor, RefusedColoursStoreNothingAndSendNothing) {
    CommentRoad road;
    const auto item = road.library.add_item();
    const std::string n = std::to_string(item);
    const std::string bad = "error: invalid args `rgb` for command `set_primary_color`: ";
    // 256 and -1 lie just outside the range 0 to 255 of a u8, and 1.5 is refused and not rounded.
    // Too few and too many elements have different texts: the length is named in both, but the
    // expected count only when elements are missing.
    const std::pair<std::string, std::string> cases[] = {
        {R"([256,0,0])", bad + "invalid value: integer `256`, expected u8"},
        {R"([1,2])", bad + "invalid length 2, expected an array of length 3"},
        {R"([1.5,0,0])", bad + "invalid type: floating point `1.5`, expected u8"},
        {R"([-1,0,0])", bad + "invalid value: integer `-1`, expected u8"},
        {R"([1,2,3,4])", bad + "invalid length 4, expected fewer elements in array"},
        {R"("#ff0000")", bad + "invalid type: string \"#ff0000\", expected an array of length 3"},
    };
    for (const auto& [rgb, error] : cases)
        EXPECT_EQ(road.answer("set_primary_color", R"({"id":)" + n + R"(,"rgb":)" + rgb + "}"), error) << rgb;
    // The colour is good here, so the missing id alone causes the refusal.
    EXPECT_EQ(road.answer("set_primary_color", R"({"rgb":[1,2,3]})"),
              "error: invalid args `id` for command `set_primary_color`: command set_primary_color missing "
              "required key id");
    // These arguments read well; it is the library that finds no such item.
    EXPECT_EQ(road.answer("set_primary_color", R"({"id":999,"rgb":[1,2,3]})"), "error: not found: item 999");
    // Looked at once after all the refusals, which is enough because nothing in this test may
    // store a colour.
    EXPECT_EQ(road.library.text("primary_rgb", item), "<null>");
    // Zero and not one: adding the item in the setup writes no event row of its own.
    EXPECT_EQ(road.count("SELECT count(*) FROM events"), 0);
    EXPECT_TRUE(road.sink->events().empty());
}
