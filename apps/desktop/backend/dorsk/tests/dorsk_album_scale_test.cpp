// Whole album jobs where their bounds start to matter: zoom variants past the second-pass queue's
// byte bound (shrunk here, so that a few photos pass it), the link before the zoom pass ends, a
// cancel in each phase that ends every wait of the job, and service faults; in every case the next
// run finishes the album and the fake's log shows no variant accepted twice.
#include "dorsk_commands_support.hpp"
#include "dorsk_job_rig.hpp"

#include "dorsk/feature.hpp"
#include "dorsk/state.hpp"
#include "kesta/app/threads.hpp"
#include "kesta/dorsk/store.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::dorsk;
using namespace kesta::app::testing;
using decode::web::VariantKind;
using namespace std::chrono_literals;

namespace dorsk_album_scale_test {

// Runs `f` on a thread of its own. A job that never ends fails the run here, with its name, rather
// than at the suite's time limit: a guard against a hang, not a timing.
void finishes(std::string_view what, const std::function<void()>& f, std::chrono::seconds limit = 300s) {
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
    std::thread t([&] {
        f();
        std::lock_guard lock(mu);
        ended = true;
        cv.notify_all();
    });
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, limit, [&] { return ended; })) {
        std::fprintf(stderr, "FAILED: %.*s did not end within %lld s\n", static_cast<int>(what.size()),
                     what.data(), static_cast<long long>(limit.count()));
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1); // the job's threads cannot be reached from here
    }
    lock.unlock();
    t.join();
}

// Waits until `ready` holds (a guard against a hang, not a timing).
bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit = 120s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A stand-in for the web encoder: the same bytes for the same file and kind in every run (so a
// photo encoded again is recognised by the service), zoom variants of a chosen size, and a gate
// that holds second-pass encodes.
class StandInEncoder {
public:
    std::size_t small_bytes = 2048;
    std::size_t zoom_bytes = 64 * 1024;

    EncodeFn fn() {
        return [this](const std::string& path, std::span<const VariantKind> kinds,
                      const std::optional<decode::Watermark>&, const std::atomic<bool>& cancel) -> Encoded {
            const bool second = std::ranges::find(kinds, VariantKind::zoom) != kinds.end();
            if (second) {
                std::unique_lock lock(mu_);
                ++zoom_waiting_;
                cv_.notify_all();
                cv_.wait(lock, [&] { return !hold_zoom_ || cancel.load(); });
                --zoom_waiting_;
            } else if (first_hook) {
                if (auto out = first_hook(path, cancel))
                    return std::move(*out);
            }
            Made made;
            made.thumbhash = "th" + std::to_string(std::hash<std::string>{}(path) % 100000);
            for (auto k : kinds) {
                const std::string kind(decode::web::kind_name(k));
                const std::size_t n = k == VariantKind::zoom ? zoom_bytes : small_bytes;
                std::vector<std::uint8_t> bytes(n);
                std::mt19937 gen(static_cast<std::uint32_t>(std::hash<std::string>{}(path + "|" + kind)));
                for (auto& b : bytes)
                    b = static_cast<std::uint8_t>(gen());
                made.variants.push_back({std::move(bytes), kind, k == VariantKind::dl1000 ? "jpeg" : "avif",
                                         k == VariantKind::grid ? 800u : 2048u, 1365u});
            }
            {
                std::lock_guard lock(mu_);
                ++(second ? zoom_made_ : first_made_);
            }
            return made;
        };
    }
    void hold_zoom(bool on) {
        std::lock_guard lock(mu_);
        hold_zoom_ = on;
        cv_.notify_all();
    }
    std::size_t zoom_waiting() {
        std::lock_guard lock(mu_);
        return zoom_waiting_;
    }
    std::size_t zoom_made() {
        std::lock_guard lock(mu_);
        return zoom_made_;
    }
    // A first-pass encode of its own choosing, or none for the usual one.
    std::function<std::optional<Encoded>(const std::string& path, const std::atomic<bool>& cancel)>
        first_hook;

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool hold_zoom_ = false;
    std::size_t zoom_waiting_ = 0;
    std::size_t zoom_made_ = 0;
    std::size_t first_made_ = 0;
};

// Variants the fake accepted, counted by the tickets of the uploads it answered 200, against the
// variants it holds: equal when nothing was accepted twice.
void expect_each_variant_sent_once(JobRig& rig, std::string_view remote) {
    std::size_t accepted = 0;
    std::map<std::string, int> bodies;
    for (const auto& r : rig.net.fake.log()) {
        if (r.path.find("/studio/uploads/") == std::string::npos || r.status != 200)
            continue;
        ++bodies[r.body];
        if (r.path.ends_with("/uploads/batch"))
            accepted += static_cast<std::size_t>(
                std::ranges::count(r.header("X-Upload-Tickets").value_or(""), ',') + 1);
        else
            ++accepted;
    }
    std::size_t held = 0;
    for (const auto& [item, variants] : rig.net.fake.stored_variants(remote))
        held += variants.size();
    EXPECT_EQ(accepted, held) << "variants accepted against variants held";
    for (const auto& [body, n] : bodies)
        EXPECT_EQ(n, 1) << "the same upload accepted " << n << " times: " << body;
}

std::string remote_of(JobRig& rig, std::int64_t album) {
    auto row = kesta::core::dorsk::dorsk_album(rig.lib(), album);
    return row && row->remote_id ? *row->remote_id : std::string();
}

std::set<std::string> kinds_held(JobRig& rig, std::string_view remote, std::int64_t item) {
    std::set<std::string> out;
    const auto held = rig.net.fake.stored_variants(remote);
    if (auto it = held.find(item); it != held.end())
        for (const auto& v : it->second)
            out.insert(v.substr(0, v.find('/')));
    return out;
}

// Real encodes of pictures large enough for a zoom variant, with a bound that one zoom variant
// passes: today's encoders then wait for an uploader that only starts after them.
TEST(AlbumJobScale, ZoomVariantsPastTheQueueBoundArePublishedAndSent) {
    JobRig rig;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 6; ++i)
        ids.push_back(rig.item(fmt::format("Shoot/big{}.jpg", i), 30 + i, 2600, 1734));
    rig.pass2_bound = 1;
    const auto album = rig.album(ids);
    finishes("the album job", [&] { rig.run(album); });

    ASSERT_EQ(rig.sink.dones.size(), 1u);
    const auto done = rig.sink.dones.at(0);
    EXPECT_TRUE(done.published) << done.error.value_or("");
    EXPECT_EQ(done.ready, 6u);
    EXPECT_EQ(rig.states(album), std::vector<std::string>(6, "done"));
    const auto remote = remote_of(rig, album);
    for (auto id : ids)
        EXPECT_EQ(kinds_held(rig, remote, id), (std::set<std::string>{"grid", "view", "zoom"})) << id;
    expect_each_variant_sent_once(rig, remote);
    std::lock_guard lock(rig.sink.mu);
    EXPECT_EQ(rig.sink.reports.back().phase, "done");
    EXPECT_EQ(rig.sink.reports.back().done, 6u);
    EXPECT_EQ(rig.sink.order.back(), "changed");
}

// The zoom encodes are held until the done report: the album is published from its first pass
// alone, and the second pass finishes after it.
TEST(AlbumJobScale, LinkArrivesWhileZoomVariantsAreStillMade) {
    JobRig rig;
    StandInEncoder encoder;
    encoder.hold_zoom(true);
    rig.encode = encoder.fn();
    const auto album = rig.album(rig.items(40));
    // Released by the done report; a job that waits for its zoom variants first only gets them
    // when the guard gives up.
    std::atomic<bool> linked_first{false};
    std::thread release([&] {
        linked_first = eventually([&] { return rig.sink.count("done") == 1; }, 200s);
        encoder.hold_zoom(false);
    });
    finishes("the album job", [&] { rig.run(album); });
    release.join();
    EXPECT_TRUE(linked_first.load()) << "the done report came only after the zoom variants";

    ASSERT_EQ(rig.sink.dones.size(), 1u);
    EXPECT_TRUE(rig.sink.dones.at(0).published) << rig.sink.dones.at(0).error.value_or("");
    EXPECT_EQ(encoder.zoom_made(), 40u);
    EXPECT_EQ(rig.states(album), std::vector<std::string>(40, "done"));
    const auto remote = remote_of(rig, album);
    expect_each_variant_sent_once(rig, remote);

    std::lock_guard lock(rig.sink.mu);
    const auto& order = rig.sink.order;
    const auto at_done = std::ranges::find(order, "done");
    ASSERT_NE(at_done, order.end());
    EXPECT_EQ(std::count(order.begin(), at_done, "progress zoom"), 0) << "no zoom report before the link";
    EXPECT_NE(std::find(at_done, order.end(), "progress zoom"), order.end());
    EXPECT_EQ(std::count(at_done, order.end(), "changed"), 2);
    EXPECT_EQ(rig.sink.reports.back().phase, "done");
    EXPECT_EQ(rig.sink.reports.back().total, 40u);
    EXPECT_EQ(rig.sink.reports.back().done, 40u);
}

// ---- Cancel -----------------------------------------------------------------------------------

// The job started as the commands start it (the App's runner, "dorsk-upload"), with the test's
// encoder and bound, and dorsk_cancel and dorsk_retry_failed answered by the router.
struct CancelRig {
    CancelRig() { rig.encode = encoder.fn(); }
    // The feature with the rig's deps as they are now, and the family it declares; once per rig,
    // before the first call.
    void install() {
        auto deps = rig.deps();
        dorsk::DorskSeams seams;
        seams.job_body = [deps](JobSink& sink, std::shared_ptr<cloud::DorskClient> client, core::Library& lib,
                                std::string_view key, std::int64_t album, bool zoom_only,
                                const CancelFlag& cancel) {
            run_job_with(deps, sink, std::move(client), lib, key, album, zoom_only, cancel);
        };
        rig.net.compose(std::move(seams)).start();
        expect_dorsk_registered(rig.net, {"dorsk_cancel", "dorsk_retry_failed", "dorsk_status"});
    }
    std::optional<std::int64_t> busy() { return rig.net.state->busy_album(); }
    void start(std::int64_t album) {
        EXPECT_EQ(rig.net.road.answer("dorsk_retry_failed", fmt::format(R"({{"albumId":{}}})", album)),
                  "null");
    }
    // Cancels and waits for the slot, answering how long it took. The guard is ten times what a
    // cancel may take, so a wait that only a time-out would end shows here.
    std::chrono::milliseconds cancel() {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(rig.net.road.answer("dorsk_cancel", "{}"), "null");
        EXPECT_TRUE(eventually([&] { return !busy(); }, 20s)) << "the slot is still held";
        const auto took = std::chrono::steady_clock::now() - t0;
        wait_idle();
        return std::chrono::duration_cast<std::chrono::milliseconds>(took);
    }
    void wait_idle() {
        finishes("the album job", [&] { EXPECT_TRUE(eventually([&] { return !busy(); }, 280s)); });
    }
    std::vector<json::Value> dones() {
        std::vector<json::Value> out;
        for (auto& e : rig.net.road.sink->events())
            if (e.name == "dorsk://done")
                out.push_back(std::move(e.payload));
        return out;
    }
    std::size_t requests_of(std::string_view method, std::string_view path_end) {
        return rig.requests(method, path_end).size();
    }

    JobRig rig;
    StandInEncoder encoder;
    std::int64_t album = 0;
};

// Each case brings the job to one of its waits, cancels it there, and runs it again.
TEST(AlbumJobScale, CancelEndsEveryWaitAndTheRetrySendsNothingTwice) {
    struct Case {
        std::string name;
        std::size_t photos;
        // Sets the wait up before the job starts.
        std::function<void(CancelRig&)> before;
        // True once the job is in the wait.
        std::function<bool(CancelRig&)> waiting;
        bool published_before_cancel = false;
    };
    const std::string photos_route = "/studio/albums/alb-1/photos";
    const Case cases[] = {
        {"an encode in progress", 6,
         [](CancelRig& r) {
             r.encoder.first_hook = [](const std::string& path,
                                       const std::atomic<bool>& cancel) -> std::optional<Encoded> {
                 if (!path.ends_with("IMG_1003.jpg"))
                     return std::nullopt;
                 while (!cancel.load())
                     std::this_thread::sleep_for(2ms);
                 return Encoded(fail(std::string("đã huỷ")));
             };
         },
         [](CancelRig& r) { return r.rig.states(r.album).at(3) == "encoding"; }},
        // Registrations that get no answer hold the four upload threads, the four batches behind
        // them, the pending batch and the full channel: the encoders wait on their sends.
        {"a registration in flight and encoders blocked on the channel", 300,
         [&](CancelRig& r) { r.rig.net.fake.script("PUT", photos_route, fakes::Answer::stalled(), 8); },
         [&](CancelRig& r) {
             const auto states = r.rig.states(r.album);
             return std::ranges::count(states, "uploading") == 100 &&
                    std::ranges::count(states, "encoding") >= 140;
         }},
        {"an upload in flight", 6,
         [](CancelRig& r) {
             r.rig.net.fake.offer_batch(std::pair<std::uint64_t, std::uint64_t>{16, 64u << 20});
             r.rig.net.fake.script("PUT", "/studio/uploads/batch", fakes::Answer::stalled(), 4);
         },
         [](CancelRig& r) { return r.rig.net.fake.running("PUT", "/studio/uploads/batch") >= 1; }},
        // Zoom registrations that get no answer once the album is online: the uploader's threads
        // wait on them, its queue passes the bound and the encoders wait on the bound.
        {"the queue bound in the zoom pass", 12,
         [](CancelRig& r) {
             r.rig.pass2_bound = 1;
             r.encoder.hold_zoom(true);
         },
         [&](CancelRig& r) {
             if (r.dones().size() == 1 && r.encoder.zoom_waiting() > 0) {
                 r.rig.net.fake.script("PUT", photos_route, fakes::Answer::stalled(), 8);
                 r.encoder.hold_zoom(false);
             }
             return r.rig.net.fake.running("PUT", photos_route) >= 1 && r.encoder.zoom_made() >= 4;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CancelRig r;
        c.before(r);
        r.install();
        const auto album = r.album = r.rig.album(r.rig.items(c.photos));
        r.start(album);
        ASSERT_TRUE(eventually([&] { return c.waiting(r); })) << "the job never reached the wait";
        const auto took = r.cancel();
        std::fprintf(stderr, "[ cancel ] %s: slot free %lld ms after dorsk_cancel\n", c.name.c_str(),
                     static_cast<long long>(took.count()));
        r.encoder.first_hook = nullptr;
        r.encoder.hold_zoom(false);

        // Either pass ends cancelled; in the zoom pass after the report that published the album.
        const auto dones = r.dones();
        ASSERT_EQ(dones.size(), c.published_before_cancel ? 2u : 1u);
        EXPECT_TRUE(dones.back().find("cancelled")->is_bool() && *dones.back().find("cancelled")->as_bool());
        if (c.published_before_cancel) {
            EXPECT_FALSE(*dones.front().find("cancelled")->as_bool());
        }
        for (const auto& state : r.rig.states(album))
            EXPECT_TRUE(state == "queued" || state == "ready" || state == "done" || state == "failed")
                << state;

        r.rig.net.fake.clear_scripts();
        r.start(album);
        r.wait_idle();
        const auto after = r.dones();
        ASSERT_EQ(after.size(), dones.size() + 1);
        EXPECT_TRUE(*after.back().find("published")->as_bool()) << json::to_json(after.back()).value();
        EXPECT_FALSE(*after.back().find("cancelled")->as_bool());
        EXPECT_EQ(r.rig.states(album), std::vector<std::string>(c.photos, "done"));
        const auto remote = remote_of(r.rig, album);
        expect_each_variant_sent_once(r.rig, remote);
        for (const auto& [item, variants] : r.rig.net.fake.stored_variants(remote))
            EXPECT_EQ(variants.size(), 3u) << item;
    }
}

// The exit asks the App's threads to stop: a job whose encoders wait on the queue bound behind
// stalled zoom registrations ends within the exit's budget, as a cancel, its photos in states the
// next run takes up.
TEST(AlbumJobScale, ExitEndsAJobInItsWaits) {
    CancelRig r;
    r.rig.pass2_bound = 1;
    r.encoder.hold_zoom(true);
    r.install();
    const auto album = r.album = r.rig.album(r.rig.items(12));
    r.start(album);
    ASSERT_TRUE(eventually([&] {
        if (r.dones().size() == 1 && r.encoder.zoom_waiting() > 0) {
            r.rig.net.fake.script("PUT", "/studio/albums/alb-1/photos", fakes::Answer::stalled(), 8);
            r.encoder.hold_zoom(false);
        }
        return r.rig.net.fake.running("PUT", "/studio/albums/alb-1/photos") >= 1 &&
               r.encoder.zoom_made() >= 4;
    })) << "the job never reached the wait";

    std::vector<std::string> left;
    finishes("the exit", [&] {
        left = app_threads(r.rig.net.road.app).stop_all(std::chrono::steady_clock::now() + kStopBudget);
    });
    EXPECT_TRUE(left.empty()) << "still running at the exit's deadline: "
                              << fmt::format("{}", fmt::join(left, ", "));
    EXPECT_FALSE(r.busy());
    for (const auto& state : r.rig.states(album))
        EXPECT_TRUE(state == "ready" || state == "done") << state;
}

// ---- Service faults ---------------------------------------------------------------------------

// A fault in one request of the first run; the next run finishes the album without sending any
// variant a second time.
TEST(AlbumJobScale, ServiceFaultsEndInAStateTheNextRunFinishes) {
    struct Case {
        std::string name;
        std::string method, path;
        fakes::Answer answer;
        int times;
    };
    const Case cases[] = {
        {"500 on a registration", "PUT", "/studio/albums/alb-1/photos", fakes::Answer::error(500, "boom"),
         20},
        {"429 with Retry-After on a confirmation", "POST", "/studio/albums/alb-1/photos/confirm",
         fakes::Answer::error(429, "rate_limited").header("Retry-After", "1"), 20},
        {"garbage JSON from a confirmation", "POST", "/studio/albums/alb-1/photos/confirm",
         fakes::Answer::json(200, "{\"photos\":[{"), 1},
        {"the connection dropped on an upload", "PUT", "/studio/uploads/batch", fakes::Answer::cut(), 20},
        {"503 on the publish", "POST", "/studio/albums/alb-1/publish", fakes::Answer::error(503, "down"), 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobRig rig;
        StandInEncoder encoder;
        rig.encode = encoder.fn();
        rig.net.fake.offer_batch(std::pair<std::uint64_t, std::uint64_t>{16, 64u << 20});
        const auto album = rig.album(rig.items(30));
        rig.net.fake.script(c.method, c.path, c.answer, c.times);
        finishes("the first run", [&] { rig.run(album); });
        ASSERT_EQ(rig.sink.dones.size(), 1u);
        for (const auto& state : rig.states(album))
            EXPECT_TRUE(state == "queued" || state == "ready" || state == "done" || state == "failed")
                << state;

        rig.net.fake.clear_scripts();
        // A job of its own, with a flag of its own (a service error sets the first one's); a photo
        // that failed in the first run is taken up again.
        rig.cancel = std::make_shared<std::atomic<bool>>(false);
        finishes("the second run", [&] { rig.run(album); });
        ASSERT_EQ(rig.sink.dones.size(), 2u);
        EXPECT_TRUE(rig.sink.dones.at(1).published) << rig.sink.dones.at(1).error.value_or("");
        EXPECT_EQ(rig.states(album), std::vector<std::string>(30, "done"));
        expect_each_variant_sent_once(rig, remote_of(rig, album));
    }
}

} // namespace dorsk_album_scale_test
