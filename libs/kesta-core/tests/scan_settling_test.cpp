// A scan of a source folder that holds the folder automatic import watches: there, files that are
// still being written (a temporary name, no content yet) are left alone, elsewhere they are not.
#include "scan_support.hpp"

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

} // namespace
