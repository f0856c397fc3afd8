// The change feed's cache: its poll (request budget, cursor, pause, server change, single flight)
// and the two news lists read from it.
#include "dorsk/changes.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::dorsk;
using cloud::CloudError;

namespace dorsk_changes_test {

using Reply = Result<cloud::Changes, CloudError>;

// Fills the counts with fixed small values, and makes rev ten times the sequence so that the two
// cannot be mistaken for each other in a comparison.
cloud::ChangedAlbum changed(std::string id, std::int64_t seq, std::string phase = "select") {
    cloud::ChangedAlbum a;
    a.id = std::move(id);
    a.latest_seq = seq;
    a.rev = seq * 10;
    a.heart_count = 2;
    a.print_count = 1;
    a.phase = std::move(phase);
    return a;
}

Reply http(std::uint16_t status) {
    return fail(CloudError(CloudError::Service{"x", "refused", status}));
}

// A feed that answers from a queue (the last answer repeats) and records the cursors it was asked.
struct Feed {
    // Must hold at least one reply before a poll, because fetch reads the front without a check.
    // As the last reply stays in place, a poller that asks too often gets an answer and is caught
    // by the size of asked.
    std::deque<Reply> replies;
    std::vector<std::optional<std::string>> asked;
    ChangeFetch fetch() {
        // The function keeps a pointer to this Feed, so the Feed must outlive it. Replacing
        // replies between polls takes effect at once.
        return [this](std::optional<std::string_view> cursor) -> Reply {
            // The cursor arrives as a view, so it is copied into an owned string to stay valid
            // after the call.
            asked.emplace_back(cursor ? std::optional<std::string>(*cursor) : std::nullopt);
            Reply r = replies.front();
            if (replies.size() > 1)
                replies.pop_front();
            return r;
        };
    }
};

struct FakeClock {
    // Starts an hour past the clock's epoch, so a default time point lies well in the past. Tests
    // move it by hand, and no real waiting is needed.
    std::chrono::steady_clock::time_point at{std::chrono::hours(1)};
    void install(DorskChanges& c) {
        // The cache's clock reads this object through its pointer, so the FakeClock must live as
        // long as the cache is polled.
        c.now = [this] { return at; };
    }
};

TEST(PollChanges, EndlessFeedStopsAtFiftyAndTheNextPollGoesOnFromTheCursor) {
    DorskChanges cache;
    Feed feed;
    int n = 0;
    // Each reply says that more is waiting and raises album a's sequence by one, so the request
    // count, the cursor number and the sequence stay equal. The first poll ends at 50 requests
    // with success and a at 50. Index 50 of asked is then the first request of the second poll,
    // which must carry c50.
    ChangeFetch endless = [&](std::optional<std::string_view> cursor) -> Reply {
        feed.asked.emplace_back(cursor ? std::optional<std::string>(*cursor) : std::nullopt);
        ++n;
        return cloud::Changes{"c" + std::to_string(n), true, {changed("a", n)}};
    };
    auto first = poll_changes(cache, "https://s", endless);
    ASSERT_TRUE(first);
    EXPECT_EQ(n, 50);
    EXPECT_EQ(feed.asked.front(), std::nullopt);
    EXPECT_EQ(first->at("a"), 50);
    ASSERT_TRUE(poll_changes(cache, "https://s", endless));
    EXPECT_EQ(n, 100);
    EXPECT_EQ(feed.asked[50], "c50");
}

TEST(PollChanges, MergesRepliesInOrderAndKeepsTheCursorOverAnEmptyOne) {
    DorskChanges cache;
    Feed feed;
    // Album a appears in both replies and takes the later sequence, 5, while b keeps its 1 from
    // the first. The second reply brings no new cursor, so k1 stays stored and is what the next
    // poll sends.
    feed.replies = {cloud::Changes{"k1", true, {changed("a", 3), changed("b", 1)}},
                    cloud::Changes{"", false, {changed("a", 5)}}};
    auto got = poll_changes(cache, "https://s", feed.fetch());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (LatestSeqs{{"a", 5}, {"b", 1}}));
    EXPECT_EQ(cache.cursor, "k1");
    feed.replies = {cloud::Changes{"", false, {}}};
    ASSERT_TRUE(poll_changes(cache, "https://s", feed.fetch()));
    EXPECT_EQ(feed.asked.back(), "k1");
}

TEST(PollChanges, FeedRefusalsAreNotErrors) {
    FakeClock clock;
    DorskChanges cache;
    clock.install(cache);
    Feed feed;
    // The 400 arrives after a good first reply. The poll still succeeds and keeps album a, but it
    // forgets the cursor, so the next poll starts the feed from its beginning.
    feed.replies = {cloud::Changes{"k1", true, {changed("a", 1)}}, http(400)};
    auto after400 = poll_changes(cache, "https://s", feed.fetch());
    ASSERT_TRUE(after400);
    EXPECT_EQ(*after400, (LatestSeqs{{"a", 1}}));
    EXPECT_EQ(cache.cursor, std::nullopt);

    feed.asked.clear();
    feed.replies = {http(429)};
    ASSERT_TRUE(poll_changes(cache, "https://s", feed.fetch()));
    EXPECT_EQ(feed.asked.size(), 1u);
    feed.replies = {cloud::Changes{"k2", false, {changed("a", 2)}}};
    // The pause is measured on the fake clock from the 429. At 179 seconds the poll makes no
    // request and answers a=1 from the cache, although the queue already holds a=2. Two seconds
    // later, at 181, the request goes out and the new value arrives.
    clock.at += std::chrono::seconds(179);
    auto paused = poll_changes(cache, "https://s", feed.fetch());
    EXPECT_EQ(feed.asked.size(), 1u);
    EXPECT_EQ(*paused, (LatestSeqs{{"a", 1}}));
    clock.at += std::chrono::seconds(2);
    auto resumed = poll_changes(cache, "https://s", feed.fetch());
    EXPECT_EQ(feed.asked.size(), 2u);
    EXPECT_EQ(*resumed, (LatestSeqs{{"a", 2}}));
}

TEST(PollChanges, OtherFailureIsAnsweredAndKeepsEarlierReplies) {
    DorskChanges cache;
    Feed feed;
    // Replies are stored as they come in, not at the end of the poll. When the second request
    // fails, the caller gets the network error, but album a and cursor k1 are already kept, so a
    // later poll can go on from there.
    feed.replies = {cloud::Changes{"k1", true, {changed("a", 4)}},
                    Reply(fail(CloudError(CloudError::Network{"down"})))};
    auto got = poll_changes(cache, "https://s", feed.fetch());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is<CloudError::Network>());
    EXPECT_EQ(cache.albums.at("a").latest_seq, 4);
    EXPECT_EQ(cache.cursor, "k1");
}

TEST(PollChanges, AnotherServerStartsEmptyEvenWithinAPause) {
    FakeClock clock;
    DorskChanges cache;
    clock.install(cache);
    Feed feed;
    // The first poll ends in a 429, and the clock is not moved afterwards, so the pause for the
    // first server would still be running. The second server must be asked at once, without a
    // cursor, and album a must not show up in its result.
    feed.replies = {cloud::Changes{"k1", true, {changed("a", 1)}}, http(429)};
    ASSERT_TRUE(poll_changes(cache, "https://one", feed.fetch()));
    feed.asked.clear();
    feed.replies = {cloud::Changes{"", false, {changed("b", 7)}}};
    auto got = poll_changes(cache, "https://two", feed.fetch());
    ASSERT_TRUE(got);
    EXPECT_EQ(feed.asked, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(*got, (LatestSeqs{{"b", 7}}));
}

TEST(PollChanges, FinalDetailsOnlyInTheFinalPhase) {
    auto with_block = changed("a", 1, "final");
    with_block.unread = 3;
    with_block.final = cloud::ChangedFinal{.changes = 2, .approved_at = 99};
    with_block.last_message_at = 5;
    // The phase decides whether there are final details, not the presence of the final block.
    // Without the block, the final phase gives zero counts and no times; with the block but in the
    // select phase, there are no details.
    EXPECT_EQ(live_counts_of(with_block).final, (DorskLiveCounts::Final{3, 2, 99, 5, std::nullopt}));
    auto without_block = changed("a", 1, "final");
    EXPECT_EQ(live_counts_of(without_block).final,
              (DorskLiveCounts::Final{0, 0, std::nullopt, std::nullopt, std::nullopt}));
    with_block.phase = "select";
    EXPECT_EQ(live_counts_of(with_block).final, std::nullopt);
}

// While a poll waits inside its request, the cache stays readable and a second poller takes the
// running poll's result instead of asking the feed itself.
TEST(PollChanges, OnePollAtATimeAndReadersDoNotWait) {
    DorskChanges cache;
    // The server is set to the address polled below, so the poll does not take it for a new server
    // and empty the album put in by hand.
    cache.server = "https://s";
    cache.albums["a"] = DorskLiveCounts{1, 1, 0, 0, DorskLiveCounts::Final{}};
    std::mutex mu;
    std::condition_variable cv;
    bool inside = false, release = false;
    std::atomic<int> requests{0};
    // Holds the request open until the test sets release. The inside flag tells the test that the
    // poll really is waiting in its request; both flags are guarded by mu.
    ChangeFetch held = [&](std::optional<std::string_view>) -> Reply {
        ++requests;
        std::unique_lock lock(mu);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return cloud::Changes{"", false, {changed("a", 9)}};
    };
    Result<LatestSeqs, CloudError> first = LatestSeqs{}, second = LatestSeqs{};
    std::thread t1([&] { first = poll_changes(cache, "https://s", held); });
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return inside; });
    }
    core::dorsk::DorskAlbum album;
    album.id = 1;
    album.remote_id = "a";
    album.status = "published";
    // The first poll is still held and is let go further down. If it kept the cache locked during
    // its request, this read would wait for good.
    EXPECT_EQ(final_news(std::span(&album, 1), cache).size(), 1u);
    std::thread t2([&] { second = poll_changes(cache, "https://s", held); });
    // Gives the second poller time to reach the running poll before that one is released.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    t1.join();
    t2.join();
    // The joins above come first because the threads write first and second without a lock. A
    // single request shows that the second poller took over the first one's result.
    EXPECT_EQ(requests, 1);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, (LatestSeqs{{"a", 9}}));
    EXPECT_EQ(*second, *first);
}

core::dorsk::DorskAlbum album_of(std::int64_t id, std::string status, std::optional<std::string> remote,
                                 std::int64_t last_seq = 0) {
    core::dorsk::DorskAlbum a;
    a.id = id;
    a.title = "Album " + std::to_string(id);
    a.status = std::move(status);
    a.remote_id = std::move(remote);
    a.last_seq = last_seq;
    return a;
}

TEST(AlbumNews, OnlyPublishedAlbumsOnTheServiceWithNewerSubmissions) {
    // Album 1 has seen sequence 4 and the feed also says 4, so it is not news; album 2 has seen 3
    // and the feed says 5, so it is. Albums 3 to 6 have sequence 9 waiting and fail on their
    // status alone. Album 7 has no remote id, and album 8 is missing from the feed's map.
    std::vector<core::dorsk::DorskAlbum> albums{album_of(1, "published", "r1", 4),
                                                album_of(2, "published", "r2", 3),
                                                album_of(3, "draft", "r3"),
                                                album_of(4, "uploading", "r4"),
                                                album_of(5, "closed", "r5"),
                                                album_of(6, "deleted", "r6"),
                                                album_of(7, "published", std::nullopt),
                                                album_of(8, "published", "unseen")};
    LatestSeqs latest{{"r1", 4}, {"r2", 5}, {"r3", 9}, {"r4", 9}, {"r5", 9}, {"r6", 9}};
    auto news = albums_with_news(albums, latest);
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].first->id, 2);
    EXPECT_EQ(news[0].second, 5);
}

TEST(AlbumNews, FinalNewsFollowsThePhaseOfTheLatestReply) {
    DorskChanges cache;
    Feed feed;
    auto fin = changed("r1", 1, "final");
    fin.unread = 2;
    // Album r2 has nothing unread and is still listed, so being in the final phase is enough.
    // Album r3 is in that phase too but is closed on this side, and r4 was not in a reply.
    feed.replies = {cloud::Changes{"", false, {fin, changed("r2", 1, "final"), changed("r3", 1, "final")}}};
    ASSERT_TRUE(poll_changes(cache, "https://s", feed.fetch()));
    std::vector<core::dorsk::DorskAlbum> albums{album_of(1, "published", "r1"),
                                                album_of(2, "published", "r2"), album_of(3, "closed", "r3"),
                                                album_of(4, "published", "r4")};
    auto news = final_news(albums, cache);
    ASSERT_EQ(news.size(), 2u);
    EXPECT_EQ(news[0], (FinalNews{1, "r1", "Album 1", 2, 0, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(news[1].album_id, 2);

    // Moving r1 back to select takes it off the list. This reply does not mention r2, which stays
    // listed from what the cache kept.
    feed.replies = {cloud::Changes{"", false, {changed("r1", 2, "select")}}};
    ASSERT_TRUE(poll_changes(cache, "https://s", feed.fetch()));
    news = final_news(albums, cache);
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].album_id, 2);
}

} // namespace dorsk_changes_test
