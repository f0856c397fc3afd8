// The upload passes: batches handed to the named upload threads (or to the caller when none
// starts), the first pass's batches of 25 and its stop on a service error, the second pass's take
// rule on the Pass2Queue, its zoom records and its cancel.
#include "dorsk_job_rig.hpp"

#include "dorsk/refusals.hpp"
#include "dorsk/upload_passes.hpp"
#include "kesta/dorsk/store.hpp"

#include <pthread.h>

#include <set>
#include <thread>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::dorsk;
using namespace kesta::app::testing;
using core::dorsk::DorskPhoto;

namespace dorsk_passes_test {

// Has the shape of a real thread start but fails on every call, so a pass given `&cannot_start`
// gets no upload threads and has to run its batches on the calling thread.
Result<pthread_t, std::string> cannot_start(std::size_t, bool, void* (*)(void*), void*) {
    return fail(std::string("Resource temporarily unavailable"));
}

// The ids run from 0 to n-1 and all else stays at its default: the hand-over tests look only at
// how many items a batch holds, never at the photos.
std::vector<WorkItem> batch_of(std::size_t n) {
    std::vector<WorkItem> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i].first.id = static_cast<std::int64_t>(i);
    return out;
}

// What the receiver of the batches saw. The recorder may run on several upload threads at once, so
// it writes under `mu`; the tests read the fields without the lock, after `with_upload_threads`
// has returned. `sizes` is a multiset because most batches have the same size and each one must
// count.
struct Seen {
    std::mutex mu;
    std::multiset<std::size_t> sizes;
    std::set<std::string> names;
    std::set<std::thread::id> threads;
    // The returned function keeps a pointer to this object, so the Seen must outlive the last
    // batch. The tests declare it ahead of the `with_upload_threads` call for that reason.
    HandOver recorder() {
        return [this](std::vector<WorkItem> b) {
            // Zeroed first: should the name not be readable, an empty string is recorded and the
            // name check fails. 32 bytes leave ample room for "dorsk-up-3" and its ending zero.
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard lock(mu);
            sizes.insert(b.size());
            names.insert(name);
            threads.insert(std::this_thread::get_id());
        };
    }
};

TEST(DorskPass1, BatchesGoToNamedUploadThreads) {
    Seen seen;
    with_upload_threads("dorsk-up", nullptr, seen.recorder(), [](const HandOver& hand) {
        for (std::size_t n : {25, 25, 10, 25, 25, 25, 25, 25, 1})
            hand(batch_of(n));
    });
    // Nine batches went in, so nine sizes must come out: none lost, none run twice, none merged
    // with another.
    EXPECT_EQ(seen.sizes.size(), 9u);
    EXPECT_EQ(seen.sizes.count(10), 1u);
    EXPECT_FALSE(seen.threads.contains(std::this_thread::get_id()));
    // Which thread takes which batch is left to the scheduler, so the test does not ask for all
    // four names; it only refuses a name outside the four.
    for (const auto& name : seen.names)
        EXPECT_TRUE(name == "dorsk-up-0" || name == "dorsk-up-1" || name == "dorsk-up-2" ||
                    name == "dorsk-up-3")
            << name;
}

TEST(DorskPass1, WithoutUploadThreadsBatchesRunOnTheJobThread) {
    Seen seen;
    with_upload_threads("dorsk-up", &cannot_start, seen.recorder(), [](const HandOver& hand) {
        hand(batch_of(25));
        hand(batch_of(3));
    });
    // The sizes show that both batches ran in spite of the failed starts, and the one thread id
    // shows that the caller ran them itself.
    EXPECT_EQ(seen.sizes, (std::multiset<std::size_t>{3, 25}));
    EXPECT_EQ(seen.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// `n` results of 100 bytes; their photos' first passes confirmed unless `open` is false.
void queue_items(Pass2Queue& q, std::size_t n, bool open = true) {
    // The items go straight into the queue's fields, so the helper takes the queue's own lock and
    // must keep all three fields in step itself.
    std::lock_guard lock(q.mu);
    // Static, so ids go on rising from call to call. A second call on the same queue can then
    // never reuse an id that an earlier call put into `opened`.
    static std::int64_t next_id = 0;
    for (std::size_t i = 0; i < n; ++i) {
        DorskPhoto p;
        p.id = ++next_id;
        if (open)
            q.opened.insert(p.id);
        Made m;
        m.variants.push_back({std::vector<std::uint8_t>(100), "zoom", "avif", 1, 1});
        q.items.emplace_back(p, Pass2Outcome(std::move(m)));
        // Must equal the 100 bytes of the variant above: the tests follow this sum down as items
        // are taken, from 3000 for 30 items to 500 after a take of 25.
        q.queued_bytes += 100;
    }
}

TEST(DorskPass2, TakeRule) {
    Pass2Queue q(2);
    queue_items(q, 30);
    EXPECT_EQ(take_pass2_items(q).size(), 25u) << "more than 24 queued: 25 at once";
    EXPECT_EQ(q.queued_bytes, 500u);
    // Five left, encoders still running: taken after a full quiet wait.
    EXPECT_EQ(take_pass2_items(q).size(), 5u);
    EXPECT_EQ(q.queued_bytes, 0u);
    queue_items(q, 2);
    // With the queue finished, two items are enough for a take, though they are far below the 25
    // of a full one.
    q.finished = true;
    EXPECT_EQ(take_pass2_items(q).size(), 2u);
    EXPECT_TRUE(take_pass2_items(q).empty()) << "nothing queued and finished ends the pass";
    queue_items(q, 3);
    // Abort wins over both other conditions: three opened results are queued and the queue is
    // finished, yet the take comes back empty.
    q.abort();
    EXPECT_TRUE(take_pass2_items(q).empty()) << "aborted takes nothing";
}

// A result waits for its photo's first pass; once that pass is over without the photo, it goes
// without an upload and its bytes no longer hold the encoders back.
TEST(DorskPass2, ResultsWaitForTheirFirstPass) {
    Pass2Queue q(2);
    queue_items(q, 2, false);
    queue_items(q, 1);
    q.finished = true;
    // The opened result stands behind two waiting ones, so the take has to step over them and
    // leave them in the queue with their 200 bytes.
    EXPECT_EQ(take_pass2_items(q).size(), 1u) << "only the opened photo's result";
    EXPECT_EQ(q.items.size(), 2u);
    EXPECT_EQ(q.queued_bytes, 200u);
    // Opening the photo at the front frees just that one result; the other goes on waiting
    // although the queue is finished.
    q.open(q.items.front().first.id);
    EXPECT_EQ(take_pass2_items(q).size(), 1u);
    // From here on no photo can be opened any more. The take answers empty but still removes the
    // last waiting result and its 100 bytes, which the two checks after it show.
    q.first_pass_over();
    EXPECT_TRUE(take_pass2_items(q).empty()) << "the last photo's first pass did not confirm it";
    EXPECT_TRUE(q.items.empty());
    EXPECT_EQ(q.queued_bytes, 0u);
}

TEST(DorskPass2, EtaFromThePaceSinceStart) {
    PassCounters c;
    const auto t0 = c.started;
    EXPECT_EQ(eta_seconds(c, 10, t0 + std::chrono::seconds(5)), std::nullopt) << "nothing done yet";
    // Two photos in 0.9 s would give a pace, but so short a stretch is not used for an estimate.
    c.done = 2;
    EXPECT_EQ(eta_seconds(c, 10, t0 + std::chrono::milliseconds(900)), std::nullopt)
        << "within the first second";
    // A failed photo lowers what is left but does not count towards the pace: 10 - 2 - 1 = 7 left
    // at 2.5 s each.
    c.failed = 1;
    // 5 s for 2 photos, 7 left: 17.5 rounds away from zero.
    EXPECT_EQ(eta_seconds(c, 10, t0 + std::chrono::seconds(5)), 18u);
    // Only photos done since the start make the pace. With both of the two done already there at
    // the start, the pace is 2 - 2 = 0 and there is no estimate, even after 5 s.
    c.done_at_start = 2;
    EXPECT_EQ(eta_seconds(c, 10, t0 + std::chrono::seconds(5)), std::nullopt) << "none done since the start";
}

// A library album of `n` photos with a remote album on the fake, and the reports of its passes.
struct PassRig {
    // A constructor cannot use the ASSERT forms, so a failed set-up is recorded with EXPECT and
    // leaves `remote` or `photos` empty; the test then runs on and fails further down.
    explicit PassRig(std::size_t n) {
        album_id = rig.album(rig.items(n));
        auto made = rig.client()->create_album(JobRig::request().album);
        EXPECT_TRUE(made.has_value());
        if (made)
            remote = made->id;
        auto listed = kesta::core::dorsk::dorsk_photos(rig.lib(), album_id);
        EXPECT_TRUE(listed.has_value());
        photos = listed.value_or(std::vector<DorskPhoto>{});
    }
    // Encoded variants that differ per photo, so the fake sees distinct content.
    static Made made_for(const DorskPhoto& p, std::string_view kind = "grid") {
        Made m;
        m.thumbhash = "th" + std::to_string(p.id);
        // Photo 7 gets the bytes "grid7" for its grid and "zoom7" for its zoom, so the two kinds
        // of one photo differ as well.
        const std::string text = std::string(kind) + std::to_string(p.id);
        m.variants.push_back(
            {std::vector<std::uint8_t>(text.begin(), text.end()), std::string(kind), "avif", 4, 3});
        return m;
    }
    // Runs a whole first pass on the calling thread while `feed` plays the encoders on a thread of
    // its own. The pass gets bare pointers to members of this rig, so the rig must outlive it.
    void first_pass(Pass1& pass, const std::function<void(const BoundedSender<FirstPassMessage>&)>& feed) {
        pass.album_local_id = album_id;
        pass.total = photos.size();
        pass.client = rig.client().get();
        pass.remote_album = remote;
        pass.lib = &rig.lib();
        pass.groups = &groups;
        pass.gate = &gate;
        pass.cancel = rig.cancel;
        pass.start = rig.start;
        auto [tx, rx] = bounded_channel<FirstPassMessage>(kFirstPassCapacity);
        // The channel is bounded, so the sending side needs its own thread: the tests send up to
        // 61 messages while this thread receives. The sender moves into that thread and is gone
        // once `feed` has returned; `feed` itself is held by reference, which the join below makes
        // valid.
        std::thread feeder([&feed, tx = std::move(tx)] { feed(tx); });
        receive_first_pass(pass, rx);
        feeder.join();
    }
    // The batches as the service saw them: the number of photos in each registration request. A
    // multiset, because upload threads may send their batches in any order.
    std::multiset<std::size_t> upsert_sizes() {
        std::multiset<std::size_t> out;
        for (const auto& r : rig.requests("PUT", "/photos"))
            out.insert(json::parse_value(r.body)->find("photos")->as_array()->size());
        return out;
    }
    // Reads the row from the library again, since `photos` keeps the rows as they were before any
    // pass. `i` is the position in the album's listing.
    DorskPhoto fresh(std::size_t i) {
        return kesta::core::dorsk::dorsk_photos(rig.lib(), album_id).value().at(i);
    }

    // Must stay ahead of `gate`, which is built from this rig's sink: members are initialised in
    // the order they are declared.
    JobRig rig;
    std::int64_t album_id = 0;
    std::string remote;
    std::vector<DorskPhoto> photos;
    GroupMap groups;
    ProgressGate gate{rig.sink};
};

TEST(DorskPass1, SixtyPhotosGoInBatchesOf25_25_10) {
    // 61 photos for 60 uploads: the last one arrives as an encoder error. It takes no place in a
    // batch, so the sizes add up to 60 and the final batch holds 10.
    PassRig r(61);
    Pass1 pass;
    r.first_pass(pass, [&](const BoundedSender<FirstPassMessage>& tx) {
        for (std::size_t i = 0; i < 60; ++i)
            tx.send({r.photos[i], Encoded(PassRig::made_for(r.photos[i]))});
        tx.send({r.photos[60], Encoded(fail(std::string("ảnh hỏng")))});
    });
    EXPECT_EQ(r.upsert_sizes(), (std::multiset<std::size_t>{10, 25, 25}));
    std::vector<std::string> want(60, "ready");
    want.push_back("failed");
    EXPECT_EQ(r.rig.states(r.album_id), want);
    EXPECT_EQ(pass.counters.done.load(), 60u);
    EXPECT_EQ(pass.counters.failed.load(), 1u);
    EXPECT_EQ(pass.ready.size(), 60u);
    EXPECT_EQ(pass.failures, (std::vector<cloud::FailedDto>{{r.photos[60].file_name, "ảnh hỏng"}}));
    EXPECT_FALSE(pass.error);
    const auto ready = r.fresh(0);
    EXPECT_TRUE(ready.remote_id.has_value());
    EXPECT_NE(ready.variants_json.value_or("").find("\"kind\":\"grid\""), std::string::npos);
    EXPECT_EQ(r.fresh(60).error, "ảnh hỏng");
    EXPECT_GE(r.rig.sink.count("progress uploading"), 1u);
}

TEST(DorskPass1, RegistrationErrorRequeuesAndDropsLaterBatches) {
    PassRig r(60);
    r.rig.start = &cannot_start; // batches run one after another on this thread
    // The service refuses the registration of photos. With one thread the batches go strictly in
    // turn, so exactly one request of 25 is certain; with four, others could be under way before
    // the refusal is known.
    r.rig.net.fake.script("PUT", "/studio/albums/" + r.remote + "/photos",
                          fakes::Answer::error(409, "conflict", "album closed"));
    Pass1 pass;
    r.first_pass(pass, [&](const BoundedSender<FirstPassMessage>& tx) {
        for (const auto& p : r.photos)
            tx.send({p, Encoded(PassRig::made_for(p))});
    });
    EXPECT_EQ(r.upsert_sizes(), std::multiset<std::size_t>{25}) << "later batches are dropped";
    // The refused 25 go back to the queue together with the 35 never sent. A service error belongs
    // to the pass and not to its photos, so none of them is marked failed.
    EXPECT_EQ(r.rig.states(r.album_id), std::vector<std::string>(60, "queued"));
    ASSERT_TRUE(pass.error);
    EXPECT_EQ(*pass.error,
              Failure(dorsk_codes::service_refused, "máy chủ Zelvik Dorsk báo lỗi 409: album closed"));
    EXPECT_TRUE(r.rig.cancel->load()) << "the encoders are told to stop";
    EXPECT_EQ(pass.counters.done.load(), 0u);
    EXPECT_TRUE(pass.failures.empty());
}

// The second pass over photos already online: zoom results sent and recorded, a result with
// nothing to send, an encoder error, and a photo outside the zoom set.
TEST(DorskPass2, ZoomResultsRecordedPerPhoto) {
    PassRig r(4);
    const auto& p = r.photos;
    // Puts the photos in the state a first pass leaves, with one uploaded grid variant on record,
    // without running that pass.
    for (const auto& photo : p)
        ASSERT_TRUE(kesta::core::dorsk::dorsk_set_photo_state(
            r.rig.lib(), photo.id, "ready", std::nullopt, std::nullopt,
            R"([{"bytes":1,"format":"avif","height":1,"kind":"grid","sha256":"g","uploaded":true,"width":1}])"));
    Pass2 pass;
    pass.album_local_id = r.album_id;
    pass.client = r.rig.client().get();
    pass.remote_album = r.remote;
    pass.lib = &r.rig.lib();
    pass.gate = &r.gate;
    pass.sink = &r.rig.sink;
    pass.queue = std::make_shared<Pass2Queue>(2);
    pass.cancel = r.rig.cancel;
    {
        std::lock_guard lock(pass.queue->mu);
        // Listed again so that the queued photos carry the grid record just stored; `r.photos` was
        // read before it.
        auto listed = kesta::core::dorsk::dorsk_photos(r.rig.lib(), r.album_id).value();
        pass.queue->items.emplace_back(listed[0], Pass2Outcome(PassRig::made_for(listed[0], "zoom")));
        pass.queue->items.emplace_back(listed[1], Pass2Outcome(NothingToUpload{}));
        pass.queue->items.emplace_back(listed[2], Pass2Outcome(std::string("giải mã hỏng")));
        pass.queue->items.emplace_back(listed[3], Pass2Outcome(PassRig::made_for(listed[3], "zoom")));
        // Everything is queued before the pass starts, so it can drain the queue and end without
        // an encoder.
        pass.queue->finished = true;
    }
    // The zoom set has three ids; the fourth photo has a good result in the queue but is left out
    // of the set on purpose.
    pass2_upload(pass, {p[0].id, p[1].id, p[2].id});

    // In order: sent, so done; nothing to send, also done; encoder error, so it stays ready with
    // the error noted; outside the set, so untouched.
    EXPECT_EQ(r.rig.states(r.album_id), (std::vector<std::string>{"done", "done", "ready", "ready"}));
    const auto zoomed = r.fresh(0);
    EXPECT_TRUE(zoomed.remote_id.has_value());
    const auto record = zoomed.variants_json.value_or("");
    // The grid entry must stay in front with the zoom entry added to it. A record that replaced it
    // would lose the variant that is already online.
    EXPECT_TRUE(record.starts_with(R"([{"bytes":1,"format":"avif","height":1,"kind":"grid")")) << record;
    EXPECT_NE(record.find(R"("kind":"zoom")"), std::string::npos) << record;
    EXPECT_EQ(r.fresh(2).error, "zoom: giải mã hỏng");
    EXPECT_EQ(r.fresh(3).error, std::nullopt);
    EXPECT_EQ(r.upsert_sizes(), std::multiset<std::size_t>{1}) << "only the zoom set's result is sent";
    EXPECT_EQ(pass.counters.done.load(), 2u);
    EXPECT_EQ(pass.counters.failed.load(), 1u);
    std::lock_guard lock(r.rig.sink.mu);
    ASSERT_GE(r.rig.sink.reports.size(), 2u);
    EXPECT_EQ(r.rig.sink.reports.front().phase, "zoom");
    EXPECT_EQ(r.rig.sink.reports.back().phase, "done");
    EXPECT_EQ(r.rig.sink.reports.back().total, 3u);
    // The change notice comes after the "done" report, as the very last event.
    EXPECT_EQ(r.rig.sink.order.back(), "changed");
}

TEST(DorskPass2, CancelReturnsQueuedPhotosToReady) {
    PassRig r(3);
    for (const auto& photo : r.photos)
        ASSERT_TRUE(kesta::core::dorsk::dorsk_set_photo_state(r.rig.lib(), photo.id, "ready", std::nullopt,
                                                              "ph-x", "[]"));
    Pass2 pass;
    pass.album_local_id = r.album_id;
    pass.client = r.rig.client().get();
    pass.remote_album = r.remote;
    pass.lib = &r.rig.lib();
    pass.gate = &r.gate;
    pass.sink = &r.rig.sink;
    pass.queue = std::make_shared<Pass2Queue>(2);
    pass.cancel = r.rig.cancel;
    {
        std::lock_guard lock(pass.queue->mu);
        pass.queue->items.emplace_back(r.photos[0], Pass2Outcome(PassRig::made_for(r.photos[0], "zoom")));
        pass.queue->items.emplace_back(r.photos[1], Pass2Outcome(std::string("giải mã hỏng")));
    }
    // Set before the pass begins, and the queue is never marked finished: only the cancel can end
    // this pass.
    r.rig.cancel->store(true);
    pass2_upload(pass, {r.photos[0].id, r.photos[1].id, r.photos[2].id});

    EXPECT_EQ(r.rig.states(r.album_id), std::vector<std::string>(3, "ready"));
    EXPECT_EQ(r.fresh(1).error, std::nullopt) << "an error after the cancel is not recorded";
    EXPECT_TRUE(pass.queue->aborted.load());
    EXPECT_TRUE(r.rig.requests("PUT", "/photos").empty());
    // Its end is the job's cancelled report: the pass itself reports no "done".
    EXPECT_TRUE(pass.ended_cancelled.load());
    EXPECT_EQ(r.rig.sink.count("progress done"), 0u);
    EXPECT_EQ(r.rig.sink.count("changed"), 0u);
}

} // namespace dorsk_passes_test
