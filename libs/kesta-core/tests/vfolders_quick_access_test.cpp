// The Quick Access list: listing, adding and removing entries, and reordering.
#include "kesta/core/library_testing.hpp"
#include "vfolders_support.hpp"

#include <fmt/core.h>

namespace kesta::core::testing::vft {
namespace {

using Kind = CoreError::Kind;

// GoogleTest builds a new fixture object for each test, so every case starts with its own library
// and no entries left by another. The tests use set for calls that must succeed and call the store
// directly where they expect an error.
class QuickAccess : public ::testing::Test {
protected:
    FolderLibrary lib;

    // ASSERT_OK returns from this helper only, so a failed call is recorded but the calling test
    // still runs on to its own checks.
    void set(std::string_view kind, std::vector<std::int64_t> ids, bool on) {
        ASSERT_OK(lib->quick_access().set_quick_access(kind, ids, on));
    }
    // Turns each entry into one string, with "-" for a missing icon or color, so a whole listing
    // can be compared in one step and a mismatch prints readably.
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (const auto& e : ok(lib->quick_access().quick_access()))
            out.push_back(fmt::format("{} {} {} {} {}", e.kind, e.target_id, e.name, e.icon.value_or("-"),
                                      e.color.value_or("-")));
        return out;
    }
};

TEST_F(QuickAccess, AddingAppendsToTheWholeListAndKeepsExistingPlaces) {
    EXPECT_TRUE(ok(lib->quick_access().quick_access()).empty());
    const auto a = lib.vfolder("a");
    const auto b = lib.vfolder("b");
    const auto c = lib.vfolder("c");
    const auto s = lib.smart("s");
    set("vfolder", {a}, true);
    EXPECT_EQ(lib.quick_rows(), std::vector<std::string>{fmt::format("vfolder {}:0", a)});
    // Moves the single entry to position 7, so that appending after the highest position can be
    // told from numbering by row count. The next entries must get 8, 9 and 10, across both kinds.
    // The last call names b and a again, and both keep the places they have.
    lib.exec("UPDATE quick_access SET sort_order=7");
    set("vfolder", {b, c}, true);
    set("smart", {s}, true);
    set("vfolder", {b, a}, true);
    EXPECT_EQ(lib.quick_rows(),
              (std::vector<std::string>{fmt::format("vfolder {}:7", a), fmt::format("vfolder {}:8", b),
                                        fmt::format("vfolder {}:9", c), fmt::format("smart {}:10", s)}));

    set("vfolder", {b, 999}, false); // removing an entry that is not there is no error
    // Four rows less b leaves three; the unknown id 999 does not stop the removal of b in the same
    // call.
    EXPECT_EQ(lib.quick_rows().size(), 3u);
    set("vfolder", {}, true);
}

TEST_F(QuickAccess, AMissingFolderRollsBackTheWholeCall) {
    const auto a = lib.vfolder("a");
    const auto s = lib.smart("s");
    // The existing folder s stands before 404 in the list, so a row written for it would have to
    // be undone when the second id fails. The call below does the same with a and 405, and the
    // final check finds no row from either.
    EXPECT_CORE_ERROR(lib->quick_access().set_quick_access("smart", std::vector<std::int64_t>{s, 404}, true),
                      Kind::NotFound, "not found: smart folder 404");
    EXPECT_CORE_ERROR(
        lib->quick_access().set_quick_access("vfolder", std::vector<std::int64_t>{a, 405}, true),
        Kind::NotFound, "not found: vfolder 405");
    EXPECT_TRUE(lib.quick_rows().empty());
}

TEST_F(QuickAccess, KindsAreSpelledExactly) {
    const auto a = lib.vfolder("a");
    for (std::string_view kind : {"Smart", "vfolders", "", "x\"y"}) {
        // Builds the kind as the error text shows it: wrapped in quotes, with an inner quote
        // escaped by a backslash. The kind x"y is therefore reported as "x\"y", and the empty kind
        // as two quotes.
        std::string quoted = "\"";
        for (char ch : kind)
            quoted += ch == '"' ? std::string("\\\"") : std::string(1, ch);
        quoted += "\"";
        EXPECT_CORE_ERROR(lib->quick_access().set_quick_access(kind, std::vector<std::int64_t>{a}, true),
                          Kind::InvalidArgument, "invalid argument: unknown Quick Access kind " + quoted);
    }
    set("vfolder", {a}, true);
    // The first key is valid and already listed, so the error must come from the second one, whose
    // kind differs from a real kind only by its capital letter.
    const std::vector<QuickAccessKey> keys{{"vfolder", a}, {"Smart", 1}};
    EXPECT_CORE_ERROR(lib->quick_access().reorder_quick_access(keys), Kind::InvalidArgument,
                      R"(invalid argument: unknown Quick Access kind "Smart")");
    // Steps used inside other transactions check the kind as well.
    auto w = LibraryTesting::writer(*lib);
    // The last argument asks for a removal, which shows that the kind is checked in that direction
    // too.
    EXPECT_CORE_ERROR(set_entries(*w, "folder", std::vector<std::int64_t>{a}, false), Kind::InvalidArgument,
                      R"(invalid argument: unknown Quick Access kind "folder")");
}

TEST_F(QuickAccess, ListingJoinsNamesAndStylesAndHidesVanishedFolders) {
    const auto v = lib.vfolder("Album");
    const auto s = lib.smart("Recent");
    lib.exec(fmt::format("UPDATE vfolders SET icon='cam', color='red' WHERE id={}", v));
    set("vfolder", {v}, true);
    set("smart", {s}, true);
    // Written with SQL because set_quick_access refuses an id that has no folder, as the rollback
    // test shows.
    lib.exec("INSERT INTO quick_access(kind, target_id, sort_order) VALUES('vfolder', 999, 0)");
    // Gives both entries the position of the 999 row, so only the tie rules decide the order.
    // Virtual and smart folders have separate tables and their ids may be equal, which is harmless
    // here because both rows are meant to change.
    lib.exec(fmt::format("UPDATE quick_access SET sort_order=0 WHERE target_id IN ({}, {})", v, s));
    // Equal positions: "smart" before "vfolder", then by id; the vanished folder is left out.
    EXPECT_EQ(listed(), (std::vector<std::string>{fmt::format("smart {} Recent - -", s),
                                                  fmt::format("vfolder {} Album cam red", v)}));
    ASSERT_OK(lib->vfolders().delete_vfolder(v));
    ASSERT_OK(lib->vfolders().delete_smart_folder(s));
    // Each delete removes the entry of its own folder. The 999 row belongs to no folder that was
    // deleted, so it stays in the table although the listing leaves it out.
    EXPECT_EQ(lib.quick_rows(), std::vector<std::string>{"vfolder 999:0"});
}

TEST_F(QuickAccess, ReorderPutsNamedEntriesFirstAndKeepsTheRest) {
    const auto v1 = lib.vfolder("v1");
    const auto v4 = lib.vfolder("v4");
    const auto s2 = lib.smart("s2");
    set("vfolder", {v1}, true);
    set("smart", {s2}, true);
    set("vfolder", {v4}, true);
    // Positions 0, 1 and 2 become 0, 10 and 20, so the results below can only come from a full
    // renumbering.
    lib.exec("UPDATE quick_access SET sort_order=sort_order*10");

    // The unknown 9999 and the second mention of s2 use up no position: s2 gets 0, then the
    // entries not named follow in their former order as 1 and 2.
    const std::vector<QuickAccessKey> keys{{"smart", s2}, {"vfolder", 9999}, {"smart", s2}};
    ASSERT_OK(lib->quick_access().reorder_quick_access(keys));
    EXPECT_EQ(lib.quick_rows(),
              (std::vector<std::string>{fmt::format("smart {}:0", s2), fmt::format("vfolder {}:1", v1),
                                        fmt::format("vfolder {}:2", v4)}));

    // Only the first mention of v4 counts, so v4 gets 0, s2 gets 1 and the unnamed v1 gets 2.
    const std::vector<QuickAccessKey> repeated{{"vfolder", v4}, {"smart", s2}, {"vfolder", v4}};
    ASSERT_OK(lib->quick_access().reorder_quick_access(repeated));
    EXPECT_EQ(lib.quick_rows(),
              (std::vector<std::string>{fmt::format("vfolder {}:0", v4), fmt::format("smart {}:1", s2),
                                        fmt::format("vfolder {}:2", v1)}));

    // No keys closes the gaps in the current order.
    lib.exec("UPDATE quick_access SET sort_order=sort_order*5+3");
    // The update above turned 0, 1 and 2 into 3, 8 and 13. An empty key list is a valid request
    // and brings them back to 0, 1 and 2 without changing the order.
    ASSERT_OK(lib->quick_access().reorder_quick_access({}));
    EXPECT_EQ(lib.quick_rows(),
              (std::vector<std::string>{fmt::format("vfolder {}:0", v4), fmt::format("smart {}:1", s2),
                                        fmt::format("vfolder {}:2", v1)}));
}

} // namespace
} // namespace kesta::core::testing::vft
