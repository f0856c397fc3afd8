/*
 * Checks how card_status judges a scanned card against its stored record and the copies on disk.
 * Each test lists card files, builds a CardRecord whose entries name copy paths, and lets
 * card_status look those paths up, with FakeCardVolumes saying which volumes are mounted. An entry
 * counts for a card file when path, size and modification time all agree; the copies that exist
 * then decide the state and the counters. The JSON form of the result is compared as exact text.
 */
#include "card_builder.hpp"

#include <kesta/base/temp_dir.hpp>
#include <kesta/ingest/store.hpp>

#include <gtest/gtest.h>

namespace kesta::ingest::store {
namespace {

namespace fs = std::filesystem;
using platform::FakeCardVolumes;

// Two destination volumes under a media root: "Mounted" holds real copies, "Gone" is not in the
// mount table (its folder does not exist either); "/elsewhere" is outside every media root.
struct Volumes {
    // The order of these members matters: each path is built from one above it, and the fake takes
    // root as its media root.
    TempDir dir{"kesta-status"};
    fs::path root = dir / "media" / "u";
    fs::path mounted = root / "Mounted";
    fs::path gone = root / "Gone";
    fs::path elsewhere = dir / "elsewhere";
    FakeCardVolumes volumes{{root}};

    Volumes() {
        fs::create_directories(mounted);
        // An empty entry makes the volume mounted, so a copy absent here is lost rather than
        // offline.
        volumes.set(mounted, {});
        volumes.set(gone, {.mounted = false, .facts = {}});
    }
    // Writes a copy of the given size and returns its path in the form a record keeps. The size is
    // what matters, because a copy whose size differs from the card file's is not counted.
    std::string copy(const std::string& name, std::size_t size) const {
        const fs::path p = mounted / name;
        testing::write_text(p, std::string(size, 'x'));
        return p.string();
    }
};

// The default time of 100 is the same as in entry(), so the two match unless a test changes one of
// them.
card::CardFile file(std::string rel, std::uint64_t size, std::int64_t mtime = 100) {
    card::CardFile f;
    f.rel = std::move(rel);
    f.size = size;
    f.mtime_ms = mtime;
    return f;
}

// An empty verified list means nothing was noted against any copy. The hash "h" does not belong to
// the content, and cases still come out Safe, so the status does not depend on hashing the copies
// again.
FileRecord entry(std::uint64_t size, std::vector<std::string> dests, std::vector<bool> verified = {},
                 std::int64_t mtime = 100) {
    return FileRecord{size, mtime, "h", std::move(dests), std::move(verified), 1};
}

TEST(CardStatus, CountsPresentConfirmedMissingAndOffline) {
    Volumes v;
    const std::string a4 = v.copy("a4.jpg", 4), b4 = v.copy("b4.jpg", 4), wrong = v.copy("w.jpg", 5);
    const std::string off = (v.gone / "a4.jpg").string();
    const std::string lost = (v.mounted / "never.jpg").string(); // on a mounted volume, just missing
    const std::string outside = (v.elsewhere / "x.jpg").string();

    struct Case {
        const char* what;
        std::vector<card::CardFile> files;
        std::map<std::string, FileRecord> record;
        CardState state;
        // In table order: files with at least one copy, files with two confirmed copies, bytes of
        // files with no copy, and files short of safe that have a copy on an unmounted volume.
        std::uint64_t copied, safe, missing, offline;
    };
    // New means no file is copied, Partial some, OneCopy all but not all safe, Safe all safe. A
    // file whose only copy is offline adds its 4 bytes to missing and 1 to offline, while one with
    // two good copies ignores a third that is offline. If verified is shorter than dests, copies
    // past its end are unconfirmed, unlike with an empty list. In the last row "a" is safe and "b"
    // has no entry, so 6 bytes are missing.
    const Case cases[] = {
        {"no card files, though recorded", {}, {{"a", entry(4, {a4, b4})}}, CardState::New, 0, 0, 0, 0},
        {"nothing recorded", {file("a", 4), file("b", 6)}, {}, CardState::New, 0, 0, 10, 0},
        {"mtime changed", {file("a", 4, 101)}, {{"a", entry(4, {a4, b4})}}, CardState::New, 0, 0, 4, 0},
        {"size changed", {file("a", 4)}, {{"a", entry(5, {a4, b4})}}, CardState::New, 0, 0, 4, 0},
        {"other key bytes", {file("A", 4)}, {{"a", entry(4, {a4, b4})}}, CardState::New, 0, 0, 4, 0},
        {"one copy, other volume unmounted",
         {file("a", 4)},
         {{"a", entry(4, {a4, off})}},
         CardState::OneCopy,
         1,
         0,
         0,
         1},
        {"only copy offline", {file("a", 4)}, {{"a", entry(4, {off})}}, CardState::New, 0, 0, 4, 1},
        {"two copies, one verified",
         {file("a", 4)},
         {{"a", entry(4, {a4, b4}, {true, false})}},
         CardState::OneCopy,
         1,
         0,
         0,
         0},
        {"two copies, verified unknown",
         {file("a", 4)},
         {{"a", entry(4, {a4, b4})}},
         CardState::Safe,
         1,
         1,
         0,
         0},
        {"verified shorter than dests",
         {file("a", 4)},
         {{"a", entry(4, {a4, b4}, {true})}},
         CardState::OneCopy,
         1,
         0,
         0,
         0},
        {"copy of another size", {file("a", 4)}, {{"a", entry(4, {wrong})}}, CardState::New, 0, 0, 4, 0},
        {"missing on a mounted volume",
         {file("a", 4)},
         {{"a", entry(4, {a4, lost})}},
         CardState::OneCopy,
         1,
         0,
         0,
         0},
        {"missing outside the media roots",
         {file("a", 4)},
         {{"a", entry(4, {a4, outside})}},
         CardState::OneCopy,
         1,
         0,
         0,
         0},
        {"two safe copies, offline too",
         {file("a", 4)},
         {{"a", entry(4, {a4, b4, off})}},
         CardState::Safe,
         1,
         1,
         0,
         0},
        {"one of two files",
         {file("a", 4), file("b", 6)},
         {{"a", entry(4, {a4, b4})}},
         CardState::Partial,
         1,
         1,
         6,
         0},
    };
    for (const auto& c : cases) {
        card::CardInfo card;
        card.files = c.files;
        CardRecord rec;
        rec.files = c.record;
        // One set of copies on disk serves every row; rows differ in the card files and the record
        // alone.
        const CardStatus st = card_status(card, rec, v.volumes);
        EXPECT_EQ(st.state, c.state) << c.what;
        EXPECT_EQ(st.total, c.files.size()) << c.what;
        EXPECT_EQ(st.copied, c.copied) << c.what;
        EXPECT_EQ(st.safe, c.safe) << c.what;
        EXPECT_EQ(st.missing_bytes, c.missing) << c.what;
        EXPECT_EQ(st.dest_offline, c.offline) << c.what;
    }
}

// Each copy says whether it was read back: read back and matched counts as confirmed, never read
// back is "in 2 places, not read back", read back and found wrong is a mismatch. A record written
// before copies said so (no readBack list) keeps its meaning: an empty verified list confirms all.
TEST(CardStatus, ReadBackOfEachCopyDecidesSafeUnreadOrMismatched) {
    Volumes v;
    const std::string a4 = v.copy("a4.jpg", 4), b4 = v.copy("b4.jpg", 4);
    const std::string lost = (v.mounted / "never.jpg").string();
    // The three lists run in parallel: index i in verified and read speaks of dests[i]. entry()
    // leaves read_back empty, which is what marks an older record.
    const auto with = [&](std::vector<std::string> dests, std::vector<bool> verified,
                          std::vector<bool> read) {
        FileRecord r = entry(4, std::move(dests), std::move(verified));
        r.read_back = std::move(read);
        return r;
    };
    struct Case {
        const char* what;
        FileRecord rec;
        CardState state;
        std::uint64_t safe, unread, mismatched;
    };
    // A copy is wrong when read is true and verified false. A wrong copy that still exists makes
    // the file mismatched and not unread, even if the other was never read. Unread needs copies in
    // two places, so a single unread copy counts in neither. An older record with verified {true,
    // false} cannot tell wrong from unread and is taken as unread.
    const Case cases[] = {
        {"written before read-back records, none listed", entry(4, {a4, b4}), CardState::Safe, 1, 0, 0},
        {"written before, second not verified", entry(4, {a4, b4}, {true, false}), CardState::OneCopy, 0, 1,
         0},
        {"read back and matched", with({a4, b4}, {true, true}, {true, true}), CardState::Safe, 1, 0, 0},
        {"never read back", with({a4, b4}, {false, false}, {false, false}), CardState::OneCopy, 0, 1, 0},
        {"one read back", with({a4, b4}, {true, false}, {true, false}), CardState::OneCopy, 0, 1, 0},
        {"one read back and wrong", with({a4, b4}, {false, true}, {true, true}), CardState::OneCopy, 0, 0, 1},
        {"wrong and the other not read back", with({a4, b4}, {false, false}, {true, false}),
         CardState::OneCopy, 0, 0, 1},
        {"a wrong copy that is gone counts for nothing", with({a4, lost}, {true, false}, {true, true}),
         CardState::OneCopy, 0, 0, 0},
        {"one place only, not read back", with({a4}, {false}, {false}), CardState::OneCopy, 0, 0, 0},
    };
    for (const auto& c : cases) {
        card::CardInfo card;
        card.files = {file("a", 4)};
        CardRecord rec;
        rec.files = {{"a", c.rec}};
        const CardStatus st = card_status(card, rec, v.volumes);
        EXPECT_EQ(st.state, c.state) << c.what;
        // Holds in every row: a copy that is unread or wrong still makes the file copied, it just
        // cannot help make it safe.
        EXPECT_EQ(st.copied, 1u) << c.what;
        EXPECT_EQ(st.safe, c.safe) << c.what;
        EXPECT_EQ(st.unread, c.unread) << c.what;
        EXPECT_EQ(st.mismatched, c.mismatched) << c.what;
    }
}

TEST(CardStatus, LastRunIsReportedInEveryCase) {
    Volumes v;
    card::CardInfo card;
    CardRecord rec;
    CardStatus st = card_status(card, rec, v.volumes);
    EXPECT_EQ(st.last_ingest_ms, std::nullopt);
    EXPECT_EQ(st.last_show, std::nullopt);
    // Exact text, so the order and spelling of the keys are fixed here too. Absent values are
    // written as null, not left out.
    EXPECT_EQ(json::to_json(st).value(),
              R"({"state":"new","total":0,"copied":0,"safe":0,"missingBytes":0,)"
              R"("destOffline":0,"unread":0,"mismatched":0,"lastIngestMs":null,"lastShow":null})");

    // The last entry is the one reported, with its second number as the time: 4, not 3. Its empty
    // show name is kept as "", which is not the same as the null of a card never ingested. The
    // card still has no files at this point, so the run is reported without them.
    rec.runs = {RunLog{1, 2, "Cưới An", 0, 0, 0, {}}, RunLog{3, 4, "", 0, 0, 0, {}}};
    st = card_status(card, rec, v.volumes);
    EXPECT_EQ(st.last_ingest_ms, 4);
    EXPECT_EQ(st.last_show, "");

    card.files = {file("a", 4)};
    // One copy exists and the other lies on the unmounted volume, giving oneCopy with destOffline
    // 1 and no missing bytes.
    rec.files["a"] = entry(4, {v.copy("a.jpg", 4), (v.gone / "a.jpg").string()});
    st = card_status(card, rec, v.volumes);
    EXPECT_EQ(json::to_json(st).value(),
              R"({"state":"oneCopy","total":1,"copied":1,"safe":0,"missingBytes":0,)"
              R"("destOffline":1,"unread":0,"mismatched":0,"lastIngestMs":4,"lastShow":""})");
}

TEST(CardStatus, FollowsLinksToTheCopy) {
    Volumes v;
    const std::string a = v.copy("a.jpg", 4), b = v.copy("b.jpg", 4);
    const fs::path link = v.mounted / "link.jpg";
    fs::create_symlink(b, link);
    card::CardInfo card;
    card.files = {file("a", 4)};
    CardRecord rec;
    // The second copy is given by the link's path. Its size must be read through the link, as the
    // 4 bytes belong to the target.
    rec.files["a"] = entry(4, {a, link.string()});
    EXPECT_EQ(card_status(card, rec, v.volumes).state, CardState::Safe);
    fs::remove(b); // a dangling link is a missing copy
    // The same record gives another answer because the disk is looked at on each call.
    EXPECT_EQ(card_status(card, rec, v.volumes).state, CardState::OneCopy);
}

} // namespace
} // namespace kesta::ingest::store
