// Every count the windows show leaves out the items under a closed folder lock, as the item lists
// do: the source folders add up to count_query of All, tags and sub-folders count only what can be
// seen, a tag only hidden pictures carry is named nowhere (and the sidebar's number of tags is the
// tags page's), a locked folder tells no size, an edit of only hidden pictures makes no tag, and an
// unlock brings every count back.
#include "families_support.hpp"
#include "library_commands_support.hpp"
#include "web-host/families.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <map>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::Road;

namespace {

std::int64_t shown_int(const json::Value* v) {
    if (!v)
        return -1;
    if (auto i = v->as_i64())
        return *i;
    if (auto u = v->as_u64())
        return static_cast<std::int64_t>(*u);
    return -1;
}

// Folder id → item count of a list_folders answer.
std::map<std::int64_t, std::int64_t> source_counts(const json::Value& folders) {
    std::map<std::int64_t, std::int64_t> out;
    for (const auto& f : *folders.as_array())
        out[shown_int(f.find("id"))] = shown_int(f.find("itemCount"));
    return out;
}

// Tag name → count of a list_tags or list_tag_infos answer.
std::map<std::string, std::int64_t> tag_counts(const json::Value& tags) {
    std::map<std::string, std::int64_t> out;
    for (const auto& t : *tags.as_array())
        out[*t.find("name")->as_string()] = shown_int(t.find("count"));
    return out;
}

// Counts the runs of the statement that lists the virtual folders, on every connection opened while
// it lives (the listing with its counts is the costly read of the sidebar).
class FolderListings {
public:
    FolderListings() {
        current().store(this);
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&FolderListings::install));
    }
    ~FolderListings() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&FolderListings::install));
        current().store(nullptr);
    }
    FolderListings(const FolderListings&) = delete;
    FolderListings& operator=(const FolderListings&) = delete;

    // The runs since the last call.
    int taken() { return runs_.exchange(0); }

private:
    static std::atomic<FolderListings*>& current() {
        static std::atomic<FolderListings*> counter{nullptr};
        return counter;
    }
    static int install(sqlite3* db, const char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &FolderListings::on_statement, nullptr);
        return SQLITE_OK;
    }
    static int on_statement(unsigned, void*, void* stmt, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        if (FolderListings* c = current().load();
            c && sql && std::string_view(sql).find("FROM vfolders v\nORDER BY") != std::string_view::npos)
            ++c->runs_;
        return 0;
    }
    std::atomic<int> runs_{0};
};

struct CountsRoad {
    Road road;
    std::int64_t wedding = 0; // the first source folder, road.library's own
    std::int64_t studio = 0;
    std::int64_t locked_folder = 0;
    std::int64_t hidden = 0; // a picture only in the locked folder

    CountsRoad() {
        EXPECT_TRUE(kesta::app::testing::register_families(road));
        auto& lib = road.library;
        wedding = lib.folder_id;
        studio = lib.core_lib.add_folder((lib.core_lib.dir / "studio").string());
        // Five pictures in the wedding folder, two in the studio's; two of the wedding's and one of
        // the studio's lie in a locked folder.
        auto w = lib.add_items(5);
        std::vector<std::int64_t> s;
        for (int i = 0; i < 2; ++i)
            s.push_back(lib.core_lib.add_item(core::testing::ItemSpec{.name = "s.jpg", .folder_id = studio}));
        value("add_tags", fmt::format(R"({{"ids":[{},{},{}],"tags":["cưới"]}})", w[0], w[3], s[0]));
        // Carried only by pictures of the locked folder.
        value("add_tags", fmt::format(R"({{"ids":[{},{}],"tags":["riêng"]}})", w[3], w[4]));
        locked_folder = lib.lock_in_vfolder({w[3], w[4], s[0]});
        hidden = w[4];
    }

    json::Value value(std::string_view name, std::string args = "{}") {
        Reply r = road.call(name, args);
        EXPECT_TRUE(r.ok) << name << ": " << json::write_value(r.body);
        return r.body;
    }
    std::int64_t number(std::string_view name, std::string args = "{}") {
        auto v = value(name, std::move(args));
        return shown_int(&v);
    }
    std::int64_t all() { return number("count_query", R"({"query":{"scope":{"type":"all"}}})"); }
    std::int64_t vfolder_count() {
        const json::Value folders = value("list_vfolders");
        for (const auto& f : *folders.as_array())
            if (shown_int(f.find("id")) == locked_folder)
                return shown_int(f.find("itemCount"));
        return -1;
    }
    std::int64_t tree_count(std::int64_t folder) {
        auto tree = value("dir_tree", fmt::format(R"({{"folderId":{}}})", folder));
        return shown_int(tree.find("itemCount"));
    }
};

} // namespace

TEST(ShownCounts, ALockedFoldersItemsCountNowhere) {
    CountsRoad c;
    ASSERT_EQ(c.all(), 4);
    const auto sources = source_counts(c.value("list_folders"));
    EXPECT_EQ(sources.at(c.wedding), 3);
    EXPECT_EQ(sources.at(c.studio), 1);
    EXPECT_EQ(sources.at(c.wedding) + sources.at(c.studio), c.all());
    EXPECT_EQ(c.number("count_items"), c.all());
    EXPECT_EQ(c.number("count_items", fmt::format(R"({{"folderId":{}}})", c.wedding)), 3);
    EXPECT_EQ(c.tree_count(c.wedding), 3);

    // A tag only the locked pictures carry is named neither on the tags page nor in the tag list,
    // and the sidebar counts the tags the page lists.
    EXPECT_EQ(tag_counts(c.value("list_tag_infos")), (std::map<std::string, std::int64_t>{{"cưới", 1}}));
    EXPECT_EQ(tag_counts(c.value("list_tags")), (std::map<std::string, std::int64_t>{{"cưới", 1}}));
    EXPECT_EQ(shown_int(c.value("sidebar_counts").find("tags")), 1);
    // The locked folder is listed, without its size.
    EXPECT_EQ(c.vfolder_count(), 0);
}

TEST(ShownCounts, AnUnlockBringsEveryCountBack) {
    CountsRoad c;
    c.road.library.core_lib.exec(
        fmt::format("UPDATE vfolder_locks SET unlocked=1 WHERE vfolder_id={}", c.locked_folder));
    EXPECT_EQ(c.all(), 7);
    const auto sources = source_counts(c.value("list_folders"));
    EXPECT_EQ(sources.at(c.wedding), 5);
    EXPECT_EQ(sources.at(c.studio), 2);
    EXPECT_EQ(c.number("count_items"), 7);
    EXPECT_EQ(c.tree_count(c.wedding), 5);
    EXPECT_EQ(tag_counts(c.value("list_tag_infos")),
              (std::map<std::string, std::int64_t>{{"cưới", 3}, {"riêng", 2}}));
    EXPECT_EQ(tag_counts(c.value("list_tags")),
              (std::map<std::string, std::int64_t>{{"cưới", 3}, {"riêng", 2}}));
    EXPECT_EQ(c.vfolder_count(), 3);
    EXPECT_EQ(shown_int(c.value("sidebar_counts").find("tags")), 2);
}

TEST(ShownCounts, ATagOnNoPictureStaysAndAnEditOfOnlyHiddenPicturesMakesNone) {
    CountsRoad c;
    // A tag on no picture at all is the user's own: the tags page lists it at 0.
    c.road.library.core_lib.exec("INSERT INTO tags(name) VALUES('trống')");
    // The locked pictures are unknown to an edit: nothing is tagged, and no tag is made.
    EXPECT_EQ(c.number("add_tags", c.road.with_lib(fmt::format(R"("ids":[{}],"tags":["mới"])", c.hidden))),
              0);
    EXPECT_EQ(tag_counts(c.value("list_tag_infos")),
              (std::map<std::string, std::int64_t>{{"cưới", 1}, {"trống", 0}}));
    EXPECT_EQ(c.road.library.core_lib.query_int("SELECT COUNT(*) FROM tags WHERE name='mới'"), 0);
}

// Under a closed lock the sidebar's folders are listed, with their counts, once; the other counts
// need only which folders the lock covers, never the listing.
TEST(ShownCounts, FoldersAreListedOnceUnderAClosedLock) {
    FolderListings listings;
    CountsRoad c;
    (void)listings.taken();
    const struct {
        const char* command;
        int listings;
    } cases[] = {
        {"list_vfolders", 1}, {"list_folders", 0},   {"count_items", 0},
        {"list_tags", 0},     {"list_tag_infos", 0},
    };
    for (const auto& k : cases) {
        (void)c.value(k.command);
        EXPECT_EQ(listings.taken(), k.listings) << k.command;
    }
    EXPECT_EQ(c.vfolder_count(), 0);
}
