/*
 * Checks how chosen library items are gathered into shots, each with a primary file and its
 * companions. The fixture adds item rows to one folder and remembers each relative path by id, so
 * a result can be compared as short text instead of ids. Most tests go through the call that takes
 * the library; the last one runs the grouping on a reader connection, where it can count the SQL
 * statements.
 */
#include "core_support.hpp"
#include "kesta/dorsk/dorsk.hpp"
#include "kesta/dorsk/store.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kc = kesta::core;
using kc::testing::ItemRow;
using kc::testing::TestLibrary;

// Shots are written "primary+companion+..." with the items' relative paths.
class DorskGroup : public ::testing::Test {
protected:
    // A row without a folder id goes into the fixture's folder. The path is kept under the new id
    // because shot_text looks names up there.
    std::int64_t file(const std::string& rel, ItemRow row = {}) {
        auto w = kc::LibraryTesting::writer(*lib);
        row.folder_id = row.folder_id ? row.folder_id : folder;
        row.rel_path = rel;
        const std::int64_t id = kc::testing::insert_item(*w, row);
        rels[id] = rel;
        return id;
    }

    std::string shot_text(const kc::cull::CullPhoto& shot) {
        std::string out = rels[shot.primary.id];
        for (const auto& c : shot.companions)
            out += "+" + rels[c.id];
        return out;
    }

    // Keeps the order of shots and of companions as returned, so the comparisons check order too.
    // An error fails the test and gives an empty list.
    std::vector<std::string> shots(const std::vector<std::int64_t>& ids) {
        auto r = kc::dorsk::dorsk_group_items(*lib, ids);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        std::vector<std::string> out;
        for (const auto& shot : r.value_or(std::vector<kc::cull::CullPhoto>{}))
            out.push_back(shot_text(shot));
        return out;
    }

    // Must stay above folder, whose initializer already uses the library.
    TestLibrary lib;
    std::int64_t folder = lib.add_folder("/shoot");
    std::map<std::int64_t, std::string> rels;
};

using Shots = std::vector<std::string>;

TEST_F(DorskGroup, ShotsFollowTheChoiceOnceEach) {
    const auto a_raw = file("d/A.CR3");
    const auto a_jpg = file("d/A.JPG");
    const auto b_raw = file("d/B.CR3");
    const auto b_jpg = file("d/B.JPG");
    // The raw file is the primary of a raw and JPEG pair, whichever was chosen first.
    EXPECT_EQ(shots({a_jpg, a_raw}), Shots{"d/A.CR3+d/A.JPG"});
    // A shot takes the place of its first chosen file: b_jpg puts B ahead of A, and b_raw adds
    // nothing more.
    EXPECT_EQ(shots({b_jpg, a_raw, b_raw}), (Shots{"d/B.CR3+d/B.JPG", "d/A.CR3+d/A.JPG"}));
    // Only the raw file brings in the whole shot.
    EXPECT_EQ(shots({b_raw}), Shots{"d/B.CR3+d/B.JPG"});

    auto r = kc::dorsk::dorsk_group_items(*lib, std::vector<std::int64_t>{a_raw});
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);
    // The companion was not chosen, yet it is filled in: a full path made of folder and relative
    // path, and an extension in lower case without the dot.
    const auto& jpg = (*r)[0].companions.at(0);
    EXPECT_EQ(jpg.path, "/shoot/d/A.JPG");
    EXPECT_EQ(jpg.ext, "jpg");
}

TEST_F(DorskGroup, PrimaryMayBeAFileThatWasNotChosen) {
    const auto jpg = file("IMG_5.jpg");
    const auto heif = file("IMG_5.HIF");
    // With no raw file in the shot, the JPEG leads the HIF, although only the HIF was chosen.
    EXPECT_EQ(shots({heif}), Shots{"IMG_5.jpg+IMG_5.HIF"});
    EXPECT_EQ(shots({heif, jpg, heif}), Shots{"IMG_5.jpg+IMG_5.HIF"});
}

TEST_F(DorskGroup, ItemsThatArePairedWithNothingStandAlone) {
    const auto raw = file("s/IMG_2.CR3");
    const auto trashed = file("s/IMG_2.JPG", {.trashed_at_ms = 5});
    const auto missing = file("s/IMG_2.HIF", {.missing = true});
    const auto companion = file("s/IMG_2.jpeg", {.companion_of = raw});
    const auto video = file("s/IMG_2.MOV");
    const auto edited = file("s/IMG_2.edited.jpg");
    file("s/sub/IMG_2.JPG");

    // Neither a trashed, missing or companion file, nor a video, a longer stem or the same name
    // one folder down, is a file of the shot.
    EXPECT_EQ(shots({raw}), Shots{"s/IMG_2.CR3"});
    // Chosen directly, such files are still returned, each as a shot of its own. They are not
    // merged by id: the missing file was chosen twice and appears twice, unlike the repeated HIF
    // in the test above.
    EXPECT_EQ(shots({trashed, missing, companion, missing}),
              (Shots{"s/IMG_2.JPG", "s/IMG_2.HIF", "s/IMG_2.jpeg", "s/IMG_2.HIF"}));
    EXPECT_EQ(shots({video, raw, edited}), (Shots{"s/IMG_2.MOV", "s/IMG_2.CR3", "s/IMG_2.edited.jpg"}));
}

TEST_F(DorskGroup, NothingChosenOrUnknownGivesNothing) {
    file("x.jpg");
    EXPECT_EQ(shots({}), Shots{});
    // Ids without an item are dropped silently; the call still succeeds.
    EXPECT_EQ(shots({9001, 9002}), Shots{});
}

TEST_F(DorskGroup, OneLookupPerStemWhateverItsAsciiCase) {
    const auto upper = file("IMG_1.JPG");
    const auto lower = file("img_1.cr3");
    const auto accented = file("ÉTÉ.jpg");
    file("été.cr3"); // differs outside A to Z: not reached by the name range
    const std::vector<std::int64_t> ids{upper, lower, accented};

    int lookups = 0;
    auto r = kc::LibraryTesting::with_reader(*lib, [&](kc::Connection& conn) {
        // The callback runs as each statement starts. sqlite3_sql gives the text with its
        // placeholders unexpanded, so the name range query can be found by "?1".
        sqlite3_trace_v2(
            conn.get(), SQLITE_TRACE_STMT,
            [](unsigned, void* ctx, void* stmt, void*) {
                if (std::string_view(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))).find("name >= ?1") !=
                    std::string_view::npos)
                    ++*static_cast<int*>(ctx);
                return 0;
            },
            &lookups);
        auto out = kc::dorsk::group_items(conn, ids);
        // Tracing must end before the connection is handed back, because its context points to a
        // local variable of this test.
        sqlite3_trace_v2(conn.get(), 0, nullptr, nullptr);
        return out;
    });
    ASSERT_TRUE(r.has_value()) << r.error().text();
    // Three chosen files need two lookups: IMG_1 and img_1 share one, and ÉTÉ takes the other.
    EXPECT_EQ(lookups, 2);
    std::vector<std::string> got;
    for (const auto& shot : *r)
        got.push_back(shot_text(shot));
    EXPECT_EQ(got, (Shots{"img_1.cr3+IMG_1.JPG", "ÉTÉ.jpg"}));
}
