// Whole runs against real mounts: a card behind a FUSE passthrough that is pulled mid-copy (its
// daemon killed, or its mount lazily detached), a second destination bound read-only, and a
// second destination on a small tmpfs that fills up mid-run. Where the machine cannot mount, each
// test skips and prints why.
#include "card_builder.hpp"
#include "mount_fixture.hpp"
#include "run_fixture.hpp"

#include <kesta/base/file_text.hpp>
#include <kesta/base/temp_dir.hpp>
#include <kesta/ingest/run.hpp>

#include <algorithm>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

namespace kesta::ingest::engine {
namespace {

namespace fs = std::filesystem;
using error::IngestErrKind;

// Every file under `dir` whose name marks a copy still being written.
std::vector<fs::path> temporaries(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().ends_with(".zelvik-part"))
            out.push_back(it->path());
    return out;
}

std::string texts(const std::vector<IngestErr>& errors) {
    std::string out;
    for (const auto& e : errors)
        out += e.rel + ": " + e.vi_text() + "\n";
    return out;
}

std::size_t files_under(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        n += it->is_regular_file();
    return n;
}

class IngestMounts : public ::testing::Test {
protected:
    TempDir tmp{"mounts"};
    store::Store store{tmp / "store"};
    RunOptions options;
    std::atomic<bool> cancel{false};
    std::mutex mu;
    std::size_t files_done = 0;
    std::function<void(std::size_t)> on_file_done; // with the count so far
    EventSink sink = [this](const RunEvent& e) {
        if (!std::holds_alternative<FileDone>(e))
            return;
        std::size_t n = 0;
        {
            std::lock_guard lock(mu);
            n = ++files_done;
        }
        if (on_file_done)
            on_file_done(n);
    };
    RunEnv env = RunEnv::system();

    void SetUp() override {
        testing::two_dest_options(options, tmp.path());
        options.chunk = kMinChunk;
        options.workers = 2;
    }

    // `n` photos of `size` bytes in a camera folder under `root`.
    static void fill_card(const fs::path& root, int n, std::size_t size) {
        for (int i = 1; i <= n; ++i)
            testing::write_file(root / "DCIM" / "100EOS5D" / fmt::format("IMG_{:04}.JPG", i),
                                testing::random_bytes(size, static_cast<std::uint32_t>(i)));
    }
};

TEST_F(IngestMounts, APulledCardIsOneErrorAndSaysSoInTheReport) {
    enum class Pull { KillDaemon, LazyUnmount };
    for (const Pull pull : {Pull::KillDaemon, Pull::LazyUnmount}) {
        SCOPED_TRACE(pull == Pull::KillDaemon ? "daemon killed" : "lazy unmount");
        const fs::path source = tmp / "card-source", media = tmp / "media" / "EOS_DIGITAL";
        fs::remove_all(source);
        fs::create_directories(media);
        fill_card(source, 24, 700'000);
        testing::FuseCard fuse(source, media);
        if (auto why = fuse.start())
            GTEST_SKIP() << "no FUSE card on this machine: " << *why;
        const CardInfo card = card::scan_card(media).value();
        ASSERT_EQ(card.files.size(), 24u);
        files_done = 0;
        on_file_done = [&](std::size_t n) {
            if (n == 3)
                pull == Pull::KillDaemon ? fuse.kill_daemon() : fuse.lazy_unmount();
        };

        const RunSummary s = run(card, options, store, cancel, sink, env);

        EXPECT_TRUE(s.card_removed);
        ASSERT_EQ(s.errors.size(), 1u) << texts(s.errors);
        EXPECT_EQ(s.errors[0].kind, IngestErrKind::readCard);
        EXPECT_GE(s.copied, 3u);
        EXPECT_LT(s.copied, 24u);
        EXPECT_FALSE(s.fatal);
        ASSERT_FALSE(s.reports.empty());
        EXPECT_NE(read_file_text(s.reports[0]).value().find("\nThẻ bị rút ra giữa chừng.\n"),
                  std::string::npos);
        EXPECT_TRUE(temporaries(tmp / "d1").empty());
        EXPECT_TRUE(temporaries(tmp / "d2").empty());
        fs::remove_all(tmp / "d1");
        fs::remove_all(tmp / "d2");
        fs::remove_all(tmp / "store");
        fs::create_directories(tmp / "d1");
        fs::create_directories(tmp / "d2");
    }
}

TEST_F(IngestMounts, AReadOnlySecondDestinationEndsTheRunBeforeAnyCopy) {
    testing::ScopedMount ro;
    if (auto why = testing::bind_read_only(tmp / "d2", ro))
        GTEST_SKIP() << "no read-only mount on this machine: " << *why;
    fill_card(tmp / "card", 6, 50'000);
    const CardInfo card = card::scan_card(tmp / "card").value();

    const RunSummary s = run(card, options, store, cancel, sink, env);

    ASSERT_TRUE(s.fatal);
    EXPECT_EQ(s.fatal->kind, IngestErrKind::write);
    EXPECT_EQ(s.fatal->detail, options.dests[1]);
    EXPECT_EQ(s.fatal->os, std::optional<std::string>("readOnly"));
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.copied, 0u);
    EXPECT_EQ(store.load(card).runs.size(), 1u);
    // The first destination holds the report pair alone (no copy, no folder, no probe left): it
    // says the run was refused, and that the second could not take its own report, and why.
    ASSERT_EQ(s.reports.size(), 2u);
    std::vector<fs::path> in_d1;
    for (const auto& e : fs::directory_iterator(tmp / "d1"))
        in_d1.push_back(e.path());
    std::sort(in_d1.begin(), in_d1.end());
    EXPECT_EQ(in_d1, (std::vector<fs::path>{s.reports[1], s.reports[0]}));
    const std::string text = read_file_text(s.reports[0]).value();
    EXPECT_NE(text.find("Lượt chép bị từ chối, chưa chép file nào: " + s.fatal->vi_text()), std::string::npos)
        << text;
    EXPECT_NE(text.find("KHÔNG GHI ĐƯỢC BIÊN BẢN VÀO:\n  " + options.dests[1] + ": ghi: " + options.dests[1] +
                        ": Read-only file system"),
              std::string::npos)
        << text;
}

// The backup disk takes a quarter of the card before it is full.
TEST_F(IngestMounts, ASecondDestinationThatFillsUpIsOneFatalErrorNamingIt) {
    testing::ScopedMount small;
    if (auto why = testing::mount_tmpfs(tmp / "d2", 2 * 1024 * 1024, small))
        GTEST_SKIP() << "no tmpfs on this machine: " << *why;
    // The space check passed: something else filled the disk after it.
    env.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(std::uint64_t{1} << 40); };
    fill_card(tmp / "card", 20, 400'000);
    const CardInfo card = card::scan_card(tmp / "card").value();

    const RunSummary s = run(card, options, store, cancel, sink, env);

    ASSERT_TRUE(s.fatal);
    EXPECT_EQ(s.fatal->kind, IngestErrKind::noSpace);
    EXPECT_TRUE(s.fatal->detail.starts_with(options.dests[1] + ": ")) << s.fatal->detail;
    EXPECT_EQ(s.fatal->os, std::optional<std::string>("full"));
    EXPECT_TRUE(s.errors.empty()) << texts(s.errors);
    EXPECT_GT(s.copied, 0u);
    EXPECT_LT(s.copied, 10u);
    // Both disks hold the report pair, the full one too: the run's temporaries left it room.
    EXPECT_TRUE(testing::reports_name_the_stop(s));
    // What was copied is on both disks and recorded; nothing half-written stays behind.
    const CardRecord rec = store.load(card);
    EXPECT_EQ(rec.files.size(), s.copied);
    for (const auto& [rel, f] : rec.files) {
        ASSERT_EQ(f.dests.size(), 2u) << rel;
        EXPECT_TRUE(fs::exists(f.dests[0]) && fs::exists(f.dests[1])) << rel;
    }
    EXPECT_EQ(files_under(tmp / "d1"), s.copied + 2);
    EXPECT_TRUE(temporaries(tmp / "d1").empty());
    EXPECT_TRUE(temporaries(tmp / "d2").empty());
}

// A backup disk with no byte left: it cannot take a copy nor its own report, and the report on the
// first destination names it with why.
TEST_F(IngestMounts, ADestinationWithNoRoomLeftIsNamedInTheOthersReport) {
    testing::ScopedMount small;
    if (auto why = testing::mount_tmpfs(tmp / "d2", 1024 * 1024, small))
        GTEST_SKIP() << "no tmpfs on this machine: " << *why;
    {
        std::ofstream filler(tmp / "d2" / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
            ;
    }
    env.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(std::uint64_t{1} << 40); };
    fill_card(tmp / "card", 4, 100'000);
    const CardInfo card = card::scan_card(tmp / "card").value();

    const RunSummary s = run(card, options, store, cancel, sink, env);

    ASSERT_TRUE(s.fatal);
    EXPECT_EQ(s.fatal->kind, IngestErrKind::noSpace);
    ASSERT_EQ(s.reports.size(), 2u);
    EXPECT_EQ(fs::path(s.reports[0]).parent_path().parent_path(), tmp / "d1");
    const std::string text = read_file_text(s.reports[0]).value();
    const std::string d2_show = (fs::path(options.dests[1]) / card.label).string();
    EXPECT_NE(text.find("KHÔNG GHI ĐƯỢC BIÊN BẢN VÀO:\n  " + d2_show + ": ghi: " + d2_show +
                        ": No space left on device"),
              std::string::npos)
        << text;
}

} // namespace
} // namespace kesta::ingest::engine
