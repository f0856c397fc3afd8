/*
 * Checks what happens to files dropped on a library: how the paths are sorted and whether copying
 * is suggested, how files are copied in without overwriting or doubling anything, and how an
 * existing copy is found. Each test that needs a library builds its own below a temporary
 * directory, with dropped files mostly in a sibling folder outside the source folder.
 * DropLibrary's wrappers record a failed call as a test failure and return an empty value, after
 * which the tests compare the report with the disk and the item rows. Items have to be imported
 * before their hash, address or state can be set by SQL. Slow clocks and refusing file systems are
 * simulated through a passed-in clock and PublishOps.
 */
#include "kesta/base/json.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/drop_in.hpp"
#include "kesta/core/library_testing.hpp"
#include "scan_support.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

using namespace kesta::core;
using namespace kesta::core::testing;
namespace fs = std::filesystem;

namespace {

// For tests that need exact contents, where write_file repeats a single byte up to a given size.
void write_bytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Names in `dir` that start with "." and end in ".zkpart".
std::vector<std::string> leftovers(const fs::path& dir) {
    // The walk is recursive, so a temporary left in a sub-directory is found too. Names without
    // their folders are enough, as the callers just ask whether the list is empty.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with('.') && name.ends_with(".zkpart"))
            out.push_back(name);
    }
    return out;
}

// Sets an environment variable for one test and puts back what was there, so later tests of the
// same process see the environment they started with.
class ScopedEnv {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer be valid once the variable is changed.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was unset is removed again instead of being set to "", since a program can
    // tell the two apart.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would restore the variable a second time, possibly after another test had changed it.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Just the pointer is kept, so the name must outlive the object; a string literal does.
    const char* name_;
    // Empty when the variable did not exist, which is not the same as holding an empty string.
    std::optional<std::string> old_;
};

// A scan library with shortcuts for dropping. The wrappers that return a value use EXPECT and not
// ASSERT, because ASSERT cannot be used in a function with a result; the test goes on with an
// empty plan, an empty report or -1.
class DropLibrary : public ScanLibrary {
public:
    // Forms the path without creating it. It lies in the test's directory but not within the
    // source folder, so files there count as new.
    fs::path outside() const { return dir / "outside"; }

    // The default budget of an hour keeps a slow machine from capping the parent count by time.
    // The deadline itself is tested through classify_drop_with and a clock of the test's own.
    DropPlan classify(const std::vector<fs::path>& paths,
                      std::chrono::milliseconds budget = std::chrono::hours(1)) {
        auto r = lib->drop().classify_drop(paths, budget);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return r.value_or(DropPlan{});
    }

    // Goes to copy_into_with so that a test can replace the publishing calls. An empty dest means
    // the source folder itself. The progress list is cleared first, so it holds the latest copy's
    // calls and not those of an earlier one.
    CopyReport copy(const std::vector<fs::path>& paths, const fs::path& dest = {},
                    const PublishOps& ops = PublishOps::system()) {
        progress.clear();
        auto r = copy_into_with(
            *lib, dest.empty() ? root() : dest, paths,
            [this](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); }, ops);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return r.value_or(CopyReport{});
    }

    // The list of paths is empty, so an error can come from the destination alone. "<copied>"
    // matches none of the expected messages, so an unwanted success shows up in the comparison.
    std::string copy_error(const fs::path& dest) {
        auto r = lib->drop().copy_into(dest, std::vector<fs::path>{}, {});
        EXPECT_FALSE(r.has_value()) << dest;
        return r ? std::string("<copied>") : r.error().text();
    }

    // -1 stands for a failed import, so a later lookup by id does not hit another item by chance.
    std::int64_t import(const fs::path& p) {
        auto r = lib->scan().import_file(p);
        EXPECT_TRUE(r.has_value()) << p << ": " << (r ? "" : r.error().text());
        return r ? r->id : -1;
    }

    // Writes the hash into the row itself, so a test does not depend on whether the import stored
    // one. The item must already exist, or the UPDATE changes nothing.
    void store_hash(std::int64_t id, const fs::path& file) {
        auto h = quick_hash(file);
        ASSERT_TRUE(h.has_value());
        exec("UPDATE items SET quick_hash='" + *h + "' WHERE id=" + std::to_string(id));
    }

    // The (done, total) pairs in the order in which they were reported.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
};

// umask can be read just by setting it, so the mask is 022 for a moment and then put back. It
// belongs to the whole process: a file created by another thread in between would get the wrong
// mode.
mode_t current_umask() {
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
}

// Lets a braced list stand inside EXPECT_EQ: the macro would split a bare list at its commas,
// while the parentheses of this call hold it together.
std::vector<fs::path> paths_of(std::initializer_list<fs::path> list) {
    return std::vector<fs::path>(list);
}

} // namespace

TEST(ClassifyDrop, SortsPathsAndCountsTheFirstNewFilesFolder) {
    DropLibrary t;
    const fs::path sub = t.at("sub");
    fs::create_directories(sub);
    fs::create_directories(t.dir / "photos2");
    t.put("in.jpg");
    write_file(t.outside() / "a.jpg", 100);
    write_file(t.outside() / "b.NEF", 50);
    write_file(t.outside() / ".hidden.jpg");
    write_file(t.outside() / "notes.txt");
    write_file(t.outside() / "page.url");
    fs::create_directories(t.outside() / "dir.jpg");
    // One link leads to a picture and the other to nothing, so both the following of links and a
    // failed follow are covered.
    fs::create_symlink(t.outside() / "a.jpg", t.outside() / "link.jpg");
    fs::create_symlink(t.outside() / "gone.jpg", t.outside() / "broken.jpg");

    const DropPlan plan = t.classify(
        paths_of({t.outside() / "a.jpg", t.root(), sub, t.dir / "photos2", t.at("in.jpg"), t.dir.path(),
                  t.outside() / "notes.txt", t.outside() / "broken.jpg", t.outside() / "page.url",
                  t.outside() / "link.jpg", t.outside() / "b.NEF", t.dir / "nothing-here"}));
    EXPECT_EQ(plan.known_dirs, paths_of({t.root(), sub}));
    // The temporary directory contains the source folder but does not lie within it, so it is new;
    // sub lies within and is known.
    EXPECT_EQ(plan.new_dirs, paths_of({t.dir / "photos2", t.dir.path()}));
    EXPECT_EQ(plan.in_source, paths_of({t.at("in.jpg")}));
    // The link is followed to its target, which is dropped a second time.
    EXPECT_EQ(plan.new_files,
              paths_of({t.outside() / "a.jpg", t.outside() / "a.jpg", t.outside() / "b.NEF"}));
    // 100 + 100 + 50: a.jpg counts twice, once directly and once through the link.
    EXPECT_EQ(plan.new_bytes, 250u);
    // notes.txt, broken.jpg, page.url and the path that does not exist.
    EXPECT_EQ(plan.ignored, 4u);
    EXPECT_EQ(plan.parent, t.outside());
    EXPECT_EQ(plan.parent_name, "outside");
    // a.jpg and b.NEF: not the hidden file, the directory named like a picture or the links.
    EXPECT_EQ(plan.parent_media, 2u);
    EXPECT_FALSE(plan.parent_capped);
    // No facts were entered for this folder, so the kind stays empty instead of being guessed.
    EXPECT_EQ(plan.volume_kind, "");
    EXPECT_FALSE(plan.downloads_or_desktop);
    EXPECT_EQ(plan.suggest, "inplace");
}

TEST(ClassifyDrop, LiesWithinComparesNormalisedComponents) {
    const std::string nfc = "/l/\xe1\xba\xa2nh"; // "Ảnh" composed
    const std::string nfd = "/l/A\xcc\x89nh";    // the same, decomposed
    // Names are compared component by component after Unicode normalisation, so composed and
    // decomposed spellings agree and "/photos2" is not within "/photos". A folder lies within
    // itself, trailing slashes do not count, upper and lower case differ, and a byte that is not
    // UTF-8 does not spoil the comparison.
    struct Case {
        std::string path, folder;
        bool within;
    } cases[] = {
        {nfd + "/x.jpg", nfc, true},
        {nfc + "/x.jpg", nfd + "/", true},
        {"/photos2/x.jpg", "/photos", false},
        {"/photos", "/photos//", true},
        {"/Photos/x.jpg", "/photos", false},
        {"/any/where", "/", true},
        {"/photos/x\xff.jpg", "/photos", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lies_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
}

TEST(ClassifyDrop, SuggestionFollowsTheParentFolder) {
    // The number of pictures has an inclusive limit: 500 still suggest staying in place and 501
    // suggest a copy. A removable volume asks for a copy even with three pictures, while a network
    // volume or an unknown one does not.
    struct Case {
        int media;
        const char* volume_kind; // null: the probe knows nothing
        const char* suggest;
    } cases[] = {{500, "local", "inplace"},
                 {501, "local", "copy"},
                 {3, "removable", "copy"},
                 {3, "network", "inplace"},
                 {3, nullptr, "inplace"}};
    for (const auto& c : cases) {
        // Each case gets a new library, so neither pictures nor volume facts carry over from the
        // case before.
        DropLibrary t;
        for (int i = 0; i < c.media; ++i)
            write_file(t.outside() / fmt::format("p{}.jpg", i), 1);
        if (c.volume_kind)
            t.volumes.facts[t.outside().string()] = VolumeInfo{"uuid:1", c.volume_kind, "Disk"};
        // One file is dropped, yet parent_media below must equal the number of pictures in its
        // folder: the suggestion rests on the folder, not on the size of the drop.
        const DropPlan plan = t.classify({t.outside() / "p0.jpg"});
        EXPECT_EQ(plan.parent_media, static_cast<std::uint32_t>(c.media));
        EXPECT_EQ(plan.volume_kind, c.volume_kind ? c.volume_kind : "");
        EXPECT_EQ(plan.suggest, c.suggest) << c.media << " " << (c.volume_kind ? c.volume_kind : "?");
    }
}

TEST(ClassifyDrop, LargeOrSlowParentIsCapped) {
    DropLibrary t;
    fs::create_directories(t.outside());
    for (int i = 0; i < 25'000; ++i)
        ::close(::open((t.outside() / (std::to_string(i) + ".jpg")).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC,
                       0644));
    // The budget is an hour here, so it is the number of entries and not the time that stops the
    // count.
    DropPlan plan = t.classify({t.outside() / "0.jpg"});
    EXPECT_TRUE(plan.parent_capped);
    // Every entry is a picture, so the pictures counted equal the entries looked at before the
    // stop. Any other file in the folder would make the number smaller.
    EXPECT_EQ(plan.parent_media, kDropParentEntries);
    EXPECT_EQ(plan.suggest, "copy");

    // A clock that moves a second per reading passes the deadline at the first check.
    std::atomic<int> ticks{0};
    // The readings are 0 s, 1 s, 2 s and so on. With a start at 0 s and a budget of 500 ms, the
    // next reading of 1 s is already too late, however fast the machine is.
    auto r = classify_drop_with(*t, paths_of({t.outside() / "0.jpg"}), std::chrono::milliseconds(500), [&] {
        return std::chrono::steady_clock::time_point(std::chrono::seconds(ticks++));
    });
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->parent_capped);
    // The clock is read once per kDropClockEvery entries, so exactly that many have been counted
    // when the deadline is first noticed.
    EXPECT_EQ(r->parent_media, kDropClockEvery);
    EXPECT_EQ(r->suggest, "copy");
}

TEST(ClassifyDrop, DownloadsFolderSuggestsCopy) {
    DropLibrary t;
    const fs::path downloads = t.dir / "dl";
    write_file(downloads / "a.jpg");
    write_file(downloads / "b.jpg");
    write_file(downloads / "c.jpg");
    write_file(downloads / "sub" / "d.jpg");
    // Both folders are named, so neither the process's HOME nor what ran before decides them.
    write_bytes(t.dir / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads.string() +
                                                         "\"\nXDG_DESKTOP_DIR=\"" +
                                                         (t.dir / "desk").string() + "\"\n");
    // Must stay in scope for both classify calls below, as its destructor takes the configured
    // folders away again.
    const ScopedEnv config("XDG_CONFIG_HOME", (t.dir / "config").string());
    const DropPlan plan = t.classify({downloads / "a.jpg", downloads / "b.jpg", downloads / "c.jpg"});
    EXPECT_TRUE(plan.downloads_or_desktop);
    // d.jpg in the sub-folder is not counted: the count does not descend.
    EXPECT_EQ(plan.parent_media, 3u);
    EXPECT_EQ(plan.suggest, "copy");
    // A folder below the downloads folder is not treated as one itself, so its single picture can
    // stay in place.
    const DropPlan below = t.classify({downloads / "sub" / "d.jpg"});
    EXPECT_FALSE(below.downloads_or_desktop);
    EXPECT_EQ(below.suggest, "inplace");
}

TEST(ClassifyDrop, JsonKeepsMemberOrderAndNulls) {
    DropLibrary t;
    t.put("in.jpg");
    // The file is already in the library, so there is no new file whose folder could be described.
    // That is why parent and parentName are null in the JSON while the counts are 0.
    const DropPlan plan = t.classify({t.at("in.jpg")});
    EXPECT_EQ(*kesta::json::to_json(plan),
              "{\"newDirs\":[],\"knownDirs\":[],\"inSource\":[\"" + t.at("in.jpg").string() +
                  "\"],\"newFiles\":[],\"newBytes\":0,\"ignored\":0,\"parent\":null,\"parentName\":null,"
                  "\"parentMedia\":0,\"parentCapped\":false,\"volumeKind\":\"\",\"downloadsOrDesktop\":false,"
                  "\"suggest\":\"inplace\"}");
    DropPlan lossy;
    // A Linux file name may hold any byte but JSON text must be valid UTF-8, so the byte \xff is
    // written as U+FFFD. The path in the output then no longer names the file on disk.
    lossy.new_files.push_back("/x/\xff.jpg");
    EXPECT_NE(kesta::json::to_json(lossy)->find("/x/\xef\xbf\xbd.jpg"), std::string::npos);
}

TEST(CopyInto, Numbering) {
    DropLibrary t;
    write_bytes(t.at("a.jpg"), "first");
    // With a.jpg and "a (2).jpg" both taken, the copy must try a third name and leave both files
    // as they are.
    write_bytes(t.at("a (2).jpg"), "second");
    write_file(t.outside() / "a.jpg", 3000, 1'500'000'000);
    const CopyReport report = t.copy({t.outside() / "a.jpg"});
    EXPECT_EQ(report.copied, paths_of({t.at("a (3).jpg")}));
    EXPECT_EQ(report.bytes, 3000u);
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    ASSERT_EQ(report.item_ids.size(), 1u);
    // The copy is also entered as an item, under the numbered name and relative to the source
    // folder.
    EXPECT_EQ(t.col(report.item_ids[0], "rel_path"), "a (3).jpg");
    EXPECT_EQ(read_file(t.at("a.jpg")), "first");
    EXPECT_EQ(read_file(t.at("a (2).jpg")), "second");
    EXPECT_EQ(read_file(t.at("a (3).jpg")), std::string(3000, 'x'));
    struct stat st{};
    ASSERT_EQ(::stat(t.at("a (3).jpg").c_str(), &st), 0);
    // The modification time comes from the original and not from the moment of copying.
    EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);
    // The mode is that of any newly created file: with a umask of 022, 0666 becomes 0644. The mode
    // of a more private temporary must not remain on the published file.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~current_umask());
    // Progress counts files and not bytes: 3000 bytes in one file give the single step 1 of 1.
    EXPECT_EQ(t.progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 1}}));
    EXPECT_TRUE(leftovers(t.root()).empty());
}

TEST(CopyInto, Duplicate) {
    DropLibrary t;
    // One library file whose hash is stored, one whose hash was never computed.
    write_file(t.at("have/hashed.jpg"), 5000, 1'600'000'000, 'h');
    write_file(t.at("have/unhashed.jpg"), 6000, 1'600'000'000, 'u');
    const std::int64_t hashed = t.import(t.at("have/hashed.jpg"));
    const std::int64_t unhashed = t.import(t.at("have/unhashed.jpg"));
    t.store_hash(hashed, t.at("have/hashed.jpg"));
    // Clears whatever the import may have stored, so this duplicate can be recognised just by
    // hashing the library file during the copy.
    t.exec("UPDATE items SET quick_hash=NULL WHERE id=" + std::to_string(unhashed));
    write_file(t.outside() / "h.jpg", 5000, 1'600'000'000, 'h');
    write_file(t.outside() / "u.jpg", 6000, 1'600'000'000, 'u');
    // Same contents as h.jpg, so two dropped files lead to one item.
    write_file(t.outside() / "h2.jpg", 5000, 1'600'000'000, 'h');

    CopyReport report = t.copy({t.outside() / "h.jpg", t.outside() / "u.jpg", t.outside() / "h2.jpg"});
    EXPECT_EQ(report.errors, std::vector<std::string>{});
    EXPECT_TRUE(report.copied.empty());
    EXPECT_EQ(report.duplicates,
              paths_of({t.outside() / "h.jpg", t.outside() / "u.jpg", t.outside() / "h2.jpg"}));
    // Three duplicates but two ids: h2.jpg leads to the item already listed for h.jpg, and an id
    // is not repeated.
    EXPECT_EQ(report.item_ids, (std::vector<std::int64_t>{hashed, unhashed}));
    EXPECT_EQ(report.bytes, 0u);
    // The hash computed on the spot is not stored.
    EXPECT_EQ(t.col(unhashed, "COALESCE(quick_hash, '')"), "");

    // Trashed or missing items hold nothing: the files are copied.
    t.exec("UPDATE items SET trashed_at_ms=1 WHERE id=" + std::to_string(hashed));
    t.exec("UPDATE items SET missing=1 WHERE id=" + std::to_string(unhashed));
    report = t.copy({t.outside() / "h.jpg", t.outside() / "u.jpg"});
    EXPECT_EQ(report.copied, paths_of({t.at("h.jpg"), t.at("u.jpg")}));
    EXPECT_TRUE(report.duplicates.empty());
    // 5000 + 6000 bytes; the duplicates of the first copy had added nothing.
    EXPECT_EQ(report.bytes, 11000u);
}

TEST(CopyInto, SameQuickHashDifferentMiddle) {
    DropLibrary t;
    // Each file is 65536 + 1000 + 65536 = 132072 bytes long, and the two differ in nothing but the
    // middle 1000.
    const std::string edge(64 * 1024, 'e');
    write_bytes(t.at("have/one.jpg"), edge + std::string(1000, 'A') + edge);
    write_bytes(t.outside() / "two.jpg", edge + std::string(1000, 'B') + edge);
    const std::int64_t one = t.import(t.at("have/one.jpg"));
    t.store_hash(one, t.at("have/one.jpg"));
    // The precondition of the test: size and quick hash agree. If the hash ever covered the middle
    // as well, the checks below would pass without testing anything.
    ASSERT_EQ(*quick_hash(t.at("have/one.jpg")), *quick_hash(t.outside() / "two.jpg"));

    const CopyReport report = t.copy({t.outside() / "two.jpg"});
    // An equal quick hash just makes a candidate. The copy compares further before it calls a file
    // a duplicate, since skipping a different picture would lose it.
    EXPECT_TRUE(report.duplicates.empty());
    EXPECT_EQ(report.copied, paths_of({t.at("two.jpg")}));
    EXPECT_EQ(read_file(t.at("two.jpg")), read_file(t.outside() / "two.jpg"));
    // The lookup of the browser companion copies nothing and keeps the quick answer.
    auto found = t->drop().find_existing_copy(t.outside() / "two.jpg", "");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, one);
}

TEST(CopyInto, SameFileTwiceAndFilesAlreadyInTheDestination) {
    DropLibrary t;
    write_file(t.outside() / "a.jpg", 700, 1'600'000'000, 'a');
    write_file(t.at("here.jpg"), 800, 1'600'000'000, 'b');
    write_file(t.at("deeper/old.jpg"), 900, 1'600'000'000, 'c');
    const std::int64_t old = t.import(t.at("deeper/old.jpg"));

    // Four paths, four outcomes. The first a.jpg is copied, and the second is a duplicate of that
    // new copy, so items made during the run count too. here.jpg already lies in the destination
    // and is neither copied nor a duplicate, but gets an item. old.jpg lies deeper in the library
    // and is a duplicate of itself.
    const CopyReport report =
        t.copy({t.outside() / "a.jpg", t.outside() / "a.jpg", t.at("here.jpg"), t.at("deeper/old.jpg")});
    EXPECT_EQ(report.copied, paths_of({t.at("a.jpg")}));
    EXPECT_EQ(report.duplicates, paths_of({t.outside() / "a.jpg", t.at("deeper/old.jpg")}));
    // The second a.jpg adds no id, because the item of the first is already there.
    ASSERT_EQ(report.item_ids.size(), 3u);
    const std::int64_t copy = report.item_ids[0];
    EXPECT_EQ(t.col(copy, "rel_path"), "a.jpg");
    EXPECT_EQ(t.col(report.item_ids[1], "rel_path"), "here.jpg");
    EXPECT_EQ(report.item_ids[2], old);
    EXPECT_EQ(report.bytes, 700u);
    // A copy of a file onto its own folder would have been given this numbered name.
    EXPECT_FALSE(fs::exists(t.at("here (2).jpg")));
}

TEST(CopyInto, FailuresAreReportedPerFileAndProgressStillMoves) {
    DropLibrary t;
    // Has to exist before the copy starts, or the messages would be missed.
    LogCapture log;
    write_file(t.outside() / "notes.txt");
    fs::create_directories(t.outside() / "dir.jpg");
    write_file(t.outside() / "ok.jpg", 1024, 1'600'000'000, 'k');
    write_file(t.outside() / "locked.jpg");
    ::chmod((t.outside() / "locked.jpg").c_str(), 0);
    // The superuser may read a file of mode 0. The expectation for locked.jpg therefore follows
    // what this process can really do.
    const bool root_reads_all = ::access((t.outside() / "locked.jpg").c_str(), R_OK) == 0;

    // The good file comes last, so it is copied just if the failures before it do not end the run.
    const CopyReport report =
        t.copy({t.outside() / "nope.jpg", t.outside() / "notes.txt", t.outside() / "dir.jpg",
                t.outside() / "locked.jpg", t.outside() / "ok.jpg"});
    std::vector<std::string> expected = {"nope.jpg: No such file or directory (os error 2)",
                                         "notes.txt: not a media file", "dir.jpg: not a media file"};
    if (!root_reads_all)
        expected.push_back("locked.jpg: io: Permission denied (os error 13)");
    EXPECT_EQ(report.errors, expected);
    // back() and not the whole list: where locked.jpg can be read, it is copied as well and stands
    // before ok.jpg.
    EXPECT_EQ(report.copied.back(), t.at("ok.jpg"));
    // A failed file moves the progress too, so the count always reaches the total of 5.
    EXPECT_EQ(t.progress.size(), 5u);
    for (std::uint64_t i = 0; i < t.progress.size(); ++i)
        EXPECT_EQ(t.progress[i], std::make_pair(i + 1, std::uint64_t{5}));
    // Other parts of the library may log during the copy, so the lines are filtered by target
    // before they are counted.
    std::vector<std::string> logged;
    for (const auto& l : log.lines())
        if (l.target == "kesta_core::drop_in")
            logged.push_back(l.message);
    ASSERT_EQ(logged.size(), expected.size());
    EXPECT_EQ(logged[0], "copy_into: " + expected[0]);
    EXPECT_TRUE(leftovers(t.root()).empty());
}

TEST(CopyInto, DestinationMustBeAFolderInsideAnOnlineSourceFolder) {
    DropLibrary t;
    write_file(t.at("file.jpg"));
    fs::create_directories(t.at("sub"));
    fs::create_directories(t.dir / "bookmarks");
    fs::create_directories(t.dir / "offline");
    fs::create_directories(t.outside());
    std::int64_t offline = 0;
    {
        // The block gives the writer back before set_folder_online calls into the library again.
        auto w = LibraryTesting::writer(*t);
        // This folder is in the library and not offline, so its kind alone keeps it from being a
        // destination.
        insert_folder(*w, FolderRow{.path = (t.dir / "bookmarks").string(), .kind = "bookmarks"});
        offline = insert_folder(*w, FolderRow{.path = (t.dir / "offline").string()});
    }
    t->folders().set_folder_online(offline, false);
    const std::string not_inside = "invalid argument: destination is not inside an online source folder: ";
    // The file lies inside an online source folder, so the message shows that it is the kind of
    // path that is refused here. The absent folder below gives the system's error instead.
    EXPECT_EQ(t.copy_error(t.at("file.jpg")), "invalid argument: not a folder: " + t.at("file.jpg").string());
    EXPECT_EQ(t.copy_error(t.dir / "bookmarks"), not_inside + (t.dir / "bookmarks").string());
    EXPECT_EQ(t.copy_error(t.dir / "offline"), not_inside + (t.dir / "offline").string());
    EXPECT_EQ(t.copy_error(t.outside()), not_inside + t.outside().string());
    EXPECT_TRUE(t.copy_error(t.dir / "absent").starts_with("io: No such file or directory"));
    // A sub-directory of a source folder, reached through "..", qualifies.
    auto ok = t->drop().copy_into(t.at("sub") / ".." / "sub", std::vector<fs::path>{}, {});
    EXPECT_TRUE(ok.has_value());
}

TEST(CopyInto, PublishesWithoutHardLinks) {
    // A memory card refuses link(2); renameat2 then publishes, or, when the file system refuses the
    // flag as well, an exclusive create of the name with a copy.
    for (const int rename_errno : {0, EINVAL}) {
        // A new library for each errno, as the first pass leaves "a (2).jpg" behind and would push
        // the second to "a (3).jpg".
        DropLibrary t;
        write_bytes(t.at("a.jpg"), "old");
        write_file(t.outside() / "a.jpg", 2000);
        int renames = 0;
        // The members are given by position: first the link call, then the rename that must not
        // replace. Like the system calls, they return -1 and leave the reason in errno, which
        // decides what is tried next.
        const PublishOps ops{
            [](const char*, const char*) {
                errno = EPERM;
                return -1;
            },
            [&](const char* from, const char* to) {
                ++renames;
                if (rename_errno == 0)
                    return PublishOps::system().rename_noreplace(from, to);
                errno = rename_errno;
                return -1;
            },
        };
        const CopyReport report = t.copy({t.outside() / "a.jpg"}, {}, ops);
        EXPECT_EQ(report.copied, paths_of({t.at("a (2).jpg")})) << rename_errno;
        // One attempt for a.jpg and one for "a (2).jpg". With 0 the real rename finds the first
        // name taken. With EINVAL both attempts are refused, and the exclusive create finds out
        // which name is free.
        EXPECT_EQ(renames, 2) << rename_errno;
        EXPECT_EQ(read_file(t.at("a.jpg")), "old");
        EXPECT_EQ(read_file(t.at("a (2).jpg")), std::string(2000, 'x'));
        EXPECT_TRUE(leftovers(t.root()).empty());
    }
    // Any other failure is the file's error, and the temporary is still removed.
    DropLibrary t;
    write_file(t.outside() / "a.jpg");
    // EPERM from the link call still leads on to the rename, but EROFS from the rename ends the
    // attempt. The folder here is writable, so going on to the exclusive create would have
    // succeeded and hidden the error.
    const PublishOps broken{[](const char*, const char*) {
                                errno = EPERM;
                                return -1;
                            },
                            [](const char*, const char*) {
                                errno = EROFS;
                                return -1;
                            }};
    const CopyReport report = t.copy({t.outside() / "a.jpg"}, {}, broken);
    EXPECT_EQ(report.errors, std::vector<std::string>{"a.jpg: Read-only file system (os error 30)"});
    EXPECT_TRUE(report.copied.empty());
    EXPECT_TRUE(leftovers(t.root()).empty());
}

TEST(CopyInto, ReportJson) {
    CopyReport r;
    r.copied = {"/l/a.jpg"};
    // The byte that is not UTF-8 becomes U+FFFD in the text, as in the plan's JSON.
    r.duplicates = {"/x/\xff.jpg"};
    r.item_ids = {3, 9};
    r.bytes = 12;
    r.errors = {"b.jpg: not a media file"};
    EXPECT_EQ(*kesta::json::to_json(r),
              "{\"copied\":[\"/l/a.jpg\"],\"duplicates\":[\"/x/\xef\xbf\xbd.jpg\"],"
              "\"itemIds\":[3,9],\"bytes\":12,\"errors\":[\"b.jpg: not a media file\"]}");
}

TEST(ExistingCopy, AddressThenContentLiveItemsOnly) {
    DropLibrary t;
    write_file(t.at("own.jpg"), 4000, 1'600'000'000, 'o');
    // Same size and contents as own.jpg, so a lookup for own.jpg has one other item to find by
    // content.
    write_file(t.at("twin.jpg"), 4000, 1'600'000'000, 'o');
    write_file(t.at("page.jpg"), 10, 1'600'000'000, 'p');
    const std::int64_t own = t.import(t.at("own.jpg"));
    const std::int64_t twin = t.import(t.at("twin.jpg"));
    const std::int64_t page = t.import(t.at("page.jpg"));
    t.exec("UPDATE items SET url='https://example.org/p' WHERE id=" + std::to_string(page));
    t.exec("UPDATE items SET url='https://example.org/o' WHERE id=" + std::to_string(own));
    // Without stored hashes, the content lookups have to read the library files themselves.
    t.exec("UPDATE items SET quick_hash=NULL");

    // Flattens two levels: an error fails the test, and both an error and "no copy" become -1,
    // which is not the id of an item.
    auto ask = [&](const fs::path& p, std::string_view url) {
        auto r = t->drop().find_existing_copy(p, url);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return r.value_or(std::nullopt).value_or(-1);
    };
    // page.jpg has other contents and another size, while twin.jpg would match by content, so the
    // answer shows that the address is tried first. The blanks and the line break around it are
    // trimmed.
    EXPECT_EQ(ask(t.at("own.jpg"), "  https://example.org/p \n"), page);
    // Its own address and its own contents never answer the file's own item.
    EXPECT_EQ(ask(t.at("own.jpg"), "https://example.org/o"), twin);
    EXPECT_EQ(ask(t.at("own.jpg"), ""), twin);
    // The lookup hashed twin.jpg but left the row as it was: it reads and does not write.
    EXPECT_EQ(t.col(twin, "COALESCE(quick_hash, '')"), "");
    // Now the same answer must come from the stored hash instead of one computed during the
    // lookup.
    t.store_hash(twin, t.at("twin.jpg"));
    EXPECT_EQ(ask(t.at("own.jpg"), ""), twin);
    t.exec("UPDATE items SET trashed_at_ms=1 WHERE id=" + std::to_string(twin));
    t.exec("UPDATE items SET missing=1 WHERE id=" + std::to_string(page));
    // The address belongs to a missing item, the content to a trashed one, and the file's own item
    // is left out, so nothing remains.
    EXPECT_EQ(ask(t.at("own.jpg"), "https://example.org/p"), -1);
    write_file(t.outside() / "copy.jpg", 4000, 1'600'000'000, 'o');
    // The file asked about is not an item itself, so own.jpg is no longer left out and answers as
    // the one live match.
    EXPECT_EQ(ask(t.outside() / "copy.jpg", ""), own);
    auto missing = t->drop().find_existing_copy(t.outside() / "none.jpg", "");
    ASSERT_FALSE(missing.has_value());
    // A file that cannot be read is an error and not "no copy", so a caller does not mistake it
    // for a new picture.
    EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
}

// Twenty other unhashed items of the same size come first: the copy is still found, by the
// companion's lookup and by a copy into the library, and the newest such item is looked at first.
TEST(ExistingCopy, ManyUnhashedItemsOfTheSameSizeHideNoCopy) {
    DropLibrary t;
    // The fills run from 'a' to 't', so none of the twenty equals the 'z' of the file looked for,
    // though all have its size of 3000 bytes.
    for (int k = 0; k < 20; ++k) {
        const auto p = t.at("other-" + std::to_string(k) + ".jpg");
        write_file(p, 3000, 1'600'000'000, static_cast<char>('a' + k));
        t.import(p);
    }
    write_file(t.at("held.jpg"), 3000, 1'600'000'000, 'z');
    const std::int64_t held = t.import(t.at("held.jpg"));
    // With no hash stored, size is all that narrows the candidates, and all 21 items share it. A
    // lookup that gave up after a fixed few could miss held.jpg.
    t.exec("UPDATE items SET quick_hash=NULL");
    write_file(t.outside() / "copy.jpg", 3000, 1'600'000'000, 'z');

    auto found = t->drop().find_existing_copy(t.outside() / "copy.jpg", "");
    ASSERT_TRUE(found.has_value()) << found.error().text();
    EXPECT_EQ(*found, held);
    // The copy has to reach the same item. If it stopped early, it would store a second copy of a
    // picture the library already holds.
    const CopyReport report = t.copy({t.outside() / "copy.jpg"});
    EXPECT_TRUE(report.copied.empty());
    EXPECT_EQ(report.item_ids, std::vector<std::int64_t>{held});
}
