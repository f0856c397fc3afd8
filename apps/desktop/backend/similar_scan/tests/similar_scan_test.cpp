// The similar-picture scan over a real library, real files and a real thumbnail cache: batches of
// stored hashes, dropped batches hashed again, changed files, keep-going, failing thumbnails and
// listings, the progress throttle, and the grouping of one scene across sizes, qualities, formats
// and shapes.
#include "similar_scan/similar_scan.hpp"

#include "picture_scenes.hpp"

#include "kesta/base/log.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/core/library/hashes.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/decode/cache.hpp"
#include "kesta/decode/dispatch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::similar_scan;
using kesta::app::testing::Picture;

namespace {

using Groups = std::vector<std::vector<std::int64_t>>;

// A library with a photos folder and a thumbnail cache, both under the library's own directory.
// The member order matters: folder is built from lib.dir, so lib must be declared before it, and
// the cache is destroyed before the library.
struct ScanLib {
    ScanLib() : folder(lib.dir / "photos") {
        std::filesystem::create_directories(folder);
        folder_id = lib.add_folder(folder.string());
        auto opened = decode::ThumbCache::open(lib.dir / "thumbs");
        // A constructor cannot use ASSERT_TRUE, which returns from the function. If opening fails,
        // cache stays null and every hashing job is then counted as failed.
        EXPECT_TRUE(opened.has_value());
        if (opened)
            cache = std::move(*opened);
    }

    std::int64_t pic(const Picture& p) { return app::testing::add_picture(lib, folder_id, folder, p); }

    Result<SimilarRun, std::string> run(
        float similarity, const ScanHooks& hooks = {}, const KeepGoing& keep_going = [] { return true; },
        const std::optional<std::vector<std::int64_t>>& only = std::nullopt) {
        {
            // Reports are cleared first, so after a call they describe the latest run alone.
            std::lock_guard lk(mu);
            reports.clear();
        }
        return hash_and_group(
            *lib, cache.get(), only,
            [this](std::uint64_t done, std::uint64_t total) {
                // Progress arrives from worker threads as well as from the calling one, hence the
                // lock. Tests read reports without it because the workers are done once run
                // returns.
                std::lock_guard lk(mu);
                reports.emplace_back(done, total);
            },
            similarity, keep_going, hooks);
    }

    std::int64_t stored() { return lib.query_int("SELECT count(*) FROM item_phash"); }
    // The current hashes regrouped, as the answer of a run must be.
    Groups regrouped(float similarity) {
        return core::group_similar(lib->hashes().phash_entries(std::nullopt).value(), similarity);
    }

    core::testing::TestLibrary lib;
    std::filesystem::path folder;
    std::int64_t folder_id = 0;
    std::unique_ptr<decode::ThumbCache> cache;
    std::mutex mu;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
};

// set_phashes through a counter that can refuse one chosen call.
struct CountingStore {
    // Zero-based index of the call to refuse; when empty, every call goes through to the library.
    std::optional<std::size_t> fail_call;
    std::vector<std::vector<std::int64_t>> calls{}; // the ids of each call, sorted

    // The hook keeps a pointer to this object, which must therefore outlive the run. The calls
    // list needs no lock of its own, since stores happen under the run's buffer lock.
    ScanHooks hooks() {
        ScanHooks h;
        h.set_phashes = [this](core::Library& lib,
                               std::span<const core::PhashUpdate> records) -> Result<void, core::CoreError> {
            std::vector<std::int64_t> ids;
            for (const auto& r : records)
                ids.push_back(r.item_id);
            // Workers finish in no fixed order, so the ids are sorted to let batches of two runs
            // be compared.
            std::sort(ids.begin(), ids.end());
            calls.push_back(std::move(ids));
            // The call has already been added, so size minus one is its index: with fail_call 1,
            // the second call makes the size 2 and is refused, yet its ids stay on record.
            if (fail_call && calls.size() - 1 == *fail_call)
                return fail(core::CoreError::sqlite("disk I/O error"));
            return lib.hashes().set_phashes(records);
        };
        return h;
    }
    std::vector<std::size_t> sizes() const {
        std::vector<std::size_t> out;
        for (const auto& c : calls)
            out.push_back(c.size());
        return out;
    }
};

// Whether every group of `finer` lies inside one group of `coarser`.
bool nested(const Groups& finer, const Groups& coarser) {
    // Order inside the groups does not matter: {{1, 2}} is nested in {{2, 3, 1}}, {{1, 4}} is not.
    // An empty `finer` passes, so callers that need groups must check for them separately.
    return std::all_of(finer.begin(), finer.end(), [&](const auto& g) {
        return std::any_of(coarser.begin(), coarser.end(), [&](const auto& c) {
            return std::all_of(g.begin(), g.end(),
                               [&](auto id) { return std::find(c.begin(), c.end(), id) != c.end(); });
        });
    });
}

} // namespace

TEST(SimilarScan, StoresInBatchesOf200AndHashesADroppedBatchAgain) {
    ScanLib s;
    // 450 pictures make two full batches and one of 50, and i % 9 spreads them over nine scenes of
    // 50 pictures each.
    for (unsigned i = 0; i < 450; ++i)
        s.pic({.rel = fmt::format("p{:03}.jpg", i), .seed = i % 9});
    log::testing::LogCapture log;

    // Refuses the second batch of 200, which leaves 200 + 50 = 250 hashes stored.
    CountingStore first{.fail_call = 1};
    auto run1 = s.run(0.8f, first.hooks());
    ASSERT_TRUE(run1.has_value()) << run1.error();
    EXPECT_EQ(first.sizes(), (std::vector<std::size_t>{200, 200, 50}));
    EXPECT_EQ(run1->jobs, 450u);
    // A refused store does not count as failed; that number covers only thumbnails and hashes that
    // could not be made.
    EXPECT_EQ(run1->failed, 0u);
    EXPECT_EQ(s.stored(), 250);
    EXPECT_EQ(log.messages(log::Level::Warn, "zelvik_kesta_lib::similar_scan"),
              std::vector<std::string>{"similar: storing hashes failed: " +
                                       core::CoreError::sqlite("disk I/O error").text()});

    // The dropped batch, and only it, is listed and hashed again.
    CountingStore second;
    auto run2 = s.run(0.8f, second.hooks());
    ASSERT_TRUE(run2.has_value()) << run2.error();
    EXPECT_EQ(run2->jobs, 200u);
    // The 200 pictures left fill exactly one batch, so a single call must carry the same ids as
    // the refused one.
    EXPECT_EQ(second.calls, std::vector<std::vector<std::int64_t>>{first.calls.at(1)});
    EXPECT_EQ(s.stored(), 450);
    // One group for each of the nine seeds, now that all 450 hashes are stored.
    EXPECT_EQ(run2->groups.size(), 9u);

    // Everything current: no jobs, progress (0, 0) twice, the same groups.
    CountingStore third;
    auto run3 = s.run(0.8f, third.hooks());
    ASSERT_TRUE(run3.has_value()) << run3.error();
    EXPECT_EQ(run3->jobs, 0u);
    EXPECT_TRUE(third.calls.empty());
    EXPECT_EQ(s.reports, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}, {0, 0}}));
    EXPECT_EQ(run3->groups, run2->groups);
}

TEST(SimilarScan, GroupsOneSceneAcrossSizesQualitiesAndFormatsButNotAcrossShapes) {
    ScanLib s;
    // Four versions of scene 11 follow: the default JPEG, a 96-pixel one at quality 40, a PNG and
    // a copy in a subfolder.
    const auto a = s.pic({.rel = "a.jpg", .seed = 11});
    const auto a_small_q = s.pic({.rel = "a_96_q40.jpg", .seed = 11, .w = 96, .h = 96, .quality = 40});
    const auto a_png = s.pic({.rel = "a.png", .seed = 11, .quality = 0});
    const auto a_copy = s.pic({.rel = "copy/a.jpg", .seed = 11});
    const auto b = s.pic({.rel = "b.jpg", .seed = 22});
    const auto b_q = s.pic({.rel = "b_q50.jpg", .seed = 22, .quality = 50});
    // These two scenes have no partner, so they are hashed but must appear in no group.
    s.pic({.rel = "c.jpg", .seed = 33});
    s.pic({.rel = "d.jpg", .seed = 44});
    // The same scene in 96x64 and 64x96, to be kept apart by shape.
    const auto wide = s.pic({.rel = "wide.jpg", .seed = 55, .w = 96, .h = 64});
    const auto tall = s.pic({.rel = "tall.jpg", .seed = 55, .w = 64, .h = 96});
    for (const char* rel : {"clip.mp4", "song.mp3", "face.ttf"})
        app::testing::add_unhashed_kind(s.lib, s.folder_id, rel);

    auto at08 = s.run(0.8f);
    ASSERT_TRUE(at08.has_value()) << at08.error();
    // Four of scene 11, two of scene 22, two single scenes and the two shapes make 10; the video,
    // song and font add no jobs.
    EXPECT_EQ(at08->jobs, 10u);
    EXPECT_EQ(s.stored(), 10);
    EXPECT_EQ(at08->groups, (Groups{{a, a_small_q, a_png, a_copy}, {b, b_q}}));

    // The two shapes look alike: only their aspects keep them apart.
    auto entries = s.lib->hashes().phash_entries(std::nullopt).value();
    for (auto& e : entries)
        e.aspect.reset();
    auto shapeless = core::group_similar(entries, 0.8f);
    EXPECT_TRUE(nested({{wide, tall}}, shapeless));

    // At 1 only equal hashes group; a stricter threshold never brings in a new picture.
    std::map<std::int64_t, std::uint64_t> hash;
    for (const auto& e : entries)
        hash[e.item_id] = e.hash;
    auto at1 = s.run(1.0f);
    ASSERT_TRUE(at1.has_value());
    // All hashes are current by now, so a run at another threshold only groups again.
    EXPECT_EQ(at1->jobs, 0u);
    // Without this check the loop below would pass on an empty result.
    ASSERT_FALSE(at1->groups.empty());
    for (const auto& g : at1->groups)
        for (auto id : g)
            EXPECT_EQ(hash[id], hash[g.front()]) << id;
    EXPECT_TRUE(nested({{a, a_copy}}, at1->groups));
    // Each threshold is compared with the grouping at 0.8, not with the one before it.
    for (float t : {0.84f, 0.9f, 0.96f, 1.0f}) {
        auto finer = s.run(t);
        ASSERT_TRUE(finer.has_value());
        EXPECT_TRUE(nested(finer->groups, at08->groups)) << t;
    }
}

TEST(SimilarScan, AChangedFileIsHashedAgainBeforeGrouping) {
    ScanLib s;
    const auto a1 = s.pic({.rel = "a1.jpg", .seed = 11});
    const auto a2 = s.pic({.rel = "a2.jpg", .seed = 11, .quality = 60});
    const auto b = s.pic({.rel = "b.jpg", .seed = 22});
    auto first = s.run(0.8f);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->groups, (Groups{{a1, a2}}));

    // a2 now shows scene b, with a new time on its row.
    app::testing::write_scene_jpeg(s.folder / "a2.jpg", 22, 64, 64, 60);
    s.lib.exec(fmt::format("UPDATE items SET mtime_ms=2000, size={} WHERE id={}",
                           std::filesystem::file_size(s.folder / "a2.jpg"), a2));
    auto second = s.run(0.8f);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->jobs, 1u);
    // a2 has moved over to b, and a1, left without a partner, is in no group.
    EXPECT_EQ(second->groups, (Groups{{a2, b}}));
}

TEST(SimilarScan, KeepGoingThatTurnsFalseStopsTheJobsAndTheStoredHashesStillGroup) {
    ScanLib s;
    for (unsigned i = 0; i < 12; ++i)
        s.pic({.rel = fmt::format("p{:02}.jpg", i), .seed = i % 6});
    std::atomic<int> asked{0};
    // fetch_add returns 0 to 4 for the first five questions, so exactly five jobs get a yes. The
    // counter is atomic because workers ask at the same time.
    auto run = s.run(0.8f, {}, [&] { return asked.fetch_add(1) < 5; });
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->jobs, 12u);
    // Five hashes are far below a full batch, so they reach the library only through the store
    // after the pool has finished.
    EXPECT_EQ(s.stored(), 5);
    // Asked once per job until the first no; the jobs after it do not ask again.
    EXPECT_LE(asked.load(), 5 + static_cast<int>(kHashWorkers));
    // Which five pictures get hashed depends on scheduling, so the expected groups are worked out
    // from what was stored.
    EXPECT_EQ(run->groups, s.regrouped(0.8f));
}

TEST(SimilarScan, AFailedThumbnailCountsAndIsTriedAgainNextTime) {
    ScanLib s;
    s.pic({.rel = "good.jpg", .seed = 1});
    // The same seed as good.jpg, so the two must group as soon as both have a hash.
    const auto bad = s.pic({.rel = "bad.jpg", .seed = 1});
    // Fails this one file by its name and decodes the others as usual.
    s.cache->set_decoder([](const std::string& path, std::uint32_t side, decode::PreviewMode mode) {
        if (path.ends_with("bad.jpg"))
            return Result<decode::Preview, decode::DecodeError>(fail(decode::DecodeError::corrupt("test")));
        return decode::decode_preview(path, side, mode);
    });
    auto first = s.run(0.8f);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->failed, 1u);
    EXPECT_EQ(s.stored(), 1);

    s.cache->set_decoder([](const std::string& path, std::uint32_t side, decode::PreviewMode mode) {
        return decode::decode_preview(path, side, mode);
    });
    auto second = s.run(0.8f);
    ASSERT_TRUE(second.has_value());
    // Only bad.jpg is listed, as the hash of good.jpg was stored by the first run.
    EXPECT_EQ(second->jobs, 1u);
    EXPECT_EQ(second->failed, 0u);
    EXPECT_EQ(second->groups.size(), 1u);
    EXPECT_EQ(second->groups.at(0).back(), bad);
}

TEST(SimilarScan, ProgressIsThrottledFromTheListingOn) {
    ScanLib s;
    for (unsigned i = 0; i < 8; ++i)
        s.pic({.rel = fmt::format("p{}.jpg", i), .seed = i});
    // Time stands still: only the two reports of the run itself.
    ScanHooks still;
    // With the clock fixed at 0 the 250 ms interval never passes, so no worker report gets
    // through.
    still.clock = [] { return std::int64_t{0}; };
    ASSERT_TRUE(s.run(0.8f, still).has_value());
    EXPECT_EQ(s.reports, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 8}, {8, 8}}));

    // Each reading a second later: the workers report in between.
    s.lib.exec("DELETE FROM item_phash");
    ScanHooks moving;
    // The counter sits behind a shared pointer because an atomic cannot be copied and the clock
    // has to be; copies then share one time. Each reading moves it 1000 ms, well past the
    // interval.
    moving.clock = [t = std::make_shared<std::atomic<std::int64_t>>(0)] { return t->fetch_add(1000); };
    ASSERT_TRUE(s.run(0.8f, moving).has_value());
    ASSERT_GT(s.reports.size(), 2u);
    EXPECT_EQ(s.reports.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 8}));
    EXPECT_EQ(s.reports.back(), (std::pair<std::uint64_t, std::uint64_t>{8, 8}));
    // The order of the reports in between is not checked, since workers can finish in any order.
    for (const auto& [done, total] : s.reports)
        EXPECT_TRUE(done <= 8 && total == 8);
}

TEST(SimilarScan, AFailingListingEndsTheRunAndStoredHashesStay) {
    {
        ScanLib s;
        s.pic({.rel = "a.jpg"});
        // With the table renamed, the query that lists the jobs fails.
        s.lib.exec("ALTER TABLE item_phash RENAME TO item_phash_gone");
        auto run = s.run(0.8f);
        ASSERT_FALSE(run.has_value());
        EXPECT_TRUE(run.error().starts_with("sqlite: ")) << run.error();
        // The listing comes before the first progress call, so a run that fails there reports
        // nothing.
        EXPECT_TRUE(s.reports.empty());
    }
    {
        // The hash listing fails after the store: what was stored stays.
        ScanLib s;
        s.pic({.rel = "a.jpg", .seed = 1});
        s.pic({.rel = "b.jpg", .seed = 1});
        ScanHooks hooks;
        // Breaking the second listing from inside the store lets the job listing succeed first.
        // Two pictures make one partial batch, so the hook runs once and the rename is not
        // repeated.
        hooks.set_phashes = [&](core::Library& lib, std::span<const core::PhashUpdate> records) {
            auto stored = lib.hashes().set_phashes(records);
            s.lib.exec("ALTER TABLE vfolder_locks RENAME TO vfolder_locks_gone");
            return stored;
        };
        auto run = s.run(0.8f, hooks);
        ASSERT_FALSE(run.has_value());
        EXPECT_TRUE(run.error().starts_with("sqlite: ")) << run.error();
        EXPECT_EQ(s.stored(), 2);
        // The closing report goes out before the hashes are read back, so it arrives even though
        // the run then fails.
        EXPECT_EQ(s.reports.back(), (std::pair<std::uint64_t, std::uint64_t>{2, 2}));
    }
}
