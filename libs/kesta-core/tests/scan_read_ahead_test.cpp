// The sidecar pass of a large first scan reads the new files while their rows are written: what
// it finds must be what a sync that reads them afterwards finds, and a reading whose row changed
// in between is not used.
#include "kesta/base/log.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/scan.hpp"
#include "xmp_support.hpp"

#include <fmt/core.h>

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stop_token>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

// Directories whose time lies well behind the clock, as a folder that was not just written: a
// name added later moves it.
void settle(const std::filesystem::path& dir) {
    set_mtime(dir, 1'500'000'000);
}

TEST(ScanReadAhead, AFirstScanPastOneChunkReadsWhatASyncWould) {
    XmpLibrary t;
    const struct {
        std::string picture;
        std::string sidecar; // empty: none
        std::string values;
    } cases[] = {
        {"plain/a.jpg", "", "0||"},
        {"upper/b.jpg", "upper/B.XMP", "3||"},
        {"full/c.CR2", "full/c.CR2.xmp", "4||"},
        {"accent/c\xC3\xB4.jpg", "accent/CO\xCC\x82.xmp", "5||"},
        {"top.jpg", "top.xmp", "1||"},
    };
    for (const auto& c : cases) {
        t.put(c.picture);
        if (!c.sidecar.empty())
            write_text(t.at(c.sidecar), xmp_packet(rating_attr(c.values[0] - '0')));
    }
    write_text(t.at("packed/e.jpg"), jpeg_bytes(xmp_packet(rating_attr(2), xmp_bag("dc:subject", {"Cưới"}))));
    // More new files than one chunk of the scan's writes, so the pass starts before them.
    for (std::size_t i = 0; i <= kScanChunk; ++i)
        t.put(fmt::format("fill{}/f{}.jpg", i % 7, i), 16);

    const ScanStats stats = t.scan_ok();
    EXPECT_EQ(stats.added, kScanChunk + 1 + std::size(cases) + 1);
    for (const auto& c : cases)
        EXPECT_EQ(t.values(t.id_of(c.picture)), c.values) << c.picture;
    EXPECT_EQ(t.values(t.id_of("packed/e.jpg")), "2||Cưới");
    EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items WHERE xmp_mtime_ms IS NULL AND ext='jpg'"), 0);
    // Read once: the packets are not looked at again, nor the unchanged sidecars.
    EXPECT_EQ(t.sync(), XmpSyncReport{});
}

TEST(ScanReadAhead, AReadingIsTakenOnlyForARowStillAsItWasReadFor) {
    XmpLibrary t;
    write_text(t.at("a.jpg"), jpeg_bytes(xmp_packet(rating_attr(3))));
    write_text(t.at("b.jpg"), jpeg_bytes(xmp_packet(rating_attr(4))));
    write_text(t.at("c.jpg"), jpeg_bytes(xmp_packet(rating_attr(5))));
    write_text(t.at("d.jpg"), jpeg_bytes(xmp_packet(rating_attr(2))));
    settle(t.root());
    const Found a{"a.jpg", "a.jpg", "jpg", 7, 1000};
    const Found b{"b.jpg", "b.jpg", "jpg", 7, 2000};
    const Found* files[] = {&a, &b};
    XmpReadAhead ahead;
    xmp::read_ahead(ahead, t.root().string(), files, nullptr, {});
    ASSERT_EQ(ahead.by_rel.size(), 2u);
    EXPECT_EQ(ahead.done.load(), 2u);
    EXPECT_EQ(ahead.stamp_for(0), std::nullopt); // a packet was found: read into the row later
    EXPECT_TRUE(std::holds_alternative<XmpOutcome::Parsed>(ahead.by_rel.at("a.jpg").second.value));
    // What was read ahead is what the pass takes: told there was nothing in a.jpg, it records that.
    ahead.by_rel.at("a.jpg").second = XmpOutcome{XmpOutcome::NoMetadata{1000}};
    ahead.by_rel.at("b.jpg").second = XmpOutcome{XmpOutcome::NoMetadata{2000}};

    const auto ia = t.add({"a.jpg", 0, {}, {}, {}, 1000}, false);
    // b.jpg changed after it was read ahead: its row's time differs, so it is read again.
    const auto ib = t.add({"b.jpg", 0, {}, {}, {}, 2500}, false);
    // d.jpg was found without metadata and its row written with the stamp: nothing is left to do,
    // even though its file holds a packet.
    ahead.by_rel.try_emplace("d.jpg", ahead.by_rel.at("a.jpg").first,
                             XmpOutcome{XmpOutcome::NoMetadata{4000}});
    ahead.by_rel.at("d.jpg").first.path = t.at("d.jpg").string();
    ahead.by_rel.at("d.jpg").first.name = "d.jpg";
    ahead.by_rel.at("d.jpg").first.mtime_ms = 4000;
    const auto id = t.add({"d.jpg", 0, {}, {}, 4000, 4000}, false);
    // c.jpg was not read ahead at all.
    const auto ic = t.add({"c.jpg", 0, {}, {}, {}, 3000}, false);
    t.settings(true, false);

    auto r = xmp::sync_folder(*t.lib, t.folder, std::nullopt, {}, nullptr, &ahead);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->read, 2);
    EXPECT_EQ(t.values(ia), "0||");
    EXPECT_EQ(t.col(ia, "xmp_mtime_ms"), "1000");
    EXPECT_EQ(t.values(ib), "4||");
    EXPECT_EQ(t.col(ib, "xmp_mtime_ms"), "2500");
    EXPECT_EQ(t.values(ic), "5||");
    EXPECT_EQ(t.values(id), "0||");
    EXPECT_EQ(t.col(id, "xmp_mtime_ms"), "4000");
}

TEST(ScanReadAhead, AStoppedReadingLeavesNothing) {
    XmpLibrary t;
    write_text(t.at("a.jpg"), jpeg_bytes(xmp_packet(rating_attr(3))));
    const Found a{"a.jpg", "a.jpg", "jpg", 7, 1000};
    const Found* files[] = {&a};
    std::stop_source stop;
    stop.request_stop();
    XmpReadAhead ahead;
    xmp::read_ahead(ahead, t.root().string(), files, nullptr, stop.get_token());
    EXPECT_TRUE(ahead.by_rel.empty());
    EXPECT_EQ(ahead.done.load(), 0u);
    EXPECT_EQ(ahead.stamp_for(0), std::nullopt);
}

// A sidecar written after the walk listed its directory, while the new rows are written (and,
// past one chunk of new files, read ahead) is read in the same scan.
TEST(ScanReadAhead, ASidecarThatAppearsDuringTheScanIsReadInIt) {
    for (const std::size_t fill : {std::size_t{3}, kScanChunk + 1}) {
        SCOPED_TRACE(fill);
        XmpLibrary t;
        t.put("late/a.jpg");
        t.put("late/b.jpg");
        for (std::size_t i = 0; i < fill; ++i)
            t.put(fmt::format("fill/f{}.jpg", i), 16);
        settle(t.at("late"));
        const std::uint64_t total = fill + 2;
        bool written = false;
        // The walk's last count comes once it has listed every directory.
        auto r = scan_folder_with(*t.lib, t.folder, patient(), [&](std::uint64_t seen) {
            if (seen == total && !written) {
                written = true;
                write_text(t.at("late/a.xmp"), xmp_packet(rating_attr(3)));
            }
        });
        ASSERT_TRUE(r.has_value()) << r.error().text();
        ASSERT_TRUE(written);
        EXPECT_EQ(t.values(t.id_of("late/a.jpg")), "3||");
        EXPECT_EQ(t.values(t.id_of("late/b.jpg")), "0||");
        EXPECT_EQ(t.sync(), XmpSyncReport{});
    }
}

// The read-ahead's own listing of a directory that holds sidecars: one written after it is taken
// from the disk, not from the reading.
TEST(ScanReadAhead, ASidecarWrittenAfterTheReadingIsTakenFromTheDisk) {
    XmpLibrary t;
    t.put("d/old.jpg");
    write_text(t.at("d/old.xmp"), xmp_packet(rating_attr(1)));
    t.put("d/new.jpg");
    settle(t.at("d"));
    const std::int64_t mtime = mtime_ms_of(t.at("d/new.jpg"));
    const Found old{"d/old.jpg", "old.jpg", "jpg", 1024, mtime};
    const Found fresh{"d/new.jpg", "new.jpg", "jpg", 1024, mtime};
    const Found* files[] = {&old, &fresh};
    XmpReadAhead ahead;
    xmp::read_ahead(ahead, t.root().string(), files, nullptr, {});
    ASSERT_EQ(ahead.stamp_for(1), std::optional<std::int64_t>(mtime));

    write_text(t.at("d/new.xmp"), xmp_packet(rating_attr(5)));
    const auto io = t.add({"d/old.jpg", 0, {}, {}, {}, mtime}, false);
    // Written with the stamp of a reading that found nothing, as the scan writes it.
    const auto in = t.add({"d/new.jpg", 0, {}, {}, mtime, mtime}, false);
    auto r = xmp::sync_folder(*t.lib, t.folder, std::nullopt, {}, nullptr, &ahead);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(t.values(io), "1||");
    EXPECT_EQ(t.values(in), "5||");
}

// Opened once; waited for with a deadline a loaded machine keeps.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::minutes(2), [&] { return open_; });
    }
    // SQL "wait_for_gate()", for a trigger to hold the scan's writes.
    static void sql_wait(sqlite3_context* ctx, int, sqlite3_value**) {
        static_cast<Gate*>(sqlite3_user_data(ctx))->wait();
        sqlite3_result_null(ctx);
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

// The read-ahead runs out of memory (here in the log line of a sidecar it cannot read, where any
// allocation of the reading could): the scan ends with that error whether it was waiting for the
// reading or leaving early on a stop, and the next scan reads what was left. The scan's first
// row waits until the reading has failed.
TEST(ScanReadAhead, AFailedReadingEndsTheScanWithItsError) {
    for (const bool stop_too : {false, true}) {
        SCOPED_TRACE(stop_too ? "stopped meanwhile" : "waited for");
        XmpLibrary t;
        t.put("a/good.jpg");
        write_text(t.at("a/good.xmp"), xmp_packet(rating_attr(4)));
        t.put("a/bad.jpg");
        write_text(t.at("a/bad.xmp"), "\xFF\xFE not a sidecar");
        for (std::size_t i = 0; i <= kScanChunk; ++i)
            t.put(fmt::format("fill/f{}.jpg", i), 16);
        Gate failed;
        ASSERT_EQ(sqlite3_create_function(LibraryTesting::writer(*t.lib)->get(), "wait_for_gate", 0,
                                          SQLITE_UTF8, &failed, &Gate::sql_wait, nullptr, nullptr),
                  SQLITE_OK);
        t.exec("CREATE TEMP TRIGGER hold_scan BEFORE INSERT ON items WHEN NEW.rel_path='a/bad.jpg' BEGIN "
               "SELECT wait_for_gate(); END");
        std::stop_source stop;
        log::set_sink([&](log::Level, std::string_view, std::string_view message) {
            if (!message.starts_with("xmp "))
                return;
            if (stop_too)
                stop.request_stop();
            failed.open();
            throw std::bad_alloc();
        });
        WalkOptions walk = patient();
        walk.stop = stop.get_token();
        auto r = t.scan(walk);
        log::set_sink({});
        ASSERT_FALSE(r.has_value());
        const auto* io = r.error().get<IoError>();
        ASSERT_NE(io, nullptr) << r.error().debug();
        EXPECT_EQ(io->code, std::error_code(ENOMEM, std::system_category()));

        t.exec("DROP TRIGGER hold_scan");
        t.scan_ok();
        EXPECT_EQ(t.values(t.id_of("a/good.jpg")), "4||");
        EXPECT_EQ(t.query_int("SELECT COUNT(*) FROM items"), static_cast<std::int64_t>(kScanChunk + 3));
    }
}

} // namespace
