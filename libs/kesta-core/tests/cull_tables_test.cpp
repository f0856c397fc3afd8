/*
 * Checks how analysis rows, verdicts and settings are kept in three tables that the library file
 * gains on first use. The tests write and read through the cull interface, and look at the same
 * data with direct SQL or the sqlite3 command-line tool to see what is really stored. Direct SQL
 * also prepares states the interface would not produce, such as zeroed time stamps, a value of the
 * wrong type or a trigger that refuses a write. The last test opens a second, read-only handle on
 * the same file and follows it from before the tables exist until after.
 */
#include "core_support.hpp"
#include "kesta/base/json_value.hpp"
#include "kesta/core/cull.hpp"
#include "kesta/core/library/cull.hpp"
#include "kesta/core/library_testing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace kesta::core;
using namespace kesta::core::testing;
using kesta::core::cull::CullRow;

namespace {

using EmbeddingBytes = std::vector<std::uint8_t>;
using ItemIds = std::vector<std::int64_t>;

// The values derive from the id, so rows of different items differ: id 3 gives 103, 1003 and
// {"id":3}. The embedding is absent by default, which is not the same as an empty one.
CullRow cull_row_for(std::int64_t id, std::string models = "m1",
                     std::optional<EmbeddingBytes> embedding = std::nullopt) {
    return CullRow{id,
                   100 + id,
                   1000 + id,
                   std::move(models),
                   R"({"id":)" + std::to_string(id) + "}",
                   std::move(embedding)};
}

// Which of the three tables the file holds, as the command-line tool lists them.
std::string cull_tables_in(const std::filesystem::path& file) {
    // The inner query sorts the names before they are joined, so the result can be compared with
    // one fixed string. With no matching table group_concat yields NULL, which the tool prints as
    // nothing, so "" means that none exists.
    return sqlite3_cli(file, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_schema WHERE "
                             "type='table' AND name LIKE 'cull_%' ORDER BY name)");
}

constexpr const char* kAllThree = "cull_analysis,cull_decisions,cull_settings";

} // namespace

// Every operation creates the tables first, except the three that answer before touching anything.
TEST(CullTables, CreatedOnFirstUseButNotByTheEarlyReturns) {
    TestLibrary t;
    const auto id = t.add_item();
    // An empty batch is a success that leaves the file alone, unlike the empty read further down,
    // which does create the tables.
    ASSERT_TRUE(t->cull().set_cull_rows({}).has_value());
    auto bad_json = t->cull().set_cull_settings("folder:1", R"({"a":)");
    ASSERT_FALSE(bad_json.has_value());
    // The item exists, so the refusal is due to the verdict alone.
    auto bad_verdict = t->cull().set_cull_decisions(ItemIds{id}, "Keep");
    ASSERT_FALSE(bad_verdict.has_value());
    EXPECT_EQ(bad_verdict.error().text(), "invalid argument: cull decision");
    EXPECT_EQ(cull_tables_in(t.file()), "");

    auto none = t->cull().cull_rows({});
    ASSERT_TRUE(none.has_value()) << none.error().text();
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(cull_tables_in(t.file()), kAllThree);

    EXPECT_NE(sqlite3_cli(t.file(), ".schema cull_settings").find("WITHOUT ROWID"), std::string::npos);
    // The table has its own check on the verdict, so a writer that goes around the interface can't
    // store an unknown one either.
    EXPECT_NE(sqlite3_cli(t.file(), "insert into cull_decisions values(1,'maybe',0)")
                  .find("CHECK constraint failed"),
              std::string::npos);
    // The other two reads create them as well.
    TestLibrary fresh_settings, fresh_verdicts;
    // Each read needs a library of its own: once one call has made the tables, a later call could
    // not show that it makes them as well.
    ASSERT_TRUE(fresh_settings->cull().cull_settings("x").has_value());
    EXPECT_EQ(cull_tables_in(fresh_settings.file()), kAllThree);
    ASSERT_TRUE(fresh_verdicts->cull().cull_decisions().has_value());
    EXPECT_EQ(cull_tables_in(fresh_verdicts.file()), kAllThree);
}

TEST(CullTables, RowsStoreEmbeddingsAsGivenAndSkipVanishedItems) {
    TestLibrary t;
    const auto a = t.add_item(), b = t.add_item(), c = t.add_item(), gone = t.add_item();
    // The id was valid once, but its item is now gone. The batch below must skip that row and
    // still store the other three.
    t.exec("DELETE FROM items WHERE id=" + std::to_string(gone));
    const EmbeddingBytes floats(512 * 4, 0xAB);
    ASSERT_TRUE(t->cull()
                    .set_cull_rows(std::vector<CullRow>{cull_row_for(a), cull_row_for(gone),
                                                        cull_row_for(b, "m1", floats),
                                                        cull_row_for(c, "m1", EmbeddingBytes{})})
                    .has_value());
    EXPECT_EQ(t.query_int("SELECT count(*) FROM cull_analysis"), 3);
    // All rows of one batch share a single time stamp.
    EXPECT_EQ(t.query_int("SELECT count(DISTINCT analyzed_at_ms) FROM cull_analysis"), 1);
    // Only rows with a stored embedding are listed: 512 * 4 = 2048 bytes for b and 0 for c. An
    // empty embedding is therefore a zero-length blob and not NULL, which is what the row of a
    // holds.
    EXPECT_EQ(sqlite3_cli(t.file(), "select length(embedding) from cull_analysis where embedding is not null "
                                    "order by item_id"),
              "2048\n0");

    // ItemIds named twice or without a row: one entry each, or none.
    auto rows = t->cull().cull_rows(ItemIds{c, a, b, gone, 9999, a});
    ASSERT_TRUE(rows.has_value()) << rows.error().text();
    // Six ids give three entries: a is named twice but counted once, and neither the deleted item
    // nor 9999 has a row.
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ(rows->at(a), cull_row_for(a));
    EXPECT_FALSE(rows->at(a).embedding.has_value());
    EXPECT_EQ(rows->at(b), cull_row_for(b, "m1", floats));
    ASSERT_TRUE(rows->at(c).embedding.has_value());
    EXPECT_TRUE(rows->at(c).embedding->empty());

    // Storing again replaces every value and the stamp.
    t.exec("UPDATE cull_analysis SET analyzed_at_ms=0");
    // Together with the three assignments below, this changes every field except the item id, so a
    // column forgotten by the replacing write would show in the comparison.
    CullRow again = cull_row_for(b, "m2", EmbeddingBytes{1, 2, 3});
    again.size = 7;
    again.mtime_ms = 8;
    again.facts_json = "{}";
    ASSERT_TRUE(t->cull().set_cull_rows(std::vector<CullRow>{again}).has_value());
    EXPECT_EQ(t->cull().cull_rows(ItemIds{b}).value().at(b), again);
    // All stamps were set to 0 before the second write, so exactly one positive stamp means that b
    // was stamped anew and the rows of a and c were left as they were.
    EXPECT_EQ(t.query_int("SELECT count(*) FROM cull_analysis WHERE analyzed_at_ms>0"), 1);

    // A value of the wrong storage class fails the read rather than being converted.
    t.exec("UPDATE cull_analysis SET embedding='text' WHERE item_id=" + std::to_string(b));
    auto mistyped = t->cull().cull_rows(ItemIds{b});
    ASSERT_FALSE(mistyped.has_value());
    EXPECT_EQ(mistyped.error().kind(), CoreError::Kind::Sqlite);
}

TEST(CullTables, WritesAreAllOrNothing) {
    TestLibrary t;
    const auto a = t.add_item(), b = t.add_item(), c = t.add_item();
    // Item a starts with a row and a verdict, so an undone batch shows in two ways: a has its old
    // value again and b has no entry at all.
    ASSERT_TRUE(t->cull().set_cull_rows(std::vector<CullRow>{cull_row_for(a, "old")}).has_value());
    ASSERT_TRUE(t->cull().set_cull_decisions(ItemIds{a}, "keep").has_value());
    // A temporary trigger on the write connection refuses the write for item c.
    const std::string cid = std::to_string(c);
    // RAISE(ABORT) takes back only the statement that fired it, so what the batch wrote before
    // must be undone by its transaction. The second trigger watches UPDATE and thus relies on a
    // new verdict changing the existing row in place; a delete followed by an insert would pass it
    // by.
    t.exec("CREATE TEMP TRIGGER refuse_row BEFORE INSERT ON cull_analysis WHEN NEW.item_id=" + cid +
           " BEGIN SELECT RAISE(ABORT, 'row refused'); END;"
           "CREATE TEMP TRIGGER refuse_verdict BEFORE UPDATE ON cull_decisions WHEN NEW.verdict='reject'"
           " BEGIN SELECT RAISE(ABORT, 'verdict refused'); END");

    // The refused item comes last, so a and b have had their turn before the failure.
    auto rows = t->cull().set_cull_rows(
        std::vector<CullRow>{cull_row_for(a, "new"), cull_row_for(b), cull_row_for(c)});
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().text(), "sqlite: row refused");
    EXPECT_EQ(t.query_texts("SELECT item_id || ':' || models FROM cull_analysis"),
              std::vector<std::string>{std::to_string(a) + ":old"});

    // Item b has no verdict yet and is inserted first; the update of a then fails and must take
    // the new entry of b with it.
    auto verdicts = t->cull().set_cull_decisions(ItemIds{b, a}, "reject");
    ASSERT_FALSE(verdicts.has_value());
    EXPECT_EQ(verdicts.error().text(), "sqlite: verdict refused");
    EXPECT_EQ(t.query_texts("SELECT item_id || ':' || verdict FROM cull_decisions"),
              std::vector<std::string>{std::to_string(a) + ":keep"});
}

TEST(CullTables, VerdictsAreSetReplacedAndCleared) {
    TestLibrary t;
    const auto a = t.add_item(), b = t.add_item();
    auto& cull = t->cull();
    ASSERT_TRUE(cull.set_cull_decisions(ItemIds{a, b}, "keep").has_value());
    // With the stamps at 0, the renewed one can be recognised as positive without waiting for the
    // clock to move on.
    t.exec("UPDATE cull_decisions SET decided_at_ms=0");
    // An id without an item is passed over silently: the call succeeds and the count below stays
    // at 2.
    ASSERT_TRUE(cull.set_cull_decisions(ItemIds{a, 9999}, "reject").has_value());
    EXPECT_EQ(t.query_int("SELECT count(*) FROM cull_decisions"), 2);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM cull_decisions WHERE item_id=" + std::to_string(a) +
                          " AND decided_at_ms>0"),
              1);
    EXPECT_EQ(cull.cull_decisions().value(),
              (std::unordered_map<std::int64_t, std::string>{{a, "reject"}, {b, "keep"}}));

    // Refused verdicts touch nothing; an empty verdict is no clearing.
    for (const char* refused : {"Keep", "REJECT", "", "keep "}) {
        auto r = cull.set_cull_decisions(ItemIds{a, b}, refused);
        ASSERT_FALSE(r.has_value()) << refused;
        EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidArgument);
        EXPECT_EQ(r.error().text(), "invalid argument: cull decision");
    }
    // Both verdicts are still there after four refused calls, the empty string included; only
    // std::nullopt clears.
    EXPECT_EQ(cull.cull_decisions().value().size(), 2u);

    ASSERT_TRUE(cull.set_cull_decisions(ItemIds{b, 9999}, std::nullopt).has_value());
    // Clearing a verdict that is already gone is a success, so callers need not check first.
    ASSERT_TRUE(cull.set_cull_decisions(ItemIds{b}, std::nullopt).has_value());
    EXPECT_EQ(cull.cull_decisions().value(), (std::unordered_map<std::int64_t, std::string>{{a, "reject"}}));
}

TEST(CullTables, SettingsKeepTheCallersTextForAnyJson) {
    TestLibrary t;
    auto& cull = t->cull();
    // A key that was never set is a successful answer without a value, not an error.
    EXPECT_EQ(cull.cull_settings("folder:1").value(), std::nullopt);
    // The odd spacing, the key order and "2.50" would not survive parsing and writing out again,
    // so they show that the text itself is stored. The text "null" must come back as a value too,
    // distinct from an unset key. Each pass uses the same key and so also replaces the text before
    // it.
    for (const std::string text : {"42", "[]", " { \"b\" : 1, \"a\" : 2.50 } ", "\"x\"", "null"}) {
        ASSERT_TRUE(cull.set_cull_settings("folder:1", text).has_value()) << text;
        EXPECT_EQ(cull.cull_settings("folder:1").value(), text);
    }
    EXPECT_EQ(cull.cull_settings("folder:2").value(), std::nullopt);

    // The last text is two valid values in a row; a setting must be exactly one.
    for (const std::string text : {R"({"a":)", "", "[1,]", "42 43"}) {
        auto r = cull.set_cull_settings("folder:3", text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidArgument) << text;
        // The expected message is taken from the parser itself, so the test checks that it is
        // passed on whole and does not fix its wording.
        EXPECT_EQ(r.error().text(), "invalid argument: " + kesta::json::parse_value(text).error().message);
        EXPECT_EQ(cull.cull_settings("folder:3").value(), std::nullopt);
    }
    auto r = cull.set_cull_settings("folder:3", R"({"a":)");
    EXPECT_NE(r.error().text().find(" at line 1 column "), std::string::npos) << r.error().text();
}

TEST(CullTables, RemovingAnItemRemovesItsRowAndVerdict) {
    TestLibrary t;
    const auto a = t.add_item(), b = t.add_item();
    ASSERT_TRUE(t->cull().set_cull_rows(std::vector<CullRow>{cull_row_for(a), cull_row_for(b)}).has_value());
    ASSERT_TRUE(t->cull().set_cull_decisions(ItemIds{a, b}, "reject").has_value());
    // The item is deleted with plain SQL, so its row and verdict must go without any call to the
    // cull interface.
    t.exec("DELETE FROM items WHERE id=" + std::to_string(a));
    EXPECT_EQ(t->cull().cull_rows(ItemIds{a, b}).value().size(), 1u);
    EXPECT_EQ(t->cull().cull_decisions().value(),
              (std::unordered_map<std::int64_t, std::string>{{b, "reject"}}));
}

// A read-only handle cannot create the tables: its reads answer as from empty tables, its writes
// fail with the database's own refusal, and once another handle has made the tables it reads them.
TEST(CullTables, ReadOnlyHandleReadsEmptyAndRefusesWrites) {
    TestLibrary t;
    const auto a = t.add_item();
    auto opened = LibraryTesting::open_read_only(t.file());
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    // The first star unwraps the result and the second the pointer in it. The reference is good
    // only as long as "opened" lives.
    Library& ro = **opened;
    ASSERT_TRUE(ro.read_only);

    auto rows = ro.cull().cull_rows(ItemIds{a});
    ASSERT_TRUE(rows.has_value()) << rows.error().text();
    EXPECT_TRUE(rows->empty());
    auto settings = ro.cull().cull_settings("folder:1");
    ASSERT_TRUE(settings.has_value()) << settings.error().text();
    EXPECT_EQ(*settings, std::nullopt);
    auto verdicts = ro.cull().cull_decisions();
    ASSERT_TRUE(verdicts.has_value()) << verdicts.error().text();
    EXPECT_TRUE(verdicts->empty());

    const std::string refused = "sqlite: attempt to write a readonly database";
    // The row belongs to an existing item and the batch is not empty, so the call can't return
    // early and has to reach the database.
    auto write_rows = ro.cull().set_cull_rows(std::vector<CullRow>{cull_row_for(a)});
    ASSERT_FALSE(write_rows.has_value());
    EXPECT_EQ(write_rows.error().text(), refused);
    auto write_settings = ro.cull().set_cull_settings("folder:1", "{}");
    ASSERT_FALSE(write_settings.has_value());
    EXPECT_EQ(write_settings.error().text(), refused);
    // Neither the reads nor the refused writes have left a table behind.
    EXPECT_EQ(cull_tables_in(t.file()), "");

    ASSERT_TRUE(t->cull().set_cull_rows(std::vector<CullRow>{cull_row_for(a)}).has_value());
    ASSERT_TRUE(t->cull().set_cull_settings("folder:1", "{}").has_value());
    ASSERT_TRUE(t->cull().set_cull_decisions(ItemIds{a}, "keep").has_value());
    // The same read-only handle sees the new tables without being reopened, so it must not hold on
    // to its earlier finding that they were absent.
    EXPECT_EQ(ro.cull().cull_rows(ItemIds{a}).value().at(a), cull_row_for(a));
    EXPECT_EQ(ro.cull().cull_settings("folder:1").value(), "{}");
    EXPECT_EQ(ro.cull().cull_decisions().value().at(a), "keep");
    // This time the tables exist, so it is the write itself that is refused and not their
    // creation.
    auto write_verdict = ro.cull().set_cull_decisions(ItemIds{a}, "reject");
    ASSERT_FALSE(write_verdict.has_value());
    EXPECT_EQ(write_verdict.error().text(), refused);
}
