/*
 * Exercises the write path on real SQLite databases: a transaction wrapper, the edit_transaction
 * frame that makes a change and its event succeed or fail together, and the actor name recorded
 * with events. The Transaction tests work on raw connections to a temporary file, the edit tests
 * on a TestLibrary whose rows are read back with SQL. A callback given to edit_transaction decides
 * the outcome: a success value commits, an error or an exception rolls back. The Actor tests cover
 * the scope that names who is editing, which nests, ends with its callback and belongs to one
 * thread.
 */
#include "core_support.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/library_testing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

using namespace kesta::core;
using namespace kesta::core::testing;
using kesta::Result;
namespace json = kesta::json;

namespace {

// Works on the connection it is given and so joins the transaction the caller has open. It writes
// no event, which lets a test log one itself or leave it out on purpose.
Result<void, CoreError> set_rating_in(Connection& conn, std::int64_t id, std::int64_t rating) {
    auto r = conn.execute("UPDATE items SET rating=? WHERE id=?", rating, id);
    if (!r)
        return kesta::fail(r.error());
    return {};
}

} // namespace

TEST(Transaction, CommitKeepsDropRollsBack) {
    kesta::TempDir dir;
    Connection conn = raw_connection(dir / "x.sqlite");
    exec(conn, "CREATE TABLE t(v INTEGER)");
    {
        auto tx = Transaction::begin(conn).value();
        exec(conn, "INSERT INTO t VALUES(1)");
        ASSERT_TRUE(tx.commit().has_value());
        // A transaction ends once: the second commit comes back as an error value instead of
        // passing as a harmless repeat.
        auto again = tx.commit();
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().text(), "sqlite: transaction already ended");
    }
    {
        auto tx = Transaction::begin(conn, Transaction::Mode::Immediate).value();
        exec(conn, "INSERT INTO t VALUES(2)");
        // Both objects die at the closing brace, the new owner first. Its rollback discards row 2,
        // and the moved-from one must then do nothing.
        auto moved = std::move(tx); // only the last owner rolls back
    }
    // Only row 1 was committed, so the count is 1. SQLite reports a nonzero autocommit flag when
    // no transaction is open, which shows that the dropped one really ended.
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM t"), 1);
    EXPECT_NE(sqlite3_get_autocommit(conn.get()), 0);

    // A transaction cannot begin inside another.
    auto outer = Transaction::begin(conn).value();
    EXPECT_FALSE(Transaction::begin(conn).has_value());
}

TEST(Transaction, FailedCommitRollsBackAndReportsItsError) {
    kesta::TempDir dir;
    Connection conn = raw_connection(dir / "x.sqlite");
    exec(conn, "PRAGMA foreign_keys=ON");
    exec(conn, "CREATE TABLE p(id INTEGER PRIMARY KEY)");
    // Deferring the check lets the orphan row go in without complaint and moves the failure to
    // COMMIT, the step under test.
    exec(conn, "CREATE TABLE c(p INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)");
    auto tx = Transaction::begin(conn).value();
    exec(conn, "INSERT INTO c VALUES(9)"); // checked only at COMMIT
    auto r = tx.commit();
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("FOREIGN KEY"), std::string::npos) << r.error().text();
    // SQLite keeps the transaction open when a deferred foreign key makes COMMIT fail. Since tx is
    // still alive here, the rollback must have happened inside commit() and not in the destructor.
    EXPECT_NE(sqlite3_get_autocommit(conn.get()), 0);
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM c"), 0);
}

TEST(Transaction, ImmediateTakesTheWriteLockAtOnce) {
    kesta::TempDir dir;
    Connection a = raw_connection(dir / "x.sqlite");
    exec(a, "PRAGMA journal_mode=WAL");
    exec(a, "CREATE TABLE t(v INTEGER)");
    Connection b = raw_connection(dir / "x.sqlite");
    // With no busy timeout the second connection fails at once. Waiting could not help, as the
    // lock holder lives on this same thread.
    sqlite3_busy_timeout(b.get(), 0);
    {
        // A deferred BEGIN takes no lock until its first statement, so the other connection can
        // still write. The block ends this transaction before the immediate one starts on the same
        // connection.
        auto deferred = Transaction::begin(a).value();
        EXPECT_TRUE(b.execute("INSERT INTO t VALUES(1)").has_value());
    }
    auto immediate = Transaction::begin(a, Transaction::Mode::Immediate).value();
    auto blocked = b.execute("INSERT INTO t VALUES(2)");
    ASSERT_FALSE(blocked.has_value());
    // The typed error is checked for null before its code is read, so another kind of error fails
    // the test instead of crashing it.
    ASSERT_NE(blocked.error().get<SqliteError>(), nullptr);
    EXPECT_EQ(blocked.error().get<SqliteError>()->code, SQLITE_BUSY);
}

TEST(EditTx, CommitsChangeWithItsEvent) {
    TestLibrary t;
    const auto a = t.add_item();
    auto r = edit_transaction(*t, [&](Connection& conn) -> Result<int, CoreError> {
        if (auto c = set_rating_in(conn, a, 4); !c)
            return kesta::fail(c.error());
        // "to" goes in before "from" on purpose; the stored text below has them the other way
        // round.
        json::Object payload;
        payload.emplace("to", json::Value(4));
        payload.emplace("from", json::Value(0));
        if (auto e = log_event(conn, a, "rating", payload, 1234); !e)
            return kesta::fail(e.error());
        // An arbitrary value that shows the callback's result reaches the caller after the commit.
        return 7;
    });
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, 7);
    EXPECT_EQ(t.query_int("SELECT rating FROM items WHERE id=" + std::to_string(a)), 4);
    // Keys in byte order whatever order they were inserted in.
    EXPECT_EQ(t.events(),
              (std::vector<std::string>{std::to_string(a) + "|rating|{\"from\":0,\"to\":4}|local"}));
    EXPECT_EQ(t.query_int("SELECT at_ms FROM events"), 1234);
}

TEST(EditTx, FailingEventInsertLeavesNoChange) {
    TestLibrary t;
    const auto a = t.add_item({.rating = 3});
    // The refusal strikes after the rating update has run, so there is a change from 3 to 5 that
    // has to be undone.
    t.fail_event_inserts();
    auto r = edit_transaction(*t, [&](Connection& conn) -> Result<void, CoreError> {
        if (auto c = set_rating_in(conn, a, 5); !c)
            return c;
        return log_event(conn, a, "rating", json::Object{}, 1);
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_NE(r.error().text().find("event insert refused"), std::string::npos) << r.error().text();
    EXPECT_EQ(t.query_int("SELECT rating FROM items WHERE id=" + std::to_string(a)), 3);
    EXPECT_EQ(t.query_int("SELECT count(*) FROM events"), 0);
    // The connection is out of the transaction and usable again.
    EXPECT_NE(sqlite3_get_autocommit(LibraryTesting::writer(*t)->get()), 0);
}

TEST(EditTx, ExceptionRollsBackAndReleasesTheLock) {
    TestLibrary t;
    const auto a = t.add_item({.rating = 1});
    EXPECT_THROW(edit_transaction(*t,
                                  [&](Connection& conn) -> Result<void, CoreError> {
                                      (void)set_rating_in(conn, a, 5);
                                      throw std::runtime_error("boom");
                                  }),
                 std::runtime_error);
    EXPECT_EQ(t.query_int("SELECT rating FROM items WHERE id=" + std::to_string(a)), 1);
    EXPECT_NE(sqlite3_get_autocommit(LibraryTesting::writer(*t)->get()), 0);
    // This edit needs the same writer, so it could not finish if the exception had left the lock
    // held or the transaction open.
    ASSERT_TRUE(t->edits().set_rating(a, 2).has_value());
}

TEST(EditTx, FirstErrorWinsWhenSqliteAlreadyRolledBack) {
    TestLibrary t;
    const auto a = t.add_item({.rating = 1});
    // RAISE(ROLLBACK) ends the transaction inside SQLite; the frame must not report the ROLLBACK's
    // own failure ("no transaction is active") instead of the real one.
    t.exec("CREATE TEMP TRIGGER fail_hard BEFORE INSERT ON events BEGIN SELECT RAISE(ROLLBACK, 'hard'); END");
    // The event insert fires the trigger, and SQLite then undoes the whole transaction itself, the
    // rating change included. That is why the rating reads 1 again below.
    auto r = t->edits().set_rating(a, 4);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("hard"), std::string::npos) << r.error().text();
    EXPECT_EQ(t.query_int("SELECT rating FROM items WHERE id=" + std::to_string(a)), 1);
}

TEST(EditTx, ArgumentErrorsLockNothing) {
    TestLibrary t;
    const auto a = t.add_item();
    // Holding the write lock here would deadlock any call that tried to take it.
    auto held = LibraryTesting::writer(*t);
    auto rating = t->edits().set_rating(a, 6);
    auto label = t->edits().set_label(a, std::string("Red"));
    // Three spaces count as an empty comment, so blank text is refused as well as missing text.
    auto comment = t->edits().add_comment(a, "   ", std::nullopt);
    auto many = t->edits().set_rating_many(std::vector<std::int64_t>{a}, 9);
    EXPECT_EQ(rating.error(), CoreError::invalid_argument("rating 6 not in 0..=5"));
    EXPECT_EQ(label.error(), CoreError::invalid_argument("unknown label \"Red\""));
    EXPECT_EQ(comment.error(), CoreError::invalid_argument("comment is empty"));
    EXPECT_EQ(many.error(), CoreError::invalid_argument("rating 9 not in 0..=5"));
}

TEST(EditTx, ConcurrentEditsSerialiseAndSeeEachOther) {
    TestLibrary t;
    const auto a = t.add_item({.rating = 0});
    // Opened from inside the first callback, when that edit already holds the writer. Without it
    // the main thread could get in first and the order of the two edits would be left to chance.
    std::latch inside(1);
    std::atomic<bool> second_done{false};
    std::thread first([&] {
        (void)edit_transaction(*t, [&](Connection& conn) -> Result<void, CoreError> {
            inside.count_down();
            // The second edit waits on the lock until this one commits.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // The flag is set only after the second edit has returned, so seeing it true here
            // would mean that edit got past the lock while this one was still running.
            EXPECT_FALSE(second_done.load());
            return set_rating_in(conn, a, 2);
        });
    });
    inside.wait();
    ASSERT_TRUE(t->edits().set_rating(a, 5).has_value());
    second_done = true;
    first.join();
    auto history = t->edits().item_events(a, 10);
    ASSERT_TRUE(history.has_value());
    // One event is right for two edits, because set_rating_in logs nothing. Its "from" is 2, the
    // value the first edit committed, and not the initial 0, so the second edit read the row after
    // its wait.
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ(json::write_value(history->front().payload), "{\"from\":2,\"to\":5}");
}

TEST(EditTx, ItemExists) {
    TestLibrary t;
    const auto live = t.add_item();
    const auto trashed = t.add_item({.trashed_at_ms = 5});
    auto w = LibraryTesting::writer(*t);
    EXPECT_EQ(item_exists(*w, live), true);
    // Existence is about the row, not about being live: a trashed item still counts.
    EXPECT_EQ(item_exists(*w, trashed), true);
    EXPECT_EQ(item_exists(*w, 999), false);
}

TEST(EditTx, EventPayloadKeepsTextUnescaped) {
    TestLibrary t;
    const auto a = t.add_item();
    ASSERT_TRUE(edit_transaction(*t, [&](Connection& conn) {
                    json::Object p;
                    p.emplace("text", json::Value("Cô dâu \"đẹp\"/\n"));
                    // The actor is an explicit argument here and ends up as the last field of the
                    // event. The log_event call in CommitsChangeWithItsEvent names none, and its
                    // event says "local".
                    return record_event(conn, a, "comment_added", p, 1, "xmp");
                }).has_value());
    // Quotes and the newline get JSON escapes, while accented letters and the slash are stored as
    // they are.
    EXPECT_EQ(t.events(),
              (std::vector<std::string>{std::to_string(a) +
                                        "|comment_added|{\"text\":\"Cô dâu \\\"đẹp\\\"/\\n\"}|xmp"}));
}

TEST(Actor, DefaultIsLocalAndScopesRestore) {
    EXPECT_EQ(current_actor(), "local");
    ActorScope::run("ai:mcp", [] { EXPECT_EQ(current_actor(), "ai:mcp"); });
    EXPECT_EQ(current_actor(), "local");
}

TEST(Actor, TrimsWhiteSpaceAndFallsBackToLocal) {
    struct Case {
        const char* given;
        const char* actor;
    };
    // Trimming goes beyond ASCII: U+3000 and U+00A0 are stripped too. The last two cases have
    // nothing left after trimming and so fall back to the default.
    for (const Case& c : {Case{"  ai:mcp\t", "ai:mcp"}, Case{"\u3000ai:mcp\u00a0", "ai:mcp"},
                          Case{"", "local"}, Case{" \n ", "local"}}) {
        EXPECT_EQ(ActorScope::run(c.given, [] { return current_actor(); }), c.actor) << c.given;
    }
}

TEST(Actor, NestedScopesRecordTheInnermostActor) {
    TestLibrary t;
    const auto a = t.add_item();
    ActorScope::run("plugin:com.example.x", [&] {
        ActorScope::run(" ai:mcp ", [&] { ASSERT_TRUE(t->edits().set_rating(a, 1).has_value()); });
        ASSERT_TRUE(t->edits().set_rating(a, 2).has_value());
    });
    ASSERT_TRUE(t->edits().set_rating(a, 3).has_value());
    // Ids follow the order of the edits: the inner scope, then the outer one after the inner has
    // ended, then no scope at all. The inner name is stored without its surrounding spaces.
    EXPECT_EQ(t.query_texts("SELECT actor FROM events ORDER BY id"),
              (std::vector<std::string>{"ai:mcp", "plugin:com.example.x", "local"}));
}

TEST(Actor, RestoredAfterFailureOrException) {
    auto r = ActorScope::run(
        "ai:mcp", []() -> Result<void, CoreError> { return kesta::fail(CoreError::not_found("item 1")); });
    EXPECT_EQ(r.error(), CoreError::not_found("item 1"));
    EXPECT_EQ(current_actor(), "local");
    ActorScope::run("outer", [] {
        EXPECT_THROW(ActorScope::run("inner", []() -> int { throw std::runtime_error("x"); }),
                     std::runtime_error);
        // Leaving a scope through an exception goes back to the enclosing actor, not straight to
        // the default.
        EXPECT_EQ(current_actor(), "outer");
    });
    EXPECT_EQ(current_actor(), "local");
}

TEST(Actor, IsPerThread) {
    ActorScope::run("ai:mcp", [] {
        std::string other;
        // The new thread starts with the default even though its creator is inside a scope.
        // Joining before the comparison makes sure the string has been written.
        std::thread([&] { other = current_actor(); }).join();
        EXPECT_EQ(other, "local");
        EXPECT_EQ(current_actor(), "ai:mcp");
    });
}
