// The conversion job end to end with the real converter on generated pictures: names and clashes,
// import and carrying, the folder rule, cancel, faults of the converter, sidecars, the pool that
// cannot start, a library switch, and the progress stream under an injected clock.
#include "convert_support.hpp"
#include "json_support.hpp"
#include "log_lines_support.hpp"

#include "desktop/sidecar_writers.hpp"

#include "kesta/core/volume.hpp"
#include "kesta/wire/command_records.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;
using core::testing::ItemSpec;
namespace fs = std::filesystem;

namespace {

// The names of the files directly in `dir`.
std::set<std::string> file_names(const fs::path& dir) {
    // The directory is read in no fixed order, so the names go into a set that tests can compare
    // whole. Subfolders are not entered.
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// Reads the new items' ids from a "convert-done" payload. A payload without an "ids" key gives an
// empty list, so callers check the size before they index. Each number is taken as unsigned first
// and as signed only when that fails.
std::vector<std::int64_t> ids_of(const json::Value& done) {
    std::vector<std::int64_t> out;
    if (const auto* o = done.as_object())
        if (auto it = o->find("ids"); it != o->end())
            for (const auto& v : *it->second.as_array())
                out.push_back(v.as_u64() ? static_cast<std::int64_t>(*v.as_u64()) : *v.as_i64());
    return out;
}

} // namespace

// Three jobs run one after another on the same folder, and each relies on the files the one before
// it left. The first leaves "x (2).jpg", which is what the second finds already there.
TEST(ConvertJob, NumberedNamesBesideTheSourceAndSkippingTakenNames) {
    ConvertRoad c;
    const fs::path dir = c.source() / "shoot";
    const auto x = c.import_jpeg(dir / "x.jpg", 40);
    // compressJpg keeps the extension: the converter passes over the source's own name.
    EXPECT_EQ(c.start({x}, R"({"kind":"compressJpg","maxEdge":16})", kBeside, true), "1");
    // The call asks to skip taken names, yet one file is made: the source's own name does not
    // count as an existing result, so x.jpg leads to "x (2).jpg" and not to a skip.
    auto first = c.done(1);
    EXPECT_EQ(ConvertRoad::field(first, "made"), "1");
    EXPECT_EQ(ConvertRoad::field(first, "dir"), quoted(dir));
    EXPECT_EQ(file_names(dir), (std::set<std::string>{"x.jpg", "x (2).jpg"}));
    ASSERT_EQ(ids_of(first).size(), 1u);
    EXPECT_EQ(c.road.library.text("name", ids_of(first)[0]), "x (2).jpg");

    // Same source, same request: x.jpg is passed over again, but "x (2).jpg" from the first job is
    // now a taken name. The file is reported under "existed", not under "failed", and no "x
    // (3).jpg" appears.
    EXPECT_EQ(c.start({x}, R"({"kind":"compressJpg"})", kBeside, true), "1");
    auto second = c.done(2);
    EXPECT_EQ(ConvertRoad::field(second, "made"), "0");
    EXPECT_EQ(ConvertRoad::field(second, "existed"), "1");
    EXPECT_EQ(ConvertRoad::field(second, "failed"), "[]");
    EXPECT_EQ(ConvertRoad::field(second, "dir"), "null"); // nothing made: no folder to show

    // A capital-letter PNG beside an existing JPEG of the same stem gets the next number.
    const auto a = c.import(dir / "a.PNG", [](const fs::path& f) { write_png(f, 24, 16); });
    // Plain text stands in for the existing JPEG, so an overwrite would show when the content is
    // read back at the end. With skipping off, the taken name a.jpg leads to the next number.
    std::ofstream(dir / "a.jpg") << "taken";
    EXPECT_EQ(c.start({a}, R"({"kind":"toJpg"})", kBeside, false), "1");
    auto third = c.done(3);
    EXPECT_EQ(ConvertRoad::field(third, "made"), "1");
    EXPECT_TRUE(fs::exists(dir / "a (2).jpg"));
    std::ifstream kept(dir / "a.jpg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "taken");
}

// Three jobs cover the cases in which the summary's "ids", "outside" and "dir" differ: a folder no
// source folder covers, results spread over two source folders, and a folder that may not be
// written to.
TEST(ConvertJob, DestinationsDecideImportAndTheShownFolder) {
    ConvertRoad c;
    const auto one = c.import_jpeg(c.source() / "d1" / "p.jpg");
    const auto two = c.import_jpeg(c.source() / "d2" / "q.jpg");

    // A folder outside every source folder: files made, none imported.
    const fs::path out = c.road.library.core_lib.dir / "out";
    // The folder has to exist before the start, because convert_start refuses a destination that
    // is missing.
    fs::create_directories(out);
    EXPECT_EQ(c.start({one, two}, R"({"kind":"toPng"})", folder_dest(out)), "2");
    auto done = c.done(1);
    EXPECT_EQ(ConvertRoad::field(done, "made"), "2");
    EXPECT_EQ(ConvertRoad::field(done, "ids"), "[]");
    EXPECT_EQ(ConvertRoad::field(done, "outside"), "true");
    // The summary reports the canonical form of the destination, so the expected path goes through
    // the same function. A plain comparison would fail wherever a part of the path is a symbolic
    // link.
    EXPECT_EQ(ConvertRoad::field(done, "dir"), quoted(core::canonical_path(out).value()));
    EXPECT_EQ(file_names(out), (std::set<std::string>{"p.png", "q.png"}));
    EXPECT_NE(ConvertRoad::field(done, "bytesAfter"), "0");

    // Beside, sources in two folders: made and imported, but no one folder to show.
    EXPECT_EQ(c.start({one, two}, R"({"kind":"toPng"})", kBeside), "2");
    // The results lie in d1 and d2, so "dir" is null although both files were made. It names a
    // folder only when the made files share one.
    done = c.done(2);
    EXPECT_EQ(ConvertRoad::field(done, "made"), "2");
    EXPECT_EQ(ConvertRoad::field(done, "outside"), "false");
    EXPECT_EQ(ids_of(done).size(), 2u);
    EXPECT_EQ(ConvertRoad::field(done, "dir"), "null");

    // Beside, in a folder that holds items of another library: nothing is written there.
    const fs::path imported = c.road.library.core_lib.dir / "imported";
    // The row is written straight into the table with kind 'import', which marks a folder whose
    // items belong to another library. The next query takes the highest id, that of the row just
    // inserted.
    c.road.library.core_lib.exec("INSERT INTO folders(path, name, added_at_ms, kind) VALUES('" +
                                 imported.string() + "', 'imported', 0, 'import')");
    const auto fid = c.road.library.core_lib.query_int("SELECT max(id) FROM folders");
    const auto foreign = c.road.library.core_lib.add_item(ItemSpec{.name = "r.jpg", .folder_id = fid});
    const auto rel =
        c.road.library.core_lib.query_texts("SELECT rel_path FROM items WHERE id=" + std::to_string(foreign));
    // A real picture is put at the path the item's row names, so the refusal checked below cannot
    // come from a source that does not exist.
    write_jpeg(imported / rel.at(0), 8, 8);
    const auto before = file_names((imported / rel.at(0)).parent_path());
    // The start still accepts the item and answers 1. The folder rule is applied per file while
    // the job runs, so the refusal arrives in "failed" as import_only and the start itself does
    // not fail.
    EXPECT_EQ(c.start({foreign}, R"({"kind":"toPng"})", kBeside), "1");
    done = c.done(3);
    EXPECT_EQ(ConvertRoad::field(done, "failed"), Road::J(R"([{"name":"r.jpg","error":"import_only"}])"));
    EXPECT_EQ(ConvertRoad::field(done, "made"), "0");
    // Compared with the listing taken before the start: neither a result nor a leftover partial
    // file may appear in the foreign folder.
    EXPECT_EQ(file_names((imported / rel.at(0)).parent_path()), before);
}

TEST(ConvertJob, LockedSourceIsSkippedAndTheOthersAreMade) {
    ConvertRoad c;
    const fs::path dir = c.source() / "set";
    std::vector<std::int64_t> ids;
    for (auto name : {"a.jpg", "b.jpg", "c.jpg"})
        ids.push_back(c.import_jpeg(dir / name));
    // Only the middle one of three is locked. The start answers with the number of accepted
    // sources, 2, and the locked one shows up later as "skipped", not as a failure.
    c.road.library.lock_in_vfolder({ids[1]});
    EXPECT_EQ(c.start(ids, R"({"kind":"toWebp"})", kBeside), "2");
    auto done = c.done();
    EXPECT_EQ(ConvertRoad::field(done, "made"), "2");
    EXPECT_EQ(ConvertRoad::field(done, "skipped"), "1");
    EXPECT_EQ(ConvertRoad::field(done, "dir"), quoted(dir));
    EXPECT_FALSE(fs::exists(dir / "b.webp"));
    EXPECT_TRUE(fs::exists(dir / "a.webp") && fs::exists(dir / "c.webp"));
}

// With five files and three workers, three files are in hand and two are still queued when the
// cancel arrives. Both groups must end without a result.
TEST(ConvertJob, CancelBeforeAnyFileIsDoneMakesNothing) {
    ConvertRoad c;
    ConvertGate gate;
    // The hook runs in the worker before the file is converted, so holding it there stops each
    // worker at a point where nothing has been written yet.
    c.before = gate.hold();
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(c.import_jpeg(c.source() / "c" / fmt::format("{}.jpg", i)));
    ASSERT_EQ(c.start(ids, R"({"kind":"toPng"})", kBeside), "5");
    ASSERT_TRUE(gate.await_arrivals(3)); // three workers hold a file each
    EXPECT_EQ(c.road.answer("convert_cancel", "{}"), "null");
    // Opened only after the cancel has been answered. Opened earlier, a worker could finish its
    // file before the cancel, and "made" would depend on timing.
    gate.open();
    auto done = c.done();
    EXPECT_EQ(ConvertRoad::field(done, "made"), "0");
    EXPECT_EQ(ConvertRoad::field(done, "failed"), "[]");
    EXPECT_EQ(ConvertRoad::field(done, "cancelled"), "true");
    // Files given up because of the cancel do not count as processed, so even the last forced
    // report stays at 0.
    for (auto& p : c.progress_events())
        EXPECT_EQ(ConvertRoad::field(p, "done"), "0");
    // Only the five sources are left: no PNG and no temporary file.
    EXPECT_EQ(file_names(c.source() / "c").size(), 5u);
}

// The App's exit stops the job as a cancel would and returns once its thread has ended, with
// "convert-done" sent.
TEST(ConvertJob, TheAppsExitCancelsTheJobAndJoinsIt) {
    ConvertRoad c;
    ConvertGate gate;
    c.before = gate.hold();
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(c.import_jpeg(c.source() / "e" / fmt::format("{}.jpg", i)));
    ASSERT_EQ(c.start(ids, R"({"kind":"toPng"})", kBeside), "5");
    ASSERT_TRUE(gate.await_arrivals(3));
    // The placeholder is there to be replaced: an empty list at the end proves both that stop_all
    // returned and that it named no thread as still running.
    std::vector<std::string> left{"<not returned>"};
    // The stop runs on its own thread because it waits for the job, and the job waits for the gate
    // that this thread opens further down. Called directly here, it could not end the job before
    // its time budget ran out.
    std::thread exit([&] { left = app_threads(c.road.app).stop_all(Deadline::clock::now() + kStopBudget); });
    // The workers are held until the stop has reached the job, so the cancel comes first.
    for (int i = 0; i < 6000 && !c.feature->threads().stop_requested(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An EXPECT and not an ASSERT: leaving the test at this point would destroy a thread that can
    // still be joined, which terminates the process, and the gate would stay shut. The loop above
    // waits at most 6000 times 10 ms, about a minute.
    EXPECT_TRUE(c.feature->threads().stop_requested()) << "the App's stop reaches the feature's threads";
    gate.open();
    exit.join();
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_EQ(c.feature->threads().running(), std::vector<std::string>{})
        << "joined before the exit returned";
    // The events already in the sink are read directly, without waiting for one. A wait would also
    // accept a "convert-done" sent after the exit had returned.
    std::vector<json::Value> done;
    for (auto& e : c.road.sink->events())
        if (e.name == "convert-done")
            done.push_back(e.payload);
    ASSERT_EQ(done.size(), 1u) << "sent before the exit returned";
    EXPECT_EQ(ConvertRoad::field(done[0], "cancelled"), "true");
    EXPECT_EQ(ConvertRoad::field(done[0], "made"), "0");
}

// One file makes the converter throw, one has content that cannot be decoded, and one is good. The
// two failures take different paths, an exception and an error result, and both must end up in
// "failed" while the good file is made.
TEST(ConvertJob, FaultsOfOneFileDoNotStopTheOthers) {
    ConvertRoad c;
    const fs::path dir = c.source() / "f";
    const auto good = c.import_jpeg(dir / "good.jpg");
    const auto boom = c.import_jpeg(dir / "boom.jpg");
    const auto bad =
        c.import(dir / "bad.jpg", [](const fs::path& f) { std::ofstream(f) << "not a picture"; });
    // The exception leaves the hook on a worker thread, where it has to be caught, or it would end
    // the whole process. Its own text does not reach the summary, which says "decode panic".
    c.before = [](const fs::path& src, const decode::transcode::Progress&) {
        if (src.filename() == "boom.jpg")
            throw std::runtime_error("encoder blew up");
    };
    EXPECT_EQ(c.start({boom, good, bad}, R"({"kind":"toWebp"})", kBeside), "3");
    auto done = c.done();
    EXPECT_EQ(ConvertRoad::field(done, "made"), "1");
    const std::string failed = ConvertRoad::field(done, "failed");
    // rfind with position 0 tests for a prefix. It fixes the order, boom.jpg before bad.jpg as in
    // the selection, and shows that boom.jpg has no "errorKind", since "name" follows "error"
    // directly.
    EXPECT_EQ(failed.rfind(R"([{"error":"decode panic","name":"boom.jpg"},{"error":")", 0), 0u) << failed;
    EXPECT_NE(failed.find(R"("name":"bad.jpg")"), std::string::npos) << failed;
    // The decoder's failure names its kind for the page; the crash above has none.
    EXPECT_NE(failed.find(R"("errorKind":"corrupt","name":"bad.jpg")"), std::string::npos) << failed;
    // Both failures happen before there is a file to import, so no import error may be mixed in.
    EXPECT_EQ(failed.find("import"), std::string::npos) << failed;
    // Every file whose processing ended counts, failures included.
    EXPECT_EQ(ConvertRoad::field(c.progress_events().back(), "done"), "3");
}

TEST(ConvertJob, SidecarsOfTheNewItemsWhenWritingIsOn) {
    // This test passes in the library's own sidecar writers, so files really appear on disk. The
    // failure test below works with the road's recorded effects instead.
    ConvertRoad c(std::make_shared<SidecarWriters>(library_sidecar_writers()));
    ASSERT_TRUE(c.lib().xmp().set_xmp_settings(core::XmpSettings{.read = true, .write = true}));
    const fs::path dir = c.source() / "x";
    std::vector<std::int64_t> ids;
    for (auto name : {"a.jpg", "b.jpg", "c.jpg"})
        ids.push_back(c.import_jpeg(dir / name));
    // Only the first source gets a rating. The other two have nothing to carry over, and their new
    // items must still get a sidecar.
    ASSERT_TRUE(c.lib().edits().set_rating(ids[0], 3));
    EXPECT_EQ(c.start(ids, R"({"kind":"toWebp"})", kBeside), "3");
    auto done = c.done();
    ASSERT_EQ(ids_of(done).size(), 3u);
    for (auto stem : {"a", "b", "c"}) {
        EXPECT_TRUE(fs::exists(dir / fmt::format("{}.webp", stem)));
        // Either naming is accepted: "a.xmp" after the stem or "a.webp.xmp" after the full name.
        EXPECT_TRUE(fs::exists(dir / fmt::format("{}.xmp", stem)) ||
                    fs::exists(dir / fmt::format("{}.webp.xmp", stem)))
            << stem;
    }
    // A file named a.xmp does not tell which item it was written for. The column does: all three
    // WebP rows must have the time of their sidecar recorded.
    EXPECT_EQ(c.road.library.core_lib.query_int(
                  "SELECT count(*) FROM items WHERE ext='webp' AND xmp_mtime_ms IS NOT NULL"),
              3);
}

TEST(ConvertJob, FailedSidecarWriteIsLoggedAndChangesNothing) {
    LogCapture log;
    ConvertRoad c;
    // Makes the sidecar write fail with this text. The picture is finished and imported by then,
    // so the failure may only reach the log: "made" stays 1 and "failed" stays empty.
    c.road.effects.write_fail = "io: disk full";
    const auto id = c.import_jpeg(c.source() / "s" / "a.jpg");
    EXPECT_EQ(c.start({id}, R"({"kind":"toPng"})", kBeside), "1");
    auto done = c.done();
    EXPECT_EQ(ConvertRoad::field(done, "made"), "1");
    EXPECT_EQ(ConvertRoad::field(done, "failed"), "[]");
    const auto lines = log.take();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "WARN zelvik_kesta_lib::convert: convert: xmp: io: disk full"),
        lines.end());
    // The writer is called once, with the same ids as the summary lists.
    ASSERT_EQ(c.road.effects.xmp_batches.size(), 1u);
    EXPECT_EQ(c.road.effects.xmp_batches[0], ids_of(done));
}

TEST(ConvertJob, WorkersThatCannotStartEndTheJobAtOnce) {
    ConvertRoad c;
    // Replaces the step that creates the worker pool with one that fails the way an exhausted
    // thread limit does. The start has its answer regardless, because the pool is created by the
    // job and not by the command.
    c.feature->seams().pool =
        [](std::size_t, const ThreadPool::NameFn&) -> Result<std::shared_ptr<ThreadPool>, std::error_code> {
        return fail(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    const auto id = c.import_jpeg(c.source() / "w" / "a.jpg");
    EXPECT_EQ(c.start({id}, R"({"kind":"toPng"})", kBeside), "1");
    auto done = c.done();
    // The whole payload is compared: the cause stands in "error" alone, while "failed" stays empty
    // and "cancelled" stays false, since no file was ever tried.
    EXPECT_EQ(
        json::to_json(done).value(),
        Road::J(R"({"ids":[],"made":0,"failed":[],"skipped":0,"existed":0,"outside":false,"cancelled":false,
                          "bytesBefore":0,"bytesAfter":0,"dir":null,
                          "error":"convert: cannot start workers: Resource temporarily unavailable"})"));
    EXPECT_EQ(c.progress_events().size(), 1u); // the first report only
    EXPECT_FALSE(fs::exists(c.source() / "w" / "a.png"));
    // The slot must be released on this early way out too, or each later start would be answered
    // with "busy".
    EXPECT_FALSE(c.running());
}

TEST(ConvertJob, WorkerThreadsAreNamedAndOneForMovies) {
    ConvertRoad c;
    std::mutex mu;
    std::set<std::string> seen;
    c.before = [&](const fs::path&, const decode::transcode::Progress&) {
        // The hook is called by several workers at once, and a std::set does not allow inserts at
        // the same time.
        std::lock_guard lk(mu);
        seen.insert(thread_name());
    };
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 9; ++i)
        ids.push_back(c.import_jpeg(c.source() / "n" / fmt::format("{}.jpg", i)));
    std::size_t pools = 0;
    std::vector<std::size_t> sizes;
    // Notes the requested size and then starts a real pool, so the jobs run as usual.
    c.feature->seams().pool = [&](std::size_t n, const ThreadPool::NameFn& name) {
        ++pools;
        sizes.push_back(n);
        return ThreadPool::start(n, name);
    };
    EXPECT_EQ(c.start(ids, R"({"kind":"toPng"})", kBeside), "9");
    c.done(1);
    // Each name seen must be one of the three, but not all three have to be seen: a quick worker
    // may take several of the nine files and leave another without work.
    for (const auto& name : seen)
        EXPECT_TRUE(name == "convert-0" || name == "convert-1" || name == "convert-2") << name;
    const auto mov = c.road.library.add_item(ItemSpec{.name = "clip.MOV"});
    EXPECT_EQ(c.start({mov}, R"({"kind":"movToMp4"})", kBeside), "1");
    c.done(2);
    // One entry for each job: three workers for the nine pictures, one for the movie. How the
    // movie itself turned out does not matter here.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 1}));
    EXPECT_EQ(convert::worker_count(decode::ConvertKind::CompressJpg), 3u);
}

// A job belongs to the library it was started with. After a switch it sends nothing more, because
// its ids would mean nothing to the new library, but its files and rows are still completed in the
// old one.
TEST(ConvertJob, LibrarySwitchSilencesTheJobButItFinishesAndFreesTheSlot) {
    ConvertRoad c;
    ConvertGate gate;
    c.before = gate.hold();
    const auto id = c.import_jpeg(c.source() / "sw" / "a.jpg");
    ASSERT_EQ(c.start({id}, R"({"kind":"toPng"})", kBeside), "1");
    ASSERT_TRUE(gate.await_arrivals(1));
    core::testing::TestLibrary other;
    c.road.state->replace_ctx(new_ctx(other.lib, "Other", other.file()));
    // Counted after the switch and before the gate opens, so events sent by the switch itself are
    // not blamed on the job.
    const auto events_before = c.road.sink->events().size();
    // From here the job can run to its end. No "convert-done" will announce it, so the test joins
    // the feature's threads instead of waiting for a summary.
    gate.open();
    (void)c.feature->threads().join_until(Deadline::clock::now() + std::chrono::seconds(60));
    EXPECT_EQ(c.road.sink->events().size(), events_before);
    EXPECT_FALSE(c.running());
    // The file was still made and imported into the library the job started with.
    EXPECT_TRUE(fs::exists(c.source() / "sw" / "a.png"));
    EXPECT_EQ(c.road.library.core_lib.query_int("SELECT count(*) FROM items WHERE name='a.png'"), 1);
}

TEST(ConvertProgress, AtMostOneReportPer150MsBesideTheForcedFirstAndLast) {
    ConvertRoad c;
    // Each file moves the clock 10 ms and reports half-way, as a movie would.
    c.before = [&](const fs::path&, const decode::transcode::Progress& progress) {
        // Several workers move the same clock, so the step has to be atomic. A hundred files move
        // it by 1000 ms in all, however long the run really takes.
        c.now.fetch_add(10);
        progress(0.5f);
    };
    const fs::path out = c.road.library.core_lib.dir / "progress-out";
    fs::create_directories(out);
    std::vector<std::int64_t> ids;
    // One transaction around the hundred inserts saves a commit for each of them.
    c.road.library.core_lib.exec("BEGIN");
    for (int i = 0; i < 100; ++i)
        ids.push_back(c.road.library.add_item(ItemSpec{.name = fmt::format("p{}.jpg", i)}));
    c.road.library.core_lib.exec("COMMIT");
    EXPECT_EQ(c.start(ids, R"({"kind":"compressJpg"})", folder_dest(out)), "100");
    auto done = c.done();
    EXPECT_EQ(ConvertRoad::field(done, "made"), "100");
    const auto events = c.progress_events();
    ASSERT_GE(events.size(), 2u);
    // The clock covers 100 * 10 = 1000 ms, and 1000 / 150 gives 6 whole intervals. With the forced
    // first and last reports, at most 8 events may be sent, although every file reports at least
    // its half-way point.
    EXPECT_LE(events.size(), 100u * 10 / 150 + 2);
    EXPECT_EQ(json::to_json(events.front()).value(),
              Road::J(R"({"done":0,"total":100,"current":"","fraction":0.0})"));
    EXPECT_EQ(json::to_json(events.back()).value(),
              Road::J(R"({"done":100,"total":100,"current":"","fraction":0.0})"));
    // Only the two forced reports have an empty "current"; those between them name a file. field()
    // gives JSON text, so an empty string reads as two quote marks.
    for (std::size_t i = 1; i + 1 < events.size(); ++i)
        EXPECT_NE(ConvertRoad::field(events[i], "current"), R"("")") << i;
}

namespace {

// One imported JPEG in a folder of its own. A test gives the source its tags, rating and other
// data first and then calls convert(), since the carrying reads what the source has when the job
// runs. `c` must stay declared before `dir`, whose initial value is taken from it.
struct CarryCase {
    ConvertRoad c;
    fs::path dir;
    std::int64_t source = 0;

    explicit CarryCase(const char* folder) : dir(c.source() / folder) {
        source = c.import_jpeg(dir / "src.jpg");
    }

    // Converts the source to WebP beside it; the new item's id.
    std::int64_t convert() {
        EXPECT_EQ(c.start({source}, R"({"kind":"toWebp"})", kBeside), "1");
        auto done = c.done();
        EXPECT_EQ(ConvertRoad::field(done, "made"), "1");
        auto ids = ids_of(done);
        EXPECT_EQ(ids.size(), 1u);
        // Without a new item the answer is -1, an id no row has, so the checks that follow fail
        // instead of reading past the end of an empty list.
        return ids.empty() ? -1 : ids[0];
    }
    // The id is appended to the query as it stands, so `sql` has to end with the comparison, as in
    // "WHERE item_id=".
    std::int64_t count(const std::string& sql, std::int64_t id) {
        return c.road.library.core_lib.query_int(sql + std::to_string(id));
    }
    std::string text(std::string_view column, std::int64_t id) { return c.road.library.text(column, id); }
};

} // namespace

TEST(ConvertCarry, EverythingTheSourceHasReachesTheNewItem) {
    CarryCase k("carry");
    auto& lib = k.c.lib();
    const std::int64_t one[] = {k.source};
    const std::vector<std::string> tags = {"bride", "Đà Lạt"};
    ASSERT_TRUE(lib.tags().add_tags(one, tags));
    ASSERT_TRUE(lib.edits().set_rating(k.source, 4));
    ASSERT_TRUE(lib.edits().set_label(k.source, std::string("red")));
    // Note and link are written straight into the row, so the spaces around the link are stored as
    // they are. The new item must get the link without them.
    k.c.road.library.core_lib.exec(
        "UPDATE items SET note='first dance', url='  https://example.com/a  ' WHERE id=" +
        std::to_string(k.source));
    // Membership of two folders shows that every one is carried, not just the first.
    for (auto name : {"Album", "Prints"}) {
        auto vf = lib.vfolders().create_vfolder(std::nullopt, name);
        ASSERT_TRUE(vf.has_value());
        ASSERT_TRUE(lib.vfolders().change_vfolder_items(vf->id, one, true));
    }

    const auto made = k.convert();
    EXPECT_EQ(k.text("name", made), "src.webp");
    EXPECT_EQ(k.count("SELECT count(*) FROM item_tags WHERE item_id=", made), 2);
    EXPECT_EQ(k.c.road.library.rating(made), 4);
    EXPECT_EQ(k.text("label", made), "red");
    EXPECT_EQ(k.text("note", made), "first dance");
    EXPECT_EQ(k.text("url", made), "https://example.com/a");
    EXPECT_EQ(k.count("SELECT count(*) FROM vfolder_items WHERE item_id=", made), 2);
    // The source itself is untouched.
    EXPECT_EQ(k.text("url", k.source), "  https://example.com/a  ");
}

TEST(ConvertCarry, WhatTheSourceLacksIsNotTouched) {
    CarryCase k("bare");
    // A link of nothing but spaces counts as no link: trimmed, it is empty, and no edit may be
    // written for it.
    k.c.road.library.core_lib.exec("UPDATE items SET url='   ' WHERE id=" + std::to_string(k.source));
    const auto made = k.convert();
    EXPECT_EQ(k.c.road.library.rating(made), 0);
    // text() gives a NULL column as "<null>", so a label that was never set can be told from one
    // set to an empty string.
    EXPECT_EQ(k.text("label", made), "<null>");
    // No edit at all was written for the new item: no rating 0, no empty note or link.
    EXPECT_EQ(k.count("SELECT count(*) FROM events WHERE item_id=", made), 0);
}

TEST(ConvertCarry, FirstFailureEndsTheCarryingWithAWarningAndTheFileStillCounts) {
    LogCapture log;
    CarryCase k("broken");
    // A rating above the scale is capped; a label the store does not know cannot be set.
    k.c.road.library.core_lib.exec("UPDATE items SET rating=9, label='bogus', note='kept back' WHERE id=" +
                                   std::to_string(k.source));
    // convert() itself expects "made" to be 1, so a failed carrying must not turn the converted
    // file into a failure. The steps before the failure keep their effect: the rating, 9 capped to
    // 5, stays on the new item.
    const auto made = k.convert();
    EXPECT_EQ(k.c.road.library.rating(made), 5);
    EXPECT_EQ(k.text("label", made), "<null>");
    EXPECT_EQ(k.text("note", made), ""); // after the failing step: not carried
    const std::string prefix =
        fmt::format("WARN zelvik_kesta_lib::convert: convert: carry {} → {}: ", k.source, made);
    const auto lines = log.take();
    // Searched by its beginning, which holds both ids, because other lines may have been logged as
    // well. The rest of the line has to name the cause.
    const auto hit =
        std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    ASSERT_NE(hit, lines.end()) << (lines.empty() ? "no log line" : lines.front());
    EXPECT_NE(hit->find("unknown label"), std::string::npos) << *hit;
}

TEST(ConvertJob, MovieToMp4LeavesTheSourceAsItWas) {
    ConvertRoad c;
    const fs::path mov = c.source() / "clips" / "clip.mov";
    fs::create_directories(mov.parent_path());
    const auto make = fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=d=2:size=320x240:rate=15 "
                                  "-c:v libx264 -pix_fmt yuv420p '{}'",
                                  mov.string());
    // The movie is made by the ffmpeg program, so a machine without it, or without its H.264
    // encoder, skips the test and does not fail it.
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP() << "ffmpeg could not make the fixture";
    // The copy is taken before the import, so the comparison at the end covers the import as well
    // as the conversion.
    const fs::path copy = c.road.library.core_lib.dir / "clip-before.mov";
    fs::copy_file(mov, copy);
    // The movie is already in its place, so the function that would write the file does nothing.
    const auto id = c.import(mov, [](const fs::path&) {});
    const fs::path out = c.road.library.core_lib.dir / "movies";
    fs::create_directories(out);
    EXPECT_EQ(c.start({id}, R"({"kind":"movToMp4"})", folder_dest(out)), "1");
    auto done = c.done();
    EXPECT_EQ(ConvertRoad::field(done, "made"), "1") << json::to_json(done).value();
    ASSERT_TRUE(fs::exists(out / "clip.mp4"));
    std::string probe;
    {
        const auto cmd = fmt::format("ffprobe -v error -show_entries format=format_name -of csv=p=0 '{}'",
                                     (out / "clip.mp4").string());
        // The pipe is closed by pclose on every way out. If the probe cannot be started, the text
        // stays empty and the check below fails.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
        char buf[256];
        while (pipe && fgets(buf, sizeof buf, pipe.get()))
            probe += buf;
    }
    EXPECT_NE(probe.find("mp4"), std::string::npos) << probe;
    // cmp -s prints nothing and exits with 0 only when both files are the same byte for byte.
    EXPECT_EQ(std::system(fmt::format("cmp -s '{}' '{}'", mov.string(), copy.string()).c_str()), 0);
}
