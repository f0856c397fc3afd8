/*
 * Runs single-file import, batch import and source-folder registration against real files on disk,
 * then checks both the returned values and the database rows. Each test builds its own
 * ScanLibrary, which starts with one registered folder: paths from t.at() lie inside it, while
 * other paths under t.dir lie outside unless a test registers them. Several tests change rows or
 * add a trigger through t.exec between two imports, so the order of statements matters.
 */
#include "kesta/core/library_testing.hpp"
#include "scan_support.hpp"

#include <sys/stat.h>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

// Gives back the error text for comparison. An unexpected success is recorded as a failure and
// returns "<imported>", so error() is not called on a result that holds a value and the caller's
// comparison fails as well.
std::string import_error(ScanLibrary& t, const std::filesystem::path& path) {
    auto r = t->scan().import_file(path);
    EXPECT_FALSE(r.has_value()) << path;
    return r ? std::string("<imported>") : r.error().text();
}

// A failed import is reported with its error text and yields -1; the test carries on, because a
// fatal assertion cannot be used in a function that returns a value.
std::int64_t import_id(ScanLibrary& t, const std::filesystem::path& path) {
    auto r = t->scan().import_file(path);
    EXPECT_TRUE(r.has_value()) << path << ": " << (r ? "" : r.error().text());
    return r ? r->id : -1;
}

} // namespace

TEST(ImportFile, RefusesWhatIsNoMediaFileInsideASourceFolder) {
    ScanLibrary t;
    std::filesystem::create_directories(t.at("dir.jpg"));
    t.put("Notes.TXT");
    t.put("noext");
    t.put(".hidden");
    t.put("page.url");
    write_file(t.dir / "outside" / "x.jpg");
    const std::string root = t.root().string();
    // The directory carries a media extension, so the refusal has to come from what the path is,
    // not from how it is named.
    EXPECT_EQ(import_error(t, t.at("dir.jpg")), "invalid argument: not a file: " + root + "/dir.jpg");
    auto missing = t->scan().import_file(t.at("nope.jpg"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(import_error(t, t.at("Notes.TXT")), "invalid argument: not a media file: Notes.TXT");
    EXPECT_EQ(import_error(t, t.at("noext")), "invalid argument: not a media file: noext");
    EXPECT_EQ(import_error(t, t.at(".hidden")), "invalid argument: not a media file: .hidden");
    EXPECT_EQ(import_error(t, t.at("page.url")), "invalid argument: not a media file: page.url");
    // The extension would be accepted inside the folder, so location is the only ground for this
    // refusal.
    EXPECT_EQ(import_error(t, t.dir / "outside" / "x.jpg"),
              "invalid argument: not inside a source folder: " + (t.dir / "outside" / "x.jpg").string());
    // None of the refusals above may leave a row behind.
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items"), 0);
}

TEST(ImportFile, BookmarkFolderTakesOnlyUrlFiles) {
    ScanLibrary t;
    write_file(t.dir / "bookmarks" / "site.url");
    write_file(t.dir / "bookmarks" / "cover.jpg");
    {
        // The inner block destroys the writer handle before the imports below begin.
        auto w = LibraryTesting::writer(*t);
        FolderRow row;
        row.path = (t.dir / "bookmarks").string();
        row.kind = "bookmarks";
        insert_folder(*w, row);
    }
    // The rule is the reverse of that for an ordinary folder, where .jpg is taken and .url is
    // refused.
    EXPECT_EQ(import_error(t, t.dir / "bookmarks" / "cover.jpg"),
              "invalid argument: not a media file: cover.jpg");
    auto item = t->scan().import_file(t.dir / "bookmarks" / "site.url");
    ASSERT_TRUE(item.has_value()) << item.error().text();
    EXPECT_EQ(item->ext, "url");
}

TEST(ImportFile, NewItemWithItsFactsAndSearchRow) {
    ScanLibrary t;
    t.put("sub/IMG_1.JPG", 3000, 1'650'000'000);
    const auto cwd = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back before the first
    // assertion that could leave the test early.
    std::filesystem::current_path(t.root());
    auto item = t->scan().import_file("sub/../sub/IMG_1.JPG");
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(item.has_value()) << item.error().text();
    EXPECT_EQ(item->ext, "jpg");
    EXPECT_EQ(item->name, "IMG_1.JPG");
    EXPECT_EQ(item->size, 3000);
    EXPECT_EQ(item->mtime_ms, 1'650'000'000'000);
    EXPECT_EQ(item->folder_id, t.folder);
    struct stat st{};
    ASSERT_EQ(::stat(t.at("sub/IMG_1.JPG").c_str(), &st), 0);
    // The id is device and inode in decimal, joined by a colon.
    EXPECT_EQ(item->file_id, std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    // The "sub/.." detour is gone from the stored path, and path_key keeps the case of the name
    // here.
    EXPECT_EQ(t.col(item->id, "rel_path || '|' || path_key || '|' || missing"),
              "sub/IMG_1.JPG|sub/IMG_1.JPG|0");
    EXPECT_GT(std::stoll(t.col(item->id, "added_at_ms")), 0);
    auto hits = t->listing().search("img_1", 5);
    ASSERT_TRUE(hits.has_value());
    EXPECT_EQ(hits->size(), 1u);
}

TEST(ImportFile, SymbolicLinksResolveToTheirTargets) {
    ScanLibrary t;
    write_file(t.dir / "elsewhere" / "x.jpg");
    std::filesystem::create_symlink(t.dir / "elsewhere" / "x.jpg", t.at("escape.jpg"));
    // The message names the link's target, which shows that the folder check runs on the resolved
    // path.
    EXPECT_EQ(import_error(t, t.at("escape.jpg")),
              "invalid argument: not inside a source folder: " + (t.dir / "elsewhere" / "x.jpg").string());
    t.put("deep/in.jpg");
    std::filesystem::create_symlink(t.at("deep/in.jpg"), t.dir / "pointer.jpg");
    auto item = t->scan().import_file(t.dir / "pointer.jpg");
    ASSERT_TRUE(item.has_value()) << item.error().text();
    EXPECT_EQ(t.col(item->id, "rel_path"), "deep/in.jpg");
}

TEST(ImportFile, SecondImportUpdatesTheSameItem) {
    ScanLibrary t;
    t.put("a.jpg", 100);
    const std::int64_t id = import_id(t, t.at("a.jpg"));
    // Columns are filled by hand so that the next two imports show which survive: an unchanged
    // file keeps them all, giving "h", "C", 1 and 5, or "hC15".
    t.exec("UPDATE items SET quick_hash='h', camera='C', exif_checked=1, rating=5 WHERE id=" +
           std::to_string(id));
    EXPECT_EQ(import_id(t, t.at("a.jpg")), id);
    EXPECT_EQ(t.col(id, "quick_hash || camera || exif_checked || rating"), "hC15");
    t.put("a.jpg", 200);
    EXPECT_EQ(import_id(t, t.at("a.jpg")), id);
    // Going from 100 to 200 bytes drops what was derived from the old content but keeps the
    // rating: two nulls shown as "-", then 0 and 5. Without COALESCE a single null would make the
    // whole concatenation null.
    EXPECT_EQ(t.col(id, "COALESCE(quick_hash,'-') || COALESCE(camera,'-') || exif_checked || rating"),
              "--05");
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items"), 1);
}

TEST(ImportFile, RevivesMissingItemsAndForgetsPurges) {
    ScanLibrary t;
    t.put("a.jpg");
    t.put("p.jpg");
    const std::int64_t id = import_id(t, t.at("a.jpg"));
    t.exec("UPDATE items SET missing=1, note='kept' WHERE id=" + std::to_string(id));
    EXPECT_EQ(import_id(t, t.at("a.jpg")), id);
    EXPECT_EQ(t.col(id, "missing || note"), "0kept");

    // The purge record matches p.jpg by folder and path key; importing the file explicitly removes
    // it.
    t.exec("INSERT INTO purged_files(folder_id, path_key, at_ms) VALUES(" + std::to_string(t.folder) +
           ", 'p.jpg', 0)");
    import_id(t, t.at("p.jpg"));
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM purged_files"), 0);
}

TEST(ImportFile, NetworkFolderStoresDeviceZero) {
    FolderRow network;
    network.volume_kind = "network";
    ScanLibrary t(network);
    t.put("a.jpg");
    auto item = t->scan().import_file(t.at("a.jpg"));
    ASSERT_TRUE(item.has_value());
    struct stat st{};
    ASSERT_EQ(::stat(t.at("a.jpg").c_str(), &st), 0);
    // Only the device part is replaced by 0; the inode is still the one from stat.
    EXPECT_EQ(item->file_id, "0:" + std::to_string(st.st_ino));
    EXPECT_EQ(t.col(item->id, "dev"), "0");
}

TEST(ImportFile, BirthTimeBeforeTheEpochOrAbsentIsNone) {
    kesta::platform::FileStatus st;
    EXPECT_EQ(st.created_ms(), 0);
    st.btime_sec = -5;
    EXPECT_EQ(st.created_ms(), 0);
    // 2 s gives 2000 ms and 345,678,901 ns adds 345, the rest being cut off.
    st.btime_sec = 2;
    st.btime_nsec = 345'678'901;
    EXPECT_EQ(st.created_ms(), 2345);
    // A device of -1 is printed as an unsigned 64-bit number, while inode 0 gives no id at all,
    // whatever the device.
    EXPECT_EQ(file_id_text(-1, 7), "18446744073709551615:7");
    EXPECT_EQ(file_id_text(5, 0), "");
}

TEST(ImportFile, VideoComesBackPairedAndAPairingFailureStillImports) {
    LogCapture log;
    ScanLibrary t;
    t.put("IMG_2.HEIC");
    t.put("IMG_2.MOV");
    t.put("IMG_3.JPG");
    t.put("IMG_3.MOV");
    // The still goes in first so that the video has a partner to be linked to when it arrives.
    const std::int64_t still = import_id(t, t.at("IMG_2.HEIC"));
    auto video = t->scan().import_file(t.at("IMG_2.MOV"));
    ASSERT_TRUE(video.has_value());
    EXPECT_EQ(video->companion_of, still);

    import_id(t, t.at("IMG_3.JPG"));
    // From here on every update of companion_of aborts, so pairing fails after the video's own row
    // can be written. The import must still succeed, with no companion and one log line.
    t.exec("CREATE TEMP TRIGGER refuse_links BEFORE UPDATE OF companion_of ON items BEGIN "
           "SELECT RAISE(ABORT, 'no links'); END");
    auto unpaired = t->scan().import_file(t.at("IMG_3.MOV"));
    ASSERT_TRUE(unpaired.has_value()) << unpaired.error().text();
    EXPECT_FALSE(unpaired->companion_of.has_value());
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items WHERE name='IMG_3.MOV'"), 1);
    EXPECT_EQ(log.starting("companion pairing of folder ").size(), 1u);
}

TEST(ImportFile, BatchLogsFailuresAndGivesEachIdOnce) {
    LogCapture log;
    ScanLibrary t;
    t.put("a.jpg");
    t.put("b.txt");
    std::filesystem::create_symlink(t.at("a.jpg"), t.at("alias.jpg"));
    // Of four paths one is refused and three lead to a.jpg, one of them through the link, so a
    // single id comes back.
    const std::vector<std::filesystem::path> paths = {t.at("a.jpg"), t.at("b.txt"), t.at("alias.jpg"),
                                                      t.at("a.jpg")};
    const auto ids = t->scan().import_files(paths);
    ASSERT_EQ(ids.size(), 1u);
    const auto lines = log.starting("auto-import ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front(),
              "auto-import " + t.at("b.txt").string() + ": invalid argument: not a media file: b.txt");
    EXPECT_EQ(log.lines().front().target, "kesta_core::auto_import");
    EXPECT_TRUE(t->scan().import_files({}).empty());
}

TEST(EnsureSource, CoveringFolderOrANewOne) {
    ScanLibrary t;
    std::filesystem::create_directories(t.at("sub/deeper"));
    std::filesystem::create_directories(t.dir / "beside");
    write_file(t.dir / "file.jpg");

    // Both a nested directory and the registered folder itself are answered with the existing
    // folder.
    for (const auto& dir : {t.at("sub/deeper"), t.root()}) {
        auto r = t->scan().ensure_source(dir);
        ASSERT_TRUE(r.has_value()) << r.error().text();
        EXPECT_EQ(r->folder.id, t.folder);
        EXPECT_FALSE(r->added);
    }
    auto added = t->scan().ensure_source(t.dir / "beside");
    ASSERT_TRUE(added.has_value()) << added.error().text();
    EXPECT_TRUE(added->added);
    EXPECT_EQ(added->folder.kind, "dir");
    EXPECT_EQ(added->folder.name, "beside");
    EXPECT_EQ(added->folder.path, (t.dir / "beside").string());

    // This directory contains folders already registered, so it is refused rather than merged with
    // them.
    auto parent = t->scan().ensure_source(t.dir.path());
    ASSERT_FALSE(parent.has_value());
    EXPECT_TRUE(
        parent.error().text().starts_with("invalid argument: overlaps a folder already in the library: "));
    auto file = t->scan().ensure_source(t.dir / "file.jpg");
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().text(), "invalid argument: not a directory: " + (t.dir / "file.jpg").string());
    // The original folder and "beside" make two; the refused calls added none.
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM folders"), 2);
}
