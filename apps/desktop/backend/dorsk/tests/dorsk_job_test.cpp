// The album job runner: one job at a time, the slot emptied however a job ends, one early report
// without a client, the exit's stop reaching the job, and the sink and gate in front of the page.
#include "dorsk_support.hpp"

#include "dorsk/job.hpp"
#include "dorsk/refusals.hpp"

#include "kesta/cloud/dorsk_command_records.hpp"
#include "kesta/dorsk/store.hpp"

#include <future>
#include <thread>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;

namespace dorsk_job_test {

// Progress, done and album-change calls, in order.
class RecordingJobSink final : public dorsk::JobSink {
public:
    void progress(const dorsk::JobProgress& p) override {
        std::lock_guard lock(mu);
        progresses.push_back(p);
    }
    void done(const cloud::JobDone& d) override {
        std::lock_guard lock(mu);
        dones.push_back(d);
    }
    void albums_changed() override {
        std::lock_guard lock(mu);
        ++changed;
    }
    std::mutex mu;
    std::vector<dorsk::JobProgress> progresses;
    std::vector<cloud::JobDone> dones;
    int changed = 0;
};

// A body that holds the job until released (or cancelled), counting its runs.
struct HeldBody {
    // A promise can be fulfilled once, so a HeldBody is released at most once; the shared_future
    // lets several copies of the body wait for that one release.
    std::promise<void> release_promise;
    std::shared_future<void> release = release_promise.get_future().share();
    std::atomic<int> runs{0};
    std::atomic<bool> saw_cancel{false};

    dorsk::JobBody body() {
        // The lambda points back at this object, so the HeldBody must outlive the job. The tests
        // that start it wait for the slot to empty, or join the threads, before it goes out of
        // scope.
        return [this](dorsk::JobSink&, std::shared_ptr<cloud::DorskClient> client, core::Library&,
                      std::string_view, std::int64_t, bool, const dorsk::CancelFlag& cancel) {
            EXPECT_NE(client, nullptr);
            // Raised before the wait, so a count above 0 tells the test that the body has been
            // entered.
            ++runs;
            // Wakes every 5 ms to look at the cancel flag. A release ends the loop without
            // touching saw_cancel, which keeps the two ways out distinguishable.
            while (release.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
                if (cancel->load()) {
                    saw_cancel = true;
                    return;
                }
        };
    }
};

// Waits until the slot is empty (a guard against a hang, not a timing).
bool slot_empties(Dorsk& d) {
    // 6000 rounds of 5 ms give the job at least 30 seconds; after that the caller's ASSERT fails
    // instead of the test hanging.
    for (int i = 0; i < 6000; ++i) {
        if (!d.busy_album())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(SpawnJob, TwoAtOnceGiveOneJobAndBusy) {
    DorskRoad rig(true);
    HeldBody held;
    std::promise<void> go;
    // Both threads wait on this one future, so the two calls reach spawn_job as close together as
    // the scheduler allows.
    auto start = go.get_future().share();
    // Built here: the two calls must not both build it.
    dorsk::DorskFeature& feature = rig.feature();
    auto call = [&](std::int64_t album) {
        // album is captured by value, because the parameter is gone once call returns while the
        // thread still needs it.
        return std::async(std::launch::async, [&, album] {
            start.wait();
            return dorsk::spawn_job(feature, rig.road.ctx, album, false, held.body());
        });
    };
    auto a = call(1), b = call(2);
    go.set_value();
    auto ra = a.get(), rb = b.get();
    // Either call may win, but exactly one must. The loser's error is then taken from rb when ra
    // holds a value, and from ra otherwise.
    ASSERT_NE(ra.has_value(), rb.has_value());
    EXPECT_EQ((ra ? rb : ra).error(), Failure::of(dorsk_codes::busy));
    const std::int64_t running = ra ? 1 : 2;
    EXPECT_EQ(rig.state->busy_album(), running);

    // Busy for the same album too, and the running job's flag stays clear.
    auto cancel = rig.state->job->cancel;
    EXPECT_EQ(dorsk::spawn_job(rig.feature(), rig.road.ctx, running, false, held.body()).error(),
              Failure::of(dorsk_codes::busy));
    EXPECT_FALSE(cancel->load());

    held.release_promise.set_value();
    ASSERT_TRUE(slot_empties(*rig.state));
    // One run for three spawn_job calls: the two refused ones left their bodies unused.
    EXPECT_EQ(held.runs, 1);
    EXPECT_EQ(rig.count("dorsk://done"), 0u) << "the runner adds no report of its own";
}

TEST(SpawnJob, NotPairedSendsOneEarlyReportAndFreesTheSlot) {
    DorskRoad rig(false);
    HeldBody held;
    // A missing client is no refusal: spawn_job succeeds, and the error arrives as a done event
    // instead.
    ASSERT_TRUE(dorsk::spawn_job(rig.feature(), rig.road.ctx, 5, false, held.body()));
    ASSERT_TRUE(slot_empties(*rig.state));
    (void)rig.feature().threads().join_until(Deadline::clock::now() + std::chrono::seconds(30));
    // The slot may empty before the thread has quite ended, so the events are read only after the
    // join.
    std::vector<json::Value> dones;
    for (const auto& e : rig.road.sink->events())
        if (e.name == "dorsk://done")
            dones.push_back(e.payload);
    ASSERT_EQ(dones.size(), 1u);
    // The payload is a json::Value and its keys are expected in alphabetical order, unlike the
    // JobProgress record in the AppSink test, which is written straight from the struct in field
    // order.
    EXPECT_EQ(json::to_json(dones[0]).value(),
              R"({"accessCode":null,"albumLocalId":5,"cancelled":false,"code":"dorsk_not_paired",)"
              R"("error":"dorsk-not-paired",)"
              R"("failed":[],"failedMore":0,"published":false,"ready":0,"title":"","total":0,"url":null})");
    EXPECT_EQ(held.runs, 0);
}

TEST(SpawnJob, FailedStartEmptiesTheSlot) {
    DorskRoad rig(true);
    HeldBody held;
    // With a stop already requested the job's thread cannot be started, which is the failure this
    // test needs.
    rig.road.app.threads().threads().request_stop();
    auto r = dorsk::spawn_job(rig.feature(), rig.road.ctx, 1, false, held.body());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("thread: ")) << r.error().message;
    // The prefix alone would not tell what went wrong, so some text must follow it.
    EXPECT_GT(r.error().message.size(), std::string_view("thread: ").size());
    EXPECT_FALSE(r.error().code);
    EXPECT_FALSE(rig.state->busy_album());
}

TEST(SpawnJob, TheExitCancelsAndJoinsTheJob) {
    DorskRoad rig(true);
    HeldBody held;
    ASSERT_TRUE(dorsk::spawn_job(rig.feature(), rig.road.ctx, 1, true, held.body()));
    // Stopping before the body has been entered could end the job without it, and saw_cancel would
    // stay false.
    while (held.runs == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto left = rig.road.app.threads().stop_all(Deadline::clock::now() + kStopBudget);
    // An empty list means that every thread ended within the budget, so the checks below need no
    // further wait for the slot.
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(held.saw_cancel);
    EXPECT_FALSE(rig.state->busy_album());
}

// A library switch stops the old library's runtime (switch_library's first step after the
// exchange); the album job of that library hears it as dorsk_cancel and ends, freeing the slot.
TEST(SpawnJob, ALibrarySwitchCancelsTheJobOfTheOldLibrary) {
    DorskRoad rig(true);
    HeldBody held;
    ASSERT_TRUE(dorsk::spawn_job(rig.feature(), rig.road.ctx, 1, false, held.body()));
    while (held.runs == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Copied while the job runs: the flag is shared, so it stays readable after the slot has let
    // the job go.
    auto cancel = rig.state->job->cancel;
    EXPECT_TRUE(rig.road.ctx->runtime.stop(Deadline::clock::now() + kStopBudget).empty());
    ASSERT_TRUE(slot_empties(*rig.state));
    EXPECT_TRUE(held.saw_cancel);
    EXPECT_TRUE(cancel->load());
}

// A cancel is the studio's word: the album keeps it until a job of the album starts again. A cancel
// by a library switch is no such word.
TEST(SpawnJob, TheStudiosCancelStaysWithTheAlbumUntilANewJob) {
    DorskRoad rig(true);
    cloud::CreateRequest req;
    req.album.title = "Cưới Lan";
    auto& lib = *rig.road.library.core_lib.lib;
    const auto album =
        core::dorsk::dorsk_create_album(lib, rig.fake.base(), req.album.title, cloud::album_settings(req),
                                        rig.road.library.add_items(2))
            .value();
    // Reads the album from the store on each call, so it shows the state at that moment.
    auto cancelled = [&] { return core::dorsk::dorsk_album(lib, album).value().cancelled_ms.has_value(); };
    // One whole job per call: it starts a fresh HeldBody, waits until the body is entered, lets
    // stop act and waits for the free slot. stop has to cancel or release the body, or the slot
    // stays taken and the wait fails.
    auto run_and = [&](auto&& stop) {
        HeldBody held;
        ASSERT_TRUE(dorsk::spawn_job(rig.feature(), rig.road.ctx, album, false, held.body()));
        while (held.runs == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stop(held);
        ASSERT_TRUE(slot_empties(*rig.state));
    };
    run_and([&](HeldBody&) { EXPECT_EQ(rig.road.answer("dorsk_cancel", "{}"), "null"); });
    EXPECT_TRUE(cancelled());
    run_and([&](HeldBody& held) {
        // Checked while the job is still held, which shows that the mark goes when the job starts
        // and not when it ends.
        EXPECT_FALSE(cancelled()) << "a job of the album takes it up again";
        held.release_promise.set_value();
    });
    EXPECT_FALSE(cancelled());
    run_and([&](HeldBody&) {
        EXPECT_TRUE(rig.road.ctx->runtime.stop(Deadline::clock::now() + kStopBudget).empty());
    });
    EXPECT_FALSE(cancelled()) << "a library switch is not the studio's cancel";
}

TEST(SpawnJob, JobWithoutARunnerIsRefused) {
    DorskRoad rig(true);
    // Called without a body, so there is nothing to run. The refusal must also leave the slot
    // free, or later jobs would be answered with busy.
    EXPECT_FALSE(dorsk::spawn_job(rig.feature(), rig.road.ctx, 1, false));
    EXPECT_FALSE(rig.state->busy_album());
}

TEST(SpawnJob, BusyGuardWithoutStateOrJobDoesNothing) {
    {
        dorsk::BusyGuard guard(nullptr);
    }

    DorskRoad rig;
    {
        // The inner block makes the guard's destructor run before the slot is checked.
        dorsk::BusyGuard guard(rig.state);
    }
    EXPECT_FALSE(rig.state->busy_album());
}

TEST(ProgressGate, UnforcedReportsAreThrottledForcedOnesPass) {
    RecordingJobSink sink;
    std::int64_t now = 1000;
    // The gate reads the time through this lambda, so the test moves the clock by changing now and
    // needs no sleeping.
    dorsk::ProgressGate gate(sink, [&] { return now; });
    dorsk::JobProgress p{1, "encoding", 0, 0, 10, 0, 0, std::nullopt};
    // Reports come at 1000, 1040 and 1080; the first passes and the other two follow it too
    // closely. The loop leaves now at 1120.
    for (int i = 0; i < 3; ++i, now += 40) {
        p.done = static_cast<std::uint64_t>(i);
        gate.report(p, false);
    }
    ASSERT_EQ(sink.progresses.size(), 1u) << "the first report passes at once";
    EXPECT_EQ(sink.progresses[0].done, 0u);
    gate.report(p, true);
    EXPECT_EQ(sink.progresses.size(), 2u);

    // The forced report at 1120 starts the interval anew: 1319 is dropped as only 199 ms after it,
    // although it is 319 ms after the first report, and 1320 passes.
    now += 199;
    gate.report(p, false);
    EXPECT_EQ(sink.progresses.size(), 2u) << "199 ms after the forced one";
    now += 1;
    gate.report(p, false);
    EXPECT_EQ(sink.progresses.size(), 3u);
    // now becomes 820, earlier than the report that passed at 1320, so no time counts as elapsed.
    now -= 500;
    gate.report(p, false);
    EXPECT_EQ(sink.progresses.size(), 3u) << "a clock that went back drops the report";
}

TEST(AppSink, EveryReportIsAnEventAndDoneReachesTheMainWindowOnly) {
    DorskRoad rig;
    auto& bus = rig.road.bus;
    std::vector<std::string> item_window;
    std::mutex mu;
    // A second window on the same bus. What its list lacks, compared with the events of
    // rig.road.sink, shows what is kept to the main window.
    bus->add_sink("item-3", "item-3", [&](std::string_view name, const json::Value&) {
        std::lock_guard lock(mu);
        item_window.emplace_back(name);
    });

    dorsk::AppSink sink(rig.feature().events());
    sink.progress({4, "uploading", 1, 0, 2, 100, 300, std::nullopt});
    sink.progress({4, "uploading", 2, 0, 2, 300, 300, 7});
    auto done = dorsk::early_report(4, "x");
    // With the access code in it, a done event sent to every window would carry the code there
    // too.
    done.access_code = "abcd";
    sink.done(done);
    sink.albums_changed();

    auto events = rig.road.sink->events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].name, "dorsk://progress");
    EXPECT_EQ(events[2].name, "dorsk://done");
    EXPECT_EQ(events[3].name, "dorsk-albums-changed");
    EXPECT_EQ(events[3].payload, json::Value());
    EXPECT_EQ(*events[2].payload.find("accessCode"), json::Value("abcd"));
    EXPECT_EQ(item_window,
              (std::vector<std::string>{"dorsk://progress", "dorsk://progress", "dorsk-albums-changed"}));

    // The record keeps its keys in order, the missing estimate as null.
    EXPECT_EQ(json::to_json(dorsk::JobProgress{4, "uploading", 1, 0, 2, 100, 300, std::nullopt}).value(),
              R"({"albumLocalId":4,"phase":"uploading","done":1,"failed":0,"total":2,"bytesSent":100,)"
              R"("bytesTotal":300,"etaSec":null})");
}

} // namespace dorsk_job_test
