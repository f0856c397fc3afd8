/*
 * Checks how a library decides which of its folders are online, at its opening and at later
 * refreshes. A test writes folder rows straight into the SQLite file, describes the mounted
 * volumes in a fake, and gives the library the fake's probe. The rows have to be there before the
 * opening, because that step looks up volume facts and probes. The library keeps asking the same
 * fake, so a test changes its fields and refreshes again to play a mount or an unmount. The last
 * test runs the system probe on a real directory instead.
 */
#include "core_support.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/folders.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/volume.hpp"

#include <gtest/gtest.h>

using namespace kesta::core;
using namespace kesta::core::testing;
namespace fs = std::filesystem;

namespace {

class VolumeStatus : public ::testing::Test {
protected:
    fs::path file() const { return tmp / "library.sqlite"; }
    // Folder rows written into the file before the library under test opens it.
    std::int64_t seed_folder(const FolderRow& row) {
        // Tests call this several times for one file, so file_at_version has to accept an existing
        // file and keep the rows already in it.
        Connection conn = file_at_version(file(), 7);
        return insert_folder(conn, row);
    }
    // Returns null after a failed opening, so callers assert on the result before using it. EXPECT
    // is used here because gtest's ASSERT macros work only in functions that return void.
    std::shared_ptr<Library> open() {
        auto opened = Library::open(file(), volumes.probe());
        EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().text());
        return opened.value_or(nullptr);
    }
    // Cuts folders down to id and flag and keeps their order, so a comparison also checks the
    // order in which a refresh lists them.
    static std::vector<std::pair<std::int64_t, bool>> flags(const std::vector<Folder>& folders) {
        std::vector<std::pair<std::int64_t, bool>> out;
        for (const auto& f : folders)
            out.emplace_back(f.id, f.online);
        return out;
    }

    kesta::TempDir tmp{"kesta-volumes"};
    FakeVolumes volumes;
};

} // namespace

TEST_F(VolumeStatus, OpeningProbesKeyedFoldersAndLeavesSharesForTheFirstRefresh) {
    const auto share =
        seed_folder({.path = "/mnt/share", .volume_key = "//nas/photos", .volume_kind = "network"});
    const auto card =
        seed_folder({.path = "/media/card", .volume_key = "uuid:aaaa", .volume_kind = "removable"});
    // With no volume_kind given the row counts as local, so the opening probes it.
    const auto moved = seed_folder({.path = "/media/disk", .volume_key = "uuid:old"});
    // The share is also listed as mounted with its own key. The refresh below still finds it
    // offline, so being unreachable outweighs a matching key.
    volumes.unreachable = {"/mnt/share"};
    volumes.mounted = {
        {"/mnt/share", "//nas/photos"}, {"/media/card", "uuid:aaaa"}, {"/media/disk", "uuid:new"}};

    auto lib = open();
    ASSERT_TRUE(lib);
    EXPECT_EQ(volumes.probe_count("/mnt/share"), 0);
    EXPECT_TRUE(lib->folders().folder_online(share)); // not looked at, so online until a refresh
    EXPECT_TRUE(lib->folders().folder_online(card));
    EXPECT_FALSE(lib->folders().folder_online(moved)); // another volume is mounted there now

    // The refresh probes shares too; only changed folders come back, by id, with the new flag.
    auto changed = lib->folders().refresh_volume_status();
    ASSERT_TRUE(changed.has_value()) << changed.error().text();
    // The card stays true and the moved disk stays false since the opening. The share alone
    // changes, from its assumed true to false.
    EXPECT_EQ(flags(*changed), (std::vector<std::pair<std::int64_t, bool>>{{share, false}}));
    EXPECT_EQ(volumes.probe_count("/mnt/share"), 1);

    // The refresh before this one stored its flags as the new baseline, so an unchanged world
    // gives an empty list.
    EXPECT_TRUE(lib->folders().refresh_volume_status().value().empty());

    // Three flips in one refresh: the share answers again with its own key, /media/disk carries
    // uuid:old as its row says, and /media/card now carries uuid:other instead of uuid:aaaa.
    volumes.unreachable.clear();
    volumes.mounted["/media/disk"] = "uuid:old";
    volumes.mounted["/media/card"] = "uuid:other";
    EXPECT_EQ(flags(lib->folders().refresh_volume_status().value()),
              (std::vector<std::pair<std::int64_t, bool>>{{share, true}, {card, false}, {moved, true}}));
}

TEST_F(VolumeStatus, OpeningFillsInMissingVolumeFacts) {
    const auto known = seed_folder({.path = "/data/known"});
    const auto unknown = seed_folder({.path = "/data/unknown"});
    const auto gone = seed_folder({.path = "/data/gone"});
    volumes.facts["/data/known"] = {"uuid:1111", "network", "NAS"};
    // /data/known has facts and is unreachable too. A probe would turn it offline, so its online
    // flag below shows that finding facts was enough.
    volumes.unreachable = {"/data/known", "/data/gone"};

    auto lib = open();
    ASSERT_TRUE(lib);
    // Facts found: stored, and online without a further probe.
    EXPECT_EQ(
        sqlite3_cli(file(), "SELECT volume_key||'|'||volume_kind||'|'||volume_name FROM folders WHERE id=" +
                                std::to_string(known)),
        "uuid:1111|network|NAS");
    EXPECT_TRUE(lib->folders().folder_online(known));
    EXPECT_EQ(volumes.probe_count("/data/known"), 0);
    // No facts: probed without a key, columns left NULL.
    EXPECT_TRUE(lib->folders().folder_online(unknown));
    EXPECT_FALSE(lib->folders().folder_online(gone));
    // The two rows counted are unknown and gone; known has its key and the kind network by now.
    EXPECT_EQ(
        sqlite3_cli(file(), "SELECT count(*) FROM folders WHERE volume_key IS NULL AND volume_kind='local'"),
        "2");

    // A refresh never writes facts; the folder now marked network is skipped at the next opening.
    volumes.facts["/data/unknown"] = {"uuid:2222", "local", "Disk"};
    ASSERT_TRUE(lib->folders().refresh_volume_status().has_value());
    EXPECT_EQ(
        sqlite3_cli(file(), "SELECT volume_key IS NULL FROM folders WHERE id=" + std::to_string(unknown)),
        "1");
    // Release the first library before the same file is opened again.
    lib.reset();
    // The refresh above probed /data/known as well, so the record must be emptied for the count of
    // 0 below to speak of the second opening alone.
    volumes.probes.clear();
    lib = open();
    EXPECT_EQ(volumes.probe_count("/data/known"), 0);
    // The path is still unreachable, yet the flag is true: an offline result is not carried over
    // from one opening to the next.
    EXPECT_TRUE(lib->folders().folder_online(known));
}

TEST_F(VolumeStatus, AFirstRefreshReportsOnlyFoldersThatAreOffline) {
    const auto up = seed_folder({.path = "/up"});
    const auto down = seed_folder({.path = "/down"});
    (void)up;
    volumes.unreachable = {"/down"};
    auto opened = Library::open_deferred(file()); // no probing at opening
    ASSERT_TRUE(opened.has_value());
    auto lib = *opened;
    // The probe must be set before the refresh, which would otherwise not ask the fake.
    lib->folders().set_volume_probe(volumes.probe());
    // A folder not yet probed counts as online, so finding /up reachable is no change and leaves
    // it out of the list.
    EXPECT_EQ(flags(lib->folders().refresh_volume_status().value()),
              (std::vector<std::pair<std::int64_t, bool>>{{down, false}}));
}

TEST_F(VolumeStatus, AFolderRemovedDuringARefreshIsLeftOut) {
    const auto a = seed_folder({.path = "/a"});
    const auto b = seed_folder({.path = "/b"});
    auto lib = open();
    ASSERT_TRUE(lib);
    // Both folders were reachable at the opening and so start online. Without the deletion, this
    // refresh would report both as changed.
    volumes.unreachable = {"/a", "/b"};
    // The probe of /a runs between the listing and the read-back: delete /a's row meanwhile.
    volumes.on_probe = [&](const std::string& path) {
        if (path == "/a") {
            auto w = LibraryTesting::writer(*lib);
            exec(*w, "DELETE FROM folders WHERE path='/a'");
        }
    };
    EXPECT_EQ(flags(lib->folders().refresh_volume_status().value()),
              (std::vector<std::pair<std::int64_t, bool>>{{b, false}}));
    // Asking for the id of a deleted row is allowed and answers false.
    EXPECT_FALSE(lib->folders().folder_online(a));
}

TEST_F(VolumeStatus, AFailedFactUpdateFailsTheOpening) {
    seed_folder({.path = "/first"});
    seed_folder({.path = "/second"});
    {
        // The inner scope ends this connection before the library opens the file. The trigger
        // stays behind, since it is part of the database schema.
        Connection conn = raw_connection(file());
        exec(
            conn,
            "CREATE TRIGGER no_updates BEFORE UPDATE ON folders BEGIN SELECT RAISE(ABORT, 'read-only'); END");
    }
    // Facts for /first make the opening update its row, and the trigger aborts that statement.
    volumes.facts["/first"] = {"uuid:1", "local", "Disk"};
    auto opened = Library::open(file(), volumes.probe());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_EQ(volumes.probe_count("/second"), 0); // later folders are not probed
}

TEST_F(VolumeStatus, TheSystemProbeFillsFactsForARealFolder) {
    const auto here = canonical_path(tmp.path()).value();
    const auto id = seed_folder({.path = here.string()});
    auto opened = Library::open(file());
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    const auto key = sqlite3_cli(file(), "SELECT volume_key FROM folders WHERE id=" + std::to_string(id));
    // Which prefix comes back depends on the file system under the temporary directory, so both
    // are accepted.
    EXPECT_TRUE(key.starts_with("uuid:") || key.starts_with("dev:")) << key;
    EXPECT_TRUE((*opened)->folders().folder_online(id));
    // The refresh works out the key again and compares it with the stored one. A key that differed
    // between two calls would turn the folder offline here.
    EXPECT_TRUE((*opened)->folders().refresh_volume_status().value().empty());
}
