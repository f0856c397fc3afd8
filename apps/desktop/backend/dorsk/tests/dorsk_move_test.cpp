// The sync of the current library's stored service addresses with the client: a followed server
// move, and the legacy address of old albums.
#include "dorsk_support.hpp"

#include "dorsk/move.hpp"

#include "kesta/cloud/build_config.hpp"

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;

namespace dorsk_move_test {

const std::string kLegacy(cloud::build_config::kDorskLegacyServer);
const std::string kStudioA = "https://studio-a.dorsk.test";
const std::string kStudioB = "https://studio-b.dorsk.test";

struct MoveRig : DorskRoad {
    using DorskRoad::DorskRoad;
    void album(const std::string& server, const std::string& url) {
        road.library.core_lib.exec(
            "INSERT INTO dorsk_albums(server_url, title, url, settings_json, created_ms) "
            "VALUES('" +
            server + "', 'A', '" + url + "', '{}', 0)");
    }
    std::vector<std::string> albums() {
        return road.library.core_lib.query_texts(
            "SELECT server_url || ' ' || url FROM dorsk_albums ORDER BY id");
    }
    std::vector<std::string> both() { return {"dorsk-account-changed", "dorsk-albums-changed"}; }
    void sync(std::optional<cloud::PairedAccount> account) { dorsk_move::sync(feature(), client(), account); }
};

TEST(DorskMoveSync, NothingToDoChangesNothing) {
    MoveRig rig;
    rig.album(kLegacy, kLegacy + "/g/x");
    rig.sync(std::nullopt);
    // An address off the studio domain gets no legacy rewrite.
    rig.sync(cloud::PairedAccount{"https://elsewhere.example", "dev-1", "S"});
    rig.sync(cloud::PairedAccount{kLegacy, "dev-1", "S"});
    EXPECT_TRUE(rig.road.event_names().empty());
    EXPECT_EQ(rig.albums(), std::vector<std::string>{kLegacy + " " + kLegacy + "/g/x"});
}

TEST(DorskMoveSync, AMovedNoteIsAppliedOnceAndRetriedAfterAFailure) {
    MoveRig rig;
    LogLines log;
    rig.album(kStudioA, kStudioA + "/g/slug");
    rig.album(kStudioA, kStudioA + "x/g/slug");
    // A trigger stands in for a database that refuses the write.
    rig.road.library.core_lib.exec("CREATE TRIGGER refuse BEFORE UPDATE ON dorsk_albums BEGIN "
                                   "SELECT RAISE(ABORT, 'read-only'); END");
    rig.client().requeue_moved(cloud::MovedServer{kStudioA, kStudioB});
    rig.sync(std::nullopt);
    EXPECT_TRUE(rig.road.event_names().empty());
    ASSERT_EQ(log.messages(log::Level::Warn, "zelvik_kesta_lib::dorsk_move").size(), 1u);
    EXPECT_TRUE(log.messages(log::Level::Warn, "zelvik_kesta_lib::dorsk_move")[0].starts_with(
        "dorsk: moved-server database update failed: "));

    rig.road.library.core_lib.exec("DROP TRIGGER refuse");
    rig.sync(std::nullopt);
    EXPECT_EQ(rig.road.event_names(), rig.both());
    EXPECT_EQ(log.messages(log::Level::Info, "zelvik_kesta_lib::dorsk_move"),
              std::vector<std::string>{"dorsk: server moved " + kStudioA + " -> " + kStudioB +
                                       ", 2 album(s) updated"});
    // The web address moves only where the old address is followed by a slash.
    EXPECT_EQ(rig.albums(), (std::vector<std::string>{kStudioB + " " + kStudioB + "/g/slug",
                                                      kStudioB + " " + kStudioA + "x/g/slug"}));
    // The note was taken: a further sync does nothing.
    rig.sync(std::nullopt);
    EXPECT_EQ(rig.road.event_names().size(), 2u);
}

TEST(DorskMoveSync, AMoveThatRewritesNoAlbumStillTellsTheWindows) {
    MoveRig rig(true);
    // The service announces the move; the client follows it and leaves the note.
    rig.store(rig.fake.base());
    rig.fake.move_to(kStudioB);
    EXPECT_FALSE(rig.client().me());
    rig.sync(std::nullopt);
    EXPECT_EQ(rig.road.event_names(), rig.both());
}

TEST(DorskMoveSync, TheLegacyRewriteRunsOncePerLibraryAndAddress) {
    MoveRig rig;
    const cloud::PairedAccount at_a{kStudioA, "dev-1", "S"};
    // Nothing at the legacy address: no events, and not tried again in this run.
    rig.sync(at_a);
    EXPECT_TRUE(rig.road.event_names().empty());
    rig.album(kLegacy, kLegacy + "/g/old");
    rig.sync(at_a);
    EXPECT_TRUE(rig.road.event_names().empty());
    EXPECT_EQ(rig.albums(), std::vector<std::string>{kLegacy + " " + kLegacy + "/g/old"});

    // Another address of the studio domain is a new key; a failure takes the key out again.
    const cloud::PairedAccount at_b{kStudioB, "dev-1", "S"};
    rig.road.library.core_lib.exec("CREATE TRIGGER refuse BEFORE UPDATE ON dorsk_albums BEGIN "
                                   "SELECT RAISE(ABORT, 'read-only'); END");
    LogLines log;
    rig.sync(at_b);
    EXPECT_TRUE(rig.road.event_names().empty());
    ASSERT_EQ(log.messages(log::Level::Warn, "zelvik_kesta_lib::dorsk_move").size(), 1u);
    EXPECT_TRUE(log.messages(log::Level::Warn, "zelvik_kesta_lib::dorsk_move")[0].starts_with(
        "dorsk: legacy server address update failed: "));
    rig.road.library.core_lib.exec("DROP TRIGGER refuse");
    rig.sync(at_b);
    EXPECT_EQ(rig.road.event_names(), rig.both());
    EXPECT_EQ(rig.albums(), std::vector<std::string>{kStudioB + " " + kStudioB + "/g/old"});
}

} // namespace dorsk_move_test
