// The upload passes' plumbing: batches handed to the named upload threads (or to the caller when
// none starts), and the second pass's take rule on the Pass2Queue.
#include "library_commands_support.hpp"

#include "dorsk/upload_passes.hpp"

#include <pthread.h>

#include <set>
#include <thread>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::dorsk;
using core::dorsk::DorskPhoto;

namespace dorsk_passes_test {

// Takes the place of the thread starter and fails on every call, which forces the fallback to the
// calling thread.
Result<pthread_t, std::string> cannot_start(std::size_t, bool, void* (*)(void*), void*) {
    return fail(std::string("Resource temporarily unavailable"));
}

std::vector<WorkItem> batch_of(std::size_t n) {
    std::vector<WorkItem> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i].first.id = static_cast<std::int64_t>(i);
    return out;
}

// Records what each batch looked like and which thread ran it. The recorder captures this, so a
// Seen must outlive the with_upload_threads call that uses it, and the mutex is needed because
// several upload threads may report at once.
struct Seen {
    std::mutex mu;
    std::multiset<std::size_t> sizes;
    std::set<std::string> names;
    std::set<std::thread::id> threads;
    HandOver recorder() {
        return [this](std::vector<WorkItem> b) {
            char name[32] = {};
            // Linux limits a thread name to 15 characters and a terminator, so the buffer has room
            // to spare.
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
    // The fields are read without the lock, which relies on with_upload_threads returning only
    // after the handed batches have been recorded.
    EXPECT_EQ(seen.sizes.size(), 9u);
    EXPECT_EQ(seen.sizes.count(10), 1u);
    EXPECT_FALSE(seen.threads.contains(std::this_thread::get_id()));
    // Which thread takes which batch is not fixed, so each name only has to be one of the four.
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
    // A multiset compares sorted sizes, so the order in which the batches ran does not matter
    // here.
    EXPECT_EQ(seen.sizes, (std::multiset<std::size_t>{3, 25}));
    EXPECT_EQ(seen.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// Adds n items of 100 bytes each and raises queued_bytes by the same amount, so the tests can
// check that a take lowers the byte count along with the items.
void queue_items(Pass2Queue& q, std::size_t n) {
    std::lock_guard lock(q.mu);
    for (std::size_t i = 0; i < n; ++i) {
        DorskPhoto p;
        p.id = static_cast<std::int64_t>(q.items.size());
        Made m;
        m.variants.push_back({std::vector<std::uint8_t>(100), "zoom", "avif", 1, 1});
        q.items.emplace_back(p, Pass2Outcome(std::move(m)));
        q.queued_bytes += 100;
    }
}

TEST(DorskPass2, TakeRule) {
    Pass2Queue q(2);
    queue_items(q, 30);
    EXPECT_EQ(take_pass2_items(q).size(), 25u) << "more than 24 queued: 25 at once";
    // 30 queued less 25 taken leaves 5 items of 100 bytes.
    EXPECT_EQ(q.queued_bytes, 500u);
    // Five left, encoders still running: taken after a full quiet wait.
    EXPECT_EQ(take_pass2_items(q).size(), 5u);
    EXPECT_EQ(q.queued_bytes, 0u);
    queue_items(q, 2);
    q.finished = true;
    // Two items are far below the 25 of a full take, but a finished queue still hands over its
    // remainder.
    EXPECT_EQ(take_pass2_items(q).size(), 2u);
    EXPECT_TRUE(take_pass2_items(q).empty()) << "nothing queued and finished ends the pass";
    queue_items(q, 3);
    q.abort();
    EXPECT_TRUE(take_pass2_items(q).empty()) << "aborted takes nothing";
}

TEST(DorskPass2, EtaFromThePaceSinceStart) {
    PassCounters c;
    // Times are passed in as offsets from the start, so the test never has to sleep.
    const auto t0 = c.started;
    EXPECT_EQ(eta_seconds(c, 10, t0 + std::chrono::seconds(5)), std::nullopt) << "nothing done yet";
    c.done = 2;
    EXPECT_EQ(eta_seconds(c, 10, t0 + std::chrono::milliseconds(900)), std::nullopt)
        << "within the first second";
    // A failed photo lowers what is left (10 - 2 - 1 = 7) but does not count towards the pace,
    // which stays 5 s / 2 = 2.5 s a photo. Counting it there would give about 12 s instead of 18.
    c.failed = 1;
    // 5 s for 2 photos, 7 left: 17.5 rounds away from zero.
    EXPECT_EQ(eta_seconds(c, 10, t0 + std::chrono::seconds(5)), 18u);
    // Now done equals done_at_start, so there is no pace to divide by and no estimate.
    c.done_at_start = 2;
    EXPECT_EQ(eta_seconds(c, 10, t0 + std::chrono::seconds(5)), std::nullopt) << "none done since the start";
}

} // namespace dorsk_passes_test
