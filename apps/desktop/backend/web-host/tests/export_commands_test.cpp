// The export and combine commands through the command road over a library with real JPEG files:
// the files that land in the destination, the events of an export in their order, and the
// refusals. Renderers that fail or throw and a hand-driven clock come in through ExportHooks.
#include "background/export_run.hpp"
#include "commands/export.hpp"
#include "road/throttle.hpp"
#include "web-host/families.hpp"

#include "families_support.hpp"
#include "family_context.hpp"
#include "json_support.hpp"
#include "library_commands_support.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::expect_family_registered;
using kesta::app::testing::ids_json;
using kesta::app::testing::kSwitched;
using kesta::app::testing::quoted;
using kesta::app::testing::Road;
namespace fs = std::filesystem;

namespace {

// The options used wherever a test is not about the format; pictures come out with the extension
// .jpg.
constexpr std::string_view kJpeg = R"({"format":"jpeg","quality":80,"keepMetadata":false,"stripGps":false})";

// Returns the width and height from the header, or {0, 0} when the file can't be opened. The file
// must be a valid JPEG, since libjpeg's standard error manager ends the process on a fatal error.
std::pair<int, int> jpeg_size(const fs::path& file) {
    FILE* in = std::fopen(file.c_str(), "rb");
    if (!in)
        return {0, 0};
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // The error manager has to be in place before the decompressor is created, because creating it
    // can already report an error.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, in);
    // The header is enough for the dimensions; no pixel is decoded.
    jpeg_read_header(&cinfo, TRUE);
    std::pair<int, int> out{static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height)};
    jpeg_destroy_decompress(&cinfo);
    std::fclose(in);
    return out;
}

// n item names from a pattern with one number in it.
std::vector<std::string> numbered(int n, std::string_view pattern = "p{}.jpg") {
    std::vector<std::string> out;
    // Counting starts at 0, so 27 names from "p{:02}.jpg" run from p00.jpg to p26.jpg.
    for (int i = 0; i < n; ++i)
        out.push_back(fmt::format(fmt::runtime(pattern), i));
    return out;
}

// A road with the export family registered and an empty destination folder. Commands run through
// `answer` or `call`; `run` also waits for the export thread, after which files and events can be
// read without a race.
struct ExportRoad : Road {
    ExportRoad() {
        EXPECT_TRUE(register_export_commands(router, kesta::app::testing::family_context(*this)));
        // The commands refuse a destination that doesn't exist, so the folder is made before any
        // test runs one.
        fs::create_directories(dest);
    }

    // The ids come back in the order of the names, which lets a case refer to an item by its
    // position.
    std::vector<std::int64_t> items(const std::vector<std::string>& names) {
        std::vector<std::int64_t> ids;
        for (const auto& n : names)
            ids.push_back(library.add_item({.name = n}));
        return ids;
    }
    // The path is read from the library, not built from the item's name, so it holds wherever
    // `add_item` put the file.
    fs::path file_of(std::int64_t id) { return library.source / library.text("rel_path", id); }

    // The export's arguments with `lib`; `more` adds keys.
    std::string args(const std::vector<std::int64_t>& ids, std::string_view more = "",
                     std::string_view options = kJpeg, const fs::path* to = nullptr) {
        std::string rest = "\"ids\":" + ids_json(ids) + ",\"options\":" + std::string(options) +
                           ",\"destDir\":" + quoted(to ? *to : dest);
        // Added after the other keys so that a key repeated in `more` takes the place of an
        // earlier one. Without the check, empty text would leave a trailing comma and break the
        // JSON.
        if (!more.empty())
            rest += "," + std::string(more);
        return with_lib(rest);
    }
    // export_items, then the export thread to its end; the answer as JSON or "error: …".
    std::string run(const std::vector<std::int64_t>& ids, std::string_view more = "") {
        // This answer tells whether the export started. Its files and closing events are complete
        // only after the join below, where an empty result means no thread was still running when
        // the two minutes ended.
        std::string answered = answer("export_items", args(ids, more));
        EXPECT_TRUE(
            app_threads(app).threads().join_until(Deadline::clock::now() + std::chrono::minutes(2)).empty());
        return answered;
    }
    std::vector<std::string> dest_files() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dest))
            out.push_back(e.path().filename().string());
        // A directory iterator gives its entries in no fixed order, so the names are sorted to be
        // comparable.
        std::ranges::sort(out);
        return out;
    }
    // The export events as "name payload".
    std::vector<std::string> export_events() {
        // Events of other families are left out, and the order of sending is kept, which the
        // checks on the last two events rely on.
        std::vector<std::string> out;
        for (const auto& e : sink->events())
            if (e.name.starts_with("export-"))
                out.push_back(e.name + " " + json::to_json(e.payload).value());
        return out;
    }
    std::string done() {
        auto events = export_events();
        return events.empty() ? std::string("<none>") : events.back();
    }
    // Must come before the command that should see the hooks. Hooks left unset keep the normal
    // behaviour, so a test replaces just the part it is about.
    void use(ExportHooks hooks) { app.manage(std::make_shared<ExportHooks>(std::move(hooks))); }

    // The base class with its library is built before this member, so its folder can be used here.
    // "out" lies outside the source folders; a destination inside one would be refused.
    fs::path dest = library.core_lib.dir / "out";
};

std::string export_progress(int done, int total) {
    return "export-progress " + Road::J(fmt::format(R"({{"done":{},"total":{}}})", done, total));
}
// `errors` is the JSON text of an array. There is no `fileErrors` key here, as an export whose
// errors are all locked items sends none, and the comparison is exact.
std::string finished(int written, int skipped, std::string_view errors = "[]") {
    return "export-done " +
           Road::J(fmt::format(R"({{"written":{},"skipped":{},"errors":{}}})", written, skipped, errors));
}

} // namespace

TEST(ExportCommands, FamilyRegistersAllThree) {
    Road road;
    expect_family_registered(road, {"export_items", "export_conflicts", "combine_items"});
}

TEST(ExportCommands, WritesEveryPictureAndEndsWithDone) {
    ExportRoad road;
    // Three spellings of the extension go in; the output takes its extension from the chosen
    // format, so all of them end in .jpg.
    auto ids = road.items({"Bride.jpg", "Groom.JPG", "Cake.jpeg"});
    // An explicit null for either option is accepted and means the same as leaving the key out.
    EXPECT_EQ(road.run(ids, R"("rename":null,"onConflict":null)"), "null");
    EXPECT_EQ(road.dest_files(), (std::vector<std::string>{"Bride.jpg", "Cake.jpg", "Groom.jpg"}));
    // Cake.jpeg is the third item, so its exported picture is compared with the source of
    // `ids[2]`: the export keeps the dimensions.
    const auto [w, h] = jpeg_size(road.dest / "Cake.jpg");
    EXPECT_EQ(std::pair(w, h), jpeg_size(road.file_of(ids[2])));
    auto events = road.export_events();
    // How many progress events come before these depends on the throttle, so just the closing pair
    // is pinned: the full count, then the result.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], export_progress(3, 3));
    EXPECT_EQ(events.back(), finished(3, 0));
    // Only created files: the sources and the library are as they were.
    EXPECT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM items"), 3);
    EXPECT_TRUE(fs::exists(road.file_of(ids[0])));
}

// The edge cases of an export with the real renderer, each on a fresh library.
TEST(ExportCommands, TargetNamesConflictsAndRefusals) {
    struct Case {
        std::string what;
        std::vector<std::string> names;   // items, in id order
        std::set<std::size_t> locked;     // positions in a closed virtual folder
        std::vector<std::string> present; // already in the destination
        std::string more;                 // rename / onConflict
        std::vector<std::string> files;   // the destination afterwards
        std::string done;                 // "export-done" as "written skipped errors"
        std::vector<std::string> events;  // every export event, when the case pins them all
    };
    const std::vector<std::string> ten = numbered(10);
    // Worked examples: with a.jpg and "a (2).jpg" present, keepBoth writes "a (3).jpg". Under
    // skip, a.jpg and a.jpeg both aim at a.jpg; a name taken by the same export is numbered, not
    // skipped. From start 7 the three items get 7, 8 and 9, and the locked second one uses up its
    // number, which leaves 007 and 009.
    const Case cases[] = {
        {"no ids", {}, {}, {}, "", {}, finished(0, 0), {export_progress(0, 0), finished(0, 0)}},
        {"all locked",
         {"a.jpg", "b.jpg"},
         {0, 1},
         {},
         "",
         {},
         finished(0, 0, R"(["item 1: folder locked","item 2: folder locked"])"),
         {export_progress(2, 2), finished(0, 0, R"(["item 1: folder locked","item 2: folder locked"])")}},
        {"skip 3 of 10",
         ten,
         {},
         {"p0.jpg", "p4.jpg", "p9.jpg"},
         R"("onConflict":"skip")",
         ten,
         finished(7, 3),
         {}},
        {"keepBoth numbers the taken name",
         {"a.jpg", "b.jpg"},
         {},
         {"a.jpg", "a (2).jpg"},
         R"("onConflict":"keepBoth")",
         {"a (2).jpg", "a (3).jpg", "a.jpg", "b.jpg"},
         finished(2, 0),
         {}},
        {"same target twice under skip",
         {"a.jpg", "a.jpeg"},
         {},
         {},
         R"("onConflict":"skip")",
         {"a (2).jpg", "a.jpg"},
         finished(2, 0),
         {}},
        {"rename of spaces only",
         {"a.jpg"},
         {},
         {},
         R"("rename":{"pattern":"   ","start":1})",
         {"a.jpg"},
         finished(1, 0),
         {}},
        {"%NNN from 7 counts refused ids",
         {"a.jpg", "b.jpg", "c.jpg"},
         {1},
         {},
         R"("rename":{"pattern":" Wed-$O-%NNN ","start":7})",
         {"Wed-a-007.jpg", "Wed-c-009.jpg"},
         finished(2, 0, R"(["item 2: folder locked"])"),
         {}},
        {"a pattern cannot leave the folder",
         {"a.jpg"},
         {},
         {},
         R"("rename":{"pattern":"../x/%N","start":1})",
         {"_x_1.jpg"},
         finished(1, 0),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new library per case makes the item ids start at 1, which the expected texts "item 1"
        // and "item 2" count on.
        ExportRoad road;
        auto ids = road.items(c.names);
        std::vector<std::int64_t> locked;
        // A case names positions because the ids exist only once its items have been added.
        for (auto i : c.locked)
            locked.push_back(ids[i]);
        if (!locked.empty())
            road.library.lock_in_vfolder(locked);
        // The content "old" is three bytes long. A size of 3 after the export therefore shows that
        // the file already there was not overwritten.
        for (const auto& p : c.present)
            std::ofstream(road.dest / p) << "old";
        EXPECT_EQ(road.run(ids, c.more), "null");
        EXPECT_EQ(road.dest_files(), c.files);
        for (const auto& p : c.present)
            EXPECT_EQ(fs::file_size(road.dest / p), 3u) << p << " was replaced";
        auto events = road.export_events();
        // An empty list means the case doesn't pin its events in full; the closing pair is still
        // checked below.
        if (!c.events.empty()) {
            EXPECT_EQ(events, c.events);
        }
        // Keeps the index `size() - 2` from wrapping around when an export sent fewer than two
        // events.
        ASSERT_GE(events.size(), 2u);
        // Refused and skipped items count as done: with three ids, one of them locked, progress
        // ends at 3 of 3 although two files were written.
        EXPECT_EQ(events[events.size() - 2],
                  export_progress(static_cast<int>(ids.size()), static_cast<int>(ids.size())));
        EXPECT_EQ(events.back(), c.done);
    }
}

TEST(ExportCommands, RefusedBeforeAnyWork) {
    struct Case {
        std::string what;
        std::string more;
        std::string answer;
    };
    const Case cases[] = {
        {"overwrite is no choice", R"("onConflict":"overwrite")",
         "error: invalid args `onConflict` for command `export_items`: unknown variant `overwrite`, expected "
         "`keepBoth` or `skip`"},
        {"rename without start", R"("rename":{"pattern":"x"})",
         "error: invalid args `rename` for command `export_items`: missing field `start`"},
        {"another library", R"("lib":"0000000000000000")", "error: " + kSwitched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExportRoad road;
        auto ids = road.items({"a.jpg"});
        // A repeated key keeps the last, so `more` can name another library.
        EXPECT_EQ(road.answer("export_items", road.args(ids, c.more)), c.answer);
        // The refusal comes before the export thread does anything: no file is made, and not even
        // a first progress event goes out.
        EXPECT_TRUE(road.dest_files().empty());
        EXPECT_TRUE(road.export_events().empty());
    }

    // Destinations: inside a source folder, and a file.
    ExportRoad road;
    auto ids = road.items({"a.jpg"});
    // The folder that holds the item's own file, so it certainly belongs to a source.
    const fs::path inside = road.file_of(ids[0]).parent_path();
    const fs::path file = road.library.core_lib.dir / "plain";
    std::ofstream(file) << "x";
    // Asking for conflicts applies the same rule as exporting, so the page learns of a bad
    // destination before it starts.
    EXPECT_EQ(road.answer("export_items", road.args(ids, "", kJpeg, &inside)), "error: dest-in-source");
    EXPECT_EQ(road.answer("export_conflicts", road.args(ids, "", kJpeg, &inside)), "error: dest-in-source");
    // A plain file at the destination gets the same text as a folder that is missing.
    EXPECT_EQ(road.answer("export_items", road.args(ids, "", kJpeg, &file)),
              "error: destination folder does not exist");
    // The single entry is the item's own file; an export into the folder would have added another.
    EXPECT_EQ(std::distance(fs::directory_iterator(inside), fs::directory_iterator()), 1);
    EXPECT_TRUE(road.export_events().empty());
}

TEST(ExportCommands, ThreadStartFailureIsTheAnswer) {
    ExportRoad road;
    // Stands in for a system that is out of threads. The name passed to the hook becomes the start
    // of the answer, hence "export: " below.
    road.use({.spawn = [](ThreadGroup&, std::string name, StopBody) -> Result<void, std::string> {
        return fail(name + ": Resource temporarily unavailable");
    }});
    EXPECT_EQ(road.answer("export_items", road.args(road.items({"a.jpg"}))),
              "error: export: Resource temporarily unavailable");
    // When the thread never starts, the answer is the one report of the failure: there is no
    // "export-done" to wait for.
    EXPECT_TRUE(road.export_events().empty());
}

TEST(ExportCommands, FailuresAndCrashesAreCountedNotFatal) {
    ExportRoad road;
    // 250 files that fail to decode, one that works and one that throws make 252 items, more
    // failures than the error list will hold.
    std::vector<std::string> names = numbered(250, "f{:03}.jpg");
    names.push_back("ok.jpg");
    names.push_back("boom.jpg");
    auto ids = road.items(names);
    road.use({.export_image = [](const fs::path& src, const decode::ExportOptions& o,
                                 const fs::path& dest) -> Result<fs::path, decode::DecodeError> {
        const std::string name = src.filename().string();
        // The exception is thrown on a worker thread. It has to be caught there and turned into an
        // error of this one picture, or it would end the whole export.
        if (name == "boom.jpg")
            throw std::runtime_error("decoder bug");
        if (name == "ok.jpg")
            return decode::export_image(src, o, dest);
        return fail(decode::DecodeError::corrupt("file is cut off"));
    }});
    EXPECT_EQ(road.run(ids), "null");
    EXPECT_EQ(road.dest_files(), std::vector<std::string>{"ok.jpg"});
    auto last = road.sink->events().back();
    ASSERT_EQ(last.name, "export-done");
    // Failed pictures are in neither number: `skipped` is kept for names already present in the
    // destination.
    EXPECT_EQ(json::to_json(*last.payload.find("written")).value(), "1");
    EXPECT_EQ(json::to_json(*last.payload.find("skipped")).value(), "0");
    const auto* errors = last.payload.find("errors")->as_array();
    ASSERT_NE(errors, nullptr);
    // 251 pictures failed, but the list stops at its limit, which keeps the event's size bounded.
    EXPECT_EQ(errors->size(), kMaxExportErrors);
    // Built from the decoder error's own text, so a change of that wording doesn't break this
    // test.
    const std::string cut = ": " + decode::DecodeError::corrupt("file is cut off").text();
    // Workers finish in any order, so the crash may or may not be among the errors that fitted in;
    // either kind of text is accepted.
    for (const auto& e : *errors) {
        const std::string text = *e.as_string();
        EXPECT_TRUE(text == "boom.jpg: decoder crashed" || (text.starts_with("f") && text.ends_with(cut)))
            << text;
    }
}

TEST(ExportCommands, CrashTextNamesTheFile) {
    ExportRoad road;
    auto ids = road.items({"boom.jpg", "cut.jpg"});
    // A truncated JPEG: the real renderer refuses it.
    const fs::path cut = road.file_of(ids[1]);
    // Overwrites the item's file with a larger real picture. Losing its last ten bytes leaves the
    // header intact, so the file still looks like a JPEG when it is opened.
    kesta::app::testing::write_jpeg(cut, 512, 512);
    fs::resize_file(cut, fs::file_size(cut) - 10);
    road.use({.export_image = [](const fs::path& src, const decode::ExportOptions& o,
                                 const fs::path& dest) -> Result<fs::path, decode::DecodeError> {
        // A different exception type from the one in the test above, with the same text as the
        // result: the answer depends on the throw, not on what is thrown.
        if (src.filename() == "boom.jpg")
            throw std::bad_alloc();
        return decode::export_image(src, o, dest);
    }});
    EXPECT_EQ(road.run(ids), "null");
    // The cut picture got as far as the renderer, and still no partly written file is left behind.
    EXPECT_TRUE(road.dest_files().empty());
    auto last = road.sink->events().back();
    const auto* errors = last.payload.find("errors")->as_array();
    ASSERT_NE(errors, nullptr);
    std::vector<std::string> texts;
    for (const auto& e : *errors)
        texts.push_back(*e.as_string());
    // The order of the errors depends on which worker ends first; sorted, "boom" comes before
    // "cut" and the two can be checked by index.
    std::ranges::sort(texts);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "boom.jpg: decoder crashed");
    EXPECT_TRUE(texts[1].starts_with("cut.jpg: corrupt")) << texts[1];
    // Beside each text, the file and kind of a decoder's failure; a crash has none.
    const json::Value* files = last.payload.find("fileErrors");
    ASSERT_TRUE(files && files->as_array()) << json::to_json(last.payload).value();
    // The two arrays run in parallel: entry i of `fileErrors` belongs to entry i of `errors`, with
    // null where there is no decoder failure to describe.
    ASSERT_EQ(files->as_array()->size(), errors->size());
    // Walks the event's own array, not the sorted copy, because sorting loses the pairing by
    // index.
    for (std::size_t i = 0; i < errors->size(); ++i) {
        const std::string& text = *(*errors)[i].as_string();
        const std::string file = json::to_json((*files->as_array())[i]).value();
        EXPECT_EQ(file, text.starts_with("cut.jpg") ? R"({"errorKind":"corrupt","name":"cut.jpg"})" : "null")
            << text;
    }
}

TEST(ExportCommands, FourWorkersOfItsOwn) {
    ExportRoad road;
    auto ids = road.items(numbered(12));
    // Shared by the workers through the hook's references. `run` joins the export thread before it
    // returns, so these locals outlive their use.
    std::mutex mu;
    std::condition_variable cv;
    int inside = 0, most = 0;
    std::set<std::string> threads;
    // The scheduler never runs more threads than the machine offers: a two-core runner gets two.
    const int want = std::min(
        4, static_cast<int>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)));
    road.use({.export_image = [&](const fs::path&, const decode::ExportOptions&,
                                  const fs::path&) -> Result<fs::path, decode::DecodeError> {
        std::unique_lock lk(mu);
        threads.insert(kesta::app::testing::thread_name());
        // `most` keeps the peak and never falls, which is why the wait below tests it and not
        // `inside`: once the peak is reached, the remaining pictures pass straight through, even
        // when other workers have already left.
        most = std::max(most, ++inside);
        cv.notify_all();
        // Hold until the arena is full (a guard against a hang, not a timing).
        cv.wait_for(lk, std::chrono::seconds(20), [&] { return most >= want; });
        --inside;
        // The test is about threads, so the hook reports a failure for each picture and writes
        // nothing.
        return fail(decode::DecodeError::unsupported("x"));
    }});
    EXPECT_EQ(road.run(ids), "null");
    // Equality checks both sides: fewer would mean the workers didn't overlap, more would mean
    // that other threads joined in. Twelve pictures are enough to keep four workers busy.
    EXPECT_EQ(most, want);
    EXPECT_TRUE(threads.contains("export")) << "the export thread takes part";
    // With the export thread taken out, one name must be left, since the helpers all carry the
    // same one.
    threads.erase("export");
    EXPECT_EQ(threads, std::set<std::string>{"export-pool"});
}

// No cancel path for the user, but the application's exit must not wait for a long export: the
// pictures not begun by then are left, and what was written stays.
TEST(ExportCommands, ExitStopsBetweenPictures) {
    ExportRoad road;
    auto ids = road.items(numbered(40));
    std::atomic<int> calls{0};
    road.use({.export_image = [&](const fs::path& src, const decode::ExportOptions& o,
                                  const fs::path& dest) -> Result<fs::path, decode::DecodeError> {
        // The first picture to begin asks for the stop from inside its own rendering, so the
        // request surely arrives while the export is running. `fetch_add` returns 0 to a single
        // caller.
        if (calls.fetch_add(1) == 0)
            app_threads(road.app).threads().request_stop();
        return decode::export_image(src, o, dest);
    }});
    EXPECT_EQ(road.run(ids), "null");
    // If the stop were ignored, all 40 pictures would be rendered, so the bound of 8 leaves room
    // for the workers' current pictures and still tells the two apart.
    EXPECT_LE(calls.load(), 8) << "at most the pictures already under way finish";
    // Every rendering that began also left its file: a stop doesn't break off a picture halfway.
    EXPECT_EQ(road.dest_files().size(), static_cast<std::size_t>(calls.load()));
    // An export that was stopped still closes with its final event, so a page waiting for the end
    // gets it.
    EXPECT_EQ(road.sink->events().back().name, "export-done");
}

TEST(ExportCommands, ConflictsCountAllNameTwenty) {
    ExportRoad road;
    const auto names = numbered(27, "p{:02}.jpg");
    auto ids = road.items(names);
    // The last item is locked although a file of its name will be present, so it would raise the
    // count if locked items were included.
    road.library.lock_in_vfolder({ids[26]});
    // Of the 27 names, p03.jpg is left free, so 26 files are present. Without the locked p26 that
    // makes the 25 conflicts expected below.
    for (const auto& n : names)
        if (n != "p03.jpg")
            std::ofstream(road.dest / n) << "x";
    auto reply = road.call("export_conflicts", road.args(ids));
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(json::to_json(*reply.body.find("count")).value(), "25") << "the locked item is no conflict";
    // The first 21 names are p00 to p20. Taking out index 3, the free p03, leaves the twenty names
    // the answer is limited to, in the order of the ids.
    std::vector<std::string> expected(names.begin(), names.begin() + 21);
    expected.erase(expected.begin() + 3);
    std::vector<std::string> got;
    for (const auto& n : *reply.body.find("names")->as_array())
        got.push_back(*n.as_string());
    EXPECT_EQ(got, expected);

    // The rename rule and the format make the names; no events, nothing written.
    EXPECT_EQ(road.answer("export_conflicts",
                          road.args({ids[0], ids[1]}, R"("rename":{"pattern":"p%NN","start":4})",
                                    R"({"format":"png","quality":1,"keepMetadata":true,"stripGps":true})")),
              Road::J(R"({"count":0,"names":[]})"));
    // Start 4 with two digits names the two items p04 and p05, and the format makes them .png.
    // This file therefore clashes with the second item, while the .jpg files of the same numbers
    // do not.
    std::ofstream(road.dest / "p05.png") << "x";
    EXPECT_EQ(road.answer("export_conflicts",
                          road.args({ids[0], ids[1]}, R"("rename":{"pattern":"p%NN","start":4})",
                                    R"({"format":"png","quality":1,"keepMetadata":true,"stripGps":true})")),
              Road::J(R"({"count":1,"names":["p05.png"]})"));
    EXPECT_TRUE(road.export_events().empty());
}

TEST(ExportCommands, ThrottleSendsEvery200msAndNeverWaits) {
    // The throttle reads this variable through the lambda, so time moves only when the test sets
    // it.
    std::int64_t now = 1000;
    Throttle t(kExportProgressMs, [&] { return now; });
    int sent = 0;
    auto send = [&] { ++sent; };
    // `at` is the clock, `due` asks for a send regardless of the interval, and `sends` is the
    // expected result. Time counts from the throttle's creation at 1000, so 1199 is 199 ms and too
    // early, while 1200 is due. The forced send at 1300 restarts the interval: 1499 is too early
    // again and 1500 is due.
    struct Step {
        std::int64_t at;
        bool due;
        bool sends;
    } steps[] = {{1000, false, false}, {1199, false, false}, {1200, false, true}, {1300, false, false},
                 {1300, true, true},   {1499, false, false}, {1500, false, true}};
    for (const auto& s : steps) {
        now = s.at;
        EXPECT_EQ(t.offer(s.due, send), s.sends) << s.at;
    }
    // The sends are those at 1200, 1300 and 1500; an offer that is turned down must not run the
    // callback.
    EXPECT_EQ(sent, 3);

    // A worker that finds another one sending goes on without sending.
    now = 5000;
    // Starts as true so that the final check proves the inner offer really returned false.
    bool inner = true;
    // The second thread makes its offer while the first is still inside its callback, and the
    // callback waits for that thread. An offer that waited its turn would hang here, so finishing
    // at all shows it returns at once, even when forced.
    EXPECT_TRUE(t.offer(true, [&] { std::thread([&] { inner = t.offer(true, send); }).join(); }));
    EXPECT_FALSE(inner);
}

TEST(ExportCommands, ProgressWithAStoppedClockIsTheFinalOnly) {
    ExportRoad road;
    auto ids = road.items({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"});
    // The renderer claims success without writing a file, and the clock stays at 0, so the
    // interval never runs out and no progress is sent on account of time.
    road.use({.export_image = [](const fs::path&, const decode::ExportOptions&, const fs::path&)
                  -> Result<fs::path, decode::DecodeError> { return fs::path("x"); },
              .clock = [] { return std::int64_t{0}; }});
    EXPECT_EQ(road.run(ids), "null");
    auto events = road.export_events();
    // The last job's report (when the throttle was free) and the export's own closing pair.
    ASSERT_GE(events.size(), 2u);
    // Two or three events: the last job's report is lost if another worker is sending at that
    // moment, while the closing progress and "export-done" come in either case.
    ASSERT_LE(events.size(), 3u);
    // Everything before the last event must already say 5 of 5; a 3 of 5 would mean that a report
    // got through without the interval having passed.
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
        EXPECT_EQ(events[i], export_progress(5, 5));
    EXPECT_EQ(events.back(), finished(5, 0));
}

namespace {

// Two columns of 1600-pixel cells without a gap, so two pictures fill one row of 3200 by 1600.
constexpr std::string_view kSheet =
    R"({"layout":"grid","columns":2,"gap":0,"cellEdge":1600,"format":"jpeg","quality":90,"fileName":null})";

// Like `ExportRoad::args`, but for the sheet's options; `to` replaces the usual destination when a
// case needs a bad one.
std::string combine_args(ExportRoad& road, const std::vector<std::int64_t>& ids,
                         std::string_view options = kSheet, const fs::path* to = nullptr) {
    return road.with_lib("\"ids\":" + ids_json(ids) + ",\"options\":" + std::string(options) +
                         ",\"destDir\":" + quoted(to ? *to : road.dest));
}

} // namespace

TEST(CombineCommand, WritesANewSheetEachRun) {
    ExportRoad road;
    auto ids = road.items({"a.jpg", "b.jpg"});
    // Runs the command and returns the path it answers with. A refusal gives an empty path, so the
    // comparison that follows fails as well and the test goes on.
    auto path = [&](std::string_view options) {
        auto reply = road.call("combine_items", combine_args(road, ids, options));
        EXPECT_TRUE(reply.ok) << json::to_json(reply.body).value();
        return reply.ok ? fs::path(*reply.body.as_string()) : fs::path();
    };
    // The command answers with the resolved path, so the expected one is resolved too; the two
    // could differ if the temporary folder is reached through a link. `canonical` needs the folder
    // to exist, which the constructor has seen to.
    const fs::path canon = fs::canonical(road.dest);
    const fs::path first = path(kSheet);
    EXPECT_EQ(first, canon / "Combined.jpg");
    EXPECT_EQ(jpeg_size(first), std::pair(3200, 1600));
    // The same request again doesn't replace the first sheet; the next free number is added to its
    // name.
    EXPECT_EQ(path(kSheet), canon / "Combined (2).jpg");
    // Asking for "webp" gives a .jpg file, which is why it takes number 3 in the same series.
    EXPECT_EQ(path(R"({"layout":"horizontal","format":"webp"})"), canon / "Combined (3).jpg");
    // Separators in the given name become underscores, so the name can't lead out of the
    // destination folder.
    EXPECT_EQ(path(R"({"layout":"vertical","format":"png","fileName":"../../Sheet"})"),
              canon / "_.._Sheet.png");
    EXPECT_EQ(road.dest_files(), (std::vector<std::string>{"Combined (2).jpg", "Combined (3).jpg",
                                                           "Combined.jpg", "_.._Sheet.png"}));
    // Unlike an export, combining runs without progress or closing events: the path in the answer
    // is the whole result.
    EXPECT_TRUE(road.sink->events().empty());
}

TEST(CombineCommand, RefusalsWriteNothing) {
    struct Case {
        std::string what;
        int items;
        bool lock_second;
        std::string options;
        // Picks which of the paths built in the loop is sent, since they don't exist yet when the
        // table is written.
        int dest; // 0: the folder, 1: inside a source folder, 2: missing
        std::string answer;
    };
    const std::string arg = "error: invalid args `options` for command `combine_items`: ";
    // The size limit applies to the finished sheet: two cells of 20000 pixels in one column come
    // to 20000 by 40000. The last two cases fail while the arguments are being read, hence the
    // longer prefix.
    const Case cases[] = {
        {"one picture", 1, false, std::string(kSheet), 0,
         "error: unsupported: combine: need at least two pictures"},
        {"a locked picture", 3, true, std::string(kSheet), 0, "error: item {2}: folder locked"},
        {"inside a source", 2, false, std::string(kSheet), 1, "error: dest-in-source"},
        {"no such folder", 2, false, std::string(kSheet), 2, "error: destination folder does not exist"},
        {"too large", 2, false, R"({"layout":"grid","columns":1,"gap":0,"cellEdge":20000,"format":"png"})", 0,
         "error: unsupported: combine: result too large, lower the size or the number of pictures"},
        {"background of two", 2, false, R"({"layout":"grid","format":"png","background":[0,0]})", 0,
         arg + "invalid length 2, expected an array of length 3"},
        {"no layout", 2, false, R"({"format":"png"})", 0, arg + "missing field `layout`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExportRoad road;
        auto ids = road.items(numbered(c.items));
        if (c.lock_second)
            road.library.lock_in_vfolder({ids[1]});
        // Both paths are built for every case so that the pointer chosen below stays valid until
        // the call. "nope" is never created.
        const fs::path inside = road.file_of(ids[0]).parent_path(), missing = road.dest / "nope";
        const fs::path* to = c.dest == 1 ? &inside : c.dest == 2 ? &missing : nullptr;
        std::string expected = c.answer;
        // "{2}" stands for the id of the second item, which is known only after the items are
        // added; 3 is the length of the placeholder.
        if (auto at = expected.find("{2}"); at != std::string::npos)
            expected.replace(at, 3, std::to_string(ids[1]));
        EXPECT_EQ(road.answer("combine_items", combine_args(road, ids, c.options, to)), expected);
        EXPECT_TRUE(road.dest_files().empty());
        // The one entry is the first item's file, also in the cases with more items, so a sheet
        // written beside it would make two.
        EXPECT_EQ(std::distance(fs::directory_iterator(inside), fs::directory_iterator()), 1);
    }
}

TEST(CombineCommand, ThrowingDecoderAnswersDecoderCrashed) {
    ExportRoad road;
    auto ids = road.items({"a.jpg", "b.jpg"});
    // A sheet needs all of its pictures, so one crash refuses the whole command, where an export
    // would count it and go on with the rest.
    road.use({.sheet_decoder = [](const std::string&,
                                  std::uint32_t) -> Result<decode::SourcePicture, decode::DecodeError> {
        throw std::runtime_error("decoder bug");
    }});
    // The exception's own message isn't passed on; the page gets the fixed text.
    EXPECT_EQ(road.answer("combine_items", combine_args(road, ids)), "error: decoder crashed");
    EXPECT_TRUE(road.dest_files().empty());
}
