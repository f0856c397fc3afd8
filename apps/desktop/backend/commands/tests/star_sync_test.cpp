// Star sync against the loopback fake: what a rating edit sends, one request per album after the
// gather, in the order of the edits, and what a failure drops. The gather is a sleeper the test
// drives and the client's back-off passes at once, so nothing here sleeps for real.
#include "dorsk_support.hpp"
#include "family_context.hpp"

#include "commands/item_edit.hpp"
#include "desktop/dorsk_stars.hpp"
#include "desktop/edit_after.hpp"
#include "dorsk/stars.hpp"

#include "kesta/cloud/dorsk_command_records.hpp"
#include "kesta/dorsk/store.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace kesta::app::testing {
namespace {

using fakes::Answer;

// The sender's gather: each wait lasts until the test lets one pass, or a stop is asked.
class GatherGate {
public:
    std::function<bool(std::stop_token, std::chrono::milliseconds)> sleeper() {
        return [this](std::stop_token stop, std::chrono::milliseconds wait) {
            std::unique_lock lk(mu_);
            waits_.push_back(wait);
            asleep_ = true;
            ++entered_;
            cv_.notify_all();
            const bool passed = cv_.wait(lk, stop, [&] { return passes_ > 0; });
            asleep_ = false;
            if (passed)
                --passes_;
            return passed;
        };
    }
    bool asleep() {
        std::lock_guard lk(mu_);
        return asleep_;
    }
    std::size_t entered() {
        std::lock_guard lk(mu_);
        return entered_;
    }
    std::vector<std::chrono::milliseconds> waits() {
        std::lock_guard lk(mu_);
        return waits_;
    }
    void pass() {
        std::lock_guard lk(mu_);
        ++passes_;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    bool asleep_ = false;
    std::size_t entered_ = 0;
    std::size_t passes_ = 0;
    std::vector<std::chrono::milliseconds> waits_;
};

// Polls `done` (a guard against a hang, not a timing).
template <class F>
bool star_wait(F done) {
    for (int i = 0; i < 6000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

cloud::AlbumInput stars_album_input() {
    cloud::AlbumInput in;
    in.title = "Lan & Minh";
    in.selection_rule = cloud::SelectionRule{"max", std::nullopt, 30};
    in.package = cloud::Package{std::nullopt, 0, "VND", {}, std::nullopt};
    in.permissions = cloud::Permissions{true, {}, false, false, true, "off"};
    in.theme = "gray";
    return in;
}

class StarSync : public ::testing::Test {
protected:
    explicit StarSync(bool paired = true) : rig(paired) {
        *rig.road.stars = dorsk::star_sinks(rig.feature());
        rig.state->stars_sleep = gate.sleeper();
    }

    Dorsk& state() { return *rig.state; }
    TestLibrary& library() { return rig.road.library; }

    // An album of the fake service when paired, else a remote id of our own.
    std::string remote_album() {
        if (!rig.road.dorsk_item->value)
            return fmt::format("r-{}", ++remotes_);
        auto made = rig.client().create_album(stars_album_input());
        EXPECT_TRUE(made) << (made ? "" : made.error().display_text());
        return made ? made->id : std::string();
    }
    std::int64_t album(std::string_view status, const std::string& remote) {
        library().core_lib.exec(fmt::format(
            "INSERT INTO dorsk_albums(server_url, title, settings_json, status, remote_id, created_ms) "
            "VALUES('{}', 'A', '{{}}', '{}', '{}', 0)",
            rig.fake.base(), status, remote));
        return library().core_lib.query_int("SELECT max(id) FROM dorsk_albums");
    }
    void photo(std::int64_t album_id, std::int64_t item, std::vector<std::int64_t> twins = {}) {
        library().core_lib.exec(
            fmt::format("INSERT INTO dorsk_photos(album_id, item_id, quick_hash, file_name, "
                        "sort_order, updated_ms) VALUES({}, {}, 'qh', 'f', 0, 0)",
                        album_id, item));
        const auto id = library().core_lib.query_int("SELECT max(id) FROM dorsk_photos");
        for (auto t : twins)
            library().core_lib.exec(
                fmt::format("INSERT INTO dorsk_photo_twins(photo_id, item_id) VALUES({}, {})", id, t));
    }
    void rate(std::int64_t item, std::int64_t rating) {
        library().core_lib.exec(fmt::format("UPDATE items SET rating={} WHERE id={}", rating, item));
    }
    bool hand_over(std::vector<std::int64_t> ids) {
        return EditAfterEffects{
            .sidecars = nullptr, .stars = rig.road.stars, .threads = &rig.road.app.threads().threads()}
            .stars_after(rig.road.ctx, ids);
    }

    const std::shared_ptr<dorsk::StarsFinds>& finds() { return rig.road.stars->finds; }
    bool finding() {
        std::lock_guard lk(finds()->mu);
        return finds()->finding;
    }
    bool sending() {
        std::lock_guard lk(state().stars_mu);
        return state().stars_running;
    }
    // Until the finder worker has served every request handed over.
    void settle() {
        ASSERT_TRUE(star_wait([&] { return !finding(); })) << "the finder still runs";
    }
    // Lets one gather pass once the sender sleeps in it, and waits until the sender has sent what
    // it took and sleeps again, or has ended.
    void cycle() {
        settle();
        ASSERT_TRUE(star_wait([&] { return gate.asleep() || !sending(); }));
        if (!sending())
            return;
        const auto before = gate.entered();
        gate.pass();
        ASSERT_TRUE(star_wait([&] { return (gate.entered() > before && gate.asleep()) || !sending(); }));
    }

    // The bodies of the stars requests the fake received, by album, in arrival order.
    std::vector<std::pair<std::string, std::string>> star_requests() {
        std::vector<std::pair<std::string, std::string>> out;
        const std::string head = "/api/v1/studio/albums/";
        for (const auto& r : rig.fake.log())
            if (r.method == "PATCH" && r.path.starts_with(head) && r.path.ends_with("/stars"))
                out.emplace_back(r.path.substr(head.size(), r.path.size() - head.size() - 6), r.body);
        return out;
    }
    static std::string body(std::vector<std::pair<std::int64_t, std::int64_t>> entries) {
        std::string items;
        for (const auto& [item, stars] : entries)
            items +=
                fmt::format("{}{{\"kestaItemId\":{},\"stars\":{}}}", items.empty() ? "" : ",", item, stars);
        return "{\"items\":[" + items + "]}";
    }

    // Before the rig: the threads that sleep in it end with the rig.
    GatherGate gate;
    DorskRoad rig;

private:
    int remotes_ = 0;
};

class StarSyncUnpaired : public StarSync {
protected:
    StarSyncUnpaired() : StarSync(false) {}
};

TEST_F(StarSync, RatingsWithinOneGatherSendTheLastValueAfterTheCommandAnswered) {
    const auto remote = remote_album();
    const auto a = album("published", remote);
    const auto item = library().add_item({.name = "1.jpg"});
    photo(a, item);
    ASSERT_TRUE(register_item_edit_commands(rig.road.router, kesta::app::testing::family_context(rig.road)));

    for (int rating : {3, 5, 2}) {
        Reply r = rig.road.call("set_rating",
                                rig.road.with_lib(fmt::format(R"("id":{},"rating":{})", item, rating)));
        ASSERT_TRUE(r.ok) << error_of(r);
        // The command answers before anything is sent: the sender is still gathering.
        EXPECT_TRUE(star_requests().empty());
    }
    settle();
    EXPECT_TRUE(sending());
    cycle();
    EXPECT_EQ(star_requests(), (decltype(star_requests()){{remote, body({{item, 2}})}}));
    EXPECT_EQ(rig.fake.stars(remote, item), 2);

    // The next gather finds nothing and the sender ends; a later edit starts a new one.
    cycle();
    EXPECT_FALSE(sending());
    rate(item, 4);
    ASSERT_TRUE(hand_over({item}));
    cycle();
    EXPECT_EQ(star_requests().size(), 2u);
    EXPECT_EQ(rig.fake.stars(remote, item), 4);
    for (auto wait : gate.waits())
        EXPECT_EQ(wait, std::chrono::milliseconds(3000));
}

TEST_F(StarSync, TwinsAndAlbumsDecideWhereEachStarGoes) {
    const auto remote_a = remote_album();
    const auto remote_b = remote_album();
    const auto a = album("published", remote_a);
    const auto b = album("closed", remote_b);
    const auto shared = library().add_item({.name = "shared.jpg"});
    const auto primary = library().add_item({.name = "2.jpg"});
    const auto raw = library().add_item({.name = "2.cr3"});
    const auto low = library().add_item({.name = "low.jpg"});
    const auto high = library().add_item({.name = "high.jpg"});
    photo(a, shared);
    photo(b, shared);
    photo(a, primary, {raw});
    photo(a, low);
    photo(a, high);
    // Albums that get no stars: not on the service yet, or gone from it.
    for (std::string_view status : {"draft", "uploading", "deleted"})
        photo(album(status, remote_album()), shared);

    rate(shared, 3);
    rate(raw, 1);
    rate(low, -2);
    rate(high, 9);
    // The last of the list comes first in the body: each album's pairs go in item order.
    ASSERT_TRUE(hand_over({high, low, raw, shared}));
    cycle();

    auto sent = star_requests();
    std::sort(sent.begin(), sent.end());
    auto expected = decltype(sent){{remote_a, body({{shared, 3}, {primary, 1}, {low, 0}, {high, 5}})},
                                   {remote_b, body({{shared, 3}})}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sent, expected);
}

TEST_F(StarSync, NothingToSendStartsNoThread) {
    const auto draft = album("draft", remote_album());
    const auto in_draft = library().add_item({.name = "d.jpg", .rating = 4});
    photo(draft, in_draft);
    const auto loose = library().add_item({.name = "loose.jpg", .rating = 4});

    EXPECT_FALSE(hand_over({}));
    EXPECT_TRUE(rig.road.app.threads().threads().running().empty());

    ASSERT_TRUE(hand_over({in_draft, loose}));
    settle();
    EXPECT_FALSE(sending());
    EXPECT_EQ(gate.entered(), 0u);
    EXPECT_TRUE(star_requests().empty());
}

TEST_F(StarSync, OneFinderServesTheEditsInTheirOrder) {
    const auto remote = remote_album();
    const auto item = library().add_item({.name = "1.jpg"});
    photo(album("published", remote), item);

    // A sink that reads the library at once and, for its first request, holds the targets until
    // released: a finder running beside it would queue the newer rating first and be overwritten.
    struct HeldSink final : dorsk::StarsSink {
        HeldSink(core::Library& l, dorsk::DorskFeature& f, bool hold) : lib(l), feature(f), held(hold) {}
        Result<void, std::string> queue_stars(std::span<const std::int64_t> ids) override {
            auto targets = core::dorsk::dorsk_star_targets(lib, ids);
            if (!targets)
                return fail(targets.error().text());
            std::unique_lock lk(mu);
            read = true;
            cv.notify_all();
            if (held) {
                cv.wait(lk, [&] { return released; });
            }
            lk.unlock();
            dorsk::queue_targets(feature, *targets);
            return {};
        }
        core::Library& lib;
        dorsk::DorskFeature& feature;
        bool held;
        std::mutex mu;
        std::condition_variable cv;
        bool read = false, released = false;
    };
    auto first = std::make_shared<HeldSink>(*library().core_lib.lib, rig.feature(), true);
    auto second = std::make_shared<HeldSink>(*library().core_lib.lib, rig.feature(), false);
    auto& threads = rig.road.app.threads().threads();

    rate(item, 3);
    ASSERT_TRUE(dorsk::stars_after(threads, finds(), first, {item}));
    {
        std::unique_lock lk(first->mu);
        ASSERT_TRUE(first->cv.wait_for(lk, std::chrono::seconds(60), [&] { return first->read; }));
    }
    rate(item, 4);
    ASSERT_TRUE(dorsk::stars_after(threads, finds(), second, {item}));
    // Time for a second finder to run, were there one: the later edit waits for the earlier.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::lock_guard lk(second->mu);
        EXPECT_FALSE(second->read);
    }
    {
        std::lock_guard lk(first->mu);
        first->released = true;
        first->cv.notify_all();
    }
    cycle();
    EXPECT_EQ(star_requests(), (decltype(star_requests()){{remote, body({{item, 4}})}}));
}

TEST_F(StarSync, AFailedAlbumIsDroppedWhileTheOthersArrive) {
    struct Case {
        const char* what;
        Answer answer;
        int times;
        bool sent;
    };
    // The client itself repeats a 503 eight times and a 400 never.
    const std::vector<Case> cases = {
        {"503 three times, then 200", Answer::error(503, "unavailable", "busy"), 3, true},
        {"400 once", Answer::error(400, "bad_request", "no"), 1, false},
        {"503 past the client's retries", Answer::error(503, "unavailable", "busy"), 9, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto remote_a = remote_album();
        const auto remote_b = remote_album();
        const auto in_a = library().add_item({.name = "a.jpg", .rating = 2});
        const auto in_b = library().add_item({.name = "b.jpg", .rating = 5});
        photo(album("published", remote_a), in_a);
        photo(album("published", remote_b), in_b);
        rig.fake.script("PATCH", "/studio/albums/" + remote_a + "/stars", c.answer, c.times);

        ASSERT_TRUE(hand_over({in_a, in_b}));
        settle();
        ::testing::internal::CaptureStderr();
        cycle();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(rig.fake.stars(remote_b, in_b), 5);
        if (c.sent) {
            EXPECT_EQ(rig.fake.stars(remote_a, in_a), 2);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(rig.fake.stars(remote_a, in_a), std::nullopt);
            EXPECT_EQ(err, fmt::format("[dorsk] stars {}: {}\n", remote_a,
                                       c.answer.status == 400 ? "máy chủ Zelvik Dorsk báo lỗi 400: no"
                                                              : "máy chủ Zelvik Dorsk báo lỗi 503: busy"));
        }

        // Nothing of the dropped stars is kept: a later rating goes in a new cycle of its own.
        rate(in_a, 1);
        ASSERT_TRUE(hand_over({in_a}));
        cycle();
        EXPECT_EQ(rig.fake.stars(remote_a, in_a), 1);
        EXPECT_EQ(star_requests().back(), (std::pair{remote_a, body({{in_a, 1}})}));
        cycle();
        EXPECT_FALSE(sending());
    }
}

TEST_F(StarSyncUnpaired, EachCycleDropsItsBatchUntilAnEmptyOneEndsTheSender) {
    const auto item = library().add_item({.name = "1.jpg", .rating = 3});
    photo(album("published", remote_album()), item);

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(hand_over({item}));
    cycle();
    ASSERT_TRUE(hand_over({item}));
    cycle();
    EXPECT_TRUE(sending());
    cycle();
    EXPECT_FALSE(sending());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[dorsk] stars: dorsk-not-paired\n[dorsk] stars: dorsk-not-paired\n");
    EXPECT_TRUE(rig.fake.log().empty());
}

TEST_F(StarSync, TheExitEndsTheGatherAtOnce) {
    // The real gather: three seconds unless a stop comes first.
    state().stars_sleep = {};
    const auto item = library().add_item({.name = "1.jpg", .rating = 3});
    photo(album("published", remote_album()), item);
    ASSERT_TRUE(hand_over({item}));
    settle();
    ASSERT_TRUE(sending());

    const auto left = rig.road.app.threads().stop_all(Deadline::clock::now() + std::chrono::seconds(2));
    EXPECT_TRUE(left.empty()) << fmt::format("{}", fmt::join(left, ", "));
    EXPECT_FALSE(sending());
    EXPECT_TRUE(star_requests().empty());
    // Once stopping, an edit is not taken.
    EXPECT_FALSE(hand_over({item}));
}

// The finder's queue goes with the sinks the composition hands over: an App that keeps no Dorsk
// state of its own still passes a rating edit on to the Dorsk pictures.
TEST_F(StarSync, TheFinderQueueGoesWithTheSinks) {
    const auto item = library().add_item({.name = "1.jpg", .rating = 3});
    const auto remote = remote_album();
    photo(album("published", remote), item);
    App bare(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
    const EditAfterEffects after{
        .sidecars = nullptr, .stars = rig.road.stars, .threads = &bare.threads().threads()};
    ASSERT_TRUE(after.stars_after(rig.road.ctx, {item}));
    cycle();
    EXPECT_EQ(star_requests(), (decltype(star_requests()){{remote, body({{item, 3}})}}));
}

// The finder and the sender are the Dorsk feature's threads: the App's group never holds them,
// and the feature's stop alone ends the sender in its gather and takes no more edits.
TEST_F(StarSync, TheFinderAndTheSenderAreTheFeaturesThreads) {
    const auto item = library().add_item({.name = "1.jpg", .rating = 3});
    photo(album("published", remote_album()), item);
    ASSERT_TRUE(hand_over({item}));
    settle();
    ASSERT_TRUE(sending());
    const auto names = rig.feature().threads().running();
    EXPECT_NE(std::ranges::find(names, "dorsk-stars"), names.end())
        << fmt::format("{}", fmt::join(names, ", "));
    EXPECT_TRUE(rig.road.app.threads().threads().running().empty());

    const auto left = rig.feature().stop(Deadline::clock::now() + std::chrono::seconds(2));
    EXPECT_TRUE(left.empty()) << fmt::format("{}", fmt::join(left, ", "));
    EXPECT_FALSE(sending());
    EXPECT_FALSE(hand_over({item}));
    EXPECT_TRUE(star_requests().empty());
}

} // namespace
} // namespace kesta::app::testing
