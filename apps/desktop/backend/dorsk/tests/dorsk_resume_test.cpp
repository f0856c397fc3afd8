// The unfinished albums' own resume: which albums need finishing, and the resume thread starting
// one job after another, oldest first, with no page asking, and nothing without a pairing.
#include "dorsk_support.hpp"

#include "dorsk/feature.hpp"
#include "dorsk/resume.hpp"
#include "dorsk/state.hpp"

#include "kesta/cloud/dorsk_command_records.hpp"
#include "kesta/dorsk/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;

namespace dorsk_resume_test {

using core::dorsk::DorskAlbum;

DorskAlbum counted(std::string status, std::int64_t photos, std::int64_t ready, std::int64_t failed = 0,
                   std::int64_t zoom_done = 0, std::int64_t zoom_failed = 0) {
    DorskAlbum a;
    a.status = std::move(status);
    a.photo_count = photos;
    a.ready_count = ready;
    a.failed_count = failed;
    a.zoom_done_count = zoom_done;
    a.zoom_failed_count = zoom_failed;
    return a;
}

TEST(DorskResume, WhichAlbumsNeedFinishing) {
    const std::pair<DorskAlbum, bool> cases[] = {
        {counted("uploading", 10, 4), true},
        {counted("uploading", 10, 10), true}, // the job ended before it published
        {counted("uploading", 0, 0), false},
        {counted("uploading", 10, 4, 1), false}, // failed photos wait for the studio's retry
        {counted("published", 10, 10, 0, 4), true},
        {counted("published", 10, 10, 0, 10), false},
        {counted("published", 10, 10, 0, 4, 6), false}, // every zoom version left failed before
        {counted("published", 10, 10, 0, 4, 5), true},
        {counted("draft", 10, 0), false},
        {counted("closed", 10, 10, 0, 4), false},
        {counted("deleted", 10, 4), false},
    };
    for (auto& [album, want] : cases) {
        // A cancel is the studio's word: neither pass of a cancelled album goes on by itself.
        DorskAlbum cancelled = album;
        cancelled.cancelled_ms = 5;
        EXPECT_FALSE(dorsk::needs_finishing(cancelled)) << album.status << " " << album.ready_count;
    }
    for (const auto& [album, want] : cases)
        EXPECT_EQ(dorsk::needs_finishing(album), want)
            << album.status << " " << album.ready_count << "/" << album.photo_count << " zoom "
            << album.zoom_done_count << " failed " << album.failed_count << "+" << album.zoom_failed_count;
}

// Albums made in the rig's library with their photos' states and creation times set by hand, as
// a quit or a kill leaves them; the jobs are recorded, not run.
struct ResumeRig : DorskRoad {
    struct Start {
        std::int64_t album = 0;
        bool zoom_only = false;
        friend bool operator==(const Start&, const Start&) = default;
    };
    std::mutex mu;
    std::vector<Start> starts;

    explicit ResumeRig(bool paired = true) : DorskRoad(paired) {
        dorsk::DorskSeams seams;
        seams.album_job_start.start = [this](dorsk::DorskFeature&, std::shared_ptr<LibCtx>,
                                             std::int64_t album, bool zoom_only) -> Result<void, Failure> {
            std::lock_guard lock(mu);
            starts.push_back({album, zoom_only});
            return {};
        };
        compose(std::move(seams));
    }
    std::int64_t album(std::string_view status, std::int64_t created_ms, std::vector<std::string> states) {
        const auto ids = road.library.add_items(states.size());
        cloud::CreateRequest req;
        req.album.title = fmt::format("Album {}", created_ms);
        auto id = core::dorsk::dorsk_create_album(*road.library.core_lib.lib, fake.base(), req.album.title,
                                                  cloud::album_settings(req), ids);
        EXPECT_TRUE(id.has_value());
        auto& lib = road.library.core_lib;
        lib.exec(
            fmt::format("UPDATE dorsk_albums SET status='{}', created_ms={}, remote_id='r{}' WHERE id={}",
                        status, created_ms, *id, *id));
        for (std::size_t i = 0; i < states.size(); ++i)
            lib.exec(fmt::format("UPDATE dorsk_photos SET state='{}' WHERE album_id={} AND sort_order={}",
                                 states[i], *id, i));
        return *id;
    }
    std::vector<Start> started(std::size_t n) {
        // Guards against a hang, not a timing.
        for (int i = 0; i < 3000; ++i) {
            {
                std::lock_guard lock(mu);
                if (starts.size() >= n)
                    return starts;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard lock(mu);
        return starts;
    }
    std::vector<std::string> resumed() {
        std::vector<std::string> out;
        for (const auto& e : road.sink->events())
            if (e.name == "dorsk://resumed")
                out.push_back(json::to_json(e.payload).value());
        return out;
    }
};

TEST(DorskResume, UnfinishedAlbumsGoOnByThemselvesOldestFirst) {
    ResumeRig rig;
    const auto uploading = rig.album("uploading", 300, {"ready", "encoding", "queued"});
    const auto zoom = rig.album("published", 100, {"done", "ready", "zoom_queued"});
    rig.album("uploading", 50, {"ready", "failed"});
    rig.album("draft", 10, {"queued"});
    rig.album("published", 20, {"done", "done"});
    rig.feature().resume_unfinished();
    EXPECT_EQ(rig.started(2), (std::vector<ResumeRig::Start>{{zoom, true}, {uploading, false}}));
    EXPECT_EQ(rig.resumed(),
              (std::vector<std::string>{
                  fmt::format(R"({{"albumLocalId":{},"title":"Album 100","total":3}})", zoom),
                  fmt::format(R"({{"albumLocalId":{},"title":"Album 300","total":3}})", uploading)}));
}

bool resume_thread_runs(dorsk::DorskFeature& feature) {
    const auto running = feature.threads().running();
    return std::ranges::find(running, "dorsk-resume") != running.end();
}

// The feature's own start takes up the albums, and so does every library switch after it; a
// feature not started hears no switch.
TEST(DorskResume, TheFeatureResumesFromItsStartAndAfterEveryLibrarySwitch) {
    ResumeRig rig;
    const auto uploading = rig.album("uploading", 300, {"ready", "queued"});
    rig.road.bus->emit("library-switched", json::Value());
    EXPECT_FALSE(resume_thread_runs(rig.feature())) << "a switch before the start resumed";
    {
        std::lock_guard lock(rig.mu);
        EXPECT_TRUE(rig.starts.empty());
    }
    rig.feature().start();
    EXPECT_EQ(rig.started(1), (std::vector<ResumeRig::Start>{{uploading, false}}))
        << "the start resumed nothing";
    rig.road.bus->emit("library-switched", json::Value());
    EXPECT_EQ(rig.started(2), (std::vector<ResumeRig::Start>{{uploading, false}, {uploading, false}}))
        << "the switch after the start resumed nothing";
    EXPECT_TRUE(rig.feature().stop(Deadline::clock::now() + std::chrono::seconds(30)).empty());
    rig.road.bus->emit("library-switched", json::Value());
    EXPECT_FALSE(resume_thread_runs(rig.feature()));
    std::lock_guard lock(rig.mu);
    EXPECT_EQ(rig.starts.size(), 2u);
}

// A resume asked while the studio's own job holds the slot waits for it; when the studio cancels
// that job, the waiting resume must not take the album up again behind the studio's back.
TEST(DorskResume, AJobTheStudioCancelsIsNotTakenUpByAResumeWaitingForIt) {
    LogLines log;
    ResumeRig rig;
    const auto album = rig.album("uploading", 300, {"ready", "queued"});
    Dorsk& d = rig.feature().state();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(d.job_mu);
        d.job = Dorsk::Job{album, cancel};
    }
    rig.feature().resume_unfinished();
    EXPECT_EQ(rig.road.answer("dorsk_cancel", "{}"), "null");
    EXPECT_TRUE(cancel->load());
    {
        std::lock_guard lock(d.job_mu);
        d.job.reset();
    }
    d.job_ended.notify_all();
    // Either the sweep starts the album or it says why it ends (a guard against a hang).
    const std::string ended = "dorsk: unfinished albums wait: an album job was cancelled";
    for (int i = 0; i < 3000; ++i) {
        if (!rig.started(0).empty() || !log.messages(log::Level::Info, "zelvik_kesta_lib::dorsk").empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(rig.started(0).empty()) << "the cancelled album was taken up again";
    EXPECT_TRUE(rig.resumed().empty());
    EXPECT_EQ(log.messages(log::Level::Info, "zelvik_kesta_lib::dorsk"), std::vector<std::string>{ended});
}

// Albums the studio cancelled, in either pass, stay as they are at the next start; the others go on.
TEST(DorskResume, CancelledAlbumsAreNotTakenUpAtTheNextStart) {
    ResumeRig rig;
    const auto first = rig.album("uploading", 100, {"ready", "queued"});
    const auto zoom = rig.album("published", 200, {"done", "ready"});
    const auto other = rig.album("uploading", 300, {"queued"});
    for (auto id : {first, zoom})
        ASSERT_TRUE(core::dorsk::dorsk_set_album_cancelled(*rig.road.library.core_lib.lib, id, 7));
    rig.feature().resume_unfinished();
    EXPECT_EQ(rig.started(1), (std::vector<ResumeRig::Start>{{other, false}}));
    EXPECT_EQ(rig.resumed().size(), 1u);
}

TEST(DorskResume, WithoutAPairingNothingStarts) {
    LogLines log;
    ResumeRig rig(false);
    rig.album("uploading", 300, {"ready", "queued"});
    rig.feature().resume_unfinished();
    for (int i = 0; i < 3000 && log.messages(log::Level::Info, "zelvik_kesta_lib::dorsk").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(log.messages(log::Level::Info, "zelvik_kesta_lib::dorsk"),
              std::vector<std::string>{"dorsk: unfinished albums wait: dorsk-not-paired"});
    EXPECT_TRUE(rig.started(0).empty());
    EXPECT_TRUE(rig.resumed().empty());
}

} // namespace dorsk_resume_test
