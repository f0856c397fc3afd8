/*
 * Runs whole transfers and single relocations against a library with real files and a real
 * database. The fixture sets up one five-file shot, imports its two pictures and puts edits on the
 * raw file; its run method then calls the transfer with a trash and placement calls that a test
 * can replace. Tests read the outcome from the report, the destination tree, the trash and the
 * rows. Together they fix the order of a move: place the copies, compare them, move the rows, and
 * hand the sources to the trash last, so an earlier failure leaves sources and rows untouched.
 */
#include "kesta/base/json.hpp"
#include "kesta/core/transfer.hpp"
#include "transfer_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fmt/core.h>

#include <map>

using namespace kesta::core;
using namespace kesta::core::transfer;
using namespace kesta::core::testing;
namespace fs = std::filesystem;

namespace {

// The two pictures must stay in front: the move test compares the first two names with the order
// in which files reach the trash.
const std::vector<std::string> kShot = {"IMG_0001.CR3", "IMG_0001.JPG", "IMG_0001.xmp", "IMG_0001.CR3.xmp",
                                        "IMG_0001.CR3.pp3"};

// A source folder holding the IMG_0001 shot with both pictures imported, and a rating, tags and
// a comment on the raw file; "Album" is a sub-folder of it.
class TransferLibrary : public ScanLibrary {
public:
    TransferLibrary() {
        for (const std::string& name : kShot)
            bytes[name] = random_file(at(name));
        fs::create_directories(album());
        raw = import("IMG_0001.CR3");
        jpeg = import("IMG_0001.JPG");
        EXPECT_TRUE(lib->edits().set_rating(raw, 4).has_value());
        const std::vector<std::string> tags{"cưới", "studio"};
        EXPECT_TRUE(lib->tags().add_tags(std::vector<std::int64_t>{raw}, tags).has_value());
        EXPECT_TRUE(lib->edits().add_comment(raw, "đẹp", std::nullopt).has_value());
    }

    fs::path album() const { return at("Album"); }

    std::int64_t import(const std::string& rel) {
        auto r = lib->scan().import_file(at(rel));
        EXPECT_TRUE(r.has_value()) << rel << ": " << (r ? "" : r.error().text());
        return r ? r->id : -1;
    }

    // An empty dest stands for Album, and an empty TrashOp asks for a copy. Progress starts
    // afresh, so a fixture can run several transfers. Errors of single items sit in the report; a
    // failure of the call itself fails the test.
    TransferReport run(std::vector<std::int64_t> ids, bool move, const fs::path& dest = {},
                       const PublishOps& ops = PublishOps::system()) {
        progress.clear();
        auto r = transfer_items_with(
            *lib, dest.empty() ? album() : dest, ids, move ? trash.op() : TrashOp{},
            [this](std::uint64_t p, std::uint64_t n) { progress.emplace_back(p, n); }, ops);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return r.value_or(TransferReport{});
    }

    // Goes through the library's own entry point and expects the whole call to fail. The kind is
    // compared too, so leaving it out states that the error has none.
    std::string call_error(const fs::path& dest, std::optional<TransferErrorKind> kind = std::nullopt) {
        auto r = lib->drop().transfer_items(dest, std::vector<std::int64_t>{raw}, {}, {});
        if (r)
            return "<no error>";
        EXPECT_EQ(r.error().kind, kind) << r.error().text();
        return r.error().text();
    }

    // What the row, its tags and comments say, for comparing before and after.
    std::string row(std::int64_t id) {
        // In SQL, || gives NULL as soon as one operand is NULL, so this text needs an item with at
        // least one tag and one comment, as the raw file has. Losing either would blank the whole
        // text and show up in the comparison.
        return col(id,
                   "folder_id || '|' || rel_path || '|' || name || '|' || rating || '|' || missing || '|' || "
                   "(SELECT group_concat(t.name) FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE "
                   "it.item_id=items.id) || '|' || (SELECT group_concat(text) FROM comments WHERE "
                   "item_id=items.id)");
    }

    std::map<std::string, std::string> bytes;
    RecordingTrash trash{dir / "bin", {}, {}};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    std::int64_t raw = 0, jpeg = 0;
};

std::set<std::string> with_base(const std::string& base) {
    std::set<std::string> out;
    for (const std::string& name : kShot)
        out.insert(base + name.substr(name.find('.')));
    return out;
}

// Placement calls that run `before` with the target first.
PublishOps placing_after(std::function<void(const char* from, const char* to)> before) {
    // The hook sees the temporary file and the target just before link ties them together. link
    // refuses an existing target, so a file the hook plants there survives. The capture is a copy
    // because the returned calls outlive the parameter.
    return PublishOps{[before](const char* from, const char* to) {
                          before(from, to);
                          return ::link(from, to);
                      },
                      PublishOps::system().rename_noreplace};
}

} // namespace

TEST(Transfer, MoveCarriesTheShotAndKeepsTheRow) {
    TransferLibrary t;
    const std::string before = t.row(t.raw);
    // The JPEG travels with the raw file; its own request then only counts.
    const TransferReport report = t.run({t.raw, t.jpeg}, true);
    std::uint64_t total = 0;
    for (const auto& [name, b] : t.bytes)
        total += b.size();
    // done counts requests and files counts copies: two requests, five files of 4096 bytes each,
    // so total is 20480.
    EXPECT_EQ(report, (TransferReport{2, 5, total, 0, 0, {}, {}}));
    // Without errors the errorKinds field is left out of the JSON altogether.
    EXPECT_EQ(
        *kesta::json::to_json(report),
        fmt::format(R"({{"done":2,"files":5,"bytes":{},"skipped":0,"sameFolder":0,"errors":[]}})", total));
    EXPECT_EQ(t.progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 2}, {2, 2}}));

    EXPECT_EQ(sqlite3_cli(t.file(),
                          "SELECT folder_id, rel_path, rating FROM items WHERE id=" + std::to_string(t.raw)),
              std::to_string(t.folder) + "|Album/IMG_0001.CR3|4");
    std::string expected = before;
    // find hits the first occurrence, which is rel_path; the name field after it stays. 12 is the
    // length of IMG_0001.CR3.
    expected.replace(expected.find("IMG_0001.CR3"), 12, "Album/IMG_0001.CR3");
    EXPECT_EQ(t.row(t.raw), expected);
    EXPECT_EQ(t.col(t.jpeg, "rel_path"), "Album/IMG_0001.JPG");
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items"), 2);
    // The pictures first, then the sidecars in the folder listing's order.
    ASSERT_EQ(t.trash.taken.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(t.trash.taken.begin(), t.trash.taken.begin() + 2),
              std::vector<std::string>(kShot.begin(), kShot.begin() + 2));
    EXPECT_EQ(std::set<std::string>(t.trash.taken.begin(), t.trash.taken.end()),
              std::set<std::string>(kShot.begin(), kShot.end()));
    EXPECT_EQ(tree(t.album()), with_base("IMG_0001"));
    for (const std::string& name : kShot)
        EXPECT_EQ(read_file(t.album() / name), t.bytes[name]) << name;
    EXPECT_TRUE(zkpart_files(t.root()).empty());
    // The moved row is found by its new name and keeps its file's facts.
    auto found = t->items().find_item_by_path(t.album() / "IMG_0001.CR3");
    EXPECT_EQ(found.value_or(std::nullopt), t.raw);
    struct stat st {};
    ASSERT_EQ(::stat((t.album() / "IMG_0001.CR3").c_str(), &st), 0);
    // The move made a new file with its own inode, so the row must hold the device and inode of
    // the copy, not those of the source.
    EXPECT_EQ(t.col(t.raw, "file_id"), fmt::format("{}:{}", st.st_dev, st.st_ino));
    EXPECT_EQ(t.col(t.raw, "size"), std::to_string(st.st_size));
}

TEST(Transfer, CopyTakesAFreeBaseNameAndImportsTheCopies) {
    TransferLibrary t;
    // The lower-case JPEG takes the base name without regard to case, and one taken name moves the
    // whole shot to (2), so its files keep a common stem.
    random_file(t.album() / "img_0001.jpg");
    const std::string before = t.row(t.raw);
    const TransferReport report = t.run({t.raw}, false);
    EXPECT_EQ(report.done, 1u);
    EXPECT_EQ(report.files, 5u);
    EXPECT_TRUE(report.errors.empty());
    std::set<std::string> expected = with_base("IMG_0001 (2)");
    expected.insert("img_0001.jpg");
    EXPECT_EQ(tree(t.album()), expected);
    EXPECT_EQ(t.row(t.raw), before);
    EXPECT_TRUE(t.trash.taken.empty());
    // Sidecars are copied but get no rows; only the two pictures become items.
    EXPECT_EQ(t.query_texts("SELECT rel_path FROM items WHERE rel_path LIKE 'Album/%' ORDER BY rel_path"),
              (std::vector<std::string>{"Album/IMG_0001 (2).CR3", "Album/IMG_0001 (2).JPG"}));
    for (const std::string& name : kShot)
        EXPECT_TRUE(fs::exists(t.at(name))) << name;
}

TEST(Transfer, FreeNamesAlsoAvoidLibraryRowsAndRunOut) {
    TransferLibrary t;
    // A row in the destination (its file gone) takes the first name; 9999 rows take them all.
    t.exec("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, missing) VALUES(" +
           std::to_string(t.folder) + ", 'Album/img_0001.cr3.XMP', 'x', 'xmp', 1, 0, 0, 1)");
    EXPECT_EQ(t.run({t.raw}, false).errors, std::vector<std::string>{});
    EXPECT_TRUE(tree(t.album()).contains("IMG_0001 (2).CR3.xmp"));

    fs::remove_all(t.album());
    fs::create_directories(t.album());
    t.exec("DELETE FROM items WHERE rel_path LIKE 'Album/%'");
    // The recursive query makes 9998 rows for the numbers 2 to 9999, and the last insert takes the
    // plain name. The numbered rows clash through path_key alone, since their rel_path is Album/x2
    // and so on; the last one clashes through a rel_path in other letter case.
    t.exec(
        "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i+1 FROM n WHERE i<9999) "
        "INSERT INTO items(folder_id, rel_path, path_key, name, ext, size, mtime_ms, added_at_ms) SELECT " +
        std::to_string(t.folder) +
        ", 'Album/x' || i, 'Album/IMG_0001 (' || i || ').JPG', 'x', 'jpg', 1, 0, 0 FROM n; "
        "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) VALUES(" +
        std::to_string(t.folder) + ", 'ALBUM/IMG_0001.cr3', 'x', 'cr3', 1, 0, 0)");
    EXPECT_EQ(t.run({t.raw}, true).errors, std::vector<std::string>{"no free file name"});
    EXPECT_TRUE(tree(t.album()).empty());
    EXPECT_TRUE(t.trash.taken.empty());
}

TEST(Transfer, IdenticalCopiesInTheDestinationAreSkipped) {
    TransferLibrary t;
    // Twins are found by content: these carry unrelated names, and the sidecars have none, yet the
    // shot is skipped.
    std::ofstream(t.album() / "copy-a", std::ios::binary) << t.bytes["IMG_0001.JPG"];
    std::ofstream(t.album() / "copy-b", std::ios::binary) << t.bytes["IMG_0001.CR3"];
    const std::string before = t.row(t.raw);
    for (bool move : {false, true}) {
        const TransferReport report = t.run({t.raw}, move);
        EXPECT_EQ(report, (TransferReport{0, 0, 0, 1, 0, {}, {}}));
    }
    EXPECT_EQ(tree(t.album()), (std::set<std::string>{"copy-a", "copy-b"}));
    EXPECT_TRUE(t.trash.taken.empty());
    EXPECT_EQ(t.row(t.raw), before);
}

TEST(Transfer, RequestsThatNeedNoCopy) {
    TransferLibrary t;
    const std::int64_t imports = t.add_folder((t.dir / "imports").string());
    t.exec("UPDATE folders SET kind='import' WHERE id=" + std::to_string(imports));
    ItemSpec in_import{.name = "b.jpg", .folder_id = imports};
    const std::int64_t imported = t.add_item(in_import);
    ItemSpec pdf{.name = "doc.pdf", .folder_id = t.folder};
    const std::int64_t document = t.add_item(pdf);
    random_file(t.album() / "c.jpg");
    const std::int64_t in_album = t.import("Album/c.jpg");

    EXPECT_EQ(t.run({}, true), TransferReport{});
    EXPECT_TRUE(t.progress.empty());
    // Four requests, four outcomes: no such row, already in the destination (counted as
    // sameFolder, no error), a folder of kind import, and a file that is no media. Errors keep the
    // order of the requests, and error_kinds has one entry beside each error.
    const TransferReport report = t.run({99, in_album, imported, document}, true);
    EXPECT_EQ(report,
              (TransferReport{0,
                              0,
                              0,
                              0,
                              1,
                              {"item 99: not found", "import_only: b.jpg", "doc.pdf: not a media file"},
                              {std::nullopt, TransferErrorKind::ImportOnly, std::nullopt}}));
    EXPECT_EQ(t.progress.size(), 4u);
    EXPECT_TRUE(t.trash.taken.empty());
}

TEST(Transfer, WholeCallFailuresChangeNothing) {
    TransferLibrary t;
    const std::string outside = (t.dir / "elsewhere").string();
    fs::create_directories(outside);
    EXPECT_EQ(t.call_error(std::string("a\0b", 3)), "io: file name contained an unexpected NUL byte");
    constexpr auto offline = TransferErrorKind::Offline;
    EXPECT_EQ(t.call_error(t.dir / "gone", offline), "io: No such file or directory (os error 2)");
    EXPECT_EQ(t.call_error(t.at("IMG_0001.xmp"), offline),
              "invalid argument: not a folder: " + t.at("IMG_0001.xmp").string());
    EXPECT_EQ(t.call_error(outside, offline),
              "invalid argument: destination is not inside an online source folder: " + outside);
    // Album still exists on disk; the online flag in the library is what makes it unusable.
    t->folders().set_folder_online(t.folder, false);
    EXPECT_EQ(t.call_error(t.album(), offline),
              "invalid argument: destination is not inside an online source folder: " + t.album().string());
    EXPECT_TRUE(tree(t.album()).empty());
}

TEST(Transfer, FaultsLeaveSourcesAndRowsWhole) {
    // A file that appears at the target just before placement is kept; the item's other copies go.
    {
        TransferLibrary t;
        LogCapture log;
        const std::string before = t.row(t.raw);
        // The free name was already chosen when the file appears, so the refusal comes from link
        // itself. The shot's other copies are taken back, and just the planted file remains in
        // Album.
        const TransferReport report = t.run({t.raw}, true, {}, placing_after([](const char*, const char* to) {
                                                if (fs::path(to).filename() == "IMG_0001.JPG")
                                                    std::ofstream(to) << "planted";
                                            }));
        EXPECT_EQ(report.errors, std::vector<std::string>{"IMG_0001.JPG: file already exists"});
        EXPECT_EQ(report.error_kinds, std::vector<std::optional<TransferErrorKind>>{std::nullopt});
        EXPECT_EQ(report.done, 0u);
        EXPECT_EQ(tree(t.album()), std::set<std::string>{"IMG_0001.JPG"});
        EXPECT_EQ(read_file(t.album() / "IMG_0001.JPG"), "planted");
        EXPECT_TRUE(t.trash.taken.empty());
        EXPECT_EQ(t.row(t.raw), before);
        EXPECT_TRUE(zkpart_files(t.root()).empty());
        EXPECT_EQ(
            log.starting("transfer_items: "),
            std::vector<std::string>{"transfer_items: invalid argument: IMG_0001.JPG: file already exists"});
    }
    // A copy that differs from its source is found and removed with the rest.
    {
        TransferLibrary t;
        // The hook writes into the temporary file just before it is placed, so the copy has 4097
        // bytes against 4096. A sidecar is chosen to show that the comparison covers more than the
        // pictures.
        const TransferReport report =
            t.run({t.raw}, true, {}, placing_after([](const char* from, const char* to) {
                      if (fs::path(to).filename() == "IMG_0001.xmp")
                          std::ofstream(from, std::ios::app) << "!";
                  }));
        EXPECT_EQ(report.errors, std::vector<std::string>{"verify_failed: IMG_0001.xmp: different content"});
        EXPECT_EQ(report.error_kinds,
                  std::vector<std::optional<TransferErrorKind>>{TransferErrorKind::VerifyFailed});
        EXPECT_TRUE(tree(t.album()).empty());
        EXPECT_TRUE(t.trash.taken.empty());
    }
    // A relocation that fails leaves everything as it was.
    {
        TransferLibrary t;
        const std::string before = t.row(t.raw);
        // A TEMP trigger belongs to the database connection that made it, so exec has to use the
        // one the transfer works on. It aborts the update that would move the row into Album.
        t.exec("CREATE TEMP TRIGGER fail_move BEFORE UPDATE OF rel_path ON items WHEN NEW.rel_path LIKE "
               "'Album/%' "
               "BEGIN SELECT RAISE(ABORT, 'injected'); END");
        const TransferReport report = t.run({t.raw}, true);
        EXPECT_EQ(report.errors, std::vector<std::string>{"IMG_0001.CR3: sqlite: injected"});
        EXPECT_TRUE(t.trash.taken.empty());
        EXPECT_TRUE(tree(t.album()).empty());
        EXPECT_EQ(t.row(t.raw), before);
        EXPECT_EQ(t.col(t.jpeg, "rel_path"), "IMG_0001.JPG");
    }
    // The item's own file cannot be trashed: its row goes back to it and the copy is a new item.
    {
        TransferLibrary t;
        // Four of the five sources go to the trash and the raw file stays, so the item still
        // counts as done but with an error beside it.
        t.trash.refuse = {"IMG_0001.CR3"};
        const std::string before = t.row(t.raw);
        const TransferReport report = t.run({t.raw}, true);
        EXPECT_EQ(report.done, 1u);
        EXPECT_EQ(report.errors,
                  std::vector<std::string>{"trash_failed: IMG_0001.CR3: Permission denied (os error 13)"});
        // The trash's own refusal is no refusal of the destination.
        EXPECT_EQ(report.error_kinds,
                  std::vector<std::optional<TransferErrorKind>>{TransferErrorKind::TrashFailed});
        // The edits go back with the row to the file that stayed; the JPEG, which was trashed,
        // keeps its row on the copy. The raw copy gets a new row with rating 0.
        EXPECT_EQ(t.row(t.raw), before);
        EXPECT_EQ(t.col(t.jpeg, "rel_path"), "Album/IMG_0001.JPG");
        EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items WHERE rel_path='Album/IMG_0001.CR3' AND rating=0"),
                  1);
        EXPECT_EQ(t.trash.taken.size(), 4u);
        EXPECT_TRUE(fs::exists(t.at("IMG_0001.CR3")));
    }
    // ... and when the row cannot go back either, it stays on the copy, which exists.
    {
        TransferLibrary t;
        LogCapture log;
        t.trash.refuse = {"IMG_0001.CR3"};
        // OLD.rel_path limits the trigger to the way back: on the way out the old path is
        // IMG_0001.CR3, so that update passes.
        t.exec("CREATE TEMP TRIGGER fail_back BEFORE UPDATE OF rel_path ON items WHEN OLD.rel_path LIKE "
               "'Album/%' "
               "BEGIN SELECT RAISE(ABORT, 'no way back'); END");
        const TransferReport report = t.run({t.raw}, true);
        EXPECT_EQ(report.done, 1u);
        EXPECT_EQ(t.col(t.raw, "rel_path"), "Album/IMG_0001.CR3");
        EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items WHERE rel_path='Album/IMG_0001.CR3'"), 1);
        EXPECT_EQ(log.starting("transfer_items: "),
                  std::vector<std::string>{"transfer_items: sqlite: no way back"});
    }
}

// A destination that refuses the placement: its error number names the kind, the text stays the
// system's own; the answer lists the kinds beside the texts.
TEST(Transfer, PlacementFailuresCarryTheirKind) {
    const struct {
        int err;
        std::optional<TransferErrorKind> kind;
    } cases[] = {
        {EROFS, TransferErrorKind::ReadOnly},
        {ENOSPC, TransferErrorKind::Full},
        {EDQUOT, TransferErrorKind::Full},
        {EACCES, TransferErrorKind::Denied},
        {EPERM, TransferErrorKind::Denied},
        {ENOENT, TransferErrorKind::Offline},
        {EIO, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transfer_error_kind(IoError::os(c.err)), c.kind) << c.err;
        TransferLibrary t;
        const int err = c.err;
        // Imitates a failing system call: -1 with errno set. It stands in for both link and
        // rename, so falling back from one to the other cannot succeed.
        auto refuse = [err](const char*, const char*) {
            errno = err;
            return -1;
        };
        const TransferReport report = t.run({t.raw}, false, {}, PublishOps{refuse, refuse});
        EXPECT_EQ(report.errors, std::vector<std::string>{"IMG_0001.CR3: " + IoError::os(err).text()});
        EXPECT_EQ(report.error_kinds, std::vector<std::optional<TransferErrorKind>>{c.kind}) << c.err;
        EXPECT_TRUE(tree(t.album()).empty());
    }
    EXPECT_EQ(transfer_error_kind(IoError::unexpected_eof()), std::nullopt);
    TransferReport report;
    report.add_error("a.jpg: Read-only file system (os error 30)", TransferErrorKind::ReadOnly);
    report.add_error("item 9: not found", std::nullopt);
    // Once there is an error, errorKinds lists one entry for each, null where no kind is known.
    // The raw strings need the delimiter j because the text holds a closing parenthesis followed
    // by a quote, which would end a plain one.
    EXPECT_EQ(kesta::json::to_json(report).value_or(""),
              R"j({"done":0,"files":0,"bytes":0,"skipped":0,"sameFolder":0,)j"
              R"j("errors":["a.jpg: Read-only file system (os error 30)","item 9: not found"],)j"
              R"j("errorKinds":["readOnly",null]})j");
}

TEST(Relocate, RowFollowsThePlacedFile) {
    TransferLibrary t;
    const fs::path placed = t.album() / "Đà Lạt.CR3";
    random_file(placed, 100);
    // A purge record for the same path key must go when an item takes that path.
    t.exec("INSERT INTO purged_files(folder_id, path_key, at_ms) VALUES(" + std::to_string(t.folder) + ", '" +
           path_key("Album/Đà Lạt.CR3") + "', 0)");
    ASSERT_TRUE(relocate_item(*t, t.raw, placed, t.folder, t.root().string(), true).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(placed.c_str(), &st), 0);
    // Here the device is stored as 0, in dev and in the first half of file_id, unlike after the
    // move above; the inode is the real one.
    EXPECT_EQ(
        t.col(t.raw, "rel_path || '|' || name || '|' || ext || '|' || size || '|' || dev || '|' || file_id"),
        fmt::format("Album/Đà Lạt.CR3|Đà Lạt.CR3|cr3|100|0|0:{}", st.st_ino));
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM purged_files"), 0);
    // The search index follows the new name in folded form: Đà Lạt.CR3 becomes da lat.cr3.
    EXPECT_EQ(t.query_texts("SELECT name_folded FROM items_fts WHERE rowid=" + std::to_string(t.raw)),
              std::vector<std::string>{"da lat.cr3"});

    // Nothing exists at this path, so the call reports a missing file before it can judge the
    // place. The next call gets a real file outside the folder and fails on the place.
    auto outside = relocate_item(*t, t.raw, t.dir / "bin" / "x.CR3", t.folder, t.root().string(), false);
    random_file(t.dir / "x.CR3");
    auto outside2 = relocate_item(*t, t.raw, t.dir / "x.CR3", t.folder, t.root().string(), false);
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(outside.error().text(), "io: No such file or directory (os error 2)");
    ASSERT_FALSE(outside2.has_value());
    EXPECT_EQ(outside2.error().text(), "invalid argument: outside the source folder");
}
