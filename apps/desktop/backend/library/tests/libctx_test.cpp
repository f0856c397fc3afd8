/*
 * Tests what an open library's context remembers about its items, which paths it counts as network
 * volumes, and how item_path finds or refuses a file. Each test builds its own library in a
 * temporary directory; rows are added or deleted in the database without telling the context,
 * which shows whether an answer came from memory or from the library. item_path is called through
 * an AppState built around the same context, and its answer also depends on the folder locks and
 * on the file being on disk.
 */
#include "kesta/core/library_testing.hpp"
#include "library/state.hpp"

#include "kesta/app/app.hpp"
#include "kesta/core/bookmark.hpp"
#include "library/library_registry.hpp"
#include "shell_test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

namespace fs = std::filesystem;
using namespace kesta::app;
using kesta::app::testing::add_folder;
using kesta::app::testing::add_item;
using kesta::app::testing::write_file;

namespace {

// The order of the members matters: each initialiser uses earlier ones, from the directory to the
// library, the context and the source folder. Destruction runs the other way, so the handles held
// here are released before the directory object goes.
struct Lib {
    kesta::TempDir dir{"kesta-ctx"};
    std::shared_ptr<kesta::core::Library> lib =
        kesta::core::Library::open_deferred(dir / "library.sqlite").value();
    std::shared_ptr<LibCtx> ctx = new_ctx(lib, "Zelvik", dir / "library.sqlite");
    fs::path photos = dir / "photos";
    std::int64_t folder = add_folder(*lib, photos);

    // Deletes the row behind the context's back. ASSERT_TRUE needs a function returning void, and
    // a failure leaves only this helper, not the calling test.
    void drop_row(std::int64_t id) {
        auto w = kesta::core::LibraryTesting::writer(*lib);
        ASSERT_TRUE(w->execute("DELETE FROM items WHERE id=?", id));
    }
    // AppState can be neither copied nor moved; returning the temporary works because it is built
    // directly in the caller's object. The pools and thumbnail caches stay null, so use the result
    // only for calls that need none of them.
    AppState state() { return AppState(AppState::Parts{.data_dir = dir.path(), .current = ctx}); }
};

// Sets access and modification time alike, in whole seconds, so the remembered milliseconds end in
// 000.
void set_mtime(const fs::path& p, std::time_t secs) {
    struct utimbuf t{secs, secs};
    ASSERT_EQ(::utime(p.c_str(), &t), 0);
}

} // namespace

TEST(LibCtx, ContextCarriesTheKeyOfItsPath) {
    Lib l;
    EXPECT_EQ(l.ctx->key, libraries::lib_key(l.dir / "library.sqlite"));
    EXPECT_EQ(l.ctx->name, "Zelvik");
}

TEST(LibCtx, KnownReadsOnceThenServesFromMemory) {
    Lib l;
    // No file is written at this path, so the size 1234 and the time 5000 can only come from the
    // library row.
    std::int64_t id = add_item(*l.lib, l.folder, "a/IMG_1.jpg", "jpg", 1234, 5000);
    auto first = l.ctx->known(id);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (Known{l.photos / "a/IMG_1.jpg", 1234, 5000}));

    l.drop_row(id);
    EXPECT_EQ(l.ctx->known(id), first) << "the second lookup never reads the library";

    // An id the library does not know is not remembered as missing.
    EXPECT_FALSE(l.ctx->known(999));
    std::int64_t later = add_item(*l.lib, l.folder, "b.jpg", "jpg", 1, 2);
    EXPECT_TRUE(l.ctx->known(later));
}

TEST(LibCtx, RememberReplacesFactsAndNegativeSizesBecomeZero) {
    Lib l;
    kesta::core::Item item;
    item.id = 7;
    item.path = "/p/x.jpg";
    item.ext = "jpg";
    // The item's size is signed but the remembered one is not: without the clamp, -5 would turn
    // into 18446744073709551611.
    item.size = -5;
    item.mtime_ms = 42;
    l.ctx->remember(std::span(&item, 1));
    EXPECT_EQ(l.ctx->known(7), (Known{"/p/x.jpg", 0, 42}));
    item.size = 10;
    item.path = "/p/y.jpg";
    l.ctx->remember(std::span(&item, 1));
    EXPECT_EQ(l.ctx->known(7), (Known{"/p/y.jpg", 10, 42}));
}

TEST(LibCtx, KnownFactsStayWithinTheirBoundAndTheLeastRecentlyUsedGo) {
    Lib l;
    const std::int64_t limit = static_cast<std::int64_t>(LibCtx::kKnownLimit);
    auto items_from = [](std::int64_t first, std::int64_t count) {
        std::vector<kesta::core::Item> items(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i) {
            items[i].id = first + i;
            items[i].path = "/p/" + std::to_string(first + i) + ".jpg";
            items[i].ext = "jpg";
        }
        return items;
    };
    auto filled = items_from(1, limit);
    l.ctx->remember(filled);
    EXPECT_EQ(l.ctx->known_count(), LibCtx::kKnownLimit);
    // Item 1 is the oldest, but used now; items 2.. are not.
    ASSERT_TRUE(l.ctx->known_cached(1));

    // One item past the bound starts an eviction of about an eighth, 12,500 of 100,000. The checks
    // below leave room, accepting from 75,000 to 100,000 entries.
    auto more = items_from(limit + 1, 1);
    l.ctx->remember(more);
    EXPECT_LE(l.ctx->known_count(), LibCtx::kKnownLimit);
    EXPECT_GE(l.ctx->known_count(), LibCtx::kKnownLimit * 3 / 4);
    EXPECT_TRUE(l.ctx->known_cached(1)) << "used recently";
    EXPECT_TRUE(l.ctx->known_cached(limit + 1)) << "the newest";
    EXPECT_TRUE(l.ctx->known_cached(limit)) << "the newest of the first batch";
    EXPECT_FALSE(l.ctx->known_cached(2)) << "the least recently used go first";

    // One large listing keeps its latest part, within the bound.
    auto flood = items_from(10 * limit, 2 * limit);
    // The listing holds ids 1,000,000 to 1,199,999, twice the bound in a single call, so its own
    // early items have to make way for its later ones.
    l.ctx->remember(flood);
    EXPECT_LE(l.ctx->known_count(), LibCtx::kKnownLimit);
    EXPECT_TRUE(l.ctx->known_cached(12 * limit - 1));
    EXPECT_FALSE(l.ctx->known_cached(10 * limit));

    // Every entry used since the last insert: they share their mark, and the bound still holds.
    Lib tied;
    tied.ctx->remember(filled);
    // Lookups mark entries but do not advance the clock, so all 100,000 end up with the same mark.
    // A cut by mark alone could then drop only all of them or none.
    for (std::int64_t id = 1; id <= limit; ++id)
        ASSERT_TRUE(tied.ctx->known_cached(id));
    tied.ctx->remember(more);
    // The exact count, 100,000 - 12,500 = 87,500, already includes the new item, whose insert
    // moved the clock on and gave it the latest mark.
    EXPECT_EQ(tied.ctx->known_count(), LibCtx::kKnownLimit - LibCtx::kKnownLimit / 8);
    EXPECT_TRUE(tied.ctx->known_cached(limit + 1));
}

TEST(LibCtx, BookmarksAreKnownByTheirCoverAndServedAsThemselves) {
    Lib l;
    write_file(l.photos / "site.url", "[InternetShortcut]\nURL=https://example.org/\n");
    write_file(l.photos / ".covers" / "site.url.png", "png cover");
    write_file(l.photos / ".covers" / "site.url.jpg", "jpeg cover!");
    set_mtime(l.photos / ".covers" / "site.url.jpg", 1'700'000'000);
    std::int64_t id = add_item(*l.lib, l.folder, "site.url", "url", 48, 9);

    EXPECT_EQ(kesta::core::bookmark_cover(l.photos / "site.url"), l.photos / ".covers" / "site.url.jpg")
        << "jpg comes first";
    // The facts are those of the cover on disk: "jpeg cover!" is 11 bytes and 1,700,000,000 s
    // become milliseconds. The row's own 48 and 9 are not used.
    EXPECT_EQ(l.ctx->known(id), (Known{l.photos / ".covers" / "site.url.jpg", 11, 1'700'000'000'000}));
    // Opening or handing over a bookmark must give the .url file, so item_path does not use the
    // remembered path, which is the cover's.
    EXPECT_EQ(item_path(l.state(), id), l.photos / "site.url");

    // Without a cover the bookmark file itself is known.
    std::int64_t bare = add_item(*l.lib, l.folder, "plain.url", "url", 3, 4);
    EXPECT_EQ(l.ctx->known(bare), (Known{l.photos / "plain.url", 3, 4}));
}

TEST(LibCtx, ItemPathExplainsWhatIsMissing) {
    Lib l;
    write_file(l.photos / "here.jpg", "x");
    std::int64_t here = add_item(*l.lib, l.folder, "here.jpg", "jpg", 1, 1);
    // Only the row exists, with no file behind it, which is what an unplugged drive looks like.
    std::int64_t gone = add_item(*l.lib, l.folder, "sub/gone.jpg", "jpg", 1, 1);
    AppState state = l.state();
    EXPECT_EQ(item_path(state, here), l.photos / "here.jpg");
    const ItemFileError missing{ItemFileError::Kind::NotFound, "không tìm thấy ảnh"};
    EXPECT_EQ(item_path(state, 4242), kesta::fail(missing));
    EXPECT_EQ(item_path(state, gone),
              kesta::fail(ItemFileError{ItemFileError::Kind::Unreachable,
                                        "Không thấy file " + (l.photos / "sub/gone.jpg").string() + " (ổ chưa gắn?)"}));

    // An item in a locked virtual folder is reported like a missing one, though its file is there.
    {
        // The writer lives only in this block, so it is given back before the lock calls below go
        // to the same library.
        auto w = kesta::core::LibraryTesting::writer(*l.lib);
        ASSERT_TRUE(w->execute("INSERT INTO vfolders(id, name, created_ms) VALUES(5, 'Riêng', 0)"));
        ASSERT_TRUE(w->execute("INSERT INTO vfolder_items(vfolder_id, item_id) VALUES(5, ?)", here));
    }
    ASSERT_TRUE(l.lib->locks().set_vfolder_lock(5, "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA", ""));
    // Kind and text equal those for an unknown id, so the answer does not give away that the item
    // exists.
    EXPECT_EQ(item_path(state, here), kesta::fail(missing));
    // The folder keeps its password and is merely open now, which is enough for the file to be
    // handed over.
    ASSERT_TRUE(l.lib->locks().set_vfolder_unlocked(5, true));
    EXPECT_EQ(item_path(state, here), l.photos / "here.jpg");
}

TEST(LibCtx, NetworkRootsMatchWholeComponents) {
    Lib l;
    auto folder = [](std::string path, std::string kind) {
        kesta::core::Folder f;
        f.path = std::move(path);
        f.volume_kind = std::move(kind);
        return f;
    };
    std::vector<kesta::core::Folder> folders{folder("/mnt/nas/shoots", "network"),
                                             folder("/home/u/Pictures", "local"),
                                             folder("/mnt/smb/", "network")};
    l.ctx->refresh_net_roots(folders);
    // Roots are kept as given, trailing slash included; fs::path treats "/mnt/smb/" and "/mnt/smb"
    // as different.
    EXPECT_EQ(l.ctx->net_roots(), (std::vector<fs::path>{"/mnt/nas/shoots", "/mnt/smb/"}));
    EXPECT_TRUE(l.ctx->on_net_root("/mnt/nas/shoots/2024/a.jpg"));
    // The trailing slash of this root is an empty last component. Matching has to pass over it, or
    // nothing below the folder would be found.
    EXPECT_TRUE(l.ctx->on_net_root("/mnt/smb/x.jpg"));
    EXPECT_TRUE(l.ctx->on_net_root("/mnt/nas/shoots"));
    EXPECT_FALSE(l.ctx->on_net_root("/mnt/nas/shoots2/a.jpg")) << "a sibling whose name merely begins so";
    EXPECT_FALSE(l.ctx->on_net_root("/home/u/Pictures/a.jpg"));

    // A refresh replaces the whole list: the same folder, now local, is no longer a root, and
    // neither is the one not named again.
    l.ctx->refresh_net_roots(std::vector<kesta::core::Folder>{folder("/mnt/nas/shoots", "local")});
    EXPECT_TRUE(l.ctx->net_roots().empty());
    EXPECT_FALSE(l.ctx->on_net_root("/mnt/nas/shoots/2024/a.jpg"));
}

TEST(LibCtx, KnownIsConsistentUnderConcurrentLookups) {
    Lib l;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 50; ++i)
        ids.push_back(add_item(*l.lib, l.folder, fmt::format("f{}.jpg", i), "jpg", i, i));
    std::vector<std::thread> threads;
    std::atomic<int> found{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Threads 0 and 2 take the even positions, 1 and 3 the odd ones, so two threads
            // compete for each id, on the first read from the library as well as on later ones
            // from memory.
            for (int round = 0; round < 20; ++round)
                for (std::size_t i = t % 2; i < ids.size(); i += 2)
                    if (l.ctx->known(ids[i]))
                        found++;
        });
    }
    for (auto& th : threads)
        th.join();
    // Four threads, 20 rounds and 25 ids each make 2,000 lookups, and not one may come back empty.
    EXPECT_EQ(found.load(), 4 * 20 * 25);
}
