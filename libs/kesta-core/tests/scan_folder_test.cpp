#include "kesta/base/json.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/xmp_sync.hpp"
#include "scan_support.hpp"
#include "xmp_support.hpp"

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <thread>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

// Content facts that a scan must clear when the file changes, set by hand.
void set_derived(ScanLibrary& t, std::int64_t id) {
    t.exec("UPDATE items SET quick_hash='abc', width=10, height=20, duration_ms=5, camera='C', lens='L', "
           "focal_mm=50, aperture=2.8, shutter='1/100', iso=100, taken_at='2020', exif_checked=1, "
           "read_failures=2, media_checked=1, xmp_mtime_ms=7 WHERE id=" +
           std::to_string(id));
}

// The user's own data, which no scan may touch.
void set_user_data(ScanLibrary& t, std::int64_t id) {
    t.exec("UPDATE items SET rating=4, label='red', title='T', note='N' WHERE id=" + std::to_string(id));
    ASSERT_TRUE(
        t->tags().add_tags(std::vector<std::int64_t>{id}, std::vector<std::string>{"kept"}).has_value());
}

void expect_user_data(ScanLibrary& t, std::int64_t id) {
    EXPECT_EQ(t.col(id, "rating || label || title || note"), "4redTN");
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM item_tags WHERE item_id=" + std::to_string(id)), 1);
}

std::string derived(ScanLibrary& t, std::int64_t id) {
    return t.col(id, "COALESCE(quick_hash,'-')||COALESCE(width,'-')||COALESCE(camera,'-')||exif_checked||"
                     "read_failures||media_checked||COALESCE(xmp_mtime_ms,'-')");
}

FolderRow network_folder() {
    FolderRow row;
    row.volume_key = "//nas/photos";
    row.volume_kind = "network";
    return row;
}

// A walk whose listing of the folder root waits until the test lets it go (at most a minute, so
// that a scan holding a lock it should not hold fails the test instead of hanging it). With
// `list_first` the root is listed before the wait, so files made during the wait are not seen.
class HeldWalk {
public:
    explicit HeldWalk(const std::filesystem::path& root, bool list_first = false)
        : fs_{[this, root = root.string(), list_first](const std::filesystem::path& p) {
                  if (p.string() == root && !entered_.exchange(true)) {
                      auto listed = list_first ? std::optional(WalkFs::system().list(p)) : std::nullopt;
                      walking_.set_value();
                      released_in_time_ = go_.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
                      if (listed)
                          return std::move(*listed);
                  }
                  return WalkFs::system().list(p);
              },
              WalkFs::system().lstat, WalkFs::system().stamp} {}

    // The held listing runs on the scanning thread, not on the shared pool: on two cores the pool
    // has one worker, and another scan's walk would wait behind the held one.
    WalkOptions options() const {
        return walk_with(&fs_, [](std::function<void()> task) { task(); }, std::chrono::minutes(5));
    }
    void wait_until_walking() { walking_.get_future().wait(); }
    void release() { release_.set_value(); }
    // Whether the walk was let go by the test rather than by the time limit.
    bool released_in_time() const { return released_in_time_; }

private:
    std::promise<void> walking_, release_;
    std::shared_future<void> go_ = release_.get_future().share();
    std::atomic<bool> entered_{false};
    bool released_in_time_ = false;
    WalkFs fs_;
};

} // namespace

TEST(ScanFolder, FirstScanInsertsAndAnUnchangedRescanWritesNothing) {
    ScanLibrary t;
    t.put("a.jpg");
    t.put("sub/b.CR2", 2048);
    t.put("notes.txt");
    std::vector<std::uint64_t> progress;
    auto first =
        scan_folder_with(*t.lib, t.folder, patient(), [&](std::uint64_t n) { progress.push_back(n); });
    ASSERT_TRUE(first.has_value()) << first.error().text();
    EXPECT_EQ(first->files_seen, 2u);
    EXPECT_EQ(first->added, 2u);
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{2}));

    const std::int64_t b = t.id_of("sub/b.CR2");
    EXPECT_EQ(t.col(b, "name || '|' || ext || '|' || size || '|' || path_key || '|' || missing"),
              "b.CR2|cr2|2048|sub/b.CR2|0");
    struct stat st{};
    ASSERT_EQ(::stat(t.at("sub/b.CR2").c_str(), &st), 0);
    EXPECT_EQ(t.col(b, "file_id"), std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    EXPECT_EQ(t.col(b, "mtime_ms"), "1600000000000");
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items_fts WHERE rowid=" + std::to_string(b)), 1);
    auto found = t->listing().search("b", 10);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->size(), 1u);

    const int commits = t.commits;
    auto again = t.scan();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(t.commits, commits); // no transaction at all
    const std::string json = kesta::json::to_json(*again).value_or("");
    EXPECT_TRUE(json.starts_with(R"({"filesSeen":2,"added":0,"updated":0,"removed":0,"elapsedMs":)")) << json;
}

TEST(ScanFolder, TouchedFileLosesDerivedFactsButKeepsUserData) {
    ScanLibrary t;
    t.put("a.jpg");
    t.scan_ok();
    const std::int64_t id = t.id_of("a.jpg");
    set_derived(t, id);
    set_user_data(t, id);
    set_mtime(t.at("a.jpg"), 1'700'000'000);
    const auto s = t.scan_ok();
    EXPECT_EQ(s.updated, 1u);
    EXPECT_EQ(s.added + s.removed, 0u);
    // Cleared by the scan; the sidecar sync after it then looked for an embedded packet once more
    // and recorded the file's time.
    EXPECT_EQ(derived(t, id), "---0001700000000000");
    EXPECT_EQ(t.col(id, "mtime_ms"), "1700000000000");
    expect_user_data(t, id);
}

TEST(ScanFolder, RenameKeepsTheItemAndRebuildsItsSearchRow) {
    ScanLibrary t;
    t.put("old name.jpg");
    t.scan_ok();
    const std::int64_t id = t.id_of("old name.jpg");
    set_derived(t, id);
    set_user_data(t, id);
    std::filesystem::create_directories(t.at("moved"));
    std::filesystem::rename(t.at("old name.jpg"), t.at("moved/Tên mới.JPEG"));
    const auto s = t.scan_ok();
    EXPECT_EQ(s.updated, 1u);
    EXPECT_EQ(s.removed, 0u);
    EXPECT_EQ(s.added, 0u);
    EXPECT_EQ(t.col(id, "rel_path || '|' || name || '|' || ext || '|' || path_key || '|' || missing"),
              "moved/Tên mới.JPEG|Tên mới.JPEG|jpeg|moved/Tên mới.JPEG|0");
    // A move by identity may hide a content change; the sync after the scan looked at it again.
    EXPECT_EQ(derived(t, id), "---0001600000000000");
    expect_user_data(t, id);
    auto hits = t->listing().search("ten moi", 10);
    ASSERT_TRUE(hits.has_value());
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hits->front().id, id);
}

TEST(ScanFolder, RenameWithNewContentIsANewItem) {
    ScanLibrary t;
    t.put("a.jpg", 1000);
    t.scan_ok();
    const std::int64_t old = t.id_of("a.jpg");
    std::filesystem::remove(t.at("a.jpg"));
    t.put("b.jpg", 1500);
    const auto s = t.scan_ok();
    EXPECT_EQ(s.added, 1u);
    EXPECT_EQ(s.removed, 1u);
    EXPECT_EQ(t.col(old, "missing"), "1");
    EXPECT_NE(t.id_of("b.jpg"), old);
}

TEST(ScanFolder, DeletedFileIsMarkedMissingAndRevivedWhenItReturns) {
    ScanLibrary t;
    t.put("a.jpg");
    t.put("b.jpg");
    t.scan_ok();
    const std::int64_t id = t.id_of("a.jpg");
    set_user_data(t, id);
    std::filesystem::rename(t.at("a.jpg"), t.dir / "aside.jpg");
    auto gone = t.scan_ok();
    EXPECT_EQ(gone.removed, 1u);
    EXPECT_EQ(gone.updated, 0u);
    EXPECT_EQ(t.col(id, "missing"), "1");
    std::filesystem::rename(t.dir / "aside.jpg", t.at("a.jpg"));
    auto back = t.scan_ok();
    EXPECT_EQ(back.updated, 1u);
    EXPECT_EQ(back.removed, 0u);
    EXPECT_EQ(t.col(id, "missing"), "0");
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items"), 2);
    expect_user_data(t, id);
}

TEST(ScanFolder, ReturningFileUnderANewNameRevivesItsMissingItem) {
    ScanLibrary t;
    t.put("a.jpg");
    t.put("keep.jpg");
    t.scan_ok();
    const std::int64_t id = t.id_of("a.jpg");
    std::filesystem::rename(t.at("a.jpg"), t.dir / "aside.jpg");
    t.scan_ok();
    std::filesystem::rename(t.dir / "aside.jpg", t.at("renamed.jpg"));
    const auto s = t.scan_ok();
    EXPECT_EQ(s.updated, 1u);
    EXPECT_EQ(s.added, 0u);
    EXPECT_EQ(t.col(id, "rel_path || missing"), "renamed.jpg0");
}

TEST(ScanFolder, UnicodeFormsOfOneName) {
    LogCapture log;
    ScanLibrary t;
    const std::string nfc = "Nguyễn.jpg";
    const std::string nfd = kesta::utf8::to_nfd(nfc);
    ASSERT_NE(nfc, nfd);
    t.put(nfc);
    t.put(nfd);
    // Composed already, beyond ASCII, and in no clash.
    t.put("Đà Lạt/Hồ.jpg");
    const auto s = t.scan_ok();
    EXPECT_EQ(s.files_seen, 2u);
    EXPECT_EQ(s.added, 2u);
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items WHERE rel_path='Đà Lạt/Hồ.jpg' AND path_key=rel_path"),
              1);
    EXPECT_EQ(log.starting("scan: ").size(), 1u);
    EXPECT_TRUE(log.lines().front().message.ends_with(
        " has the same name as another file in another Unicode form; ignored"));

    // An item stored in decomposed form and found composed follows the file without losing facts.
    ScanLibrary u;
    u.put(nfc);
    std::int64_t id = 0;
    {
        struct stat st{};
        ASSERT_EQ(::stat(u.at(nfc).c_str(), &st), 0);
        auto w = LibraryTesting::writer(*u);
        ItemRow row;
        row.folder_id = u.folder;
        row.rel_path = nfd;
        row.size = 1024;
        row.mtime_ms = 1'600'000'000'000;
        id = insert_item(*w, row);
    }
    set_derived(u, id);
    const auto moved = u.scan_ok();
    EXPECT_EQ(moved.updated, 1u);
    EXPECT_EQ(moved.added, 0u);
    EXPECT_EQ(u.col(id, "rel_path"), nfc);
    EXPECT_NE(derived(u, id), "---000-");
}

// Two rows whose paths are one name in two Unicode forms share a key; the file lies there in a
// third form. The row kept for the key follows the file, and the other takes no part in the scan.
TEST(ScanFolder, OfTwoRowsWithOneKeyThePresentOneAndThenTheOlderOneFollowsTheFile) {
    const std::string composed = "\u1EC5.jpg";          // ễ
    const std::string decomposed = "e\u0302\u0303.jpg"; // e, circumflex, tilde
    const std::string partly = "\u00EA\u0303.jpg";      // ê, tilde
    ASSERT_EQ(path_key(decomposed), composed);
    ASSERT_EQ(path_key(partly), composed);
    struct Case {
        bool older_missing, newer_missing;
        bool older_follows;
    };
    for (const Case& c : {Case{true, false, false}, Case{false, true, true}, Case{false, false, true},
                          Case{true, true, true}}) {
        SCOPED_TRACE(std::to_string(c.older_missing) + std::to_string(c.newer_missing));
        ScanLibrary t;
        t.put(composed);
        std::int64_t older = 0, newer = 0;
        {
            auto w = LibraryTesting::writer(*t);
            ItemRow row;
            row.folder_id = t.folder;
            row.size = 1024;
            row.mtime_ms = 1'600'000'000'000;
            row.rel_path = decomposed;
            row.missing = c.older_missing;
            older = insert_item(*w, row);
            row.rel_path = partly;
            row.missing = c.newer_missing;
            newer = insert_item(*w, row);
        }
        const auto s = t.scan_ok();
        EXPECT_EQ(s.updated, 1u);
        EXPECT_EQ(s.added + s.removed, 0u);
        const std::int64_t follows = c.older_follows ? older : newer;
        const std::int64_t other = c.older_follows ? newer : older;
        EXPECT_EQ(t.col(follows, "rel_path || '|' || missing"), composed + "|0");
        EXPECT_EQ(t.col(other, "rel_path || '|' || missing"),
                  (c.older_follows ? partly : decomposed) + "|" +
                      std::to_string(c.older_follows ? c.newer_missing : c.older_missing));
    }
}

TEST(ScanFolder, UnreadableDirectoryLeavesItsItemsAlone) {
    LogCapture log;
    ScanLibrary t;
    t.put("open/a.jpg");
    t.put("locked/b.jpg");
    t.put("locked/deeper/c.jpg");
    t.scan_ok();
    const std::int64_t b = t.id_of("locked/b.jpg");
    const std::int64_t c = t.id_of("locked/deeper/c.jpg");
    // CI runs as root, so the lister stands in for a directory without read permission.
    const WalkFs& sys = WalkFs::system();
    const std::string locked = t.at("locked").string();
    WalkFs fs{[&](const std::filesystem::path& p) -> kesta::Result<std::vector<WalkEntry>, std::error_code> {
                  if (p.string() == locked)
                      return kesta::fail(std::make_error_code(std::errc::permission_denied));
                  return sys.list(p);
              },
              sys.lstat, sys.stamp};
    std::filesystem::rename(t.at("locked/b.jpg"), t.at("locked/b2.jpg"));
    const auto s = t.scan(walk_with(&fs, {}, std::chrono::minutes(5)));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->removed, 0u);
    EXPECT_EQ(s->updated, 0u);
    EXPECT_EQ(t.col(b, "rel_path || missing"), "locked/b.jpg0");
    EXPECT_EQ(t.col(c, "missing"), "0");
    EXPECT_EQ(log.starting("scan: cannot read " + locked + ": ").size(), 1u);
}

TEST(ScanFolder, EmptiedOrUnreachableFolderChangesNothing) {
    ScanLibrary t;
    t.put("a.jpg");
    t.put("b.jpg");
    t.scan_ok();
    std::filesystem::remove(t.at("a.jpg"));
    std::filesystem::remove(t.at("b.jpg"));
    const int commits = t.commits;
    auto r = t.scan();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CoreError::Kind::FolderOffline);
    EXPECT_EQ(r.error().text(), "folder offline or unreadable: " + t.root().string());
    EXPECT_EQ(t.commits, commits);
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items WHERE missing=0"), 2);
    EXPECT_TRUE(t->folders().folder_online(t.folder));

    t.volumes.unreachable.insert(t.root().string());
    auto off = t.scan();
    ASSERT_FALSE(off.has_value());
    EXPECT_EQ(off.error().kind(), CoreError::Kind::FolderOffline);
    EXPECT_FALSE(t->folders().folder_online(t.folder));
    t.volumes.unreachable.clear();
    t.put("c.jpg");
    t.scan_ok();
    EXPECT_TRUE(t->folders().folder_online(t.folder));

    auto unknown = scan_folder_with(*t.lib, 999, patient(), {});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().text(), "not found: folder 999");
}

TEST(ScanFolder, NetworkFolderStoresDeviceZero) {
    ScanLibrary t(network_folder());
    t.volumes.mounted[t.root().string()] = "//nas/photos";
    t.put("a.jpg");
    t.scan_ok();
    const std::int64_t id = t.id_of("a.jpg");
    struct stat st{};
    ASSERT_EQ(::stat(t.at("a.jpg").c_str(), &st), 0);
    EXPECT_EQ(t.col(id, "dev || '|' || file_id"), "0|0:" + std::to_string(st.st_ino));
    // A remount under another device number changes nothing.
    t.exec("UPDATE items SET dev=12345 WHERE id=" + std::to_string(id));
    const auto s = t.scan_ok();
    EXPECT_EQ(s.updated + s.added + s.removed, 0u);
}

TEST(ScanFolder, PurgedPathsAndInodeZero) {
    ScanLibrary t;
    t.put("purged.jpg");
    t.put("plain.jpg");
    t.exec("INSERT INTO purged_files(folder_id, path_key, at_ms) VALUES(" + std::to_string(t.folder) +
           ", 'purged.jpg', 0)");
    // A file system without inode numbers: no identity, an empty file id.
    const WalkFs& sys = WalkFs::system();
    WalkFs fs{sys.list,
              [&](const std::filesystem::path& p) {
                  auto st = sys.lstat(p);
                  if (st)
                      st->inode = 0;
                  return st;
              },
              sys.stamp};
    const auto s = t.scan(walk_with(&fs, {}, std::chrono::minutes(5)));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->added, 1u);
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items WHERE rel_path='purged.jpg'"), 0);
    EXPECT_EQ(t.col(t.id_of("plain.jpg"), "inode || '|' || file_id"), "0|");
}

TEST(ScanFolder, ManyOperationsAreWrittenInChunksAndAFailedChunkStopsThePlan) {
    ScanLibrary t;
    // Only the scan's own transactions are counted: the sidecar sync after it stays off.
    ASSERT_TRUE(t->xmp().set_xmp_settings(XmpSettings{false, false}).has_value());
    for (int i = 0; i < 2100; ++i)
        t.put("f" + std::to_string(i) + ".jpg", 1);
    const int before = t.commits;
    t.scan_ok();
    EXPECT_EQ(t.commits - before, 2);
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items"), 2100);

    ScanLibrary u;
    for (int i = 0; i < 2100; ++i)
        u.put("f" + std::to_string(i) + ".jpg", 1);
    u.put("x.mov", 1);
    u.put("x.jpg", 1);
    u.exec("CREATE TEMP TRIGGER refuse_late BEFORE INSERT ON items WHEN (SELECT COUNT(*) FROM items) >= 2000 "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto r = u.scan();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_NE(r.error().text().find("refused"), std::string::npos);
    EXPECT_EQ(u.query_int("SELECT COUNT(*) FROM items"), 2000);
    EXPECT_EQ(u.query_int("SELECT COUNT(*) FROM items WHERE companion_of IS NOT NULL"), 0);
}

TEST(ScanFolder, AStopInTheWalkWritesNothingAndMarksNothingMissing) {
    ScanLibrary t;
    for (int i = 0; i < 1000; ++i)
        t.put("f" + std::to_string(i) + ".jpg", 1);
    t.scan_ok();
    const int before = t.commits;

    std::stop_source stop;
    WalkOptions walk = patient();
    walk.stop = stop.get_token();
    auto r = scan_folder_with(*t.lib, t.folder, walk, [&](std::uint64_t) { stop.request_stop(); });
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_TRUE(r->stopped);
    EXPECT_EQ(r->added + r->updated + r->removed, 0u);
    // The files the walk never reached are not missing: nothing was written at all.
    EXPECT_EQ(t.commits, before);
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items WHERE missing=0"), 1000);

    // Asked for on the scanning thread while the pool walks, just before the folder's rows are
    // read there: the same, and the reader taken for those rows is back in the pool.
    std::stop_source early;
    walk.stop = early.get_token();
    walk.meanwhile = [&] { early.request_stop(); };
    const std::size_t idle = LibraryTesting::idle_readers(*t.lib);
    auto cut = scan_folder_with(*t.lib, t.folder, walk, {});
    ASSERT_TRUE(cut.has_value()) << cut.error().text();
    EXPECT_TRUE(cut->stopped);
    EXPECT_EQ(t.commits, before);
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items WHERE missing=0"), 1000);
    EXPECT_EQ(LibraryTesting::idle_readers(*t.lib), idle);
}

TEST(ScanFolder, AStopBetweenChunksKeepsTheWrittenChunksAndTheNextScanCompletes) {
    ScanLibrary t;
    ASSERT_TRUE(t->xmp().set_xmp_settings(XmpSettings{false, false}).has_value());
    for (int i = 0; i < 2100; ++i)
        t.put("f" + std::to_string(i) + ".jpg", 1);
    t.put("x.mov", 1);
    t.put("x.jpg", 1);
    std::stop_source stop;
    WalkOptions walk = patient();
    walk.stop = stop.get_token();
    // The first chunk's commit asks for the stop.
    const int before = t.commits;
    struct Hook {
        int* commits;
        int stop_after;
        std::stop_source* stop;
    } hook{&t.commits, before + 1, &stop};
    sqlite3_commit_hook(
        LibraryTesting::writer(*t.lib)->get(),
        [](void* p) {
            auto* h = static_cast<Hook*>(p);
            if (++*h->commits >= h->stop_after)
                h->stop->request_stop();
            return 0;
        },
        &hook);
    auto r = t.scan(walk);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_TRUE(r->stopped);
    EXPECT_EQ(r->added, kScanChunk);
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items"), static_cast<std::int64_t>(kScanChunk));
    // Pairing waits for a scan that ran to its end.
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items WHERE companion_of IS NOT NULL"), 0);

    const auto rest = t.scan_ok();
    EXPECT_FALSE(rest.stopped);
    EXPECT_EQ(rest.added, 2102u - kScanChunk);
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items"), 2102);
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items WHERE companion_of IS NOT NULL"), 1);
    sqlite3_commit_hook(LibraryTesting::writer(*t.lib)->get(), nullptr, nullptr);
}

TEST(ScanFolder, PairsCompanionsAndFollowsTrashedItems) {
    ScanLibrary t;
    t.put("IMG_1.MOV");
    t.put("img_1.heic");
    t.put("trashed.jpg");
    t.scan_ok();
    EXPECT_EQ(t.col(t.id_of("IMG_1.MOV"), "companion_of"), std::to_string(t.id_of("img_1.heic")));
    const std::int64_t trashed = t.id_of("trashed.jpg");
    t.exec("UPDATE items SET trashed_at_ms=1 WHERE id=" + std::to_string(trashed));
    std::filesystem::remove(t.at("trashed.jpg"));
    EXPECT_EQ(t.scan_ok().removed, 1u);
    EXPECT_EQ(t.col(trashed, "missing || '|' || trashed_at_ms"), "1|1");
}

TEST(ScanFolder, TheWalkHoldsNoLockAndTheWritesFollowWhatHappenedMeanwhile) {
    // An import and the folder's removal finish while the walk is held; the scan then writes
    // nothing for the folder that is gone.
    {
        ScanLibrary t;
        t.put("a.jpg");
        t.put("b.jpg");
        HeldWalk walk(t.root());
        kesta::Result<ScanStats, CoreError> scanned = ScanStats{};
        std::thread scanner([&] { scanned = t.scan(walk.options()); });
        walk.wait_until_walking();
        auto imported = t->scan().import_file(t.at("a.jpg"));
        auto removed = t->folders().remove_folder(t.folder);
        walk.release();
        scanner.join();
        ASSERT_TRUE(imported.has_value()) << imported.error().text();
        ASSERT_TRUE(removed.has_value()) << removed.error().text();
        EXPECT_TRUE(walk.released_in_time());
        ASSERT_FALSE(scanned.has_value());
        EXPECT_EQ(scanned.error().text(), "not found: folder " + std::to_string(t.folder));
        EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items"), 0);
        EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items_fts"), 0);
    }
    // A second scan of the folder runs whole while the first one walks; the first then plans from
    // the rows as they are now and finds nothing left to do.
    {
        ScanLibrary t;
        t.put("a.jpg");
        t.put("b.jpg");
        HeldWalk walk(t.root());
        kesta::Result<ScanStats, CoreError> first = ScanStats{};
        std::thread scanner([&] { first = t.scan(walk.options()); });
        walk.wait_until_walking();
        const ScanStats second = t.scan_ok();
        walk.release();
        scanner.join();
        EXPECT_TRUE(walk.released_in_time());
        EXPECT_EQ(second.added, 2u);
        ASSERT_TRUE(first.has_value()) << first.error().text();
        EXPECT_EQ(first->added + first->updated + first->removed, 0u);
        EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items"), 2);
        EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items_fts"), 2);
    }
    // A file imported after the walk listed its directory is not in the walk; it is not missing.
    {
        ScanLibrary t;
        t.put("a.jpg");
        HeldWalk walk(t.root(), true);
        kesta::Result<ScanStats, CoreError> scanned = ScanStats{};
        std::thread scanner([&] { scanned = t.scan(walk.options()); });
        walk.wait_until_walking();
        t.put("c.jpg");
        auto imported = t->scan().import_file(t.at("c.jpg"));
        walk.release();
        scanner.join();
        ASSERT_TRUE(imported.has_value()) << imported.error().text();
        ASSERT_TRUE(scanned.has_value()) << scanned.error().text();
        EXPECT_EQ(scanned->added, 1u);
        EXPECT_EQ(t.col(t.id_of("c.jpg"), "missing"), "0");
        EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items WHERE missing=0"), 2);
    }
}

// A rescan reads the folder's rows while the pool walks. A change committed after that reading (here
// from the progress callback, which runs once the walk collects) is planned from as it is now, and
// the sidecar pass reads the rows again rather than trusting what was read before it.
TEST(ScanFolder, RowsChangedWhileTheWalkRunsAreTakenAsTheyAreNow) {
    ScanLibrary t;
    t.put("a.jpg");
    t.put("b.jpg");
    t.put("c.jpg");
    write_text(t.at("d/e.jpg"), jpeg_bytes(xmp_packet(rating_attr(3))));
    t.scan_ok();
    // Directories listed well after their last change, so their listings hold from one scan to
    // the next and the sidecar pass could leave their rows unread.
    set_mtime(t.root(), 1'500'000'000);
    set_mtime(t.at("d"), 1'500'000'000);
    const std::int64_t a = t.id_of("a.jpg"), b = t.id_of("b.jpg"), c = t.id_of("c.jpg"),
                       e = t.id_of("d/e.jpg");
    ASSERT_EQ(t.col(e, "rating"), "3");
    ASSERT_EQ(t.query_int("SELECT COUNT(*) FROM items WHERE xmp_mtime_ms IS NULL"), 0);

    const auto changing = [&](const std::vector<std::string>& writes) {
        bool done = false;
        return [&t, writes, done](std::uint64_t) mutable {
            if (!std::exchange(done, true))
                for (const auto& w : writes)
                    t.exec(w);
        };
    };
    const auto row = [](std::int64_t id) { return " WHERE id=" + std::to_string(id); };
    auto planned =
        scan_folder_with(*t.lib, t.folder, patient(),
                         changing({"UPDATE items SET size=1" + row(a), "UPDATE items SET missing=1" + row(b),
                                   "UPDATE items SET rel_path='gone.jpg', path_key='gone.jpg'" + row(c)}));
    ASSERT_TRUE(planned.has_value()) << planned.error().text();
    // a changed, b revived, c followed back to its path.
    EXPECT_EQ(planned->updated, 3u);
    EXPECT_EQ(planned->added + planned->removed, 0u);
    EXPECT_EQ(t.col(a, "size") + "|" + t.col(b, "missing") + "|" + t.col(c, "rel_path"), "1024|0|c.jpg");

    // Nothing for the scan to write; the row's packet is due again only because of the change.
    auto synced = scan_folder_with(*t.lib, t.folder, patient(),
                                   changing({"UPDATE items SET xmp_mtime_ms=NULL, rating=0" + row(e)}));
    ASSERT_TRUE(synced.has_value()) << synced.error().text();
    EXPECT_EQ(synced->updated, 0u);
    EXPECT_EQ(t.col(e, "rating"), "3");
}
