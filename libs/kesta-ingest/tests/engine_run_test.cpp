#include "card_builder.hpp"
#include "engine_detail.hpp"
#include "fake_file_ops.hpp"
#include "run_fixture.hpp"

#include <kesta/base/temp_dir.hpp>
#include <kesta/ingest/run.hpp>

#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace kesta::ingest::engine {
namespace {

namespace fs = std::filesystem;
using error::IngestErrKind;

std::string xxhsum(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("xxhsum -H3 '" + path + "'").c_str(), "r"), ::pclose);
    std::string out;
    char buf[512];
    while (pipe && std::fgets(buf, sizeof buf, pipe.get()))
        out += buf;
    const auto eq = out.rfind("= ");
    return eq == std::string::npos ? out : out.substr(eq + 2, 16);
}

class IngestRun : public ::testing::Test, protected testing::EventRecorder {
protected:
    TempDir tmp{"run"};
    std::optional<store::Store> store;
    CardInfo card;
    RunOptions options;
    std::atomic<bool> cancel{false};
    RunEnv env = RunEnv::system();
    std::map<std::string, std::uint64_t> space;

    void SetUp() override {
        const fs::path root = tmp / "card";
        for (int i = 1; i <= 6; ++i)
            testing::write_file(root / "DCIM" / "100TEST" / fmt::format("IMG_{:04}.JPG", i),
                                testing::random_bytes(40'000 + i * 1000, i));
        card = card::scan_card(root).value();
        testing::two_dest_options(options, tmp.path());
        store.emplace(tmp / "store");
        env.free_space = [this](const fs::path& p) -> std::optional<std::uint64_t> {
            const auto it = space.find(p.string());
            return it == space.end() ? std::nullopt : std::optional(it->second);
        };
        env.sleep = [](std::uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    }

    RunSummary go() { return run(card, options, *store, cancel, sink, env); }
    std::size_t count_card_done() {
        std::lock_guard lock(mu);
        return std::count_if(events.begin(), events.end(),
                             [](const RunEvent& e) { return std::holds_alternative<CardDone>(e); });
    }
};

// A run refused by its checks copies nothing, but leaves a report pair at each destination that can
// take one, naming the refusal: never on the card, and a folder named twice gets one pair.
TEST_F(IngestRun, RefusedRunsCopyNothingAndLeaveTheirReportWhereTheyCan) {
    struct Case {
        const char* name;
        std::vector<std::string> dests;
        IngestErrKind kind;
        std::string detail;
        std::vector<fs::path> reported;
    };
    const std::string d1 = (tmp / "d1").string();
    fs::create_directories(tmp / "d1" / "inner");
    const std::string on_card = (tmp / "card" / "DCIM").string();
    const std::vector<Case> cases = {
        {"three", {d1, d1 + "/a", d1 + "/b"}, IngestErrKind::destCount, "3", {tmp / "d1"}},
        {"missing", {(tmp / "nope").string()}, IngestErrKind::destMissing, (tmp / "nope").string(), {}},
        {"on card", {on_card}, IngestErrKind::destOnCard, on_card, {}},
        {"on card through ..",
         {d1, on_card + "/../DCIM"},
         IngestErrKind::destOnCard,
         on_card + "/../DCIM",
         {tmp / "d1"}},
        {"nested",
         {d1, (tmp / "d1" / "inner").string()},
         IngestErrKind::destSame,
         "",
         {tmp / "d1", tmp / "d1" / "inner"}},
        {"same via ..", {d1, d1 + "/../d1"}, IngestErrKind::destSame, "", {tmp / "d1"}},
    };
    std::size_t runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        options.dests = c.dests;
        const RunSummary s = go();
        ASSERT_TRUE(s.fatal);
        EXPECT_EQ(s.fatal->kind, c.kind);
        EXPECT_EQ(s.fatal->detail, c.detail);
        EXPECT_EQ(s.copied + s.skipped, 0u);
        EXPECT_EQ(store->load(card).runs.size(), ++runs);
        EXPECT_EQ(store->load(card).runs.back().reports, s.reports);
        ASSERT_EQ(s.reports.size(), 2 * c.reported.size());
        for (std::size_t k = 0; k < c.reported.size(); ++k) {
            EXPECT_EQ(fs::path(s.reports[2 * k]).parent_path(), c.reported[k]);
            const std::string text = read_file_text(s.reports[2 * k]).value();
            EXPECT_NE(text.find("\nLượt chép bị từ chối, chưa chép file nào: " + s.fatal->vi_text() + "\n"),
                      std::string::npos)
                << text;
        }
    }
    EXPECT_TRUE(fs::is_empty(tmp / "d2"));
    // Nothing was written to the card.
    for (const auto& e : fs::recursive_directory_iterator(tmp / "card"))
        EXPECT_FALSE(e.path().filename().string().starts_with("Biên bản")) << e.path();
}

// The ticker's own pause ends at the run's stop: a run ends when its copies do, not a tick later.
TEST_F(IngestRun, ARunEndsWithoutWaitingOutTheTickersPause) {
    env.sleep = {};
    env.tick_ns = 3'600'000'000'000; // an hour: only a pause that a stop cuts short ends the run
    auto running = std::async(std::launch::async, [this] { return go(); });
    ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const RunSummary summary = running.get();
    EXPECT_EQ(summary.copied, 6u);
    EXPECT_TRUE(summary.errors.empty());
}

TEST_F(IngestRun, FreeSpaceNeedsTheMargin) {
    std::uint64_t needed = 0;
    for (const auto& f : card.files)
        needed += f.size;
    options.dests = {(tmp / "d1").string()};
    space[options.dests[0]] = needed + kSpaceMargin - 1;
    RunSummary s = go();
    ASSERT_TRUE(s.fatal);
    EXPECT_EQ(s.fatal->kind, IngestErrKind::noSpace);
    EXPECT_EQ(s.fatal->detail, fmt::format("{}: 0.0 GB / 0.3 GB", options.dests[0]));
    ASSERT_EQ(s.reports.size(), 2u); // a report is small enough to say why
    EXPECT_NE(read_file_text(s.reports[0])
                  .value()
                  .find("Lượt chép bị từ chối, chưa chép file nào: ổ đích không đủ chỗ"),
              std::string::npos);
    space[options.dests[0]] = needed + kSpaceMargin;
    s = go();
    EXPECT_FALSE(s.fatal);
    EXPECT_EQ(s.copied, card.files.size());
}

TEST_F(IngestRun, FullRunThenEverythingIsSkipped) {
    const RunSummary first = go();
    ASSERT_FALSE(first.fatal);
    EXPECT_TRUE(first.errors.empty());
    EXPECT_EQ(first.copied, card.files.size());
    EXPECT_EQ(count_card_done(), 0u);
    const CardRecord rec = store->load(card);
    EXPECT_TRUE(fs::exists(store->path_of(card.fingerprint)));
    ASSERT_EQ(rec.files.size(), card.files.size());
    for (const auto& [rel, r] : rec.files) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(r.verified, (std::vector<bool>{true, true}));
        ASSERT_EQ(r.dests.size(), 2u);
        // An independent reader of the same digest.
        for (const auto& d : r.dests)
            EXPECT_EQ(xxhsum(d), r.hash);
    }
    EXPECT_EQ(first.status.state, store::CardState::Safe);
    // Both show folders got the report and its CSV.
    EXPECT_EQ(first.reports.size(), 4u);

    events.clear();
    const RunSummary second = go();
    EXPECT_EQ(second.copied, 0u);
    EXPECT_EQ(second.skipped, card.files.size());
    EXPECT_EQ(second.bytes_copied, 0u);
    EXPECT_EQ(second.reports.size(), 4u);
    for (const auto& e : events) {
        if (const auto* p = std::get_if<Progress>(&e)) {
            EXPECT_EQ(p->bytes_total, 0u);
        }
    }
    EXPECT_EQ(store->load(card).runs.size(), 2u);
}

// Read-back off: the copies are in two places, never read back, and the record says so per copy, so
// the card is not safe. A later run with read-back on reads each of them back; one that no longer
// matches the card is written again, and the repair is counted in the summary, the last progress
// and both report files.
TEST_F(IngestRun, CopiesNeverReadBackAreReadBackLaterAndAMismatchIsRepaired) {
    options.verify = false;
    const RunSummary first = go();
    ASSERT_FALSE(first.fatal);
    EXPECT_TRUE(first.errors.empty());
    EXPECT_EQ(first.status.state, store::CardState::OneCopy);
    EXPECT_EQ(first.status.unread, card.files.size());
    for (const auto& [rel, r] : store->load(card).files) {
        EXPECT_EQ(r.verified, (std::vector<bool>{false, false})) << rel;
        EXPECT_EQ(r.read_back, (std::vector<bool>{false, false})) << rel;
    }
    const auto first_txt = read_file_text(first.reports.front()).value();
    EXPECT_NE(
        first_txt.find("KẾT LUẬN: CHƯA AN TOÀN: mọi file đã có ở 2 nơi nhưng bản chép chưa được đọc lại"),
        std::string::npos)
        << first_txt;

    // One byte of one copy flips on the disk.
    const card::CardFile& bad = card.files[2];
    const std::string copy = store->load(card).files.at(bad.rel).dests[0];
    std::string bytes = read_file_text(copy).value();
    bytes[100] = static_cast<char>(bytes[100] ^ 0x20);
    testing::write_text(copy, bytes);

    options.verify = true;
    events.clear();
    const RunSummary second = go();
    EXPECT_EQ(second.copied, 0u);
    EXPECT_EQ(second.skipped, card.files.size());
    EXPECT_TRUE(second.errors.empty());
    ASSERT_EQ(second.repaired.size(), 1u);
    EXPECT_EQ(second.repaired[0].rel, bad.rel);
    EXPECT_EQ(second.repaired[0].path, copy);
    EXPECT_EQ(second.repaired[0].dest, 0u);
    EXPECT_EQ(second.status.state, store::CardState::Safe);
    EXPECT_EQ(read_file_text(copy).value(), read_file_text(fs::path(card.root) / bad.rel).value());
    for (const auto& [rel, r] : store->load(card).files) {
        EXPECT_EQ(r.verified, (std::vector<bool>{true, true})) << rel;
        EXPECT_EQ(r.read_back, (std::vector<bool>{true, true})) << rel;
    }
    std::optional<Progress> last;
    for (const auto& e : events)
        if (const auto* p = std::get_if<Progress>(&e))
            last = *p;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->repaired, 1u);

    ASSERT_EQ(second.reports.size(), 4u);
    for (const auto& path : second.reports) {
        const std::string text = read_file_text(path).value();
        if (path.ends_with(".txt")) {
            EXPECT_NE(text.find("\nBản chép đã sửa:    1\n"), std::string::npos) << text;
            EXPECT_NE(text.find("\n  " + bad.rel + ": " + copy + "\n"), std::string::npos) << text;
        } else {
            const auto row = text.find("\n" + bad.rel + ",");
            ASSERT_NE(row, std::string::npos) << text;
            const std::string line = text.substr(row + 1, text.find('\n', row + 1) - row - 1);
            EXPECT_TRUE(line.ends_with(",da sua/dat")) << line;
        }
    }
}

TEST_F(IngestRun, BackupLaterPhases) {
    options.backup_later = true;
    options.dests = {(tmp / "d1").string()};
    RunSummary s = go();
    EXPECT_EQ(count_card_done(), 0u);
    EXPECT_EQ(s.copied, card.files.size());

    // Cancelled during the card phase: the card phase still ends with CardDone, no backup phase.
    store.emplace(tmp / "store2");
    options.dests = {(tmp / "d2").string(), (tmp / "d3").string()};
    fs::create_directories(tmp / "d3");
    on_event = [this](const RunEvent& e) {
        if (std::holds_alternative<FileDone>(e))
            cancel.store(true);
    };
    s = go();
    EXPECT_TRUE(s.cancelled);
    EXPECT_EQ(count_card_done(), 1u);
    EXPECT_TRUE(s.card_done_ms);
    EXPECT_EQ(s.backed_up, 0u);
    // Destination 2 holds the report only.
    for (const auto& e : fs::recursive_directory_iterator(tmp / "d3"))
        EXPECT_FALSE(e.path().extension() == ".JPG") << e.path();

    // Not cancelled: the backup phase fills destination 2 from destination 1.
    cancel.store(false);
    on_event = nullptr;
    store.emplace(tmp / "store3");
    options.dests = {(tmp / "d4").string(), (tmp / "d5").string()};
    fs::create_directories(tmp / "d4");
    fs::create_directories(tmp / "d5");
    s = go();
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.backed_up, card.files.size());
    for (const auto& [rel, r] : store->load(card).files) {
        EXPECT_EQ(r.dests.size(), 2u) << rel;
        EXPECT_EQ(r.verified, (std::vector<bool>{true, true})) << rel;
    }
    // The card's bytes count once, though both disks were written.
    EXPECT_EQ(s.bytes_copied, card.bytes);

    // A card already on destination 1 whose second copy goes somewhere new: the backup is all that
    // moves.
    options.dests = {(tmp / "d4").string(), (tmp / "d6").string()};
    fs::create_directories(tmp / "d6");
    s = go();
    EXPECT_EQ(s.skipped, card.files.size());
    EXPECT_EQ(s.backed_up, card.files.size());
    EXPECT_EQ(s.bytes_copied, card.bytes);
}

// The ticker saves on every tick here, beside the backup step's save and the final one. Each save
// must find none other in flight, and what they write only ever grows: an older snapshot written
// after a newer one would take back copies, verifications or the run log.
TEST_F(IngestRun, SavesNeverOverlapAndLandInSnapshotOrder) {
    struct Seen {
        std::size_t runs, files, dests, verified;
    };
    std::mutex seen_mu;
    std::vector<Seen> seen;
    std::atomic<int> in_flight{0};
    std::atomic<bool> overlapped{false};
    store.emplace(tmp / "store", [&](const fs::path& path, std::string_view bytes) {
        if (in_flight.fetch_add(1) != 0)
            overlapped.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(3)); // widen the window
        const CardRecord r = store::parse_record(bytes).value();
        Seen s{r.runs.size(), r.files.size(), 0, 0};
        for (const auto& [rel, f] : r.files) {
            s.dests += f.dests.size();
            s.verified += static_cast<std::size_t>(std::count(f.verified.begin(), f.verified.end(), true));
        }
        {
            std::lock_guard lock(seen_mu);
            seen.push_back(s);
        }
        auto written = store::write_atomic(path, bytes);
        in_flight.fetch_sub(1);
        return written;
    });
    std::atomic<std::uint64_t> clock{1'000'000'000};
    env.mono_ns = [&] { return clock.load(); };
    env.sleep = [&](std::uint64_t) {
        clock.fetch_add(2'100'000'000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    options.backup_later = true;
    const RunSummary s = go();
    ASSERT_TRUE(s.errors.empty());
    ASSERT_EQ(s.backed_up, card.files.size());

    EXPECT_FALSE(overlapped.load());
    ASSERT_GE(seen.size(), 3u); // ticker, backup step, final save
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].runs, seen[i - 1].runs) << "save " << i;
        EXPECT_GE(seen[i].files, seen[i - 1].files) << "save " << i;
        EXPECT_GE(seen[i].dests, seen[i - 1].dests) << "save " << i;
        EXPECT_GE(seen[i].verified, seen[i - 1].verified) << "save " << i;
    }
    EXPECT_EQ(seen.back().runs, 1u);
    EXPECT_EQ(seen.back().dests, 2 * card.files.size());
    EXPECT_EQ(seen.back().verified, 2 * card.files.size());
}

TEST_F(IngestRun, APulledCardEndsTheCardPhaseWithAReport) {
    testing::FakeFileOps ops;
    detail::FileLayer files{ops, testing::real_starter()};
    options.workers = 1;
    const std::string root = card.root;
    ops.read_faults[root + "/DCIM/100TEST/IMG_0003.JPG"] = {0, ENXIO};
    // The root stops answering once the file read ahead of the failed one has been read.
    ops.after_read = [&](const std::string& path, std::uint64_t) {
        if (path == root + "/DCIM/100TEST/IMG_0004.JPG" && fs::exists(root))
            fs::rename(root, tmp / "pulled");
    };
    // With the second destination filled afterwards, the end of the card phase says the card went.
    options.backup_later = true;
    const RunSummary s = detail::run_using(card, options, *store, cancel, sink, env, &files);
    EXPECT_TRUE(s.card_removed);
    {
        std::lock_guard lock(mu);
        const auto done = std::find_if(events.begin(), events.end(),
                                       [](const RunEvent& e) { return std::holds_alternative<CardDone>(e); });
        ASSERT_NE(done, events.end());
        EXPECT_TRUE(std::get<CardDone>(*done).card_removed);
    }
    EXPECT_EQ(s.backed_up, 3u);
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_EQ(s.errors[0].rel, "DCIM/100TEST/IMG_0003.JPG");
    EXPECT_EQ(s.copied, 3u);
    ASSERT_FALSE(s.reports.empty());
    std::ifstream in(s.reports[0]);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("Thẻ bị rút ra giữa chừng.\n"), std::string::npos);
    EXPECT_EQ(store->load(card).files.size(), 3u);
}

TEST_F(IngestRun, KeepsTheNewestFiftyRunLogs) {
    CardRecord rec = store->load(card);
    for (int i = 0; i < 50; ++i)
        rec.runs.push_back({i, i, "old", 0, 0, 0, {}});
    ASSERT_TRUE(store->save(rec));
    options.dests = {};
    go();
    const auto runs = store->load(card).runs;
    ASSERT_EQ(runs.size(), 50u);
    EXPECT_EQ(runs.front().started_ms, 1);
    EXPECT_EQ(runs.back().show, "Show");
}

class IngestTicker : public ::testing::Test {
protected:
    TempDir tmp{"ticker"};
    CardInfo card;
    RunOptions options;
    std::atomic<bool> cancel{false};
    std::vector<Progress> seen;
    EventSink sink = [this](const RunEvent& e) {
        if (const auto* p = std::get_if<Progress>(&e))
            seen.push_back(*p);
    };
    std::uint64_t clock = 1'000'000'000;
    RunEnv env;

    void SetUp() override {
        card.fingerprint = "v0123456789abcdef";
        options.dests = {"/a", "/b"};
        env.mono_ns = [this] { return clock; };
        env.wall_ms = [] { return 0; };
    }
    // `ticks` ticks of the ticker over a fake clock; `each` runs before every sleep.
    void tick(RunState& state, int ticks, const std::function<void(int)>& each = {}) {
        store::Store store(tmp / "store");
        std::stop_source stop;
        if (ticks <= 1)
            stop.request_stop();
        int n = 0;
        env.sleep = [&](std::uint64_t ns) {
            clock += ns;
            if (each)
                each(n);
            if (++n >= ticks - 1)
                stop.request_stop();
        };
        ticker(state, store, env, stop.get_token(), 2, 1'000'000'000);
    }
};

TEST_F(IngestTicker, RateEtaAndSlowdown) {
    RunState state(card, options, cancel, sink, CardRecord{});
    state.bytes_total.store(100'000'000);
    tick(state, 9, [&](int) { state.bytes_done.fetch_add(2'500'000); });
    ASSERT_EQ(seen.size(), 9u);
    EXPECT_FALSE(seen[0].eta_s);
    EXPECT_NEAR(seen.back().mbps, 10.0, 0.01); // 2.5 MB per 250 ms
    ASSERT_TRUE(seen.back().eta_s);
    EXPECT_NEAR(*seen.back().eta_s, (100'000'000 - 20'000'000) / 10e6, 0.01);
    EXPECT_FALSE(seen.back().slow); // under 8 MiB read from the card

    // The ticker names what holds the copy back with the copy's own speed at most.
    seen.clear();
    state.card_bytes.store(20'000'000);
    state.card_ns.store(5'900'000'000); // two workers, 3 s: reading held them nearly all the time
    tick(state, 3, [&](int) { state.bytes_done.fetch_add(2'500'000); });
    ASSERT_TRUE(seen.back().slow);
    ASSERT_TRUE(std::holds_alternative<Card>(*seen.back().slow));
    EXPECT_LE(std::get<Card>(*seen.back().slow).mbps, seen.back().mbps + 1e-6);
}

// The hint names a stage only when it holds the copy back: the copy workers spend nearly all their
// time reading the card, or a destination's writers nearly all theirs writing and flushing. Its
// figure is what that stage moved over the run, never above the copy's own speed; a card that could
// read faster than the copy goes is never blamed for it.
TEST_F(IngestTicker, SlowHintNamesOnlyTheStageThatBoundsTheRun) {
    constexpr std::uint64_t s = 1'000'000'000, GB = 1'000'000'000;
    struct Case {
        const char* what;
        std::uint64_t workers, age_ns, card_bytes, card_ns, dest0_bytes, dest0_ns, dest1_bytes, dest1_ns;
        double copy_mbps;
        bool backup_later = false, backup_phase = false;
        std::optional<std::uint32_t> usb;
        char kind; // '-' none, 'c' card, 'd' destination, 'u' USB 2
        std::uint8_t index = 0;
        double mbps = 0;
    };
    const Case cases[] = {
        // As a studio saw it: both destinations written at ~400 MB/s, the card able to give 650.
        {"bounded by destination 1", 4, 10 * s, 4 * GB, 24 * s, 4 * GB, 38 * s, 4 * GB, 36 * s, 400, false,
         false, std::nullopt, 'd', 0, 400},
        {"bounded by destination 2", 4, 10 * s, 4 * GB, 24 * s, 4 * GB, 20 * s, 4 * GB, 39 * s, 400, false,
         false, std::nullopt, 'd', 1, 400},
        {"bounded by the card", 4, 10 * s, 2 * GB, 39 * s, 2 * GB, 8 * s, 2 * GB, 9 * s, 200, false, false,
         std::nullopt, 'c', 0, 200},
        {"the card's figure is never above the copy's", 4, 10 * s, 2 * GB, 39 * s, 2 * GB, 8 * s, 2 * GB,
         9 * s, 150, false, false, std::nullopt, 'c', 0, 150},
        {"the card reads faster than the copy goes", 4, 10 * s, 4 * GB, 24 * s, 4 * GB, 20 * s, 4 * GB,
         20 * s, 400, false, false, std::nullopt, '-'},
        {"nothing busy enough", 2, 10 * s, 4 * GB, 12 * s, 4 * GB, 12 * s, 4 * GB, 12 * s, 400, false, false,
         std::nullopt, '-'},
        {"backup later: the deferred destination is not written now", 4, 10 * s, 4 * GB, 20 * s, 4 * GB,
         10 * s, 0, 40 * s, 400, true, false, std::nullopt, '-'},
        {"backup later: the first destination", 4, 10 * s, 4 * GB, 20 * s, 4 * GB, 39 * s, 0, 0, 400, true,
         false, std::nullopt, 'd', 0, 400},
        {"the backup phase names nothing", 4, 10 * s, 4 * GB, 39 * s, 4 * GB, 39 * s, 4 * GB, 39 * s, 400,
         true, true, std::nullopt, '-'},
        {"less than 8 MiB read", 4, 10 * s, 8'000'000, 39 * s, 8'000'000, 39 * s, 0, 0, 1, false, false,
         std::nullopt, '-'},
        {"the copy's speed not known yet", 4, 10 * s, 4 * GB, 39 * s, 4 * GB, 8 * s, 4 * GB, 8 * s, 0, false,
         false, std::nullopt, '-'},
        {"a USB 2 reader whatever else", 4, 10 * s, 4 * GB, 24 * s, 4 * GB, 39 * s, 4 * GB, 39 * s, 40, false,
         false, 480u, 'u'},
        {"times too large to multiply", 16, UINT64_MAX / 2, UINT64_MAX / 2, UINT64_MAX, 4 * GB, UINT64_MAX,
         4 * GB, UINT64_MAX, 400, false, false, std::nullopt, '-'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        card.volume.usb_link_mbps = c.usb;
        options.backup_later = c.backup_later;
        RunState state(card, options, cancel, sink, CardRecord{});
        state.card_bytes.store(c.card_bytes);
        state.card_ns.store(c.card_ns);
        state.dest_bytes[0].store(c.dest0_bytes);
        state.dest_ns[0].store(c.dest0_ns);
        state.dest_bytes[1].store(c.dest1_bytes);
        state.dest_ns[1].store(c.dest1_ns);
        state.backup_phase.store(c.backup_phase);
        const auto slow = detail::slowdown(state, c.age_ns, c.workers, c.copy_mbps);
        switch (c.kind) {
        case '-':
            EXPECT_FALSE(slow);
            break;
        case 'u':
            ASSERT_TRUE(slow && std::holds_alternative<Usb2>(*slow));
            EXPECT_EQ(std::get<Usb2>(*slow).link_mbps, *c.usb);
            break;
        case 'c':
            ASSERT_TRUE(slow && std::holds_alternative<Card>(*slow));
            EXPECT_NEAR(std::get<Card>(*slow).mbps, c.mbps, 0.01);
            EXPECT_LE(std::get<Card>(*slow).mbps, c.copy_mbps + 1e-6);
            break;
        default:
            ASSERT_TRUE(slow && std::holds_alternative<Dest>(*slow));
            EXPECT_EQ(std::get<Dest>(*slow).index, c.index);
            EXPECT_NEAR(std::get<Dest>(*slow).mbps, c.mbps, 0.01);
            EXPECT_LE(std::get<Dest>(*slow).mbps, c.copy_mbps + 1e-6);
            break;
        }
    }
}

TEST_F(IngestTicker, SavesWhenMoreThanTwoSecondsPassed) {
    CardRecord record;
    record.fingerprint = card.fingerprint;
    RunState state(card, options, cancel, sink, record);
    store::Store store(tmp / "store");
    const fs::path path = store.path_of(card.fingerprint);
    std::vector<int> saved_at;
    tick(state, 20, [&](int n) {
        if (fs::exists(path)) {
            saved_at.push_back(n);
            fs::remove(path);
        }
    });
    // Ticks at 0, 0.25 s, ...: the first save at the tick 2.25 s in, the next 2.25 s later.
    EXPECT_EQ(saved_at, (std::vector<int>{9, 18}));
}

} // namespace
} // namespace kesta::ingest::engine
