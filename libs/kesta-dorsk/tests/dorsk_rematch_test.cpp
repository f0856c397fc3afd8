/*
 * Resolves a photo's recorded item id and quick hash to an item, and pins both the outcome and the
 * queries spent on it. The first test runs a table of cases against one shared set of items, some
 * live, some missing, trashed or deleted; the second counts the SQL statements through SQLite's
 * trace hook. An outcome says that the photo stays on its item, moves to another or finds one, and
 * no value means that no item could be settled on.
 */
#include "dorsk_apply_support.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <optional>
#include <string>
#include <vector>

namespace kc = kesta::core;
namespace kd = kesta::core::dorsk;
using kc::testing::ItemSpec;

namespace {

class DorskRematchByHash : public kc::testing::dorsk_fx::DorskFixture {
protected:
    std::optional<kd::RematchOutcome> rematch(std::optional<std::int64_t> id, const std::string& hash) {
        auto r = in_tx([&](kc::Connection& c) { return kd::rematch_by_hash(c, id, hash); });
        return r.value_or(std::nullopt);
    }
};

// Statements the connection runs while it lives.
class RematchStatementTrace {
public:
    explicit RematchStatementTrace(kc::Connection& conn) : conn_(conn) {
        // The object itself is the callback's context, so it must stay at one address while the
        // trace is on and must not outlive the connection.
        sqlite3_trace_v2(conn_.get(), SQLITE_TRACE_STMT, &RematchStatementTrace::on_statement, this);
    }
    // Turning the trace off here keeps SQLite from calling back into a destroyed object.
    ~RematchStatementTrace() { sqlite3_trace_v2(conn_.get(), 0, nullptr, nullptr); }
    std::vector<std::string> statements;

private:
    static int on_statement(unsigned, void* self, void* stmt, void*) {
        // The text is the prepared SQL with its placeholders, not the bound values, so the test
        // can expect "id=?".
        static_cast<RematchStatementTrace*>(self)->statements.emplace_back(
            sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
        return 0;
    }
    kc::Connection& conn_;
};

} // namespace

TEST_F(DorskRematchByHash, Cases) {
    using O = std::optional<kd::RematchOutcome>;
    const auto live = item({}, "h1");
    const auto no_hash = item();
    const auto missing = item(ItemSpec{.missing = true}, "h2");
    const auto missing_with_other = item(ItemSpec{.missing = true}, "h3");
    const auto other_h3 = item({}, "h3");
    const auto changed = item({}, "h4-new");
    const auto changed_alone = item({}, "h5-new");
    const auto deleted = item({}, "gone");
    const auto moved_to = item({}, "h6");
    item({}, "h7"); // two live items share h7
    item({}, "h7");
    item(ItemSpec{.trashed_at_ms = 5}, "h8"); // trashed ones never count
    const auto missing_changed = item(ItemSpec{.missing = true}, "h9-new");
    // Deleting after the later items exist means that none of them can take over this id.
    lib.exec(fmt::format("DELETE FROM items WHERE id={}", deleted));

    struct Case {
        const char* name;
        std::optional<std::int64_t> item;
        std::string hash;
        O want;
    };
    // The flag in RematchStays is true when the item's file has another hash and the recorded one
    // leads to no single live item. With h4-new on the item, h6 has one holder and moves the
    // photo, h7 has two and gives true, and an empty recorded hash gives false.
    const Case cases[] = {
        {"present, same hash", live, "h1", kd::RematchStays{false}},
        {"present, NULL hash", no_hash, "h1", kd::RematchStays{false}},
        {"missing, nothing else has it", missing, "h2", kd::RematchStays{false}},
        {"missing, one live item has it", missing_with_other, "h3",
         kd::RematchMoved{missing_with_other, other_h3}},
        {"file changed, another item has the old hash", changed, "h6", kd::RematchMoved{changed, moved_to}},
        {"file changed, nobody has the old hash", changed_alone, "h5", kd::RematchStays{true}},
        {"file changed, two items have the old hash", changed, "h7", kd::RematchStays{true}},
        {"file changed, no recorded hash", changed, "", kd::RematchStays{false}},
        {"missing, changed, no recorded hash", missing_changed, "", kd::RematchStays{false}},
        {"deleted, one live item", deleted, "h6", kd::RematchMoved{deleted, moved_to}},
        {"deleted, nothing", deleted, "nothing", std::nullopt},
        {"deleted, only a trashed item", deleted, "h8", std::nullopt},
        {"no item, one live item", std::nullopt, "h1", kd::RematchFound{live}},
        {"no item, shared hash", std::nullopt, "h7", std::nullopt},
        {"no item, empty hash", std::nullopt, "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rematch(c.item, c.hash), c.want) << c.name;

    auto unique = [&](const std::string& h) {
        return in_tx([&](kc::Connection& conn) { return kd::unique_item_by_hash(conn, h); })
            .value_or(std::nullopt);
    };
    EXPECT_EQ(unique("h1"), live);
    EXPECT_EQ(unique("h2"), std::nullopt); // only a missing item
    EXPECT_EQ(unique("h7"), std::nullopt);
    EXPECT_EQ(unique(""), std::nullopt);
}

TEST_F(DorskRematchByHash, QueriesOnlyWhatItNeeds) {
    const auto id = item({}, "h1");
    auto w = kc::LibraryTesting::writer(*lib);
    // Watches the very connection used below, and being declared after it is destroyed first.
    RematchStatementTrace trace(*w);
    auto r = kd::rematch_by_hash(*w, id, "h1");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, kd::RematchOutcome(kd::RematchStays{false}));
    // The item is present with the recorded hash, so its own row settles the matter and no search
    // by hash runs.
    ASSERT_EQ(trace.statements.size(), 1u);
    EXPECT_EQ(trace.statements[0], "SELECT quick_hash, missing<>0 FROM items WHERE id=?");

    trace.statements.clear();
    ASSERT_TRUE(kd::rematch_by_hash(*w, std::nullopt, "").has_value());
    EXPECT_TRUE(trace.statements.empty());
}
