/*
 * Checks the scan of an album's delivery folders, the record of what was sent, and the lookup from
 * a folder to its album. The scan lists the library's items below the delivery folders, compares
 * them with the disk, gives settled files a hash, matches them to photos by base name and sets
 * their state against the sent record. Marking files as sent writes that record, which later scans
 * read, so the order of scan, mark and scan matters in these tests. The current time is passed to
 * the scan, so files age without waiting.
 */
#include "core_support.hpp"
#include "kesta/core/text.hpp"
#include "kesta/dorsk/final.hpp"
#include "kesta/dorsk/store.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace kc = kesta::core;
namespace kf = kesta::core::dorsk_final;
namespace fs = std::filesystem;
using kc::testing::ItemRow;

namespace {

// Passed to each call on its own; the album's title is just 'A' and plays no part in finding the
// folder.
constexpr std::string_view kDelivery = "Hoàn thiện";
constexpr std::int64_t kT = 1'700'000'000'000; // the finals' modification time, in ms

// A source folder on disk whose files are items with their true size and time; album 1 is
// published and its photos are added by the tests.
class DorskFinalLibrary : public ::testing::Test {
protected:
    // The members below are set up before this body runs, so the database and the folder row are
    // ready.
    DorskFinalLibrary() {
        fs::create_directories(top);
        album(1, "published", "r1", 10);
    }

    // An empty `remote` is stored as NULL. `created` decides which album is the newer one when
    // several fit.
    void album(std::int64_t id, const std::string& status, std::optional<std::string> remote,
               std::int64_t created) {
        auto w = kc::LibraryTesting::writer(*lib);
        auto r =
            w->execute("INSERT INTO dorsk_albums(id, server_url, title, settings_json, status, remote_id, "
                       "created_ms) VALUES(?, 'https://d.example', 'A', '{}', ?, ?, ?)",
                       id, status, remote, created);
        ASSERT_TRUE(r.has_value()) << r.error().text();
    }

    // A file written with `content` at time `at_ms` and its item; the item's size and time as
    // on disk unless the row says otherwise.
    std::int64_t file(const std::string& rel, const std::string& content, std::int64_t at_ms = kT,
                      std::optional<std::int64_t> item_size = {}) {
        const fs::path p = top / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        // Must come after the write, which sets the modification time to now.
        set_time(rel, at_ms);
        auto w = kc::LibraryTesting::writer(*lib);
        ItemRow row;
        row.folder_id = folder;
        row.rel_path = rel;
        row.size = item_size.value_or(static_cast<std::int64_t>(content.size()));
        row.mtime_ms = at_ms;
        return kc::testing::insert_item(*w, row);
    }

    void set_time(const std::string& rel, std::int64_t at_ms) {
        // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns.
        const timespec t{static_cast<time_t>(at_ms / 1000), static_cast<long>(at_ms % 1000) * 1000000};
        const timespec times[2] = {t, t};
        ASSERT_EQ(::utimensat(AT_FDCWD, (top / rel).c_str(), times, 0), 0);
    }

    std::int64_t photo(std::int64_t album_id, std::int64_t item, std::vector<std::int64_t> twins = {}) {
        auto w = kc::LibraryTesting::writer(*lib);
        auto r = w->execute("INSERT INTO dorsk_photos(album_id, item_id, quick_hash, file_name, sort_order, "
                            "updated_ms) VALUES(?, ?, 'qh', 'f', 0, 0)",
                            album_id, item);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        // Read before the twins are added, as those inserts may move the last row id on.
        const std::int64_t id = w->last_insert_rowid();
        for (auto t : twins)
            EXPECT_TRUE(w->execute("INSERT INTO dorsk_photo_twins(photo_id, item_id) VALUES(?, ?)", id, t));
        return id;
    }

    // A failed call marks the test failed and yields an empty scan. An album without files gives
    // an empty scan too, but no failure.
    kf::FinalScan scan(std::int64_t now_ms, std::int64_t album_id = 1) {
        auto r = kc::dorsk::dorsk_final_scan(*lib, album_id, kDelivery, now_ms);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return r.value_or(kf::FinalScan{});
    }

    std::string hash_of(const std::string& rel) { return kc::quick_hash(top / rel).value(); }

    // The order matters here: top needs lib, and folder needs both.
    kc::testing::TestLibrary lib;
    fs::path top = lib.dir / "src";
    std::int64_t folder = lib.add_folder(top.string());
};

} // namespace

// The three empty classes share one fixture and exist to give each group of tests its own suite
// name.
class DorskFinalScan : public DorskFinalLibrary {};
class DorskFinalAlbumFor : public DorskFinalLibrary {};
class DorskFinalMarkSent : public DorskFinalLibrary {};

TEST_F(DorskFinalScan, SettledFinalsAreHashedOnceAndCached) {
    const auto source = file("Wedding/IMG_1.CR3", "raw");
    const auto p = photo(1, source);
    const auto final_id = file("Wedding/Hoàn thiện/IMG_1-Edit.jpg", "final v1");

    // Two seconds after the last change the file may still be being written, so it is listed
    // without a hash. At three seconds, below, it counts as settled.
    auto early = scan(kT + 2000);
    ASSERT_EQ(early.files.size(), 1u);
    EXPECT_EQ(early.files[0].state, kf::FinalFileState::Settling);
    EXPECT_FALSE(early.files[0].hash);
    EXPECT_EQ(early.settling_count, 1u);
    EXPECT_EQ(early.roots, std::vector<std::string>{(top / "Wedding/Hoàn thiện").string()});

    const std::string h = hash_of("Wedding/Hoàn thiện/IMG_1-Edit.jpg");
    auto settled = scan(kT + 3000);
    ASSERT_EQ(settled.files.size(), 1u);
    const auto& f = settled.files[0];
    EXPECT_EQ(f.state, kf::FinalFileState::New);
    EXPECT_EQ(f.hash, h);
    EXPECT_EQ(f.photo_id, p);
    EXPECT_EQ(f.source_item_id, source);
    EXPECT_EQ(f.item_id, final_id);
    // The directory is relative to the delivery folder, so a file lying directly in it has an
    // empty one.
    EXPECT_EQ(f.rel_dir, "");
    EXPECT_EQ(f.path, (top / "Wedding/Hoàn thiện/IMG_1-Edit.jpg").string());
    EXPECT_EQ(settled.new_count, 1u);
    // The hash is written back to the item, where the next scan finds it.
    EXPECT_EQ(lib.query_texts(fmt::format("SELECT quick_hash FROM items WHERE id={}", final_id)),
              std::vector<std::string>{h});

    // Same size and time, other bytes: the cached hash is used, nothing is hashed again.
    std::ofstream(top / "Wedding/Hoàn thiện/IMG_1-Edit.jpg", std::ios::binary) << "final v2";
    // The rewrite moved the modification time. Both texts are 8 bytes long, so with the old time
    // restored the file looks unchanged. A time that differs from the row would keep the cached
    // hash from standing for this file.
    set_time("Wedding/Hoàn thiện/IMG_1-Edit.jpg", kT);
    EXPECT_EQ(scan(kT + 5000).files.at(0).hash, h);
}

TEST_F(DorskFinalScan, DiskThatDisagreesWithTheLibrary) {
    photo(1, file("Wedding/IMG_1.CR3", "raw"));
    // The row says 2 bytes and the disk has 5, so the library has not caught up with the file.
    const auto resized = file("Wedding/Hoàn thiện/IMG_1.jpg", "grown", kT, 2);
    const auto deleted = file("Wedding/Hoàn thiện/IMG_2.jpg", "gone");
    lib.exec(fmt::format("UPDATE items SET quick_hash='cached' WHERE id={}", deleted));
    fs::remove(top / "Wedding/Hoàn thiện/IMG_2.jpg");
    const auto ahead = file("Wedding/Hoàn thiện/IMG_3.jpg", "future", kT + 60000);

    // So late that age no longer explains a settling state: the first file is settling because of
    // its size alone.
    auto r = scan(kT + 10'000'000);
    ASSERT_EQ(r.files.size(), 3u);
    EXPECT_EQ(r.files[0].item_id, resized);
    EXPECT_EQ(r.files[0].state, kf::FinalFileState::Settling);
    EXPECT_EQ(r.files[1].item_id, deleted);
    EXPECT_EQ(r.files[1].state, kf::FinalFileState::Unavailable);
    // A file that is gone keeps the hash the library knew, since there is nothing left to read.
    EXPECT_EQ(r.files[1].hash, "cached");
    EXPECT_EQ(r.files[2].item_id, ahead);
    // The file's time is 30 seconds ahead of this clock. A negative age counts as not settled, not
    // as old.
    EXPECT_EQ(scan(kT + 30000).files[2].state, kf::FinalFileState::Settling); // clock behind the file
    // The counts are those of the first scan, by then past the third file's time. The unavailable
    // file is in neither count.
    EXPECT_EQ(r.settling_count, 1u);
    EXPECT_EQ(r.new_count, 1u);
}

TEST_F(DorskFinalScan, MatchesPlacesAndOrder) {
    // Two photos share the base name "img_5", so the name alone cannot decide. The folder that
    // holds the delivery folder does: a final below "Wedding" goes to the photo in "Wedding".
    const auto wedding5 = file("Wedding/IMG_5.CR3", "a");
    const auto other5 = file("Other/IMG_5.CR3", "b");
    const auto p_wedding = photo(1, wedding5);
    const auto p_other = photo(1, other5);
    // The photo in a delivery folder is no source.
    photo(1, file("Wedding/Hoàn thiện/IMG_9.jpg", "in delivery"));
    file("Other/Hoàn_Thiện/.keep", "");
    file("Wedding/Hoàn thiện/a/b/img_5 copy.jpg", "x");
    file("Wedding/Hoàn thiện/IMG_5_hoanthien.jpg", "y");
    file("Other/Hoàn_Thiện/IMG_5-2.jpg", "z");

    auto r = scan(kT + 5000);
    std::vector<std::string> got;
    for (const auto& f : r.files)
        got.push_back(fmt::format("{}|{}|{}|{}", f.rel_dir, f.name,
                                  f.photo_id ? std::to_string(*f.photo_id) : "-", f.candidates.size()));
    // Sorted by directory, then by name, where "-" comes before "_". Candidates stay empty both
    // for a clear match and for no match. IMG_9.jpg has no photo, because the only photo of that
    // name lies in the delivery folder itself.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "|.keep|-|0",
                       fmt::format("|IMG_5-2.jpg|{}|0", p_other),
                       fmt::format("|IMG_5_hoanthien.jpg|{}|0", p_wedding),
                       "|IMG_9.jpg|-|0",
                       fmt::format("a/b|img_5 copy.jpg|{}|0", p_wedding),
                   }));

    // With the other photo's twin beside the first, the parent no longer tells them apart.
    lib.exec(fmt::format("INSERT INTO dorsk_photo_twins(photo_id, item_id) VALUES({}, {})", p_other,
                         file("Wedding/IMG_5.JPG", "twin")));
    for (const auto& f : scan(kT + 5000).files)
        if (f.name == "IMG_5_hoanthien.jpg") {
            EXPECT_FALSE(f.photo_id);
            // An ambiguous final gets no photo at all, and the candidates list both ids for
            // someone to choose from.
            EXPECT_EQ(f.candidates, (std::vector<std::int64_t>{p_wedding, p_other}));
        }
}

TEST_F(DorskFinalScan, LookAlikeFoldersAreNotListed) {
    // "%" and "_" are wildcards in a LIKE pattern. Unescaped, this folder's path would also match
    // "50%Xdone". The name with an X at its end checks that the match stops at a directory border.
    photo(1, file("50%_done/IMG_1.CR3", "raw"));
    file("50%_done/Hoàn thiện/IMG_1.jpg", "final");
    file("50%Xdone/Hoàn thiện/IMG_1.jpg", "other");
    file("50%_done/Hoàn thiệnX/IMG_1.jpg", "other");
    auto r = scan(kT + 5000);
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].path, (top / "50%_done/Hoàn thiện/IMG_1.jpg").string());
    // An unknown album gives an empty scan, not an error.
    EXPECT_EQ(scan(kT, 99).files.size(), 0u);
}

TEST_F(DorskFinalMarkSent, VersionsFollowTheContent) {
    const auto source = file("Wedding/IMG_1.CR3", "raw");
    photo(1, source);
    file("Wedding/Hoàn thiện/IMG_1.jpg", "v1");
    auto first = scan(kT + 5000).files;
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(kc::dorsk::dorsk_final_mark_sent(*lib, 1, first).has_value());
    // In SQL || joins text, so the last two comparisons print as "11" when both hold: the sent
    // time is a real one, and the update time equals it.
    const auto row = [&] {
        return lib.query_texts(
            "SELECT version || '|' || client_state || '|' || sent_hash || '|' || item_id || '|' || "
            "source_item_id || '|' || (sent_ms > 1) || (updated_ms = sent_ms) FROM dorsk_finals");
    };
    EXPECT_EQ(row(), std::vector<std::string>{
                         fmt::format("1|none|{}|{}|{}|11", *first[0].hash, first[0].item_id, source)});
    // The file's hash now equals the sent one.
    EXPECT_EQ(scan(kT + 5000).files[0].state, kf::FinalFileState::Unchanged);

    // Puts the times back to 1, so that a fresh time can be told from the old one.
    lib.exec("UPDATE dorsk_finals SET sent_ms=1, updated_ms=1");
    ASSERT_TRUE(kc::dorsk::dorsk_final_mark_sent(*lib, 1, first).has_value());
    // Version and time in one number: 1 * 10 + 1 = 11. Sending the same content again renews the
    // time but not the version.
    EXPECT_EQ(lib.query_int("SELECT version * 10 + (sent_ms > 1) FROM dorsk_finals"), 11);

    auto edited = first;
    // The file itself stays as it was. Just the record gets another hash, which is why the next
    // scan sees the file as changed against version 2.
    edited[0].hash = "other";
    ASSERT_TRUE(kc::dorsk::dorsk_final_mark_sent(*lib, 1, edited).has_value());
    EXPECT_EQ(lib.query_int("SELECT version FROM dorsk_finals"), 2);
    auto changed = scan(kT + 5000).files[0];
    EXPECT_EQ(changed.state, kf::FinalFileState::Changed);
    EXPECT_EQ(changed.sent_version, 2);

    // Without a sent hash the file counts as new, yet the record is still there and its version
    // goes on from 2 to 3 instead of starting over.
    lib.exec("UPDATE dorsk_finals SET sent_hash=NULL");
    EXPECT_EQ(scan(kT + 5000).files[0].state, kf::FinalFileState::New);
    ASSERT_TRUE(kc::dorsk::dorsk_final_mark_sent(*lib, 1, first).has_value());
    EXPECT_EQ(lib.query_int("SELECT version FROM dorsk_finals"), 3);
}

TEST_F(DorskFinalMarkSent, OneRecordPerKeyAndNothingWithoutAHash) {
    const auto first = file("x/a", ""), second = file("x/b", "");
    // Builds a final by hand with the fields the record needs, so the test controls name and hash
    // without a scan.
    const auto sent = [](std::int64_t id, std::string name, std::optional<std::string> hash) {
        kf::FinalFile f;
        f.item_id = id;
        f.name = std::move(name);
        f.rel_dir = "x";
        f.hash = std::move(hash);
        return f;
    };
    const kf::FinalFile a = sent(first, "Ảnh 1.JPG", "h1");
    const kf::FinalFile b = sent(second, "anh 1.png", "h1");
    const kf::FinalFile none = sent(first, "c.jpg", std::nullopt);
    const kf::FinalFile empty = sent(first, "d.jpg", "");
    // The first two names give the same key, "anh 1", so they share one record. The later one
    // takes over the item, and the version stays 1 because the hash is the same. A missing hash
    // and an empty one both write nothing.
    ASSERT_TRUE(kc::dorsk::dorsk_final_mark_sent(*lib, 1, std::vector{a, b, none, empty}).has_value());
    EXPECT_EQ(lib.query_texts("SELECT file_key || '|' || item_id || '|' || version FROM dorsk_finals"),
              std::vector<std::string>{fmt::format("anh 1|{}|1", second)});
    EXPECT_TRUE(kc::dorsk::dorsk_final_mark_sent(*lib, 1, {}).has_value());
}

TEST_F(DorskFinalAlbumFor, FolderOfTheDeliveryItsPhotosOrBelow) {
    photo(1, file("Wedding/IMG_1.CR3", "raw"));
    fs::create_directories(top / "Wedding/Hoàn thiện/sub");
    fs::create_directories(top / "Wedding/Other");
    // An empty optional inside a successful result means that no album fits; a failed call is
    // reported as an error of its own.
    const auto album_for = [&](const fs::path& p) {
        auto r = kc::dorsk::dorsk_final_album_for(*lib, p.string(), kDelivery);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return r.value_or(std::nullopt);
    };
    // Trailing and doubled slashes do not matter, and a path below the delivery folder fits even
    // when it is not on disk.
    for (const std::string rel : {"Wedding/Hoàn thiện", "Wedding/Hoàn thiện/sub/", "Wedding//",
                                  "Wedding/Hoàn "
                                  "thiện/not there"})
        EXPECT_EQ(album_for(top / rel), 1) << rel;
    // The empty name gives the top folder, which lies above the photos and so does not fit. Case
    // counts here, unlike in delivery names, and "Hoàn thiện2" merely begins like the delivery
    // folder.
    for (const std::string rel : {"", "Wedding/Other", "wedding", "Wedding/Hoàn thiện2"})
        EXPECT_EQ(album_for(top / rel), std::nullopt) << rel;

    // The newer of two published albums wins; drafts and albums unknown to the service never do.
    album(2, "published", "r2", 20);
    album(3, "draft", "r3", 30);
    album(4, "published", std::nullopt, 40);
    // All four albums get the same raw file, so the folder fits each of them and the choice rests
    // on the album rows alone.
    const auto raw = lib.query_int("SELECT id FROM items WHERE name='IMG_1.CR3'");
    for (std::int64_t a : {2, 3, 4})
        photo(a, raw);
    // Album 2 was created at 20 and beats album 1 at 10. Albums 3 and 4 are newer still, but one
    // is a draft and the other has no remote id.
    EXPECT_EQ(album_for(top / "Wedding"), 2);
}
