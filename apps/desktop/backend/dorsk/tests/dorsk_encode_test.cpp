// The album job's encoders: thread and permit counts, the work-sharing threads, both passes of
// the worker on small generated JPEGs, and every wait ended by an abort.
#include "library_commands_support.hpp"

#include "dorsk/encode.hpp"

#include "kesta/base/temp_dir.hpp"

#include <future>
#include <set>
#include <stdexcept>
#include <thread>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::dorsk;
using core::dorsk::DorskPhoto;

namespace dorsk_encode_test {

// A thread starter that fails each time, passed to each_index_on_threads to drive the path where
// no thread can be had.
Result<pthread_t, std::string> never_starts(std::size_t, bool, void* (*)(void*), void*) {
    return fail(std::string("Resource temporarily unavailable"));
}

// Small JPEGs in a private folder, and the shared records of one album job.
struct EncodeRig {
    EncodeRig() {
        // The sending end goes into the context and the receiving end stays with the rig, so a
        // test can read messages while the encoders run.
        auto [tx, rx] = bounded_channel<FirstPassMessage>(kFirstPassCapacity);
        ctx.cancel = std::make_shared<std::atomic<bool>>(false);
        ctx.lib = library.lib;
        ctx.board = std::make_shared<ThumbBoard>();
        ctx.first = std::move(tx);
        // Two permits; a test that has run several jobs expects to find exactly these two again.
        ctx.pass2 = std::make_shared<Pass2Queue>(2);
        ctx.threads = 2;
        first = std::make_unique<BoundedReceiver<FirstPassMessage>>(std::move(rx));
    }
    // Writes a real JPEG named after the id, so a second call with the same id writes the same
    // file again. Without with_file the photo has no path and keeps its default missing state,
    // which the worker reports as a lost original. The default 48 by 32 pixels are too few for a
    // zoom picture.
    std::shared_ptr<const DorskPhoto> photo(std::int64_t id, bool with_file = true, int w = 48, int h = 32) {
        auto p = std::make_shared<DorskPhoto>();
        p->id = id;
        p->file_name = "p" + std::to_string(id) + ".jpg";
        if (with_file) {
            const auto file = dir.path() / p->file_name;
            app::testing::write_jpeg(file, w, h);
            p->path = file.string();
            p->missing = false;
        }
        return p;
    }
    std::vector<FirstPassMessage> drain_first() {
        std::vector<FirstPassMessage> out;
        // recv blocks until a message comes and ends the loop once the sending side is closed. A
        // test must therefore run encode_all on another thread, and encode_all must let go of the
        // sender when its work is done.
        while (auto m = first->recv())
            out.push_back(std::move(*m));
        return out;
    }

    // Members go in reverse order, so the context drops its share of the library before the
    // library goes, and the folder with the JPEGs is removed last.
    TempDir dir;
    core::testing::TestLibrary library;
    EncodeContext ctx;
    std::unique_ptr<BoundedReceiver<FirstPassMessage>> first;
};

// Keeps the order of the variants, so comparing the result checks their sequence as well as their
// presence.
std::vector<std::string> kinds_of(const Made& made) {
    std::vector<std::string> out;
    for (const auto& v : made.variants)
        out.push_back(v.kind + "/" + v.format);
    return out;
}

TEST(EncodeWorkers, ThreadAndSlotCountsByProcessors) {
    struct Row {
        std::optional<long> processors;
        std::size_t threads, slots;
    };
    // The rows fit this rule: threads are the processors less two, held between 1 and 6, and slots
    // are the same number but at most 3. So 5 processors give 3 and 3, 2 give 1 and 1, and 32 give
    // 6 and 3. An unknown count is treated like 4 processors.
    for (const auto& r : {Row{8, 6, 3}, Row{4, 2, 2}, Row{2, 1, 1}, Row{std::nullopt, 2, 2}, Row{3, 1, 1},
                          Row{5, 3, 3}, Row{32, 6, 3}})
        EXPECT_EQ(std::pair(encoder_threads(r.processors), pass2_slots(r.processors)),
                  std::pair(r.threads, r.slots))
            << (r.processors ? std::to_string(*r.processors) : "unknown");
    EXPECT_TRUE(online_processors().has_value());
}

TEST(EachOnThreads, NamedThreadsNoMoreThanItemsEachItemOnce) {
    std::mutex mu;
    std::set<std::string> names;
    std::vector<int> seen(3, 0);
    const std::vector<int> items{0, 1, 2};
    // Eight processors allow 6 threads, but three items must start only three, numbered from 0.
    each_on_threads(std::span<const int>(items), encoder_threads(8), "dorsk-enc", [&](int i) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        // Guards both names and seen. It is held through the sleep too, so the threads that took
        // the other items wait here with their item already claimed.
        std::lock_guard lock(mu);
        names.insert(name);
        ++seen[static_cast<std::size_t>(i)];
        // Keeps each thread busy long enough that no thread takes two items.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(names, (std::set<std::string>{"dorsk-enc-0", "dorsk-enc-1", "dorsk-enc-2"}));

    // A plain int is enough, since with no items the callback must not run on any thread.
    int calls = 0;
    each_index_on_threads(0, 6, "t", [&](std::size_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(EachOnThreads, WithoutThreadsTheCallerWorks) {
    // With each start refused, the work falls to the calling thread, which takes the indexes in
    // order. That is why order needs no lock.
    const auto caller = std::this_thread::get_id();
    std::vector<std::size_t> order;
    each_index_on_threads(
        5, 3, "t",
        [&](std::size_t i) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            order.push_back(i);
        },
        &never_starts);
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

TEST(EachOnThreads, ExceptionReachesTheCallerAfterAllEnded) {
    std::atomic<int> done{0};
    EXPECT_THROW(each_index_on_threads(20, 3, "t",
                                       [&](std::size_t i) {
                                           // Only index 2 throws, and it is never counted, so done
                                           // can reach 19 of the 20 at most. The exception may
                                           // leave the call only after the other threads have
                                           // ended, because they use done and the callback by
                                           // reference.
                                           if (i == 2)
                                               throw std::runtime_error("boom");
                                           std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                           ++done;
                                       }),
                 std::runtime_error);
    // The throwing thread stops; the others go on to the end of the list.
    EXPECT_GE(done.load(), 17 - 2);
    EXPECT_LE(done.load(), 19);
}

TEST(EncodeWorkers, SourceFilePrefersTheJpegTwin) {
    DorskPhoto p;
    p.path = "/a/raw.CR3";
    // The missing flag speaks of the main path only. A twin is taken whether the flag is set or
    // not, and without a twin a missing photo has no source even though its path is still filled
    // in.
    p.missing = false;
    EXPECT_EQ(source_file(p), "/a/raw.CR3");
    p.jpeg_twin_path = "/a/raw.JPG";
    EXPECT_EQ(source_file(p), "/a/raw.JPG");
    p.missing = true;
    EXPECT_EQ(source_file(p), "/a/raw.JPG");
    p.jpeg_twin_path.reset();
    EXPECT_EQ(source_file(p), std::nullopt);
}

TEST(EncodeWorkers, FirstPassSendsOneMessageAndOneBoardEntryEach) {
    EncodeRig rig;
    // The JPEG of photo 3 does exist on disk; the flag alone makes the encoder treat it as lost.
    auto missing = std::make_shared<DorskPhoto>(*rig.photo(3));
    missing->missing = true;
    auto twin = std::make_shared<DorskPhoto>(*missing);
    twin->id = 4;
    twin->jpeg_twin_path = missing->path; // the missing item's present JPEG twin
    const std::vector<Job> jobs{{Pass::first, false, rig.photo(1)},
                                {Pass::first, false, rig.photo(2)},
                                {Pass::first, false, missing},
                                {Pass::first, false, twin}};
    // The channel is bounded, so the encoders run on their own thread while this one empties it.
    // Joining before draining could leave a sender waiting on a full channel for good.
    std::thread runner([&] { encode_all(jobs, rig.ctx); });
    auto messages = rig.drain_first();
    runner.join();

    ASSERT_EQ(messages.size(), 4u);
    // Messages come in the order the threads finish, so they are sorted out by photo id.
    std::map<std::int64_t, Encoded> by_id;
    for (auto& [photo, out] : messages)
        by_id.emplace(photo.id, std::move(out));
    for (std::int64_t id : {1, 2, 4}) {
        ASSERT_TRUE(by_id.at(id)) << id << ": " << by_id.at(id).error().text;
        EXPECT_EQ(kinds_of(*by_id.at(id)),
                  (std::vector<std::string>{"grid/avif", "grid/jpeg", "view/avif", "view/jpeg"}));
        EXPECT_FALSE(by_id.at(id)->thumbhash.empty());
        // The board must show the same hash as the message, because a second pass that waits for
        // the first takes its hash from there.
        EXPECT_EQ(rig.ctx.board->entries.at(id), by_id.at(id)->thumbhash);
    }
    EXPECT_EQ(by_id.at(3).error().text, "file gốc không còn");
    // A failed photo gets an empty entry rather than none. The entry is what ends the wait of its
    // second pass, and its emptiness tells that pass to give up.
    EXPECT_EQ(rig.ctx.board->entries.at(3), std::nullopt);
    // The flag shows that encode_all has closed the second queue, even though no second-pass job
    // was given.
    EXPECT_TRUE(rig.ctx.pass2->finished);
}

TEST(EncodeWorkers, CancelledJobsSendCancelledAndDoNothingInThePassTwo) {
    EncodeRig rig;
    // Set before the start, so no job gets to encode. The first-pass job still owes its one
    // message, while the two second-pass jobs leave the queue empty, including the one told to
    // wait for the board.
    rig.ctx.cancel->store(true);
    const std::vector<Job> jobs{{Pass::first, false, rig.photo(1)},
                                {Pass::second, true, rig.photo(1)},
                                {Pass::second, false, rig.photo(2)}};
    std::thread runner([&] { encode_all(jobs, rig.ctx); });
    auto messages = rig.drain_first();
    runner.join();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].second.error().text, "đã huỷ");
    EXPECT_TRUE(rig.ctx.pass2->items.empty());
}

TEST(EncodeWorkers, SecondPassKindsAndThumbhash) {
    EncodeRig rig;
    rig.ctx.dl1000_wanted = true;
    // Adds a dl1000 entry to the photo's listed variants, so the worker has no need to make it
    // again. It works on a copy because photos are shared as const.
    const auto dl1000_listed = [](std::shared_ptr<const DorskPhoto> p) {
        auto copy = std::make_shared<DorskPhoto>(*p);
        copy->variants_json = R"([{"kind":"grid"},{"kind":"dl1000","format":"jpeg"}])";
        return copy;
    };
    // Large enough for a zoom picture; the small ones get none.
    auto large = dl1000_listed(rig.photo(1, true, 2600, 1700));
    auto plain = rig.photo(2);
    auto known = rig.photo(3);
    // Filling the board by hand plays the first pass for photos 3 and 4: one with a hash, one
    // failed. Their jobs have the wait flag set and find the entry at once.
    rig.ctx.board->entries[3] = "KNOWN";
    auto failed_first = rig.photo(4);
    rig.ctx.board->entries[4] = std::nullopt;
    auto gone = rig.photo(5, false);
    auto only_grid = dl1000_listed(rig.photo(6));

    // The worker is called here directly, one job after another, so the queue order is fixed:
    // large, plain, known, gone, only_grid. There are more jobs than the two permits, so a job
    // that kept its permit would soon block the loop.
    for (const auto& job : {Job{Pass::second, false, large}, Job{Pass::second, false, plain},
                            Job{Pass::second, true, known}, Job{Pass::second, true, failed_first},
                            Job{Pass::second, false, gone}, Job{Pass::second, false, only_grid}})
        worker(rig.ctx, job);

    auto& items = rig.ctx.pass2->items;
    ASSERT_EQ(items.size(), 5u) << "no item after a failed first pass";
    std::uint64_t bytes = 0;
    // Returns an empty Made after a wrong kind, so the checks that follow report failures instead
    // of reading a null pointer.
    auto made = [&](std::size_t i) {
        const auto* m = std::get_if<Made>(&items[i].second);
        if (!m)
            ADD_FAILURE() << i << " is no Made";
        return m ? *m : Made{};
    };
    EXPECT_EQ(kinds_of(made(0)), (std::vector<std::string>{"zoom/avif"})) << "dl1000 already listed";
    EXPECT_FALSE(made(0).thumbhash.empty()) << "from the grid asked for it";
    // The small photo gets no zoom picture, and dl1000 is wanted but not listed, so that is all
    // there is to make.
    EXPECT_EQ(kinds_of(made(1)), (std::vector<std::string>{"dl1000/jpeg"}));
    EXPECT_EQ(made(2).thumbhash, "KNOWN");
    for (std::size_t i = 0; i < 3; ++i)
        bytes += made(i).byte_count();
    EXPECT_EQ(std::get<std::string>(items[3].second), "file gốc không còn");
    // This photo is too small for zoom and already lists dl1000. The worker says so with an item
    // of its own, which is different from an error.
    EXPECT_TRUE(std::holds_alternative<NothingToUpload>(items[4].second));
    // Only the three Made items count towards the queued bytes; the error and the empty result add
    // nothing.
    EXPECT_EQ(rig.ctx.pass2->queued_bytes, bytes);
    EXPECT_EQ(rig.ctx.pass2->slots, 2u) << "every permit given back";
}

TEST(Pass2Queue, SlotReleaseWakesAWaiter) {
    // Starts without permits, so the waiter has to block; the timeout below shows that it really
    // does.
    Pass2Queue q(0);
    auto waiter = std::async(std::launch::async, [&] { return q.take_slot().has_value(); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    {
        // Building a slot directly on the queue takes no permit, but its destructor gives one
        // back. That lifts the count from 0 to 1 and must also wake the waiter.
        Pass2Slot returned(q);
    }
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(q.slots, 1u) << "the waiter took the permit and gave it back as its slot went";
}

TEST(Pass2Queue, AbortEndsEveryWait) {
    struct Case {
        const char* what;
        std::function<void(EncodeRig&)> setup;
        bool wait_first;
    };
    // Each setup leaves the worker one thing to wait for: queued bytes one above the limit, no
    // free permit, or a first pass whose board entry never comes. Only the last one needs the wait
    // flag.
    const Case cases[] = {
        {"the byte bound", [](EncodeRig& r) { r.ctx.pass2->queued_bytes = Pass2Queue::kMaxQueuedBytes + 1; },
         false},
        {"a slot", [](EncodeRig& r) { r.ctx.pass2->slots = 0; }, false},
        {"a board entry", [](EncodeRig&) {}, true},
    };
    for (const auto& c : cases) {
        // A new rig for each case, since an aborted queue is of no use to the next one.
        EncodeRig rig;
        c.setup(rig);
        auto photo = rig.photo(1);
        // The future is declared after the rig and goes first. The future of std::async waits for
        // its task when destroyed, so the worker never outlives the context it refers to.
        auto blocked =
            std::async(std::launch::async, [&] { worker(rig.ctx, Job{Pass::second, c.wait_first, photo}); });
        // The timeout proves the worker was waiting before the abort; otherwise a worker that
        // simply finished would pass too.
        EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << c.what;
        rig.ctx.pass2->abort();
        EXPECT_EQ(blocked.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.what;
    }
}

TEST(EncodeWorkers, FinishedPhotosAreCollectedByIndex) {
    EncodeRig rig;
    // The middle path names a file that was never written, so one failure stands between two good
    // photos.
    const std::vector<std::string> paths{*rig.photo(1)->path, (rig.dir.path() / "none.jpg").string(),
                                         *rig.photo(2)->path};
    FinalResults out;
    std::atomic<bool> cancel{false};
    encode_finals(paths, std::nullopt, cancel, out, 2);
    ASSERT_EQ(out.results.size(), 3u);
    // Results are stored as they finish, each with the index of its path. Sorting by that index
    // puts the failure back at 1, and it must neither drop out nor stop the others.
    std::sort(out.results.begin(), out.results.end(), [](auto& a, auto& b) { return a.first < b.first; });
    EXPECT_TRUE(out.results[0].second);
    EXPECT_FALSE(out.results[1].second);
    EXPECT_TRUE(out.results[2].second);
    EXPECT_EQ(kinds_of(*out.results[2].second),
              (std::vector<std::string>{"grid/avif", "grid/jpeg", "view/avif", "view/jpeg"}));
}

} // namespace dorsk_encode_test
