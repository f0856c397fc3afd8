// The merge and add-to-other-library commands through the command road: the preview's counts, the
// merge thread's events in order with the scans it starts, the busy flags, and the registry checks
// of an add. The thread starter is replaced so a test can hold the merge thread and see the names
// of the threads started.
#include "background/hooks.hpp"
#include "commands/merge.hpp"
#include "web-host/families.hpp"

#include "kesta/base/json.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/merge.hpp"
#include "kesta/core/new_library.hpp"
#include "library/library_registry.hpp"

#include "families_support.hpp"
#include "library_commands_support.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::kSwitched;
using kesta::app::testing::Road;
namespace fs = std::filesystem;

// The step is a hundredth of the total in whole numbers, at least 1. With 250 the step is 2: 2
// goes, 3 is growth of 1 and waits, 5 goes, 6 waits, 249 goes. Then 250 goes although it grew by
// only 1, because a report equal to the total is sent whatever its growth.
TEST(MergeProgressThrottle, SendsEachHundredthAndTheEnd) {
    struct Case {
        std::uint64_t total;
        std::vector<std::uint64_t> reports;
        std::vector<std::uint64_t> sent;
    };
    const Case cases[] = {
        // The merge's own reports: 0 first, one per 500-row batch, the end twice.
        {1001, {0, 500, 1000, 1001, 1001}, {500, 1000, 1001, 1001}},
        {0, {0, 0}, {0, 0}},
        // Step 2: growth of 1 waits, growth of 2 since the last sent goes.
        {250, {0, 1, 2, 3, 5, 6, 249, 250}, {2, 5, 249, 250}},
        // A step of at least 1 below 100 items.
        {3, {0, 1, 2, 3}, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        // A throttle remembers the last count it sent, so each case needs its own; a shared one
        // would measure growth from the previous case's end.
        MergeProgressThrottle throttle;
        std::vector<std::uint64_t> sent;
        for (auto done : c.reports)
            if (throttle.offer(done, c.total))
                sent.push_back(done);
        EXPECT_EQ(sent, c.sent) << "total " << c.total;
    }
}

namespace {

// Started threads by name; the merge thread waits until released when `hold` is set.
struct Starter {
    // Guards the hold flag and the names between the test's thread and the started threads, which
    // all take it before their body runs.
    std::mutex mu;
    std::condition_variable cv;
    bool hold = false;
    bool refuse = false;
    std::vector<std::string> names;

    // Opens the gate for good: threads already waiting wake, and those started later find the flag
    // down and pass straight through.
    void release() {
        std::lock_guard lk(mu);
        hold = false;
        cv.notify_all();
    }
    // Returns a copy taken under the lock, so a caller can compare it while further threads are
    // still being recorded.
    std::vector<std::string> started() {
        std::lock_guard lk(mu);
        return names;
    }
};

class MergeRoad : public Road {
public:
    MergeRoad() {
        EXPECT_TRUE(kesta::app::testing::register_families(*this));
        auto hooks = std::make_shared<BackgroundHooks>();
        // The hook and each thread it starts share ownership of the starter, so the mutex and
        // condition variable last as long as a thread may still touch them.
        hooks->spawn = [s = starter](ThreadGroup& owner, std::string name,
                                     StopBody body) -> Result<void, std::string> {
            {
                std::lock_guard lk(s->mu);
                // A refusal comes before the name is recorded, so a refused start leaves no trace
                // in the names. Scan threads are never refused.
                if (s->refuse && name == "merge-library")
                    return fail(std::string("Resource temporarily unavailable"));
                // The name is stored by the caller of the hook, not by the new thread. The list
                // therefore follows the order of the start calls, however the system schedules the
                // threads.
                s->names.push_back(name);
            }
            return start_owned(owner, name, [s, body = std::move(body)](std::stop_token stop) {
                std::unique_lock lk(s->mu);
                // The wait looks only at the flag and not at the stop token, so a stop request
                // alone does not end it; release() must be called.
                s->cv.wait(lk, [&] { return !s->hold; });
                // The body must run without the mutex: the merge starts its scans through this
                // same hook, which locks it again, and the test needs it to release the gate or
                // read the names.
                lk.unlock();
                body(stop);
            });
        };
        app.manage(hooks);
    }
    // Runs before the Road base is torn down, so a merge thread still held when a test ends early
    // is let go and does not keep its owner waiting.
    ~MergeRoad() { starter->release(); }

    std::string merge(const fs::path& path) { return answer("merge_library", with_lib(path_arg(path))); }
    // Gives one JSON member without braces, so that a caller can wrap it alone or place it beside
    // others. The value is written as JSON, which escapes quotes and backslashes in the path.
    static std::string path_arg(const fs::path& path) {
        return "\"path\":" + json::to_json(json::Value(path.string())).value();
    }

    // The merge events as "name payload", once "library-changed" has followed a "merge-done".
    std::vector<std::string> merge_events(std::size_t merges = 1) {
        // The list is rebuilt from the first event of the road on each pass, so the count of
        // merges covers all merges so far: after a second merge, ask for 2 and expect the first
        // one's events at the front.
        std::vector<std::string> out;
        // Waits about 60 seconds at most: 6000 passes of 10 ms.
        for (int i = 0; i < 6000; ++i) {
            out.clear();
            std::size_t ends = 0;
            bool done_seen = false;
            for (const auto& e : sink->events()) {
                if (e.name == "merge-progress" || e.name == "merge-done" || e.name == "library-changed")
                    out.push_back(e.name +
                                  (e.payload.is_null() ? "" : " " + json::to_json(e.payload).value()));
                done_seen = done_seen || e.name == "merge-done";
                // A library-changed counts as an end only when a merge-done came since the last
                // end. One from another source before that is listed but does not end the wait.
                if (done_seen && e.name == "library-changed") {
                    ++ends;
                    done_seen = false;
                }
            }
            // Asking for 0 merges returns on the first pass, which gives a snapshot without
            // waiting.
            if (ends >= merges)
                return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no merge-done";
        return out;
    }

    // The default initializer runs before the constructor's body, so the hook set up there already
    // captures a live starter.
    std::shared_ptr<Starter> starter = std::make_shared<Starter>();
};

std::string merge_progress(int done, int total) {
    return "merge-progress " + Road::J(fmt::format(R"({{"done":{},"total":{}}})", done, total));
}

std::string merge_done(std::string_view fields) {
    return "merge-done " + Road::J(fields);
}

} // namespace

TEST(MergeCommands, PreviewCountsAndRefusesTheSameFile) {
    MergeRoad road;
    core::testing::TestLibrary other;
    // Three folders are added here and the preview counts four: the items added without a folder
    // share one more of their own.
    for (auto p : {"/m/a", "/m/b", "/m/c"})
        other.add_folder(p);
    for (int i = 0; i < 10; ++i)
        other.add_item();
    other.exec("INSERT INTO vfolders(name, created_ms) VALUES('x', 0), ('y', 0)");
    EXPECT_EQ(road.answer("merge_library_preview", "{" + MergeRoad::path_arg(other.file()) + "}"),
              Road::J(R"({"folders":4,"vfolders":2,"items":10})"));

    // The link has another path but leads to the current library's file, so comparing path texts
    // would not catch it.
    const fs::path link = road.library.core_lib.dir / "link.sqlite";
    fs::create_symlink(road.ctx->path, link);
    EXPECT_EQ(road.answer("merge_library_preview", "{" + MergeRoad::path_arg(link) + "}"),
              "error: invalid argument: same library");
    EXPECT_TRUE(road.merge_events(0).empty());
}

TEST(MergeCommands, EventsOfAMergeInOrderThenANewOneIsAccepted) {
    MergeRoad road;
    core::testing::TestLibrary other;
    other.exec("BEGIN");
    // 1001 items make two full batches of 500 and a last one of a single item, which gives
    // progress at 500, 1000 and 1001, with the end sent twice.
    for (int i = 0; i < 1001; ++i)
        other.add_item({.name = fmt::format("p{}.jpg", i)});
    other.exec("COMMIT");

    // Must be set before the first call. The merge then cannot finish early, and the second call
    // surely meets a running one.
    road.starter->hold = true;
    // The answer arrives while the merge thread is still held: the command reports that the thread
    // started, not that the merge is done.
    EXPECT_EQ(road.merge(other.file()), "null");
    EXPECT_EQ(road.merge(other.file()), "error: a merge is already running");
    road.starter->release();
    auto events = road.merge_events();
    ASSERT_EQ(events.size(), 6u) << ::testing::PrintToString(events);
    EXPECT_EQ(std::vector(events.begin(), events.begin() + 4),
              (std::vector{merge_progress(500, 1001), merge_progress(1000, 1001), merge_progress(1001, 1001),
                           merge_progress(1001, 1001)}));
    EXPECT_EQ(events[4], merge_done(R"({"sourceFolders":1,"itemsAdded":1001,"itemsMerged":0,"vfolders":0,
                                        "smartFolders":0,"tags":0,"errors":[]})"));
    EXPECT_EQ(events[5], "library-changed");

    core::testing::TestLibrary empty;
    empty.exec("CREATE TABLE IF NOT EXISTS t(x)"); // the file exists with its schema
    // Sent as soon as the first merge's library-changed is seen, so the running flag has to be
    // clear by that event.
    EXPECT_EQ(road.merge(empty.file()), "null");
    events = road.merge_events(2);
    // Six events from the first merge and four from this one. With a total of 0, both reports of 0
    // equal the end, so neither is held back.
    ASSERT_EQ(events.size(), 10u) << ::testing::PrintToString(events);
    EXPECT_EQ(std::vector(events.begin() + 6, events.end()),
              (std::vector<std::string>{merge_progress(0, 0), merge_progress(0, 0),
                                        merge_done(R"({"sourceFolders":0,"itemsAdded":0,"itemsMerged":0,
                                                      "vfolders":0,"smartFolders":0,"tags":0,"errors":[]})"),
                                        "library-changed"}));
}

TEST(MergeCommands, NewSourceFoldersAreScannedInReportOrder) {
    MergeRoad road;
    core::testing::TestLibrary other;
    for (auto p : {"/m/c", "/m/a", "/m/b"})
        other.add_item({.folder_id = other.add_folder(p)});
    EXPECT_EQ(road.merge(other.file()), "null");
    auto events = road.merge_events();
    ASSERT_FALSE(events.empty());
    // The list ends with merge-done and then library-changed, so the report is the second from
    // last.
    EXPECT_NE(events[events.size() - 2].find(R"("sourceFolders":3)"), std::string::npos)
        << events[events.size() - 2];
    // The ids are looked up by path in the receiving library, in the order the source got its
    // folders: c, a, b. Scans sorted by path would fail the comparison.
    std::vector<std::string> ids;
    for (auto p : {"/m/c", "/m/a", "/m/b"})
        ids.push_back(std::to_string(
            road.library.core_lib.query_int(fmt::format("SELECT id FROM folders WHERE path='{}'", p))));
    // Read right after the wait for library-changed, so the merge must have started its scans
    // before it sends that event.
    EXPECT_EQ(road.starter->started(), (std::vector<std::string>{"merge-library", "scan-" + ids[0],
                                                                 "scan-" + ids[1], "scan-" + ids[2]}));
}

TEST(MergeCommands, FailuresArriveAsMergeDoneOrAsTheAnswer) {
    MergeRoad road;
    core::testing::TestLibrary newer;
    newer.add_folder("/m/new");
    newer.exec("PRAGMA user_version=9");
    // The source's version is checked on the merge thread, so the command still answers null and
    // the failure comes in the event.
    EXPECT_EQ(road.merge(newer.file()), "null");
    EXPECT_EQ(
        road.merge_events(),
        (std::vector<std::string>{
            merge_done(R"({"sourceFolders":0,"itemsAdded":0,"itemsMerged":0,"vfolders":0,"smartFolders":0,
                                 "tags":0,"errors":[],
                                 "failed":"database schema version 9 is newer than this app supports"})"),
            "library-changed"}));
    EXPECT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM folders WHERE path='/m/new'"), 0);
    EXPECT_EQ(road.starter->started(), std::vector<std::string>{"merge-library"});

    EXPECT_EQ(road.answer("merge_library", R"({"lib":"elsewhere","path":"/x.sqlite"})"),
              "error: " + kSwitched);
    // A thread that cannot start is the command's own error and sends no events. The call after it
    // must be accepted, so the failed start has to give the running flag back.
    road.starter->refuse = true;
    EXPECT_EQ(road.merge(newer.file()), "error: thread: Resource temporarily unavailable");
    road.starter->refuse = false;
    EXPECT_EQ(road.merge(newer.file()), "null");
    // Two events for each of the two failed merges; neither sent progress.
    EXPECT_EQ(road.merge_events(2).size(), 4u);

    // The store's refusal of this library's own file comes with its code, which the page reads.
    const fs::path link = road.library.core_lib.dir / "link.sqlite";
    fs::create_symlink(road.ctx->path, link);
    // Unlike the preview, which answers with this error, the merge accepts the path and reports it
    // in merge-done.
    EXPECT_EQ(road.merge(link), "null");
    const auto events = road.merge_events(3);
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[4], merge_done(R"({"sourceFolders":0,"itemsAdded":0,"itemsMerged":0,"vfolders":0,
                                        "smartFolders":0,"tags":0,"errors":[],
                                        "failed":"invalid argument: same library","failedCode":"same_library"})"));
}

namespace {

// A road whose registry lists the current library and `other`, a library in the libraries folder.
class AddRoad : public MergeRoad {
public:
    AddRoad() {
        auto opened = kesta::core::testing::open_new_library(other_file);
        EXPECT_TRUE(opened.has_value());
        if (opened)
            other = std::move(*opened);
        // The checks of an add go by this saved registry, so it must be written before a test
        // sends the command.
        libraries::Registry reg{.current = ctx->path,
                                .libraries = {{"Test", ctx->path}, {"Other", other_file}}};
        EXPECT_TRUE(libraries::save(state->data_dir, reg).has_value());
    }
    std::int64_t other_items() {
        // A failed query gives -1, which no real count can equal.
        return kesta::core::LibraryTesting::writer(*other)
            ->query_i64("SELECT count(*) FROM items")
            .value_or(-1);
    }
    // The scope goes into the arguments as raw JSON, so tests can also send shapes the reader must
    // refuse.
    std::string add(const fs::path& target, std::string_view scope) {
        return answer("add_to_other_library",
                      "{\"target\":" + json::to_json(json::Value(target.string())).value() +
                          ",\"scope\":" + std::string(scope) + "}");
    }
    fs::path other_file = libraries::libraries_dir(state->data_dir) / "Other" / "library.sqlite";
    std::shared_ptr<core::Library> other;
};

} // namespace

TEST(AddToOtherLibraryCommand, RegistryChecksThenTheReport) {
    AddRoad road;
    const auto ids = road.library.add_items(2);
    const std::string items = fmt::format(R"({{"kind":"items","ids":[{},{}]}})", ids[0], ids[1]);

    core::testing::TestLibrary unregistered;
    EXPECT_EQ(road.add(unregistered.file(), items), "error: library not found");
    EXPECT_EQ(road.add(road.ctx->path, items), "error: same library");
    // Registered under a spelling with a doubled separator: still the current library.
    EXPECT_EQ(road.add(road.ctx->path.parent_path().string() + "//library.sqlite", items),
              "error: same library");

    // The trailing slash differs from the registered spelling, yet the target is found.
    EXPECT_EQ(
        road.add(road.other_file.string() + "/", items),
        Road::J(R"({"itemsAdded":2,"itemsMerged":0,"vfolders":0,"tags":0,"sourceFolders":1,"errors":[]})"));
    EXPECT_EQ(road.other_items(), 2);
    // The flag was cleared: a second run goes through and merges the same items.
    EXPECT_EQ(
        road.add(road.other_file, items),
        Road::J(R"({"itemsAdded":0,"itemsMerged":2,"vfolders":0,"tags":0,"sourceFolders":0,"errors":[]})"));
}

TEST(AddToOtherLibraryCommand, ScopeReaderRefusals) {
    AddRoad road;
    const std::string prefix = "error: invalid args `scope` for command `add_to_other_library`: ";
    for (std::string_view scope :
         {R"({"kind":"folders","id":1})", R"({"ids":[1]})", R"({"kind":"vFolder"})", R"(["items",[1,2]])"}) {
        const std::string got = road.add(road.other_file, scope);
        EXPECT_TRUE(got.starts_with(prefix)) << scope << " -> " << got;
    }
    EXPECT_EQ(road.add(road.other_file, R"(["items",[1,2]])"),
              prefix + "invalid type: sequence, expected internally tagged enum OtherLibraryScope");
    // This scope is well formed, so the reader lets it through; the empty list is refused later,
    // with an error that lacks the reader's prefix.
    EXPECT_EQ(road.add(road.other_file, R"({"kind":"tagGroups","ids":[]})"),
              "error: invalid argument: no tag group");
}

TEST(AddToOtherLibraryCommand, OneRunAtATime) {
    AddRoad road;
    const auto ids = road.library.add_items(1);
    auto args = json::from_json<json::Value>(
        fmt::format(R"({{"target":{},"scope":{{"kind":"items","ids":[{}]}}}})",
                    json::to_json(json::Value(road.other_file.string())).value(), ids[0]));
    ASSERT_TRUE(args.has_value());

    // Whichever call sets the flag first waits inside its job on the registry lock; the other
    // finds the flag set.
    std::optional<LibraryRegistry::Held> registry(road.state->registry().hold());
    // Sized once and never grown, because each responder keeps a reference to its promise and a
    // reallocation would leave it dangling.
    std::vector<std::promise<Reply>> answered(2);
    std::vector<std::future<Reply>> replies;
    for (auto& p : answered) {
        replies.push_back(p.get_future());
        road.router.call(CallContext{"main", "main", true}, "add_to_other_library", *args,
                         Responder([&p](Reply r) { p.set_value(std::move(r)); }));
    }
    // 2 means that no call has answered yet; 0 or 1 is then the index of the refused one, and 1
    // minus it the index of the waiting one.
    std::size_t refused = 2;
    for (int i = 0; i < 6000 && refused == 2; ++i) {
        for (std::size_t k = 0; k < 2; ++k)
            if (replies[k].wait_for(std::chrono::milliseconds(5)) == std::future_status::ready)
                refused = k;
    }
    // Stops the test here if neither answered, since 2 would index past the end of the replies.
    ASSERT_LT(refused, 2u);
    EXPECT_EQ(kesta::app::testing::error_of(replies[refused].get()), "already running");
    // Lets go of the registry lock, so the waiting job can go on and answer.
    registry.reset();
    ASSERT_EQ(replies[1 - refused].wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(replies[1 - refused].get().ok);
    // The flag is clear again, also after a failed run.
    EXPECT_EQ(road.add(road.ctx->path, R"({"kind":"items","ids":[1]})"), "error: same library");
    // Checks only that the refused add before it left the flag clear; what an unknown item id
    // leads to is not tested.
    EXPECT_NE(road.add(road.other_file, R"({"kind":"items","ids":[999]})"), "error: already running");
}

TEST(ShellHelpers, MergeDonePayload) {
    kesta::core::MergeReport report;
    // The payload carries the number of new source folders, not their ids: three ids here give 3.
    report.source_folders = {4, 9, 12};
    report.errors = {"folder \"x\": unsafe path, skipped"};
    report.items_added = 120;
    report.items_merged = 3;
    report.vfolders = 2;
    report.smart_folders = 1;
    report.tags = 7;
    EXPECT_EQ(kesta::json::write_value(app::merge_done_payload(&report, std::nullopt)),
              R"({"errors":["folder \"x\": unsafe path, skipped"],"itemsAdded":120,"itemsMerged":3,)"
              R"("smartFolders":1,"sourceFolders":3,"tags":7,"vfolders":2})");
    // Without a report the counts are 0 and the error list is empty, so a page can read the same
    // fields after a failure.
    EXPECT_EQ(
        kesta::json::write_value(app::merge_done_payload(nullptr, std::string_view("no such table: items"))),
        R"({"errors":[],"failed":"no such table: items","itemsAdded":0,"itemsMerged":0,)"
        R"("smartFolders":0,"sourceFolders":0,"tags":0,"vfolders":0})");
}
