// The measuring pass of a culling run over a real library: which shots are stale, the rows and
// their batches, the counts after failures, cancels and dropped batches, the pool and the helper's
// window, and the recorder's progress throttle. The measuring itself is a function of the test's,
// or the fake helper over its line protocol.
#include "cull/run.hpp"

#include "core_support.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/base/testing/paths.hpp"
#include "kesta/core/library.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

using namespace kesta;
using namespace kesta::app;
namespace fs = std::filesystem;
using core::cull::CullPhoto;

// Named, not anonymous: test sources are compiled in batches.
namespace cull_run_test {

cull::measure::WireMeasured measured_record(std::string models = "none") {
    cull::measure::WireMeasured w;
    w.measures.edge = 640;
    w.embedding = std::vector<float>{0.25f, 0.5f};
    w.models = std::move(models);
    return w;
}

// A library of `n` JPEG shots in one folder, a pass without models (the engine's id "none") and a
// measuring function that succeeds unless the test says otherwise; every store is counted.
struct PassRig {
    explicit PassRig(std::size_t n = 0) {
        folder = lib.add_folder("/shoot");
        add(n);
        hooks.measure = [this](const fs::path& primary, const std::vector<fs::path>&, std::uint64_t) {
            {
                std::lock_guard lk(mu);
                measured.push_back(primary.string());
            }
            return outcome ? outcome(primary.string()) : MeasureOutcome(measured_record());
        };
        hooks.set_cull_rows = [this](core::Library& l, std::span<const core::cull::CullRow> rows) {
            std::lock_guard lk(mu);
            batches.push_back(rows.size());
            if (batches.size() == fail_store)
                return Result<void, core::CoreError>(fail(core::CoreError::sqlite("disk I/O error")));
            return l.cull().set_cull_rows(rows);
        };
    }
    void add(std::size_t n) {
        lib.exec("BEGIN");
        for (std::size_t i = 0; i < n; ++i)
            lib.add_item({.name = "s" + std::to_string(i) + ".jpg", .folder_id = folder});
        lib.exec("COMMIT");
    }
    std::vector<CullPhoto> shots() {
        auto s = lib->cull().cull_photos(folder, "", true);
        EXPECT_TRUE(s) << s.error().text();
        return s ? *s : std::vector<CullPhoto>{};
    }
    Result<CullRunSummary, std::string>
    pass(std::uint64_t threads = 4, CullKeepGoing keep_going = [] { return true; }) {
        {
            std::lock_guard lk(mu);
            measured.clear();
            batches.clear();
            events.clear();
        }
        const auto list = shots();
        return measure_photos(
            *lib.lib, list, engine, threads,
            [this](std::uint64_t done, std::uint64_t total) {
                std::lock_guard lk(mu);
                events.emplace_back(done, total);
            },
            keep_going, hooks);
    }
    std::int64_t rows() { return lib.query_int("SELECT count(*) FROM cull_analysis"); }

    core::testing::TestLibrary lib;
    std::int64_t folder = 0;
    CullEngine engine{std::unique_ptr<cull::ml::ModelSet>()};
    CullRunHooks hooks;
    std::function<MeasureOutcome(const std::string& primary)> outcome;
    std::size_t fail_store = 0; // the n-th store fails (1-based); 0 none

    std::mutex mu;
    std::vector<std::string> measured;
    std::vector<std::size_t> batches;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> events;
};

CullRunSummary summary(std::uint64_t photos, std::uint64_t measured, std::uint64_t up_to_date,
                       std::uint64_t failed, bool cancelled) {
    return {photos, measured, up_to_date, failed, cancelled, 0};
}

CullRunSummary counts(Result<CullRunSummary, std::string> r) {
    EXPECT_TRUE(r) << r.error();
    if (!r)
        return {};
    EXPECT_GE(r->seconds, 0);
    r->seconds = 0;
    return *r;
}

} // namespace cull_run_test

using namespace cull_run_test;

TEST(MeasurePhotos, OnlyStaleShotsAreMeasuredAndTheirRowsReplaced) {
    PassRig rig(4);
    // A raw file with its JPEG: one shot, the raw as the primary.
    const auto raw = rig.lib.add_item({.name = "pair.cr3", .folder_id = rig.folder});
    const auto jpg = rig.lib.add_item({.name = "pair.jpg", .folder_id = rig.folder});
    rig.lib.exec("UPDATE items SET rel_path = 'pair/' || name WHERE id IN (" + std::to_string(raw) + "," +
                 std::to_string(jpg) + ")");
    ASSERT_EQ(rig.shots().size(), 5u);
    EXPECT_EQ(counts(rig.pass()), summary(5, 5, 0, 0, false));
    EXPECT_EQ(rig.rows(), 5);
    EXPECT_EQ(rig.lib.query_int("SELECT count(*) FROM cull_analysis WHERE item_id = " + std::to_string(raw)),
              1);

    // Everything current: nothing measured or stored, the two events both (0, 0).
    EXPECT_EQ(counts(rig.pass()), summary(5, 0, 5, 0, false));
    EXPECT_TRUE(rig.measured.empty());
    EXPECT_TRUE(rig.batches.empty());
    using Events = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    EXPECT_EQ(rig.events, (Events{{0, 0}, {0, 0}}));

    const auto first = rig.shots()[0].primary;
    const std::string id = std::to_string(first.id);
    const struct {
        std::string what;
        std::string change;
        std::size_t measured;
    } cases[] = {
        {"the companion alone", "UPDATE items SET size = 99, mtime_ms = 99 WHERE id = " + std::to_string(jpg),
         0},
        {"the primary's size", "UPDATE items SET size = 5000 WHERE id = " + id, 1},
        {"the primary's time", "UPDATE items SET mtime_ms = 12345 WHERE id = " + id, 1},
        {"a damaged facts text", "UPDATE cull_analysis SET facts_json = '{' WHERE item_id = " + id, 1},
        {"another models id", "UPDATE cull_analysis SET models = 'models-v1'", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig.lib.exec(c.change);
        EXPECT_EQ(counts(rig.pass()), summary(5, c.measured, 5 - c.measured, 0, false));
        EXPECT_EQ(rig.measured.size(), c.measured);
        EXPECT_EQ(rig.rows(), 5);
    }
    // The replaced row holds what the library records now, and a facts text that reads.
    EXPECT_EQ(
        rig.lib.query_texts("SELECT size || '|' || mtime_ms || '|' || models || '|' || length(embedding) "
                            "FROM cull_analysis WHERE item_id = " +
                            id),
        std::vector<std::string>{"5000|12345|none|8"});
    const auto facts = rig.lib.query_texts("SELECT facts_json FROM cull_analysis WHERE item_id = " + id);
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_TRUE(cull::measure::from_facts_json(facts[0]));
}

TEST(MeasurePhotos, StoresFiftyRowsPerBatchAndCountsADroppedBatchAsFailed) {
    {
        PassRig rig(120);
        kesta::log::testing::LogCapture log;
        EXPECT_EQ(counts(rig.pass(4)), summary(120, 120, 0, 0, false));
        EXPECT_EQ(rig.batches, (std::vector<std::size_t>{50, 50, 20}));
        EXPECT_EQ(rig.rows(), 120);
        // (0, 120) first and (120, 120) last; the throttle lets nothing through in between this fast.
        EXPECT_EQ(rig.events.front(), std::make_pair(std::uint64_t{0}, std::uint64_t{120}));
        EXPECT_EQ(rig.events.back(), std::make_pair(std::uint64_t{120}, std::uint64_t{120}));
    }
    PassRig rig(120);
    rig.fail_store = 2;
    kesta::log::testing::LogCapture log;
    EXPECT_EQ(counts(rig.pass(4)), summary(120, 70, 0, 50, false));
    EXPECT_EQ(rig.rows(), 70);
    EXPECT_EQ(log.messages(kesta::log::Level::Warn, kCullLog),
              std::vector<std::string>{"cull: storing measures failed: sqlite: disk I/O error"});
    // The dropped shots are measured again by the next run.
    EXPECT_EQ(counts(rig.pass(4)), summary(120, 50, 70, 0, false));
}

TEST(MeasurePhotos, ShotFailuresAndACancelAreCountedNotFatal) {
    PassRig rig(30);
    rig.outcome = [](const std::string& primary) -> MeasureOutcome {
        if (primary.ends_with("s1.jpg"))
            throw std::runtime_error("model blew up");
        if (primary.ends_with("s2.jpg"))
            return fail(std::string("corrupt: bad marker"));
        return measured_record();
    };
    std::atomic<int> asked{0};
    kesta::log::testing::LogCapture log;
    // Ten shots are handed out, then the run is cancelled.
    auto r = counts(rig.pass(3, [&] { return ++asked <= 10; }));
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.measured + r.failed, 10u);
    EXPECT_EQ(rig.measured.size(), 10u);
    EXPECT_EQ(rig.rows(), static_cast<std::int64_t>(r.measured));
    EXPECT_EQ(rig.events.back(), std::make_pair(std::uint64_t{10}, std::uint64_t{30}));
    // Shot order is the primary's path: s0, s1, s10, s11 … so s1 and s2 fall among the first ten
    // only as the pool happens to take them; each failure is one WARN with its path.
    for (const auto& line : log.messages(kesta::log::Level::Warn, kCullLog))
        EXPECT_TRUE(line.ends_with("s1.jpg: panic") || line.ends_with("s2.jpg: corrupt: bad marker")) << line;
    EXPECT_EQ(log.messages(kesta::log::Level::Warn, kCullLog).size(), r.failed);

    // Without a cancel both failures are counted and every other shot stored.
    rig.lib.exec("DELETE FROM cull_analysis");
    EXPECT_EQ(counts(rig.pass(3)), summary(30, 28, 0, 2, false));
    EXPECT_EQ(rig.rows(), 28);
}

TEST(MeasurePhotos, PoolSizeIsTheThreadCountClampedToOneToSixteen) {
    const struct {
        std::uint64_t threads;
        std::size_t pool;
    } cases[] = {{0, 1}, {100, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threads);
        PassRig rig(40);
        std::mutex mu;
        std::condition_variable cv;
        std::size_t inside = 0, most = 0;
        bool full = false;
        std::set<std::string> names;
        rig.outcome = [&](const std::string&) -> MeasureOutcome {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::unique_lock lk(mu);
            names.insert(name);
            most = std::max(most, ++inside);
            full = full || inside >= c.pool;
            cv.notify_all();
            // The first workers wait until the whole pool is inside (bounded, in case it never is);
            // a pool larger than asked would show as more inside at once.
            cv.wait_for(lk, std::chrono::seconds(5), [&] { return full; });
            if (c.pool == 1)
                cv.wait_for(lk, std::chrono::milliseconds(2));
            --inside;
            return measured_record();
        };
        EXPECT_EQ(counts(rig.pass(c.threads)), summary(40, 40, 0, 0, false));
        EXPECT_EQ(most, c.pool);
        std::set<std::string> expected;
        for (std::size_t i = 0; i < c.pool; ++i)
            expected.insert("cull-" + std::to_string(i));
        EXPECT_EQ(names, expected);
    }
}

TEST(MeasurePhotos, AFailingRowReadEndsThePassBeforeAnyEvent) {
    PassRig rig(3);
    ASSERT_TRUE(rig.pass());
    rig.lib.exec("DROP TABLE cull_analysis");
    rig.lib.exec("CREATE TABLE cull_analysis(item_id INTEGER)");
    auto r = rig.pass();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("sqlite: ")) << r.error();
    EXPECT_TRUE(rig.events.empty());
    EXPECT_TRUE(rig.measured.empty());
}

// The fake helper, gathering the requests that arrive together before it answers them, writes
// what it read to a log file: the window is the size of the first gathered group. "gather:N"
// waits for N requests before it looks for more, so a client slowed between two sends still
// shows its whole window.
struct FakeHelper {
    explicit FakeHelper(const std::string& mode) {
        ::setenv("KESTA_FAKE_CULL_HELPER_MODE", mode.c_str(), 1);
        ::setenv("KESTA_FAKE_CULL_HELPER_LOG", log_file.c_str(), 1);
    }
    ~FakeHelper() {
        ::unsetenv("KESTA_FAKE_CULL_HELPER_MODE");
        ::unsetenv("KESTA_FAKE_CULL_HELPER_LOG");
    }
    CullEngine start(std::uint64_t threads) {
        auto client = cull::helper::Client::spawn(KESTA_FAKE_CULL_HELPER, dir.path(), threads);
        EXPECT_TRUE(client) << client.error();
        return CullEngine{std::move(*client)};
    }
    std::vector<std::string> lines() const {
        std::ifstream in(log_file);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    std::vector<std::string> groups() const {
        std::vector<std::string> out;
        for (const auto& l : lines())
            if (l.starts_with("group "))
                out.push_back(l.substr(6));
        return out;
    }
    TempDir dir{"kesta-fake-helper"};
    fs::path log_file = dir / "requests.log";
};

TEST(MeasurePhotos, ThroughTheHelperTwicePoolSizeJobsAreOutstanding) {
    const struct {
        std::uint64_t threads;
        std::string first_group;
    } cases[] = {{0, "2"}, {4, "8"}, {100, "32"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threads);
        PassRig rig(40);
        FakeHelper helper("gather:" + c.first_group);
        rig.engine = helper.start(c.threads);
        EXPECT_EQ(counts(rig.pass(c.threads)), summary(40, 40, 0, 0, false));
        ASSERT_FALSE(helper.groups().empty());
        EXPECT_EQ(helper.groups().front(), c.first_group);
        EXPECT_TRUE(rig.measured.empty()) << "the helper measures, not the process";
        // The jobs carry the item id, the primary's path and its size.
        const auto shot = rig.shots()[0].primary;
        const auto lines = helper.lines();
        EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& l) {
            return l.find("\"id\":" + std::to_string(shot.id) + ",") != std::string::npos &&
                   l.find(shot.path) != std::string::npos && l.find("\"size\":1") != std::string::npos;
        }));
        // The helper's models text is what the rows hold, so the next pass finds them current.
        EXPECT_EQ(rig.lib.query_texts("SELECT DISTINCT models FROM cull_analysis"),
                  std::vector<std::string>{"fake-models"});
        EXPECT_EQ(counts(rig.pass(c.threads)), summary(40, 0, 40, 0, false));
    }
}

TEST(MeasurePhotos, ThroughTheHelperACancelStillCountsWhatArrivesAfterIt) {
    PassRig rig(10);
    FakeHelper helper("gather");
    rig.engine = helper.start(1);
    int asked = 0;
    // Two jobs are sent; the cancel comes as the first result frees a place, the second still arrives.
    EXPECT_EQ(counts(rig.pass(1, [&] { return ++asked <= 2; })), summary(10, 2, 0, 0, true));
    EXPECT_EQ(rig.rows(), 2);
}

TEST(MeasurePhotos, AHelperThatFailsMidwayKeepsTheRowsItProduced) {
    {
        PassRig rig(10);
        FakeHelper helper("error-after:3");
        rig.engine = helper.start(1);
        auto r = rig.pass(1);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "cull-failed: fake stopped");
        EXPECT_EQ(rig.rows(), 3);
        EXPECT_EQ(rig.events.back(), std::make_pair(std::uint64_t{3}, std::uint64_t{10}));
    }
    // Results the helper could not measure are failures; a result of no job is dropped uncounted.
    for (const char* mode : {"err", "unknown-id"}) {
        SCOPED_TRACE(mode);
        PassRig rig(5);
        FakeHelper helper(mode);
        rig.engine = helper.start(2);
        kesta::log::testing::LogCapture log;
        const bool err = std::string_view(mode) == "err";
        EXPECT_EQ(counts(rig.pass(2)), err ? summary(5, 0, 0, 5, false) : summary(5, 5, 0, 0, false));
        EXPECT_EQ(log.messages(kesta::log::Level::Warn, kCullLog).size(), err ? 5u : 0u);
    }
}

TEST(RecordMeasures, ThrottlesProgressAndNeverStoresANonFiniteValue) {
    PassRig rig(3);
    const auto shots = rig.shots();
    std::int64_t now = 1000;
    rig.hooks.clock = [&] { return now; };
    std::vector<std::pair<std::uint64_t, std::uint64_t>> events;
    const CullProgress progress = [&](std::uint64_t d, std::uint64_t t) { events.emplace_back(d, t); };
    {
        MeasureRun run(*rig.lib.lib, 3, progress, rig.hooks);
        auto w = measured_record();
        w.measures.aesthetic = std::numeric_limits<float>::quiet_NaN();
        w.embedding = std::vector<float>{1.0f, std::numeric_limits<float>::infinity()};
        now = 1100; // within 250 ms of the start: nothing sent
        record_measures(run, shots[0], w);
        now = 1250; // 250 ms: sent
        record_measures(run, shots[1], fail(std::string("io: gone")));
        now = 1400; // 150 ms after the last event
        record_measures(run, shots[2], measured_record());
        EXPECT_EQ(events, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{2, 3}}));
        EXPECT_EQ(run.processed.load(), 3u);
        EXPECT_EQ(run.failed.load(), 1u);
        EXPECT_EQ(run.batch.size(), 2u);
        std::lock_guard lk(run.batch_mu);
        flush_rows(run);
    }
    const std::string id = std::to_string(shots[0].primary.id);
    EXPECT_EQ(
        rig.lib.query_int("SELECT count(*) FROM cull_analysis WHERE embedding IS NULL AND item_id = " + id),
        1);
    const auto facts = rig.lib.query_texts("SELECT facts_json FROM cull_analysis WHERE item_id = " + id);
    ASSERT_EQ(facts.size(), 1u);
    auto read = cull::measure::from_facts_json(facts[0]);
    ASSERT_TRUE(read) << facts[0];
    EXPECT_FALSE(read->aesthetic);
}

TEST(RecordMeasures, OnResultFindsTheShotByIdAndDropsUnknownIds) {
    PassRig rig(2);
    const auto shots = rig.shots();
    const std::unordered_map<std::int64_t, const CullPhoto*> by_id{{shots[1].primary.id, &shots[1]}};
    const CullProgress progress = [](std::uint64_t, std::uint64_t) {};
    MeasureRun run(*rig.lib.lib, 1, progress, rig.hooks);
    on_result(run, by_id, 424242, measured_record());
    on_result(run, by_id, shots[0].primary.id, fail(std::string("unknown error")));
    EXPECT_EQ(run.processed.load(), 0u);
    on_result(run, by_id, shots[1].primary.id, measured_record());
    EXPECT_EQ(run.processed.load(), 1u);
    ASSERT_EQ(run.batch.size(), 1u);
    EXPECT_EQ(run.batch[0].item_id, shots[1].primary.id);
}
