/*
 * Checks how videos are linked to the still image of the same name, using item rows that have no
 * files behind them. A test inserts rows, runs the pairing for the folder and reads back the
 * stored link of each video. Pairing can run again after rows change, and it must both set and
 * clear links while writing only the differences. The key that decides which names belong together
 * is tested directly at the end.
 */
#include "kesta/base/utf8.hpp"
#include "kesta/core/library_testing.hpp"
#include "scan_support.hpp"

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

// Rows only: pairing reads the table, never the disk.
struct PairLibrary : ScanLibrary {
    std::int64_t row(const std::string& rel, bool missing = false, std::optional<std::int64_t> link = {}) {
        auto w = LibraryTesting::writer(*lib);
        ItemRow r;
        r.folder_id = folder;
        r.rel_path = rel;
        r.companion_of = link;
        r.missing = missing;
        const std::int64_t id = insert_item(*w, r);
        // insert_item keeps the extension's case; the library stores it lower-cased.
        auto fix = w->execute("UPDATE items SET ext=lower(ext) WHERE id=?", id);
        EXPECT_TRUE(fix.has_value());
        return id;
    }
    // An item without a link gives an empty string, so tests compare with "" for unlinked and with
    // the id as text otherwise.
    std::string link(std::int64_t id) { return col(id, "companion_of"); }
    // Returns void because a fatal assertion needs that. A failure leaves this function only, and
    // the calling test goes on.
    void pair() {
        auto r = lib->scan().link_companions(folder);
        ASSERT_TRUE(r.has_value()) << r.error().text();
    }
};

} // namespace

TEST(Companions, HeifBeforeJpegThenLowestId) {
    PairLibrary t;
    const std::int64_t jpg = t.row("IMG_0042.JPG");
    const std::int64_t video = t.row("IMG_0042.MOV");
    // Inserted last, so it has the highest id and can win only by its format. Once it is marked
    // missing, the same video falls back to the JPEG.
    const std::int64_t heic = t.row("img_0042.heic");
    t.pair();
    EXPECT_EQ(t.link(video), std::to_string(heic));
    t.exec("UPDATE items SET missing=1 WHERE id=" + std::to_string(heic));
    t.pair();
    EXPECT_EQ(t.link(video), std::to_string(jpg));

    PairLibrary u;
    const std::int64_t first = u.row("Clip.jpg");
    u.row("clip.JPEG");
    const std::int64_t clip = u.row("CLIP.mov");
    u.pair();
    EXPECT_EQ(u.link(clip), std::to_string(first));
}

TEST(Companions, OnlySameDirectoryMovAndHeifOrJpeg) {
    PairLibrary t;
    t.row("a/shot.jpg");
    const std::int64_t elsewhere = t.row("b/shot.mov");
    t.row("c/shot.png");
    const std::int64_t png_video = t.row("c/shot.mov");
    t.row("d/shot.jpg");
    const std::int64_t mp4 = t.row("d/shot.mp4");
    // The two names differ in Unicode form as well as in case, and must still produce one key.
    const std::int64_t nfd = t.row(kesta::utf8::to_nfd("e/Ảnh.mov"));
    const std::int64_t nfc_still = t.row("e/ảnh.JPG");
    t.pair();
    EXPECT_EQ(t.link(elsewhere), "");
    EXPECT_EQ(t.link(png_video), "");
    EXPECT_EQ(t.link(mp4), "");
    EXPECT_EQ(t.link(nfd), std::to_string(nfc_still));
}

TEST(Companions, MissingFilesLoseTheirLinks) {
    PairLibrary t;
    const std::int64_t still = t.row("x.heic");
    const std::int64_t gone_still = t.row("y.heic", true);
    // Its own still y.heic is missing, so the old link must be cleared rather than kept. The
    // missing x.mov below loses its link although x.heic is present.
    const std::int64_t video = t.row("y.mov", false, still); // links to a still of another name
    const std::int64_t gone_video = t.row("x.mov", true, still);
    t.pair();
    EXPECT_EQ(t.link(video), "");
    EXPECT_EQ(t.link(gone_video), "");
    (void)gone_still;
}

TEST(Companions, WritesOnlyWhatChangedInChunks) {
    PairLibrary t;
    const std::int64_t still = t.row("s.jpg");
    t.row("s.mov", false, still);
    t.row("only.jpg");
    int before = t.commits;
    t.pair();
    EXPECT_EQ(t.commits, before); // already right: no transaction

    PairLibrary stills;
    stills.row("a.jpg");
    stills.row("b.heic");
    before = stills.commits;
    stills.pair();
    EXPECT_EQ(stills.commits, before);

    PairLibrary many;
    {
        // One transaction for all 5000 rows, committed before the counter is read, so that only
        // the commits of the pairing are counted.
        auto w = LibraryTesting::transaction(*many).value();
        for (int i = 0; i < 2500; ++i) {
            for (const char* ext : {".jpg", ".mov"}) {
                ItemRow r;
                r.folder_id = many.folder;
                r.rel_path = "v" + std::to_string(i) + ext;
                insert_item(*w, r);
            }
        }
        ASSERT_TRUE(w.commit().has_value());
    }
    before = many.commits;
    many.pair();
    // 2500 new links in two commits: more than one chunk, yet far from a commit for each link.
    EXPECT_EQ(many.commits - before, 2);
    EXPECT_EQ(many.query_int("SELECT COUNT(*) FROM items WHERE companion_of IS NOT NULL"), 2500);
}

TEST(Companions, KeyCutsTheExtensionByBytes) {
    // The cut is the length of the extension plus one for the dot: 13 bytes less 4 leave
    // "Dir/IMG_1", which is then lower-cased. "a.mov" has 5 bytes and "heic" cuts 5, so nothing is
    // left. "éxyz" also has 5 bytes, and cutting 4 would split the two bytes of "é".
    EXPECT_EQ(companion_key("Dir/IMG_1.MOV", "mov"), "dir/img_1");
    EXPECT_EQ(companion_key("Ảnh.jpeg", "jpeg"), "ảnh");
    EXPECT_EQ(companion_key("a.mov", "heic"), "");   // not longer than the cut
    EXPECT_EQ(companion_key("éxyz", "jpg"), "éxyz"); // a cut inside "é" keeps the whole path
}
