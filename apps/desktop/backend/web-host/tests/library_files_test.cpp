// The library tool commands through the command road: the listing of library files, making a
// picked file known (found, registered in place, or copied in, and checked before anything
// trusts it), emptying the caches, and the smart-folder icon map.
#include "commands/library_files.hpp"
#include "web-host/families.hpp"

#include "families_support.hpp"
#include "family_context.hpp"
#include "library_commands_support.hpp"
#include "shell_test_support.hpp"

#include "kesta/core/library.hpp"
#include "kesta/decode/cache.hpp"
#include "library/library_tools.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace tools = kesta::app::library_tools;
using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::error_of;
using kesta::app::testing::expect_family_registered;
using kesta::app::testing::read_file;
using kesta::app::testing::Road;
using kesta::app::testing::write_file;
using kesta::app::testing::write_jpeg;
using kesta::core::testing::sqlite3_cli;

namespace {

// The road with the application state built here, with both picture caches.
struct FilesRoad : Road {
    FilesRoad() : Road(false) {
        // The state's data folder is the folder of the test library, so the registry, the
        // libraries folder and the caches below all lie in one temporary place.
        AppState::Parts parts;
        parts.data_dir = library.core_lib.dir.path();
        parts.current = ctx;
        auto thumbs = decode::ThumbCache::open(data() / "cache" / "thumbs");
        auto large = decode::ThumbCache::open(data() / "cache" / "large");
        EXPECT_TRUE(thumbs && large);
        // The caches are moved into the parts, so from here on tests reach them through
        // `state->thumbs` and `state->large`.
        parts.thumbs = std::move(*thumbs);
        parts.large = std::move(*large);
        // The state is built and handed to the app before the commands are registered, because
        // their context is made from this road.
        state = std::make_shared<AppState>(std::move(parts));
        app.manage(state);
        EXPECT_TRUE(register_library_file_commands(router, kesta::app::testing::family_context(*this)));
    }

    fs::path data() const { return library.core_lib.dir.path(); }
    fs::path libs() const { return data() / "libraries"; }
    // The library the road has open. An entry with this path is the one answered as `current`.
    fs::path def() const { return data() / "library.sqlite"; }

    // Writes the registry file by hand, replacing what was there. Names and paths go in unescaped,
    // so they must not hold quotes or backslashes.
    void registry(const std::vector<std::pair<std::string, fs::path>>& entries) const {
        std::string text = R"({"current":null,"libraries":[)";
        for (std::size_t i = 0; i < entries.size(); ++i)
            text += fmt::format(R"({}{{"name":"{}","path":"{}"}})", i ? "," : "", entries[i].first,
                                entries[i].second.string());
        write_file(data() / "libraries.json", text + "]}");
    }
    // Loads the registry from disk each time, so a test sees what a command saved and not a copy
    // in memory.
    std::vector<libraries::Entry> registered() const { return libraries::load(data()).libraries; }

    // Builds the argument as a JSON value instead of text, so any path is passed on correctly
    // without escaping by hand.
    Reply open(const fs::path& path) {
        json::Object args;
        args.emplace("path", json::Value(path.string()));
        return call_value("open_library_file", json::Value(std::move(args)));
    }
};

// A closed library made by the normal opening.
void make_library(const fs::path& file) {
    // The library closes when `lib` goes out of scope, before a test picks or copies the file. A
    // failed assertion ends only this helper, not the test that called it.
    auto lib = core::Library::open(file);
    ASSERT_TRUE(lib.has_value()) << lib.error().text();
}

// Checks that a library without an icon leaves the key out instead of sending null. On a bad reply
// it returns an empty info, so the caller's comparison fails with a readable message.
libraries::LibraryInfo info_of(const Reply& r) {
    EXPECT_TRUE(r.ok) << (r.ok ? "" : *r.body.as_string());
    auto info = json::from_value<libraries::LibraryInfo>(r.body);
    EXPECT_TRUE(info.has_value());
    EXPECT_EQ(r.body.find("icon"), nullptr);
    return info.value_or(libraries::LibraryInfo{});
}

// The key is worked out from the path, so a comparison with this also shows that the answer's key
// belongs to the file's final place.
libraries::LibraryInfo expected(const fs::path& path, std::string name, bool current) {
    return {libraries::lib_key(path), std::move(name), path.string(), current, std::nullopt};
}

} // namespace

TEST(LibraryFiles, FamilyRegistersTheFiveCommands) {
    Road road;
    expect_family_registered(road, {"library_files", "open_library_file", "empty_cache", "smart_folder_icons",
                                    "set_smart_folder_icon"});
}

TEST(LibraryFiles, ListsRegisteredLibrariesThenLooseLibraryFilesByName) {
    FilesRoad road;
    const fs::path studio = road.libs() / "Studio.sqlite"; // registered, file deleted
    road.registry({{"Zelvik", road.def()}, {"Studio", studio}});
    for (const char* name : {"gamma.sqlite", "alpha.sqlite", "Beta.sqlite", "backup-x.sqlite",
                             ".hidden.sqlite", "x.sqlite-wal", "x.sqlite-shm", "notes.txt", ".sqlite"})
        write_file(road.libs() / name, "12345");
    // A folder with a fitting name is not a library file and must not be listed.
    fs::create_directories(road.libs() / "dir.sqlite");
    write_file(road.data() / "outside.sqlite", "1");
    // A link to a real file is listed under the link's name, while the dangling one below is left
    // out.
    fs::create_symlink(road.data() / "outside.sqlite", road.libs() / "linked.sqlite");
    fs::create_symlink(road.data() / "gone", road.libs() / "dangling.sqlite");
    // `UTIME_OMIT` leaves the access time alone. The nanoseconds are there to show the rounding:
    // 1'700'000'000 s and 123'456'789 ns must come back as 1'700'000'000'123 ms, cut and not
    // rounded up.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (road.libs() / "gamma.sqlite").c_str(), times, 0), 0);

    Reply r = road.call("library_files", "{}");
    ASSERT_TRUE(r.ok) << error_of(r);
    auto rows = json::from_value<std::vector<tools::LibraryFile>>(r.body);
    ASSERT_TRUE(rows.has_value());
    std::vector<std::string> names;
    // Packs the flags into the name: "+" for registered, "-" for loose, "*" for current. One
    // comparison then covers order and flags.
    for (const auto& row : *rows)
        names.push_back(row.name + (row.registered ? "+" : "-") + (row.current ? "*" : ""));
    // Registered rows keep the order of the registry, so Zelvik stands before Studio. Loose files
    // follow by name without regard to case; a plain byte order would put Beta before alpha.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Zelvik+*", "Studio+", "alpha-", "Beta-", "gamma-", "linked-"}));
    EXPECT_EQ((*rows)[0].size_bytes, fs::file_size(road.def()));
    // A registered library whose file is gone stays in the list, with size and time 0.
    EXPECT_EQ((*rows)[1], (tools::LibraryFile{"Studio", studio.string(), false, true, 0, 0}));
    EXPECT_EQ((*rows)[4], (tools::LibraryFile{"gamma", (road.libs() / "gamma.sqlite").string(), false, false,
                                              5, 1'700'000'000'123}));
    // Key order of a row as the interface reads it.
    EXPECT_EQ(json::to_json((*rows)[1]).value(),
              fmt::format(R"({{"name":"Studio","path":"{}","current":false,"registered":true,"sizeBytes":0,)"
                          R"("modifiedMs":0}})",
                          studio.string()));

    // No libraries folder: the registered rows alone.
    fs::remove_all(road.libs());
    r = road.call("library_files", "{}");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body.as_array()->size(), 2u);
}

TEST(LibraryFiles, PickedLibraryFromOutsideIsCopiedInUnderAFreeName) {
    FilesRoad road;
    road.registry({{"Main", road.def()}});
    kesta::TempDir outside{"kesta-pick"};
    // The ending in capitals is accepted for a picked file, and the copy gets the usual lower-case
    // one.
    const fs::path picked = outside / "Library.SQLITE";
    make_library(picked);
    // Kept to show that the picked file is only read: its bytes must be the same after the copy.
    const std::string before = read_file(picked);

    const fs::path copy = road.libs() / "Zelvik.sqlite";
    EXPECT_EQ(info_of(road.open(picked)), expected(copy, "Zelvik", false));
    EXPECT_EQ(sqlite3_cli(copy, "PRAGMA user_version"), "8");
    EXPECT_EQ(read_file(picked), before);
    const auto entries = road.registered();
    // Fatal, because the next line reads the second entry. The new library is appended behind the
    // one already registered.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1], (libraries::Entry{"Zelvik", copy}));
    EXPECT_NE(read_file(road.data() / "libraries.json").find(copy.string()), std::string::npos);

    // Picked again: what is registered is the copy, so another copy is made beside it.
    EXPECT_EQ(info_of(road.open(picked)), expected(road.libs() / "Zelvik 2.sqlite", "Zelvik 2", false));

    // A registered name in another letter case takes the name, a file lying in the folder its form.
    road.registry({{"ZELVIK", road.def()}});
    // With the plain file gone, "Zelvik" is held only by the entry in capitals and "Zelvik 2" only
    // by the file the second pick left behind. The first form free in both places is 3.
    fs::remove(copy);
    EXPECT_EQ(info_of(road.open(picked)).name, "Zelvik 3");
}

TEST(LibraryFiles, PickedFileOfTheLibrariesFolderIsRegisteredWhereItLies) {
    FilesRoad road;
    const fs::path studio = road.libs() / "studio.sqlite";
    make_library(studio);
    const fs::path other = road.libs() / "Other.sqlite";
    make_library(other);
    // The entry called Studio points to Other.sqlite, so studio.sqlite itself lies in the folder
    // unregistered although its name is taken.
    road.registry({{"Zelvik", road.def()}, {"Studio", other}});
    auto files_before = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(road.libs()))
            names.push_back(e.path().filename().string());
        // A directory is walked in no fixed order, so the names are sorted before two listings are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = files_before();

    // The name comes from the path as given, the place from the resolved path.
    kesta::TempDir outside{"kesta-pick"};
    // The link has a name and a folder of its own, which shows which part of the answer comes from
    // the picked path and which from its target.
    fs::create_symlink(studio, outside / "Wedding.sqlite");
    EXPECT_EQ(info_of(road.open(outside / "Wedding.sqlite")), expected(studio, "Wedding", false));
    EXPECT_EQ(files_before(), before) << "nothing is written beside it";

    // Registered already: answered with its entry, whatever path reaches it.
    EXPECT_EQ(info_of(road.open(road.libs() / "." / "studio.sqlite")), expected(studio, "Wedding", false));
    EXPECT_EQ(info_of(road.open(road.def())), expected(road.def(), "Zelvik", true));
    // The two entries written above and Wedding: opening a known library again adds nothing.
    EXPECT_EQ(road.registered().size(), 3u);

    // Only registered names count in place: the loose files of the folder do not.
    const fs::path upper = road.libs() / "STUDIO.sqlite";
    make_library(upper);
    // The file stays where it is and keeps its name; only the registered name gets a number,
    // because the entry Studio takes it in any letter case. Name and file name can therefore
    // differ.
    EXPECT_EQ(info_of(road.open(upper)), expected(upper, "STUDIO 2", false));

    // Backups are copied rather than registered in place.
    const fs::path backup = road.libs() / "backup-2024.sqlite";
    make_library(backup);
    // The backup's own file already holds the name "backup-2024" in the folder, so the copy
    // becomes "backup-2024 2".
    EXPECT_EQ(info_of(road.open(backup)),
              expected(road.libs() / "backup-2024 2.sqlite", "backup-2024 2", false));
}

TEST(LibraryFiles, OpenLibraryFileFailuresLeaveEverythingAsItWas) {
    FilesRoad road;
    kesta::TempDir outside{"kesta-pick"};
    fs::create_directories(outside / "folder.sqlite");
    // Long enough to be read as a header but without SQLite's, so opening it fails in the database
    // layer.
    write_file(road.libs() / "text.sqlite", std::string(2048, 't'));
    const fs::path hostile = outside / "hostile.sqlite";
    make_library(hostile);
    {
        // The block closes this connection before the file is copied and its bytes are read below,
        // so both see the finished file.
        core::Connection conn = core::testing::raw_connection(hostile);
        // Apart from this trigger the file is a normal library. It would empty the folders at the
        // next new item, so such a file has to be refused before it is registered.
        core::testing::exec(conn, "CREATE TRIGGER t AFTER INSERT ON items BEGIN DELETE FROM folders; END");
    }
    const fs::path hostile_in = road.libs() / "inside.sqlite";
    // The same bytes inside the libraries folder, so the check is tried on the way that copies and
    // on the way that registers in place.
    fs::copy_file(hostile, hostile_in);
    const std::string hostile_bytes = read_file(hostile);

    struct Case {
        fs::path path;
        std::string text;
    };
    const Case cases[] = {
        {outside / "folder.sqlite", (outside / "folder.sqlite").string() + ": not found"},
        {outside / "none.sqlite", (outside / "none.sqlite").string() + ": not found"},
        {road.libs() / "text.sqlite", "sqlite: file is not a database"},
        {hostile, "invalid argument: library has a trigger that is not its own: t"},
        {hostile_in, "invalid argument: library has a trigger that is not its own: t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        Reply r = road.open(c.path);
        EXPECT_EQ(error_of(r), c.text);
    }
    // No refused pick may write the registry, not even an empty one.
    EXPECT_FALSE(fs::exists(road.data() / "libraries.json"));
    EXPECT_EQ(read_file(hostile), hostile_bytes);
    EXPECT_EQ(read_file(hostile_in), hostile_bytes);
    // The outside file must not leave a copy behind after its refusal.
    EXPECT_FALSE(fs::exists(road.libs() / "hostile.sqlite"));

    // A missing argument is the road's own refusal.
    EXPECT_TRUE(
        error_of(road.call("open_library_file", "{}")).starts_with("invalid args `path` for command "));
}

TEST(LibraryFiles, UniqueNameTriesNumberedFormsUpTo999) {
    kesta::TempDir dir;
    libraries::Registry reg;
    reg.libraries.push_back({"WEDDING", "/x/a.sqlite"});
    // The name is trimmed and keeps its own letter case, while the comparison with WEDDING ignores
    // case. The folder is empty, so only the registry stands in the way.
    EXPECT_EQ(tools::unique_name(reg, " wedding ", dir.path()).value(), "wedding 2");
    EXPECT_EQ(tools::unique_name(reg, "...", dir.path()).error(), "Tên kho ảnh không hợp lệ");
    // Takes every numbered form from 2 to 999. With the plain name gone as well, the search ends
    // with an error instead of going on to 1000.
    for (int n = 2; n <= 999; ++n)
        reg.libraries.push_back({fmt::format("Wedding {}", n), "/x/b.sqlite"});
    EXPECT_EQ(tools::unique_name(reg, "wedding", dir.path()).error(), "no free library name");

    // Judged by the path alone, since none of these files exist. The ending must be lower case
    // here, unlike for a file picked by hand.
    EXPECT_TRUE(tools::is_library_file("/a/x.sqlite"));
    for (const char* p :
         {"/a/x.SQLITE", "/a/.sqlite", "/a/.x.sqlite", "/a/backup-x.sqlite", "/a/x.sqlite-wal", "/a/x"})
        EXPECT_FALSE(tools::is_library_file(p)) << p;
    // A name that is not UTF-8 reads as empty, which neither hides it nor marks it a backup.
    EXPECT_TRUE(tools::is_library_file("/a/\xff.sqlite"));
    // A missing file is not an error but gives size 0 and time 0, the values a registered row
    // without its file shows.
    EXPECT_EQ(tools::file_info(dir / "missing"), (tools::FileFacts{0, 0}));
}

TEST(LibraryFiles, EmptyCacheDeletesEveryEntryOfBothCaches) {
    FilesRoad road;
    // Emptying caches that hold nothing succeeds with both totals at 0.
    Reply r = road.call("empty_cache", "{}");
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_EQ(json::to_json(r.body).value(), R"({"files":0,"freedBytes":0})");

    write_jpeg(road.data() / "p" / "a.jpg", 600, 400); // larger than asked: cached, not passed through
    write_jpeg(road.data() / "p" / "b.jpg", 1600, 1200);
    ASSERT_TRUE(road.state->thumbs->get((road.data() / "p" / "a.jpg").string(), 256, 0));
    ASSERT_TRUE(road.state->thumbs->get((road.data() / "p" / "b.jpg").string(), 256, 0));
    ASSERT_TRUE(road.state->large->get((road.data() / "p" / "b.jpg").string(), 1024, 1));
    // With the highest possible limit a trim has nothing to delete and only reports what is there,
    // so it serves as a measure before and after.
    const auto before = road.state->thumbs->trim(UINT64_MAX).value().bytes +
                        road.state->large->trim(UINT64_MAX).value().bytes;
    ASSERT_GT(before, 0u);

    r = road.call("empty_cache", "{}");
    ASSERT_TRUE(r.ok) << error_of(r);
    auto totals = json::from_value<tools::TrimTotals>(r.body);
    ASSERT_TRUE(totals.has_value());
    // Two entries in the small cache and one in the large one make three files, and the bytes are
    // the sum measured over both caches.
    EXPECT_EQ(*totals, (tools::TrimTotals{before, 3}));
    EXPECT_EQ(road.state->thumbs->trim(UINT64_MAX).value().files, 0u);
    EXPECT_EQ(road.state->large->trim(UINT64_MAX).value().files, 0u);
}

TEST(SmartFolderIcon, SetAndListTheIconMap) {
    FilesRoad road;
    road.library.core_lib.exec(
        "INSERT INTO smart_folders(id, name, created_ms) VALUES(3, 'a', 0), (12, 'b', 0), "
        "(20, 'c', 0)");
    // 64 characters is the longest icon name accepted; the refusals below use 65.
    const std::string name64(64, 'x');
    Reply r = road.call("set_smart_folder_icon", R"({"id":12,"icon":")" + name64 + "\"}");
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_TRUE(r.body.is_null());
    ASSERT_TRUE(road.call("set_smart_folder_icon", R"({"id":3,"icon":"heart"})").ok);
    ASSERT_TRUE(road.call("set_smart_folder_icon", R"({"id":20,"icon":null})").ok) << "no icon to remove";
    auto events = road.sink->events();
    // One event for each of the three calls, including the one that had no icon to remove.
    ASSERT_EQ(events.size(), 3u);
    for (const auto& e : events) {
        EXPECT_EQ(e.name, "library-changed");
        EXPECT_TRUE(e.payload.is_null());
    }

    r = road.call("smart_folder_icons", "{}");
    ASSERT_TRUE(r.ok) << error_of(r);
    // The map's keys are the folder ids as text. Folder 20 must not appear, not even with a null.
    json::Object want;
    want.emplace("3", json::Value("heart"));
    want.emplace("12", json::Value(name64));
    EXPECT_EQ(r.body, json::Value(want));

    // A deleted smart folder's entry goes at the next change of any icon.
    road.library.core_lib.exec("DELETE FROM smart_folders WHERE id=3");
    // This call touches only folder 12, yet the entry of the deleted folder 3 goes with it.
    ASSERT_TRUE(road.call("set_smart_folder_icon", R"({"id":12,"icon":"star"})").ok);
    r = road.call("smart_folder_icons", "{}");
    EXPECT_EQ(json::to_json(r.body).value(), R"({"12":"star"})");
}

TEST(SmartFolderIcon, RefusalsSendNoEvent) {
    FilesRoad road;
    road.library.core_lib.exec("INSERT INTO smart_folders(id, name, created_ms) VALUES(1, 'a', 0)");
    struct Case {
        std::string args;
        std::string text;
    };
    // Names must have 1 to 64 characters. The folder has to exist even when the icon is null, so
    // 99 is refused where 20 was accepted above.
    const Case cases[] = {
        {R"({"id":1,"icon":")" + std::string(65, 'x') + "\"}", "invalid argument: bad icon name"},
        {R"({"id":1,"icon":""})", "invalid argument: bad icon name"},
        {R"({"id":99,"icon":null})", "invalid argument: smart folder 99 not found"},
        {R"({"id":99,"icon":"x"})", "invalid argument: smart folder 99 not found"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(road.call("set_smart_folder_icon", c.args)), c.text) << c.args;
    EXPECT_TRUE(road.sink->events().empty());

    // A stored map that cannot be read counts as empty.
    road.library.core_lib.exec("INSERT INTO settings(key, value) VALUES('smart_folder_icons', 'not json')");
    // The read succeeds with an empty object, so one damaged setting does not turn into an error
    // for the interface.
    Reply r = road.call("smart_folder_icons", "{}");
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_EQ(r.body, json::Value(json::Object{}));
}
