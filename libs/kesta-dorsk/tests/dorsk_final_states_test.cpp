/*
 * Checks two store operations on a real library: writing client verdicts onto the rows of an
 * album's final files, and making an album's smart folder for finals. The fixture inserts album
 * rows directly in SQL, so a test can begin from settings or a status that album creation would
 * not leave. Each test then calls the store and reads the tables back, since return values alone
 * would not show an unwanted write. The folder tests rest on one link: the folder's id is recorded
 * in the album's settings under kesta.finalSmartId, and that record decides whether a later call
 * makes a folder.
 */
#include "core_support.hpp"
#include "kesta/dorsk/store.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <string>
#include <thread>
#include <vector>

namespace kc = kesta::core;
using kc::testing::TestLibrary;

namespace {

class DorskFinalVerdicts : public ::testing::Test {
protected:
    // The settings text is bound as it stands, so it need not be JSON. The writer is held until
    // the row id is read, so the id belongs to this insert.
    std::int64_t album(const std::string& settings, const std::string& status = "published") {
        auto w = kc::LibraryTesting::writer(*lib);
        auto r = w->execute("INSERT INTO dorsk_albums(server_url, title, settings_json, status, created_ms) "
                            "VALUES('https://d.example', 'Cưới', ?, ?, 0)",
                            settings, status);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return w->last_insert_rowid();
    }

    // An album with its smart-folder group, as album creation leaves it.
    std::int64_t grouped_album() {
        const auto id = album(R"({"kesta":{}})");
        EXPECT_TRUE(kc::dorsk::dorsk_ensure_smart_folders(*lib, id, "a", "b", "c").value_or(std::nullopt));
        return id;
    }

    // An error fails the test and also comes back as nullopt. With no failure reported, nullopt
    // therefore means the call succeeded and made no folder. Tests that expect an error call the
    // store function directly.
    std::optional<std::int64_t> ensure(std::int64_t id) {
        auto r = kc::dorsk::dorsk_ensure_final_smart_folder(*lib, id, "Cần chỉnh");
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return r.value_or(std::nullopt);
    }

    // Counts by name over the whole library, not for one album.
    std::int64_t final_folders() {
        return lib.query_int("SELECT COUNT(*) FROM smart_folders WHERE name='Cần chỉnh'");
    }

    TestLibrary lib;
};

using Verdicts = std::vector<std::pair<std::int64_t, std::string>>;

} // namespace

class DorskFinalStates : public DorskFinalVerdicts {};

TEST_F(DorskFinalStates, VerdictsAreCheckedThenWrittenOnce) {
    const auto a = album("{}");
    const auto x = lib.add_item({.name = "x.jpg"});
    const auto y = lib.add_item({.name = "y.jpg"});
    lib.exec(fmt::format("INSERT INTO dorsk_finals(album_id, rel_dir, file_key, item_id, updated_ms) VALUES"
                         "({0}, '', 'x', {1}, 5), ({0}, '', 'y', {2}, 5)",
                         a, x, y));
    // One bad state refuses the whole list: "OK" differs from "ok" in case only, and the valid
    // verdict for x is not written either.
    auto refused = kc::dorsk::dorsk_final_set_states(*lib, a, Verdicts{{x, "ok"}, {y, "OK"}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "invalid argument: final state OK");
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM dorsk_finals WHERE client_state='none' AND updated_ms=5"),
              2);

    // Item 999 has no row among the finals. It is passed over without an error and left out of the
    // count, which is 2 for three verdicts.
    const Verdicts verdicts{{x, "changes"}, {y, "ok"}, {999, "ok"}};
    EXPECT_EQ(kc::dorsk::dorsk_final_set_states(*lib, a, verdicts).value(), 2u);
    // Puts a known time back, so that a rewrite of equal states would show. The same verdicts then
    // count 0 and leave both rows at 5.
    lib.exec("UPDATE dorsk_finals SET updated_ms=5");
    EXPECT_EQ(kc::dorsk::dorsk_final_set_states(*lib, a, verdicts).value(), 0u);
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM dorsk_finals WHERE updated_ms=5"), 2);
    EXPECT_EQ(kc::dorsk::dorsk_final_set_states(*lib, a, {}).value(), 0u);
}

TEST_F(DorskFinalStates, FolderIsMadeOnceInsideTheGroup) {
    const auto id = grouped_album();
    const auto folder = ensure(id);
    ASSERT_TRUE(folder);
    EXPECT_EQ(lib.query_int(fmt::format("SELECT json_extract(settings_json,'$.kesta.finalSmartId') FROM "
                                        "dorsk_albums WHERE id={}",
                                        id)),
              *folder);
    // The row is found only if its parent is the group recorded in the album's settings, so a size
    // of 1 proves the nesting.
    EXPECT_EQ(
        lib.query_texts(fmt::format("SELECT rules_json FROM smart_folders WHERE id={} AND parent_id="
                                    "json_extract((SELECT settings_json FROM dorsk_albums WHERE id={}), "
                                    "'$.kesta.smartGroupId')",
                                    *folder, id))
            .size(),
        1u);
    EXPECT_FALSE(ensure(id));
    // The id stays in the settings after the folder is deleted, and the record alone stops a new
    // one: a folder the user removed does not come back.
    lib.exec(fmt::format("DELETE FROM smart_folders WHERE id={}", *folder));
    EXPECT_FALSE(ensure(id));
    EXPECT_EQ(final_folders(), 0);
}

TEST_F(DorskFinalStates, OnlyAlbumsWithAGroupAndNoRecordedFolder) {
    const auto fraction = grouped_album();
    // json('12.0') stores a JSON real. Only an integer counts as a recorded id, so this album
    // still gets its folder.
    lib.exec(
        fmt::format("UPDATE dorsk_albums SET settings_json=json_set(settings_json, '$.kesta.finalSmartId', "
                    "json('12.0')) WHERE id={}",
                    fraction));
    EXPECT_TRUE(ensure(fraction));

    const auto negative = grouped_album();
    // An integer counts as recorded even when it can name no folder, as -3 here.
    lib.exec(fmt::format(
        "UPDATE dorsk_albums SET settings_json=json_set(settings_json, '$.kesta.finalSmartId', -3) "
        "WHERE id={}",
        negative));
    const auto deleted = grouped_album();
    lib.exec(fmt::format("UPDATE dorsk_albums SET status='deleted' WHERE id={}", deleted));
    // Last, so that no later folder takes the deleted group's id.
    const auto group_gone = grouped_album();
    lib.exec(
        fmt::format("DELETE FROM smart_folders WHERE id=json_extract((SELECT settings_json FROM dorsk_albums "
                    "WHERE id={}), '$.kesta.smartGroupId')",
                    group_gone));
    // Five ways to get no folder without an error: an id on record, a group that is gone, a
    // deleted album, settings without a group, and settings that are not JSON.
    for (auto id : {negative, group_gone, deleted, album(R"({"kesta":{}})"), album("not json")})
        EXPECT_FALSE(ensure(id)) << id;
    EXPECT_EQ(final_folders(), 1);

    auto unknown = kc::dorsk::dorsk_ensure_final_smart_folder(*lib, 777, "Cần chỉnh");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().text(), "not found: dorsk album 777");
}

TEST_F(DorskFinalStates, AFailedRecordLeavesNoFolder) {
    const auto id = grouped_album();
    const auto before = lib.query_int("SELECT COUNT(*) FROM smart_folders");
    // Lets the folder insert pass and refuses the later write of its id to the settings.
    lib.exec("CREATE TEMP TRIGGER refuse_record BEFORE UPDATE OF settings_json ON dorsk_albums BEGIN "
             "SELECT RAISE(ABORT, 'record refused'); END");
    auto failed = kc::dorsk::dorsk_ensure_final_smart_folder(*lib, id, "Cần chỉnh");
    ASSERT_FALSE(failed.has_value());
    // An equal count shows that folder and record share one transaction; otherwise a folder that
    // no album knows of would remain.
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM smart_folders"), before);
    lib.exec("DROP TRIGGER temp.refuse_record");
    EXPECT_TRUE(ensure(id));
}

TEST_F(DorskFinalStates, TwoCallsAtOnceMakeOneFolder) {
    for (int round = 0; round < 5; ++round) {
        const auto id = grouped_album();
        std::optional<std::int64_t> made[2];
        {
            // Each thread writes its own element, and both join at the end of the block, so the
            // results are read without a lock.
            std::jthread a([&] { made[0] = ensure(id); });
            std::jthread b([&] { made[1] = ensure(id); });
        }
        // Exactly one call may return an id. The loser must find the record made by the winner.
        EXPECT_NE(made[0].has_value(), made[1].has_value());
    }
    EXPECT_EQ(final_folders(), 5);
}
