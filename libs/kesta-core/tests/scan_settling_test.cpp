// A scan of a source folder that holds the folder automatic import watches: there, files that are
// still being written (a temporary name, no content yet) are left alone, elsewhere they are not.
#include "scan_support.hpp"

#include <atomic>
#include <chrono>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

std::vector<std::string> present(ScanLibrary& t) {
    return t.query_texts("SELECT rel_path FROM items WHERE missing=0 ORDER BY rel_path");
}

TEST(ScanSettling, TheWatchedFolderLeavesUnsettledFilesAlone) {
    struct Case {
        const char* what;
        std::string settling; // relative to the source folder; "-" outside it
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"a folder inside the source", "in", {"in/ok.jpg", "out/empty.jpg", "out/ok.jpg", "out/~lock.jpg"}},
        {"the source itself", "", {"in/ok.jpg", "out/ok.jpg"}},
        {"a folder that holds the source", "..", {"in/ok.jpg", "out/ok.jpg"}},
        {"a folder elsewhere",
         "-",
         {"in/empty.jpg", "in/ok.jpg", "in/~lock.jpg", "out/empty.jpg", "out/ok.jpg", "out/~lock.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScanLibrary t;
        for (const std::string dir : {"in/", "out/"}) {
            t.put(dir + "ok.jpg");
            t.put(dir + "empty.jpg", 0);
            t.put(dir + "~lock.jpg");
        }
        WalkOptions walk = patient();
        walk.settling = c.settling == "-" ? t.dir / "elsewhere" : (t.root() / c.settling).lexically_normal();
        ASSERT_TRUE(t.scan(walk).has_value());
        EXPECT_EQ(present(t), c.items);
    }
}

// A picture being rewritten in the watched folder (empty for a moment) keeps its item and what the
// user gave it; it is not marked missing meanwhile.
TEST(ScanSettling, AnItemWhoseFileIsBeingRewrittenKeepsItsState) {
    ScanLibrary t;
    t.put("in/a.jpg");
    WalkOptions walk = patient();
    walk.settling = t.root() / "in";
    ASSERT_TRUE(t.scan(walk).has_value());
    const std::int64_t id = t.id_of("in/a.jpg");
    t.exec("UPDATE items SET rating=4 WHERE id=" + std::to_string(id));
    t.put("in/a.jpg", 0);
    ASSERT_TRUE(t.scan(walk).has_value());
    EXPECT_EQ(t.col(id, "missing || ':' || rating || ':' || size"), "0:4:1024");
}

// A picture still being written into the watched folder: a scan that finds it grown between two
// looks the settling time apart leaves it for later, and once it stopped growing it is taken at its
// full size. A file written long ago needs no second look.
TEST(ScanSettling, AFileStillBeingWrittenIsTakenOnlyOnceItHasStopped) {
    ScanLibrary t;
    t.put("in/old.jpg");
    t.put("in/slow.jpg", 3000);
    // Each look at the file while it is "written" finds it larger and just modified, as a copy
    // under way does.
    std::atomic<bool> growing{true};
    std::atomic<std::int64_t> looks{0};
    WalkFs fs = WalkFs::system();
    const auto inner = fs.lstat;
    fs.lstat = [&](const std::filesystem::path& p) {
        auto st = inner(p);
        if (st && p.filename() == "slow.jpg" && growing.load()) {
            st->size -= 2000 - 100 * looks.fetch_add(1);
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            st->mtime_sec = std::chrono::duration_cast<std::chrono::seconds>(now).count();
            st->mtime_nsec = static_cast<std::uint32_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1'000'000'000);
        }
        return st;
    };
    WalkOptions walk = patient();
    walk.settling = t.root() / "in";
    walk.settle_for = std::chrono::milliseconds(100);
    walk.fs = &fs;

    ASSERT_TRUE(t.scan(walk).has_value());
    EXPECT_EQ(present(t), std::vector<std::string>{"in/old.jpg"});
    EXPECT_GE(looks.load(), 2);

    growing.store(false);
    ASSERT_TRUE(t.scan(walk).has_value());
    EXPECT_EQ(present(t), (std::vector<std::string>{"in/old.jpg", "in/slow.jpg"}));
    EXPECT_EQ(t.col(t.id_of("in/slow.jpg"), "size"), "3000");
}

} // namespace
