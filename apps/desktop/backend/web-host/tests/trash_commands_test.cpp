// Trash, restore and purge, the web link, the viewed time and the thumbnail refresh through the
// command road, over a library with real source files and real thumbnail and preview caches:
// answers, rows, cache entries, files on disk, events, and the failures that must change nothing.
// Items in a closed virtual-folder lock are unknown to every one of these commands.
#include "commands/item_fields.hpp"
#include "commands/trash.hpp"
#include "web-host/families.hpp"

#include "families_support.hpp"
#include "family_context.hpp"
#include "library_commands_support.hpp"

#include "kesta/base/clock.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/decode/cache.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

using namespace kesta;
using namespace kesta::app;
using core::testing::ItemSpec;
using kesta::app::testing::error_of;
using kesta::app::testing::expect_family_registered;
using kesta::app::testing::ids_json;
using kesta::app::testing::kSwitched;
using kesta::app::testing::Road;
namespace fs = std::filesystem;

namespace {

using Ids = std::vector<std::int64_t>;

// The road with a thumbnail and a large-preview cache whose entries a fake decoder makes, and the
// trash and item upkeep commands.
struct UpkeepRoad : Road {
    // The caches open in folders named thumbs and large inside the library's own temporary folder.
    // The state is assigned and handed to the app before the two registrations, because their
    // family context is built from this road.
    UpkeepRoad() : Road(false) {
        AppState::Parts parts;
        parts.data_dir = library.core_lib.dir.path();
        parts.current = ctx;
        parts.thumbs = open_cache("thumbs");
        parts.large = open_cache("large");
        state = std::make_shared<AppState>(std::move(parts));
        app.manage(state);
        EXPECT_TRUE(register_trash_commands(router, kesta::app::testing::family_context(*this)));
        EXPECT_TRUE(register_item_field_commands(router, kesta::app::testing::family_context(*this)));
    }

    // A cache that does not open fails the test through EXPECT_TRUE, which does not stop it, so
    // the null return keeps the lines below from using a missing value.
    std::shared_ptr<decode::ThumbCache> open_cache(const char* name) {
        auto cache = decode::ThumbCache::open(library.core_lib.dir / name);
        EXPECT_TRUE(cache.has_value());
        if (!cache)
            return nullptr;
        (*cache)->set_decoder([](const std::string&, std::uint32_t, decode::PreviewMode) {
            // The decoder ignores the path, the size and the mode and gives the same four bytes
            // for any request. The tests therefore count entries and never look at a picture.
            decode::Preview p;
            p.jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
            return Result<decode::Preview, decode::DecodeError>(std::move(p));
        });
        // Ownership moves into a shared pointer, so the state and the tests work on the same cache
        // object. Removers that a test sets later through `state` are thus the ones the commands
        // meet.
        return std::shared_ptr<decode::ThumbCache>(std::move(*cache));
    }

    // The path comes from the item's row, so this works only while the row exists. Tests that look
    // at files after a purge take their paths beforehand.
    fs::path file_of(std::int64_t id) { return library.source / library.text("rel_path", id); }

    // Two entries of the file in each cache, as the windows' requests leave them.
    void fill_caches(std::int64_t id) {
        // The two requests differ in their last numbers and size, so they leave two entries per
        // cache and four per item, the number that `cached` is compared with. A failing ASSERT
        // leaves only this helper, not the calling test.
        const std::string file = file_of(id).string();
        for (const auto& cache : {state->thumbs, state->large}) {
            ASSERT_TRUE(cache->get_or_make(file, 1, 2, 256, 1, true));
            ASSERT_TRUE(cache->get_or_make(file, 1, 2, 1440, 2, true));
        }
    }
    // The entries of the item's file in both caches.
    int cached(std::int64_t id) {
        // Entries are found by file name, not by asking the cache. The name starts with the path's
        // hash as sixteen hex digits and a dash, and the sub-folder is the hash's top byte: a hash
        // of 0xab00000000000012 gives sub-folder "ab" and prefix "ab00000000000012-".
        const std::string file = file_of(id).string();
        const std::uint64_t hash = decode::cache_path_hash(file);
        const std::string prefix = fmt::format("{:016x}-", hash);
        int n = 0;
        for (const auto& cache : {state->thumbs, state->large}) {
            const fs::path sub = cache->dir() / fmt::format("{:02x}", hash >> 56);
            // A sub-folder that does not exist holds no entries and counts as zero; iterating it
            // without this check would throw.
            if (fs::is_directory(sub))
                for (const auto& e : fs::directory_iterator(sub))
                    n += e.path().filename().string().starts_with(prefix);
        }
        return n;
    }

    // Folds success and failure into one string, so a single comparison covers both: a body of 1
    // reads "1", a null body reads "null", and a failure reads "error: " and its message.
    std::string answer(std::string_view name, const std::string& args) {
        Reply r = call(name, args);
        if (!r.ok)
            return "error: " + error_of(r);
        return json::to_json(r.body).value();
    }
    // Events as "name payload".
    std::vector<std::string> events() {
        // Holds what the sink has received since the road was made, so tests either compare the
        // whole list or remember its size before a call.
        std::vector<std::string> out;
        for (const auto& e : sink->events())
            out.push_back(e.name + " " + json::to_json(e.payload).value());
        return out;
    }
    // The cast lets a time be compared as text, and a row without one reads as "<null>", which
    // keeps "not in the trash" apart from any number.
    std::string trashed_at(std::int64_t id) { return library.text("CAST(trashed_at_ms AS TEXT)", id); }
    // Takes any query that yields one integer, so it also serves to read a single column such as
    // viewed_at_ms.
    std::int64_t count(const std::string& sql) { return library.core_lib.query_int(sql); }
};

} // namespace

TEST(TrashCommands, FamiliesRegisterTheSixCommands) {
    // A plain Road is used here, without the registrations that UpkeepRoad makes in its own
    // constructor.
    Road road;
    expect_family_registered(road, {"trash_items", "restore_items", "purge_items", "set_url", "touch_viewed",
                                    "refresh_thumbnail"});
}

TEST(TrashCommands, CountsOnlyItemsThatChangeState) {
    UpkeepRoad road;
    const auto a = road.library.add_item();
    const auto b = road.library.add_item();
    // This companion is never named in a call. It shows that trashing `a` stamps only the row of
    // `a`, whereas a purge takes companions along.
    const auto companion = road.library.add_item(ItemSpec{.name = "a.mov", .companion_of = a});
    const auto trashed = road.library.add_item(ItemSpec{.trashed_at_ms = 1000});
    const auto hidden = road.library.add_item();
    const auto hidden_trashed = road.library.add_item(ItemSpec{.trashed_at_ms = 2000});
    // One locked item is live and one is in the trash, so both trashing and restoring have a
    // locked item they could wrongly change.
    road.library.lock_in_vfolder({hidden, hidden_trashed});

    // In order: each row sees the rows before it.
    struct Case {
        const char* command;
        Ids ids;
        int answer;
    } cases[] = {
        {"trash_items", {}, 0},
        {"trash_items", {a, a}, 1},   // a duplicate counts once
        {"trash_items", {a, 999}, 0}, // already in the trash; unknown ids are skipped
        {"trash_items", {hidden}, 0}, // a locked item is unknown
        {"restore_items", {b}, 0},    // not in the trash
        {"restore_items", {trashed, trashed, 999}, 1},
        {"restore_items", {hidden_trashed}, 0},
        {"purge_items", {}, 0},
    };
    std::string first_trash_time;
    for (const auto& c : cases) {
        // The size is taken before the call because the sink keeps the events of the earlier
        // cases. The ASSERT on the new size also guarantees that the list is not empty when its
        // last element is read.
        const std::size_t before = road.sink->events().size();
        EXPECT_EQ(road.answer(c.command, road.with_lib(R"("ids":)" + ids_json(c.ids))),
                  std::to_string(c.answer))
            << c.command << " " << ids_json(c.ids);
        // Every success, also of nothing, is one "library-changed" without payload.
        const auto events = road.events();
        ASSERT_EQ(events.size(), before + 1) << c.command;
        EXPECT_EQ(events.back(), "library-changed null");
        // The first case sends no ids, so `a` still reads "<null>" after it. The time is caught
        // after the second case, before the third one sends `a` again.
        if (first_trash_time.empty() && road.trashed_at(a) != "<null>")
            first_trash_time = road.trashed_at(a);
    }
    EXPECT_NE(first_trash_time, "");
    EXPECT_EQ(road.trashed_at(a), first_trash_time); // the second trashing left the first time
    EXPECT_EQ(road.trashed_at(b), "<null>");
    EXPECT_EQ(road.trashed_at(companion), "<null>");
    EXPECT_EQ(road.trashed_at(trashed), "<null>");
    EXPECT_EQ(road.trashed_at(hidden), "<null>");
    EXPECT_EQ(road.trashed_at(hidden_trashed), "2000");
    // Only changes leave event rows: seven calls, of which five answered 0, give two rows, and the
    // ids sent twice in one list give one row, not two.
    EXPECT_EQ(road.library.core_lib.events(),
              (std::vector<std::string>{std::to_string(a) + "|trash|{}|local",
                                        std::to_string(trashed) + "|restore|{}|local"}));
    EXPECT_TRUE(road.effects.started.empty()); // no sidecar writes
}

TEST(TrashCommands, RefusedCallsChangeNothing) {
    UpkeepRoad road;
    // With one live and one trashed item in the list, each of the three commands would have
    // something to change if a refused call went through: trashing the live one, restoring or
    // purging the other.
    const auto live = road.library.add_item();
    const auto trashed = road.library.add_item(ItemSpec{.trashed_at_ms = 1000});
    road.fill_caches(trashed);
    // The text ends after the colon because the reason that follows depends on the kind of bad
    // value, so the answers are checked by their beginning only.
    auto invalid = [](const char* cmd) {
        return "error: invalid args `ids` for command `" + std::string(cmd) + "`: ";
    };

    for (const char* cmd : {"trash_items", "restore_items", "purge_items"}) {
        const std::string ids = R"("ids":)" + ids_json({live, trashed});
        EXPECT_EQ(road.answer(cmd, R"({"lib":"0123456789abcdef",)" + ids + "}"), "error: " + kSwitched)
            << cmd;
        // The four shapes are a missing key, a string in place of a list, a list with one wrong
        // element and an explicit null. The third shows that a valid first id does not save the
        // list.
        for (const std::string& args : {road.with_lib(), road.with_lib(R"("ids":"1")"),
                                        road.with_lib(R"("ids":[1,"2"])"), road.with_lib(R"("ids":null)")})
            EXPECT_TRUE(road.answer(cmd, args).starts_with(invalid(cmd))) << cmd << " " << args;
        // `lib` absent or null skips the check.
        EXPECT_NE(road.answer(cmd, R"({"ids":[]})").substr(0, 6), "error:") << cmd;
        EXPECT_NE(road.answer(cmd, R"({"lib":null,"ids":[]})").substr(0, 6), "error:") << cmd;
    }
    EXPECT_EQ(road.trashed_at(live), "<null>");
    EXPECT_EQ(road.trashed_at(trashed), "1000");
    EXPECT_EQ(road.cached(trashed), 4);
    // Three commands with two accepted calls each give six events, so the refused calls before
    // them added none.
    EXPECT_EQ(road.events().size(), 6u); // the six calls with an empty list
}

TEST(TrashCommands, ADatabaseFailureRollsTheWholeListBack) {
    UpkeepRoad road;
    const Ids live{road.library.add_item(), road.library.add_item()};
    // The two times differ, so a restored row that got the wrong time back would show.
    const Ids trashed{road.library.add_item(ItemSpec{.trashed_at_ms = 5}),
                      road.library.add_item(ItemSpec{.trashed_at_ms = 6})};
    road.fill_caches(trashed[0]);
    // Trash and restore fail at their event row, purge at the trigger below. A temporary trigger
    // is seen only by the connection that created it, so the purge has to run on the connection
    // that `exec` uses. RAISE(ABORT) undoes only the failing statement; work done by earlier
    // statements comes back only if the command rolls its transaction back.
    road.library.core_lib.fail_event_inserts();
    // The second purged item cannot be deleted.
    road.library.core_lib.exec("CREATE TEMP TRIGGER keep_row BEFORE DELETE ON items WHEN OLD.id=" +
                               std::to_string(trashed[1]) + " BEGIN SELECT RAISE(ABORT, 'row kept'); END");

    EXPECT_EQ(road.answer("trash_items", road.with_lib(R"("ids":)" + ids_json(live))),
              "error: sqlite: event insert refused");
    EXPECT_EQ(road.answer("restore_items", road.with_lib(R"("ids":)" + ids_json(trashed))),
              "error: sqlite: event insert refused");
    EXPECT_EQ(road.answer("purge_items", road.with_lib(R"("ids":)" + ids_json(trashed))),
              "error: sqlite: row kept");

    // All items of each list are checked, not just the one that failed, since a list must change
    // completely or not at all.
    for (auto id : live)
        EXPECT_EQ(road.trashed_at(id), "<null>");
    EXPECT_EQ(road.trashed_at(trashed[0]), "5");
    EXPECT_EQ(road.trashed_at(trashed[1]), "6");
    // A record of a purged file must not outlive the rollback, or it would name an item that is
    // still in the library.
    EXPECT_EQ(road.count("SELECT count(*) FROM purged_files"), 0);
    EXPECT_EQ(road.cached(trashed[0]), 4); // a failed purge touches no cache
    EXPECT_TRUE(road.events().empty());
}

TEST(TrashCommands, AFailingLockCheckFailsTheCallAndChangesNothing) {
    UpkeepRoad road;
    const auto live = road.library.add_item();
    const auto trashed = road.library.add_item(ItemSpec{.trashed_at_ms = 5});
    road.library.lock_in_vfolder({road.library.add_item()});
    // Without the table the lock query itself fails. These commands then fail as a whole, while
    // `refresh_thumbnail` treats the same failure as "locked" and still answers null.
    core::testing::sqlite3_cli(road.library.core_lib.file(), "ALTER TABLE vfolder_locks RENAME TO gone");
    for (const char* cmd : {"trash_items", "restore_items", "purge_items"}) {
        const std::string got = road.answer(cmd, road.with_lib(R"("ids":)" + ids_json({live, trashed})));
        EXPECT_TRUE(got.starts_with("error: sqlite: ")) << cmd << " " << got;
        // The wording after "sqlite: " belongs to SQLite, so the test looks only for the table's
        // name, which ties the error to the lock check.
        EXPECT_NE(got.find("vfolder_locks"), std::string::npos) << got;
    }
    EXPECT_EQ(road.trashed_at(live), "<null>");
    EXPECT_EQ(road.trashed_at(trashed), "5");
    EXPECT_TRUE(road.events().empty());
}

TEST(PurgeJob, TrashedItemGoesWithItsCompanionsAndTheirCachedPictures) {
    UpkeepRoad road;
    const auto main = road.library.add_item(ItemSpec{.name = "IMG_1.heic", .trashed_at_ms = 10});
    // Companions are marked by SQL, as a scan would.
    const auto movie = road.library.add_item(ItemSpec{.name = "IMG_1.mov"});
    // Neither companion has a trash time of its own, so both can leave the library only through
    // their link to the main item.
    const auto side = road.library.add_item(ItemSpec{.name = "IMG_1.aae"});
    road.library.core_lib.exec(
        fmt::format("UPDATE items SET companion_of={} WHERE id IN ({},{})", main, movie, side));
    // The neighbour is in the trash but not in the list, and the live item is in the list but not
    // in the trash. Being purged takes both, so the two must keep their rows and entries.
    const auto neighbour = road.library.add_item(ItemSpec{.trashed_at_ms = 10});
    const auto live = road.library.add_item();
    for (auto id : {main, movie, side, neighbour, live})
        road.fill_caches(id);
    // The paths must be read now, because the purge deletes the rows that `file_of` reads them
    // from.
    const std::vector<fs::path> files{road.file_of(main), road.file_of(movie), road.file_of(side)};

    // The answer counts items asked for, not rows deleted: `main` is sent twice and counts once,
    // `live` and 999 are skipped, and the two companions are not counted although three files are
    // recorded as purged.
    EXPECT_EQ(road.answer("purge_items", road.with_lib(R"("ids":)" + ids_json({main, live, main, 999}))),
              "1");

    EXPECT_EQ(road.count("SELECT count(*) FROM purged_files"), 3);
    EXPECT_EQ(road.count(fmt::format("SELECT count(*) FROM items WHERE id IN ({},{},{})", main, movie, side)),
              0);
    for (const auto& f : files)
        EXPECT_TRUE(fs::exists(f)) << f; // no file on disk is deleted
    EXPECT_EQ(road.cached(neighbour), 4);
    EXPECT_EQ(road.cached(live), 4);
    EXPECT_EQ(road.trashed_at(live), "<null>");
    EXPECT_EQ(road.events(), (std::vector<std::string>{"library-changed null"}));
    // The cached pictures of the three purged files are gone (their rows are, so count by file).
    for (const auto& f : files) {
        // Same naming as in `cached`, which cannot be used here because it needs the item's row.
        // The sub-folders exist since `fill_caches` put entries into them.
        const std::uint64_t hash = decode::cache_path_hash(f.string());
        for (const auto& cache : {road.state->thumbs, road.state->large})
            for (const auto& e : fs::directory_iterator(cache->dir() / fmt::format("{:02x}", hash >> 56)))
                EXPECT_FALSE(e.path().filename().string().starts_with(fmt::format("{:016x}-", hash)))
                    << e.path();
    }
}

TEST(PurgeJob, LockedOrLiveItemsAreNotPurged) {
    UpkeepRoad road;
    const auto live = road.library.add_item();
    const auto hidden = road.library.add_item(ItemSpec{.trashed_at_ms = 10});
    road.library.lock_in_vfolder({hidden});
    road.fill_caches(live);
    road.fill_caches(hidden);
    // The capture starts after the caches are filled, so it holds only what the purge logs. An
    // item that is skipped is no reason for a warning.
    log::testing::LogCapture warnings;
    EXPECT_EQ(road.answer("purge_items", road.with_lib(R"("ids":)" + ids_json({live, hidden}))), "0");
    EXPECT_EQ(road.count("SELECT count(*) FROM items"), 2);
    EXPECT_EQ(road.cached(live), 4);
    EXPECT_EQ(road.cached(hidden), 4);
    EXPECT_TRUE(warnings.joined(log::Level::Warn).empty());
}

TEST(PurgeJob, CacheFailuresAreWarnedAndThePurgeStands) {
    UpkeepRoad road;
    const Ids ids{road.library.add_item(ItemSpec{.trashed_at_ms = 1}),
                  road.library.add_item(ItemSpec{.trashed_at_ms = 1})};
    for (auto id : ids)
        road.fill_caches(id);
    const fs::path refused = road.file_of(ids[0]);
    const fs::path other = road.file_of(ids[1]);
    // The thumbnail cache refuses to remove the first file's entries; the preview cache cannot
    // list the second file's sub-folder (a file stands in its place).
    const std::string refused_prefix = fmt::format("{:016x}-", decode::cache_path_hash(refused.string()));
    // The replacement has to delete the entries it does not refuse, because the cache now leaves
    // removal to it. `fs::remove` returns false when there was nothing to delete, which is turned
    // into an error code.
    road.state->thumbs->set_remover([&](const fs::path& entry) -> std::error_code {
        if (entry.filename().string().starts_with(refused_prefix))
            return std::make_error_code(std::errc::operation_not_permitted);
        return fs::remove(entry) ? std::error_code()
                                 : std::make_error_code(std::errc::no_such_file_or_directory);
    });
    const fs::path blocked =
        road.state->large->dir() / fmt::format("{:02x}", decode::cache_path_hash(other.string()) >> 56);
    // The folder has to go before a file can take its name. The stream is a temporary, so the file
    // is written and closed at the end of its statement, before the purge runs.
    fs::remove_all(blocked);
    std::ofstream(blocked) << "not a folder";

    log::testing::LogCapture warnings;
    // Both items count and both rows are gone although a cache failed for each of them: the caches
    // come second and cannot undo or fail a purge.
    EXPECT_EQ(road.answer("purge_items", road.with_lib(R"("ids":)" + ids_json(ids))), "2");
    EXPECT_EQ(road.count("SELECT count(*) FROM items"), 0);
    EXPECT_EQ(road.events(), (std::vector<std::string>{"library-changed null"}));
    // One warning per file and cache, the thumbnail cache's first; the blocked sub-folder may
    // hold the refused file's previews too.
    const auto warning = [](const fs::path& f, const char* error) {
        // The preview cache's warnings carry the words "thumbnail cache" too, so only the error
        // text tells which of the two caches a line comes from.
        return "zelvik_kesta_lib: purge: thumbnail cache of " + f.string() + ": io: " + error;
    };
    // Two thumbnails of the first file are refused, yet they give one warning. If both hashes
    // start with the same byte, say 3c, the blocked sub-folder "3c" also holds the first file's
    // previews, and three warnings are expected instead of two, in the order of the files.
    std::vector<std::string> expected{warning(refused, "Operation not permitted")};
    if ((decode::cache_path_hash(refused.string()) >> 56) == (decode::cache_path_hash(other.string()) >> 56))
        expected.push_back(warning(refused, "Not a directory"));
    expected.push_back(warning(other, "Not a directory"));
    EXPECT_EQ(warnings.joined(log::Level::Warn), expected);
}

TEST(ItemLink, TrimsStoresOnChangeAndAlwaysReloadsTheDetails) {
    UpkeepRoad road;
    const auto id = road.library.add_item();
    const std::string sid = std::to_string(id);
    struct Case {
        std::string sent; // JSON string literal
        std::string stored;
        std::vector<std::string> new_events; // event rows this call adds
    } cases[] = {
        {R"("  https://x  ")", "https://x", {sid + R"(|url|{"from":"","to":"https://x"}|local)"}},
        {R"("https://x")", "https://x", {}}, // unchanged: no row, still "detail-changed"
        // Unicode White_Space at both ends: ideographic space, no-break space, tab, line feed.
        {R"("\u3000\thttps://y\u00a0\n")",
         "https://y",
         {sid + R"(|url|{"from":"https://x","to":"https://y"}|local)"}},
        {R"("   ")", "", {sid + R"(|url|{"from":"https://y","to":""}|local)"}},
        {R"("")", "", {}},
    };
    // Collects the rows of all cases so far and is compared with the whole table, so an extra row
    // shows at once. The table grows to 1, 1, 2, 3 and 3 rows over the five cases.
    std::vector<std::string> rows;
    for (const auto& c : cases) {
        const std::size_t before = road.events().size();
        EXPECT_EQ(road.answer("set_url", road.with_lib(R"("id":)" + sid + R"(,"url":)" + c.sent)), "null")
            << c.sent;
        EXPECT_EQ(road.library.text("url", id), c.stored) << c.sent;
        rows.insert(rows.end(), c.new_events.begin(), c.new_events.end());
        EXPECT_EQ(road.library.core_lib.events(), rows) << c.sent;
        const auto events = road.events();
        ASSERT_EQ(events.size(), before + 1);
        // The event comes also when the stored link did not change, as in the second and the last
        // case.
        EXPECT_EQ(events.back(), R"(detail-changed {"ids":[)" + sid + "]}");
    }
}

TEST(ItemLink, UnknownLockedAndRefusedCallsChangeNothing) {
    UpkeepRoad road;
    const auto id = road.library.add_item(ItemSpec{.url = "https://old"});
    // The locked item must get the same "not found" answer as id 999, so the caller cannot learn
    // from it that the item exists.
    const auto hidden = road.library.add_item(ItemSpec{.url = "https://secret"});
    road.library.lock_in_vfolder({hidden});
    const std::string sid = std::to_string(id), shidden = std::to_string(hidden);
    auto invalid = [](const char* key) {
        return "error: invalid args `" + std::string(key) + "` for command `set_url`: ";
    };
    struct Case {
        std::string args;
        std::string answer;
        // True where the answer ends in a reason that is not spelled out here; then only its
        // beginning is compared.
        bool prefix = false;
    } cases[] = {
        {road.with_lib(R"("id":999,"url":"https://x")"), "error: not found: item 999"},
        {road.with_lib(R"("id":)" + shidden + R"(,"url":"https://x")"), "error: not found: item " + shidden},
        {R"({"lib":"0123456789abcdef","id":)" + sid + R"(,"url":"https://x"})", "error: " + kSwitched},
        {road.with_lib(R"("url":"https://x")"), invalid("id"), true},
        {road.with_lib(R"("id":"1","url":"https://x")"), invalid("id"), true},
        {road.with_lib(R"("id":)" + sid), invalid("url"), true},
        {road.with_lib(R"("id":)" + sid + R"(,"url":null)"), invalid("url"), true},
        {road.with_lib(R"("id":)" + sid + R"(,"url":5)"), invalid("url"), true},
    };
    for (const auto& c : cases) {
        const std::string got = road.answer("set_url", c.args);
        if (c.prefix)
            EXPECT_TRUE(got.starts_with(c.answer)) << c.args << ": " << got;
        else
            EXPECT_EQ(got, c.answer) << c.args;
    }
    EXPECT_EQ(road.library.text("url", id), "https://old");
    EXPECT_EQ(road.library.text("url", hidden), "https://secret");
    // Two different records are checked: the event rows stored in the library, and below them the
    // events sent to the windows.
    EXPECT_EQ(road.library.count_events(), 0);
    EXPECT_TRUE(road.events().empty());
}

TEST(TouchViewed, SetsTheTimeWithoutEventRowOrEvent) {
    UpkeepRoad road;
    const auto id = road.library.add_item();
    const auto hidden = road.library.add_item();
    road.library.lock_in_vfolder({hidden});
    const std::string sid = std::to_string(id);
    EXPECT_EQ(road.library.text("viewed_at_ms", id), "<null>");

    // Taken before the call as a lower bound. The comparisons allow equality because two calls can
    // fall into the same millisecond.
    const std::int64_t before = now_ms();
    EXPECT_EQ(road.answer("touch_viewed", road.with_lib(R"("id":)" + sid)), "null");
    const std::int64_t first = road.count("SELECT viewed_at_ms FROM items WHERE id=" + sid);
    EXPECT_GE(first, before);
    EXPECT_EQ(road.answer("touch_viewed", R"({"id":)" + sid + "}"), "null"); // no `lib`: no check
    EXPECT_GE(road.count("SELECT viewed_at_ms FROM items WHERE id=" + sid), first);

    EXPECT_EQ(road.answer("touch_viewed", road.with_lib(R"("id":999)")), "error: not found: item 999");
    EXPECT_EQ(road.answer("touch_viewed", road.with_lib(R"("id":)" + std::to_string(hidden))),
              "error: not found: item " + std::to_string(hidden));
    EXPECT_EQ(road.answer("touch_viewed", R"({"lib":"0123456789abcdef","id":)" + sid + "}"),
              "error: " + kSwitched);
    EXPECT_TRUE(road.answer("touch_viewed", road.with_lib())
                    .starts_with("error: invalid args `id` for command `touch_viewed`: "));
    // The refused call for the locked item must leave it as never viewed.
    EXPECT_EQ(road.library.text("viewed_at_ms", hidden), "<null>");
    EXPECT_EQ(road.library.count_events(), 0);
    EXPECT_TRUE(road.events().empty());
}

TEST(RefreshThumbnail, DropsKnownOpenItemsAndReportsEveryIdSent) {
    UpkeepRoad road;
    // The palette is filled so that the reset to "[]" is visible, and so that the locked item has
    // something to lose.
    const std::string palette = R"([{"rgb":[1,2,3],"ratio":1.0}])";
    const auto a = road.library.add_item();
    const auto never_shown = road.library.add_item();
    const auto hidden = road.library.add_item();
    road.library.lock_in_vfolder({hidden});
    for (auto id : {a, never_shown, hidden})
        road.library.core_lib.exec("UPDATE items SET palette_json='" + palette +
                                   "' WHERE id=" + std::to_string(id));
    road.fill_caches(a);
    road.fill_caches(hidden);

    // One list mixes a known item sent twice, an unknown id, a locked item and an item without
    // cache entries. Only `a` and `never_shown` are refreshed, and no id makes the call fail.
    const Ids sent{a, 999, hidden, never_shown, a};
    EXPECT_EQ(road.answer("refresh_thumbnail", road.with_lib(R"("ids":)" + ids_json(sent))), "null");
    EXPECT_EQ(road.cached(a), 0);
    EXPECT_EQ(road.library.text("palette_json", a), "[]");
    EXPECT_EQ(road.library.text("palette_json", never_shown), "[]"); // nothing cached is no error
    EXPECT_EQ(road.cached(hidden), 4);
    EXPECT_EQ(road.library.text("palette_json", hidden), palette);
    // The payload repeats the list as it was sent, with the duplicate, the unknown and the locked
    // id, so it does not tell which of them were refreshed.
    EXPECT_EQ(road.events(), (std::vector<std::string>{R"(detail-changed {"ids":)" + ids_json(sent) + "}"}));

    EXPECT_EQ(road.answer("refresh_thumbnail", road.with_lib(R"("ids":[])")), "null");
    // An empty list is not a special case: the event is still sent, with no ids in it.
    EXPECT_EQ(road.events().back(), R"(detail-changed {"ids":[]})");
    EXPECT_EQ(road.library.count_events(), 0);
}

TEST(RefreshThumbnail, FailuresSkipItemsButNeverTheEvent) {
    UpkeepRoad road;
    const auto a = road.library.add_item();
    const auto b = road.library.add_item();
    road.fill_caches(a);
    road.fill_caches(b);
    // A removal that fails is ignored: the palette is still reset.
    std::atomic<int> refusals{0};
    // The counter shows that the remover was really asked, so the two entries that remain are
    // there because of the refusal and not because nobody tried. Only the thumbnail cache gets
    // this remover; the preview cache deletes as usual.
    road.state->thumbs->set_remover([&](const fs::path&) {
        ++refusals;
        return std::make_error_code(std::errc::operation_not_permitted);
    });
    EXPECT_EQ(road.answer("refresh_thumbnail", road.with_lib(R"("ids":)" + ids_json({a}))), "null");
    EXPECT_GE(refusals.load(), 1);
    EXPECT_EQ(road.cached(a), 2); // its previews went, its thumbnails stayed
    EXPECT_EQ(road.library.text("palette_json", a), "[]");

    // Another library's `lib`: nothing happens and nothing is sent.
    EXPECT_EQ(
        road.answer("refresh_thumbnail", R"({"lib":"0123456789abcdef","ids":[)" + std::to_string(b) + "]}"),
        "error: " + kSwitched);
    EXPECT_TRUE(road.answer("refresh_thumbnail", road.with_lib(R"("ids":"x")"))
                    .starts_with("error: invalid args `ids` for command `refresh_thumbnail`: "));
    // Both refused calls, the one with a foreign `lib` and the one with a bad `ids`, left the
    // entries of `b` alone, so it can serve for the next step.
    EXPECT_EQ(road.cached(b), 4);

    // A lock check that fails counts as locked: every id is skipped, the event still names them.
    const std::string palette = road.library.text("palette_json", b);
    // The palette was read before this, because this test never sets one and the value to keep is
    // whatever the new item got.
    core::testing::sqlite3_cli(road.library.core_lib.file(), "ALTER TABLE vfolder_locks RENAME TO gone");
    EXPECT_EQ(road.answer("refresh_thumbnail", road.with_lib(R"("ids":)" + ids_json({b}))), "null");
    EXPECT_EQ(road.cached(b), 4);
    EXPECT_EQ(road.library.text("palette_json", b), palette);
    // Two events for four calls: the refused ones sent none, and the one whose lock check failed
    // sent its event although it refreshed nothing.
    EXPECT_EQ(road.events(),
              (std::vector<std::string>{R"(detail-changed {"ids":[)" + std::to_string(a) + "]}",
                                        R"(detail-changed {"ids":[)" + std::to_string(b) + "]}"}));
}
