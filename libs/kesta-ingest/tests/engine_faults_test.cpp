// Whole runs under the faults a studio meets, driven through the run's file layer and volumes: a
// card whose mount leaves the mount table, two cards of one camera model copied into one folder
// at once, a run killed (SIGKILL) while it reads its copies back and then run again, a destination
// that refuses its probe or fills up, and the card record a run leaves in its first moments.
#include "card_builder.hpp"
#include "engine_detail.hpp"
#include "fake_file_ops.hpp"
#include "run_fixture.hpp"

#include <kesta/base/file_text.hpp>
#include <kesta/base/temp_dir.hpp>
#include <kesta/ingest/rating.hpp>
#include <kesta/ingest/run.hpp>
#include <kesta/ingest/verify.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kesta::ingest::engine {
namespace {

namespace fs = std::filesystem;
using error::IngestErrKind;
using testing::FakeFileOps;

bool under(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

class IngestFaults : public ::testing::Test, protected testing::EventRecorder {
protected:
    TempDir tmp{"faults"};
    store::Store store{tmp / "store"};
    RunOptions options;
    std::atomic<bool> cancel{false};
    RunEnv env = RunEnv::system();
    FakeFileOps ops;
    detail::FileLayer files{ops, testing::real_starter()};

    void SetUp() override {
        testing::two_dest_options(options, tmp.path());
        options.chunk = kMinChunk;
        options.workers = 1;
        env.sleep = [](std::uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    }

    CardInfo photo_card(const fs::path& root, int n, std::size_t size) {
        for (int i = 1; i <= n; ++i)
            testing::write_file(root / "DCIM" / "100TEST" / fmt::format("IMG_{:04}.JPG", i),
                                testing::random_bytes(size, static_cast<std::uint32_t>(i)));
        return card::scan_card(root).value();
    }
    RunSummary go(const CardInfo& card) {
        return detail::run_using(card, options, store, cancel, sink, env, &files);
    }
};

// The card's mount leaves the mount table under the copy while its folder still answers, as an
// unmount that leaves the empty mount point does: one error, the card removed, the rest stopped.
TEST_F(IngestFaults, ACardWhoseMountLeavesTheTableIsPulled) {
    const CardInfo card = photo_card(tmp / "media" / "CARD", 8, 3 * kMinChunk);
    platform::FakeCardVolumes volumes;
    volumes.set("/", {});
    volumes.set(card.root, {});
    env.volumes = &volumes;
    const std::string second = (fs::path(card.root) / card.files[1].rel).string();
    ops.after_read = [&](const std::string& path, std::uint64_t done) {
        if (path != second || done < card.files[1].size)
            return;
        volumes.set(card.root, {false, {}});
        std::lock_guard lock(ops.mu);
        for (std::size_t i = 2; i < card.files.size(); ++i)
            ops.read_faults[(fs::path(card.root) / card.files[i].rel).string()] = {0, ENOENT};
    };

    const RunSummary s = go(card);

    EXPECT_TRUE(s.card_removed);
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_EQ(s.errors[0].rel, card.files[2].rel);
    EXPECT_EQ(s.copied, 2u);
    ASSERT_FALSE(s.reports.empty());
    EXPECT_NE(read_file_text(s.reports[0]).value().find("\nThẻ bị rút ra giữa chừng.\n"), std::string::npos);

    // A file that fails on a card that is still mounted is that file's error alone.
    volumes.set(card.root, {});
    ops.after_read = nullptr;
    ops.read_faults.clear();
    ops.read_faults[(fs::path(card.root) / card.files[3].rel).string()] = {kMinChunk, EIO};
    fs::remove_all(tmp / "store");
    const RunSummary again = go(card);
    EXPECT_FALSE(again.card_removed);
    ASSERT_EQ(again.errors.size(), 1u);
    EXPECT_EQ(again.errors[0].os, std::optional<std::string>("io"));
    EXPECT_EQ(again.copied + again.skipped, 7u);
}

// A run that dies before the ticker's first save still leaves the card's record on disk once a
// file has landed, so the card never shows as new afterwards.
TEST_F(IngestFaults, TheFirstFileThatLandsSavesTheRecord) {
    const CardInfo card = photo_card(tmp / "card", 3, 1000);
    env.mono_ns = [] { return std::uint64_t{1}; }; // the ticker's save period never runs out
    std::vector<std::size_t> recorded;
    on_event = [&](const RunEvent& e) {
        if (std::holds_alternative<FileDone>(e))
            recorded.push_back(store.load(card).files.size());
    };
    go(card);
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_GE(recorded[0], 1u);
}

// A destination that refuses its probe file (a read-only mount, as the seam of a machine that
// cannot make one) ends the run before anything is copied anywhere.
TEST_F(IngestFaults, ADestinationThatRefusesItsProbeEndsTheRunFirst) {
    const CardInfo card = photo_card(tmp / "card", 4, 1000);
    const std::string d2 = options.dests[1];
    ops.before_open = [&](const std::string& path, int flags) {
        return (flags & O_CREAT) && under(path, d2) ? EROFS : 0;
    };
    const RunSummary s = go(card);
    ASSERT_TRUE(s.fatal);
    EXPECT_EQ(s.fatal->kind, IngestErrKind::write);
    EXPECT_EQ(s.fatal->detail, d2);
    EXPECT_EQ(s.fatal->os, std::optional<std::string>("readOnly"));
    EXPECT_TRUE(s.errors.empty());
    // Nothing copied to the other: only the refused run's report pair.
    for (const auto& e : fs::directory_iterator(tmp / "d1"))
        EXPECT_TRUE(e.path().filename().string().starts_with("Biên bản chép thẻ")) << e.path();
}

// A destination whose writes start failing with ENOSPC, as the seam of a disk filled by someone
// else mid-run: one fatal error naming it, no error per file, nothing half-written left.
TEST_F(IngestFaults, ADestinationFullMidRunIsOneFatalError) {
    const CardInfo card = photo_card(tmp / "card", 8, 3 * kMinChunk);
    options.workers = 2;
    const std::string d2 = options.dests[1];
    // The disk fills once three files have landed: every copy begun after that fails there. Armed
    // by the opens instead, a copy begun before the failing one could still be read when the run
    // stopped, and land or not by timing; a slow card read of one file makes that moment likely.
    std::atomic<int> landed{0};
    on_event = [&](const RunEvent& e) {
        if (std::holds_alternative<FileDone>(e))
            landed.fetch_add(1);
    };
    ops.before_open = [&](const std::string& path, int flags) {
        if (!(flags & O_CREAT) || !under(path, d2) || !path.ends_with(".zelvik-part"))
            return 0;
        if (landed.load() >= 3) {
            std::lock_guard lock(ops.mu);
            ops.write_faults[path] = {kMinChunk, ENOSPC};
        }
        return 0;
    };
    ops.after_read = [](const std::string& path, std::uint64_t) {
        if (path.ends_with("IMG_0003.JPG"))
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
    };
    const RunSummary s = go(card);
    ops.after_read = nullptr;
    on_event = nullptr;
    ASSERT_TRUE(s.fatal);
    EXPECT_EQ(s.fatal->kind, IngestErrKind::noSpace);
    EXPECT_TRUE(s.fatal->detail.starts_with(d2 + ": ")) << s.fatal->detail;
    EXPECT_EQ(s.fatal->os, std::optional<std::string>("full"));
    EXPECT_TRUE(s.errors.empty());
    EXPECT_GE(s.copied, 3u);
    EXPECT_LT(s.copied, 8u);
    EXPECT_TRUE(testing::reports_name_the_stop(s));
    for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
        EXPECT_FALSE(e.path().filename().string().ends_with(".zelvik-part")) << e.path();
}

// The rating of a sidecar, as its xmp:Rating attribute says; -1 without one.
int sidecar_rating(const fs::path& xmp) {
    const auto text = read_file_text(xmp);
    if (!text)
        return -1;
    const auto at = text->find("xmp:Rating=\"");
    return at == std::string::npos ? -1 : (*text)[at + 12] - '0';
}

// Two bodies of one camera model, default names, one folder, one start second: every copy has a
// sidecar of its own name with its own card's rating, and both runs keep their reports.
TEST_F(IngestFaults, TwoCardsWithEqualNamesIntoOneFolderKeepTheirSidecarsAndReports) {
    constexpr int kPhotos = 20;
    const std::map<char, int> stars = {{'a', 2}, {'b', 5}};
    std::map<std::string, char> owner; // digest of a photo -> its card
    std::vector<CardInfo> cards;
    for (const auto& [side, rating] : stars) {
        const fs::path root = tmp / std::string(1, side) / "EOS_DIGITAL";
        for (int i = 1; i <= kPhotos; ++i) {
            const auto bytes = testing::camera_jpeg({}, testing::xmp_packet(rating, true),
                                                    static_cast<unsigned>(side * 100 + i));
            testing::write_file(root / "DCIM" / "100CANON" / fmt::format("IMG_{:04}.JPG", i), bytes);
            owner[card::xxh3_hex(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))] = side;
        }
        CardInfo card = card::scan_card(root).value();
        rating::read_ratings(card);
        cards.push_back(std::move(card));
    }
    ASSERT_EQ(cards[0].label, cards[1].label);
    options.dests = {(tmp / "d1").string()};
    options.folder_template = "";
    options.xmp = XmpFields{"", "", "Studio", "Show"};
    env.wall_ms = [] { return std::int64_t{1'717'230'615'000}; }; // both start in the same second

    // Both runs have planned before either copies, so both claim the same names.
    std::mutex gate_mu;
    std::condition_variable gate_cv;
    int arrived = 0;
    const auto wait_for_both = [&] {
        std::unique_lock lock(gate_mu);
        ++arrived;
        gate_cv.notify_all();
        gate_cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= 2; });
    };
    std::vector<std::unique_ptr<FakeFileOps>> layers;
    std::vector<RunSummary> summaries(2);
    std::vector<std::thread> runs;
    for (std::size_t k = 0; k < 2; ++k) {
        auto& layer = *layers.emplace_back(std::make_unique<FakeFileOps>());
        layer.before_open = [&, first = std::make_shared<std::once_flag>(),
                             root = cards[k].root](const std::string& path, int) {
            if (under(path, root))
                std::call_once(*first, wait_for_both);
            return 0;
        };
        runs.emplace_back([&, k, &layer = layer] {
            detail::FileLayer fl{layer, testing::real_starter()};
            std::atomic<bool> no{false};
            summaries[k] = detail::run_using(cards[k], options, store, no, {}, env, &fl);
        });
    }
    for (auto& t : runs)
        t.join();

    std::size_t photos = 0, renamed = 0, reports = 0;
    for (const auto& e : fs::recursive_directory_iterator(tmp / "d1")) {
        const std::string name = e.path().filename().string();
        reports += name.starts_with("Biên bản chép thẻ EOS_DIGITAL");
        if (e.path().extension() != ".JPG")
            continue;
        ++photos;
        renamed += e.path().stem().string().ends_with("_2");
        const char side = owner.at(card::xxh3_hex(read_file_text(e.path()).value()));
        fs::path car = e.path();
        car.replace_extension(".xmp");
        EXPECT_EQ(sidecar_rating(car), stars.at(side)) << e.path();
    }
    EXPECT_EQ(photos, 2u * kPhotos);
    EXPECT_EQ(renamed, std::size_t{kPhotos});
    EXPECT_EQ(reports, 4u); // two pairs
    for (const auto& s : summaries) {
        EXPECT_TRUE(s.errors.empty());
        EXPECT_EQ(s.reports.size(), 2u);
    }
    EXPECT_NE(summaries[0].reports[0], summaries[1].reports[0]);
}

// Runs `go(k)` for both cards on threads of their own, each held at its first card read until
// both have planned, so both would claim the same names.
void both_at_once(const std::vector<CardInfo>& cards,
                  const std::function<RunSummary(std::size_t, detail::FileLayer&)>& go,
                  std::vector<RunSummary>& summaries) {
    std::mutex gate_mu;
    std::condition_variable gate_cv;
    int arrived = 0;
    const auto wait_for_both = [&] {
        std::unique_lock lock(gate_mu);
        ++arrived;
        gate_cv.notify_all();
        gate_cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= 2; });
    };
    std::vector<std::unique_ptr<FakeFileOps>> layers;
    summaries.assign(cards.size(), {});
    std::vector<std::thread> runs;
    for (std::size_t k = 0; k < cards.size(); ++k) {
        auto& layer = *layers.emplace_back(std::make_unique<FakeFileOps>());
        layer.before_open = [&, first = std::make_shared<std::once_flag>(),
                             root = cards[k].root](const std::string& path, int) {
            if (under(path, root))
                std::call_once(*first, wait_for_both);
            return 0;
        };
        runs.emplace_back([&, k, &layer = layer] {
            detail::FileLayer fl{layer, testing::real_starter()};
            summaries[k] = go(k, fl);
        });
    }
    for (auto& t : runs)
        t.join();
}

// A raw file and its JPEG from one body, the JPEG alone from another of the same model, both
// cards copied into one folder at once with the default names: every raw stays beside its own
// JPEG, and every stem's sidecar carries its own card's rating (none for the unrated body).
TEST_F(IngestFaults, PairsOfTwoBodiesInOneFolderStayTogether) {
    constexpr int kShots = 10;
    std::map<std::string, char> owner; // digest -> card
    std::vector<CardInfo> cards;
    for (const char side : {'a', 'c'}) {
        const fs::path root = tmp / std::string(1, side) / "EOS_DIGITAL";
        for (int i = 1; i <= kShots; ++i) {
            const fs::path dir = root / "DCIM" / "100CANON";
            const unsigned seed = static_cast<unsigned>(side * 100 + i);
            const auto jpeg = testing::camera_jpeg(
                {}, side == 'c' ? std::optional(testing::xmp_packet(5, true)) : std::nullopt, seed);
            testing::write_file(dir / fmt::format("IMG_{:04}.JPG", i), jpeg);
            owner[card::xxh3_hex(std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()))] =
                side;
            if (side == 'a') {
                const auto raw = testing::random_bytes(3000, seed);
                testing::write_file(dir / fmt::format("IMG_{:04}.CR3", i), raw);
                owner[card::xxh3_hex(
                    std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()))] = side;
            }
        }
        CardInfo card = card::scan_card(root).value();
        rating::read_ratings(card);
        cards.push_back(std::move(card));
    }
    options.dests = {(tmp / "d1").string()};
    options.folder_template = "";
    options.xmp = XmpFields{"", "", "Studio", "Show"};
    ClaimRegistry claims;
    env.claims = &claims;

    std::vector<RunSummary> summaries;
    both_at_once(
        cards,
        [&](std::size_t k, detail::FileLayer& fl) {
            std::atomic<bool> no{false};
            return detail::run_using(cards[k], options, store, no, {}, env, &fl);
        },
        summaries);

    const auto owner_of = [&](const fs::path& p) {
        return owner.at(card::xxh3_hex(read_file_text(p).value()));
    };
    std::size_t raws = 0, jpegs = 0;
    for (const auto& e : fs::directory_iterator(tmp / "d1")) {
        const fs::path p = e.path();
        fs::path car = p;
        car.replace_extension(".xmp");
        if (p.extension() == ".CR3") {
            ++raws;
            fs::path jpeg = p;
            jpeg.replace_extension(".JPG");
            ASSERT_TRUE(fs::exists(jpeg)) << p;
            EXPECT_EQ(owner_of(jpeg), owner_of(p)) << p << " stands beside another card's JPEG";
        } else if (p.extension() == ".JPG") {
            ++jpegs;
            EXPECT_EQ(sidecar_rating(car), owner_of(p) == 'c' ? 5 : -1) << car;
            ASSERT_TRUE(fs::exists(car)) << car;
        }
    }
    EXPECT_EQ(raws, std::size_t{kShots});
    EXPECT_EQ(jpegs, 2u * kShots);
    for (const auto& s : summaries)
        EXPECT_TRUE(s.errors.empty());
}

// A raw file and its JPEG whose name turns out to be taken under the copy, by a same-size file of
// other content or by a file that appears after the plan: the pair moves to the next stem as one,
// with its sidecar, and what stood there is left alone.
TEST_F(IngestFaults, AGroupWhoseNameIsTakenMovesAsOne) {
    options.dests = {(tmp / "d1").string()};
    options.folder_template = "";
    options.xmp = XmpFields{"", "", "Studio", "Show"};
    const fs::path d1 = tmp / "d1";
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "a name taken after the plan" : "a compared raw file differs");
        fs::remove_all(d1);
        fs::create_directories(d1);
        fs::remove_all(tmp / "store");
        const fs::path root = tmp / (late ? "card-late" : "card-same");
        const fs::path dir = root / "DCIM" / "100CANON";
        const std::string raw = testing::random_text(5000, 1), jpeg = testing::random_text(3000, 2);
        testing::put_file(dir / "IMG_0001.CR3", raw);
        testing::put_file(dir / "IMG_0001.JPG", jpeg);
        const CardInfo card = card::scan_card(root).value();
        std::string other = testing::random_text(late ? 10 : 5000, 3);
        if (!late) {
            testing::put_file(d1 / "IMG_0001.CR3", other); // same size, other bytes
            testing::put_file(d1 / "IMG_0001.JPG", jpeg);  // the very same JPEG
        } else {
            ops.before_open = [&](const std::string& path, int flags) {
                if ((flags & O_CREAT) &&
                    path.ends_with("IMG_0001.JPG." + tag_of(card.fingerprint) + ".zelvik-part") &&
                    !fs::exists(d1 / "IMG_0001.JPG"))
                    testing::put_file(d1 / "IMG_0001.JPG", other);
                return 0;
            };
        }

        const RunSummary s = go(card);
        ops.before_open = nullptr;

        EXPECT_TRUE(s.errors.empty());
        EXPECT_EQ(s.copied, 2u);
        const auto digest = [](const fs::path& p) { return card::xxh3_hex(testing::file_text(p)); };
        EXPECT_EQ(digest(d1 / "IMG_0001_2.CR3"), card::xxh3_hex(raw));
        EXPECT_EQ(digest(d1 / "IMG_0001_2.JPG"), card::xxh3_hex(jpeg));
        EXPECT_TRUE(fs::exists(d1 / "IMG_0001_2.xmp"));
        EXPECT_EQ(digest(late ? d1 / "IMG_0001.JPG" : d1 / "IMG_0001.CR3"), card::xxh3_hex(other));
        if (late) {
            EXPECT_FALSE(fs::exists(d1 / "IMG_0001.CR3")) << "the raw file stayed behind";
        }
        EXPECT_FALSE(fs::exists(d1 / "IMG_0001_3.JPG"));
    }
}

// A verified two-destination run killed while it reads its copies back, then run again: the
// copies whose check was cut off are read back then and the card ends safe, a copy that was
// changed in between included.
TEST_F(IngestFaults, ARunKilledDuringReadBackIsCheckedByTheNextRun) {
    for (const bool flip : {false, true}) {
        SCOPED_TRACE(flip ? "a kept copy changed" : "kept copies intact");
        const fs::path root = tmp / (flip ? "card-b" : "card-a");
        const CardInfo card = photo_card(root, 6, 2 * kMinChunk);
        fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The copies land; their read-back never gets past opening the first one.
            FakeFileOps stuck;
            stuck.before_open = [&](const std::string& path, int flags) {
                if ((flags & O_ACCMODE) == O_RDONLY &&
                    (under(path, options.dests[0]) || under(path, options.dests[1])))
                    for (;;)
                        ::pause();
                return 0;
            };
            detail::FileLayer fl{stuck, testing::real_starter()};
            std::atomic<bool> no{false};
            RunEnv child_env = RunEnv::system();
            detail::run_using(card, options, store, no, {}, child_env, &fl);
            ::_exit(0);
        }
        // Killed once the record on disk holds every copy, none of them read back yet.
        bool all = false;
        for (int i = 0; i < 3000 && !all; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const CardRecord r = store.load(card);
            all = r.files.size() == card.files.size();
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ASSERT_TRUE(all) << "the killed run never saved all its copies";
        const CardRecord before = store.load(card);
        for (const auto& [rel, f] : before.files)
            EXPECT_EQ(f.verified, (std::vector<bool>{false, false})) << rel;
        EXPECT_EQ(store::card_status(card, before).state, store::CardState::OneCopy);

        std::string changed;
        if (flip) {
            changed = before.files.begin()->second.dests[1];
            std::string bytes = read_file_text(changed).value();
            bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
            testing::write_text(changed, bytes);
        }

        const RunSummary s = go(card);
        EXPECT_EQ(s.skipped, card.files.size());
        EXPECT_EQ(s.copied, 0u);
        // The changed copy is written again from the card, read back and put over the bad one.
        EXPECT_TRUE(s.errors.empty());
        EXPECT_EQ(s.status.state, store::CardState::Safe);
        for (const auto& [rel, f] : store.load(card).files) {
            EXPECT_EQ(f.verified, (std::vector<bool>{true, true})) << rel;
            for (const auto& copy : f.dests)
                EXPECT_EQ(card::xxh3_hex(read_file_text(copy).value()), f.hash) << copy;
        }
        for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
            EXPECT_FALSE(e.path().filename().string().ends_with(".zelvik-part")) << e.path();
    }
}

// A copy changed after it was read back and found good: the check of the card's copies reads
// every one again and names the changed one as the verify mismatch it is; the record no longer
// counts it, so the card is no longer safe.
TEST_F(IngestFaults, CheckingTheCopiesAgainFindsAChangedVerifiedCopy) {
    const CardInfo card = photo_card(tmp / "card", 4, 2 * kMinChunk);
    ASSERT_EQ(go(card).status.state, store::CardState::Safe);
    const std::string changed = store.load(card).files.at(card.files[2].rel).dests[0];
    std::string bytes = read_file_text(changed).value();
    bytes[7] = static_cast<char>(bytes[7] ^ 0x40);
    testing::write_text(changed, bytes);

    std::atomic<bool> no{false};
    const CopyCheck c = check_copies(card, store, no);

    EXPECT_EQ(c.checked, 8u);
    ASSERT_EQ(c.errors.size(), 1u);
    EXPECT_EQ(c.errors[0].kind, IngestErrKind::verifyMismatch);
    EXPECT_EQ(c.errors[0].rel, card.files[2].rel);
    EXPECT_EQ(c.errors[0].detail, changed);
    EXPECT_EQ(c.status.state, store::CardState::OneCopy);
    // The status names the mismatch: the copy was read back and is wrong, not merely unread.
    EXPECT_EQ(c.status.mismatched, 1u);
    EXPECT_EQ(c.status.unread, 0u);
    EXPECT_EQ(store.load(card).files.at(card.files[2].rel).verified, (std::vector<bool>{false, true}));
    EXPECT_EQ(store.load(card).files.at(card.files[2].rel).read_back, (std::vector<bool>{true, true}));
    // The next run puts a good copy in its place, says it did, and the card is safe again.
    const RunSummary again = go(card);
    EXPECT_EQ(again.status.state, store::CardState::Safe);
    ASSERT_EQ(again.repaired.size(), 1u);
    EXPECT_EQ(again.repaired[0].path, changed);
    EXPECT_EQ(card::xxh3_hex(read_file_text(changed).value()),
              store.load(card).files.at(card.files[2].rel).hash);
}

} // namespace
} // namespace kesta::ingest::engine
