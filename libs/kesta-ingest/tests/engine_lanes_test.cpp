/*
 * Drives the engine's per-file copy against real files in a temporary directory, with the file
 * calls going through a fake that logs them and can inject failures. A test writes a source file,
 * builds one target per destination and hands both to the fixture's copy helper, which starts the
 * lanes, copies, and renames the temporaries into place. Checks then compare the result with the
 * files on disk, the call log and the byte counters in the shared run state. The last group skips
 * the copy and plants a temporary itself, so the rename step can be run with chosen link and
 * rename functions.
 */
#include "engine_detail.hpp"
#include "fake_file_ops.hpp"

#include <kesta/base/temp_dir.hpp>
#include <kesta/ingest/lanes.hpp>
#include <kesta/ingest/verify.hpp>

#include <fstream>
#include <random>
#include <sstream>

#include <sys/stat.h>
#include <xxhash.h>

#include <gtest/gtest.h>

namespace kesta::ingest::engine {
namespace {

namespace fs = std::filesystem;
using error::IngestErrKind;
using testing::FakeFileOps;
using testing::file_text;
using testing::kTestChunk;
using testing::put_file;
using testing::random_text;
using testing::real_starter;

// Member order matters here: the run state is declared after the card, options, cancel flag and
// sink it is built from, so it is destroyed before them.
class CopyLanes : public ::testing::Test {
protected:
    TempDir tmp{"lanes"};
    CardInfo card;
    RunOptions options;
    std::atomic<bool> cancel{false};
    EventSink sink;
    std::unique_ptr<RunState> state;
    // The log and the armed faults last for the whole test, so a test that copies several files
    // looks up calls by path.
    FakeFileOps ops;

    void SetUp() override {
        card.fingerprint = "v0123456789abcdef";
        options.chunk = kTestChunk;
        // Built here and not in the member list because the fingerprint and chunk size must be set
        // first. An atomic cannot be copied, so the state refers to the fixture's own cancel flag
        // and a test can stop a copy by setting it.
        state = std::make_unique<RunState>(card, options, cancel, sink, CardRecord{});
    }
    // Nothing is ever left under a temporary name.
    void TearDown() override {
        for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
            EXPECT_FALSE(e.path().filename().string().ends_with(".zelvik-part")) << e.path();
    }

    std::string src(std::string_view name) const { return (tmp / "card" / name).string(); }
    // For example, dst(2, "A") is d2/show/A under the temporary directory.
    std::string dst(int j, std::string_view name) const {
        return (tmp / ("d" + std::to_string(j)) / "show" / name).string();
    }
    std::vector<Target> two(std::string_view name) const {
        return {Target{dst(1, name), false, false, TargetMode::Write},
                Target{dst(2, name), false, false, TargetMode::Write}};
    }

    // One worker's copy of one file, renamed into place when it succeeds.
    Result<std::string, CopyErr> copy(const std::string& source, std::uint64_t size, std::int64_t mtime_ms,
                                      std::vector<Target>& targets,
                                      const ingest::detail::ThreadStarter& start = real_starter()) {
        // Starts as Stopped, so a lane body that never ran cannot be taken for a success.
        Result<std::string, CopyErr> out = fail(CopyErr(Stopped{}));
        detail::with_lanes_using(
            *state, targets.size(),
            [&](Lanes& lanes) {
                auto pending = detail::start_copy_using(*state, lanes, source, size, mtime_ms, targets, ops);
                if (!pending) {
                    out = fail(CopyErr(pending.error()));
                    return;
                }
                // A failed copy returns before the loop below, so its temporaries never reach a
                // final name.
                out = detail::finish_copy_using(*state, std::move(*pending), ops);
                if (!out)
                    return;
                // The loop goes on after a failed rename, and the last failure is the one
                // returned. A rename may also change the target's path, which is why the targets
                // come in by reference and callers read the path afterwards.
                for (auto& t : targets)
                    if (t.selected() && t.mode == TargetMode::Write)
                        if (auto r = rename_into_place(*state, t); !r)
                            out = fail(CopyErr(r.error()));
            },
            ops, start);
        return out;
    }
    // A read that returns 0 is the end of the file, so this counts how often the reader ran into
    // it.
    int zero_reads(const std::string& path) {
        int n = 0;
        for (const auto& c : ops.of(path))
            n += c.op == "read" && c.result == 0;
        return n;
    }
    // Throws if the error is Stopped or Differs, or if the copy succeeded, so callers assert the
    // failure first.
    static IngestErr io_of(const Result<std::string, CopyErr>& r) { return std::get<IngestErr>(r.error()); }
};

TEST_F(CopyLanes, CopiesEverySizeToBothDestinationsWithItsTime) {
    // The sizes cover an empty file, a whole number of chunks, and a last chunk of a single byte.
    for (std::size_t size : {std::size_t{0}, 2 * kTestChunk, kTestChunk + 1}) {
        SCOPED_TRACE(size);
        const auto bytes = random_text(size, static_cast<unsigned>(size));
        const std::string name = "F" + std::to_string(size);
        put_file(src(name), bytes);
        auto targets = two(name);
        // 1,714,550,400,123 ms must come back as 1,714,550,400 s plus 123 ms, which is 123,000,000
        // ns.
        auto got = copy(src(name), size, 1'714'550'400'123, targets);
        ASSERT_TRUE(got);
        // The digest gathered chunk by chunk must equal one hash over the whole buffer, for the
        // empty file too.
        EXPECT_EQ(*got, digest_text(XXH3_64bits(bytes.data(), bytes.size())));
        for (const auto& t : targets) {
            EXPECT_EQ(file_text(t.path), bytes);
            struct stat st{};
            ASSERT_EQ(::stat(t.path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mtim.tv_sec, 1'714'550'400);
            EXPECT_EQ(st.st_mtim.tv_nsec, 123'000'000);
            // Written copies are dropped from the cache after their flush.
            bool flushed = false, dropped = false;
            // The order counts: a DONTNEED seen before the fsync does not set the flag, since
            // pages not yet written out cannot be dropped. The log is looked up under the
            // temporary's name because the writes happen before the rename.
            for (const auto& c : ops.of(temp_name(state->tag, t.path))) {
                flushed = flushed || c.op == "fsync";
                dropped = dropped || (flushed && c.op == "fadvise" && c.advice == POSIX_FADV_DONTNEED);
            }
            EXPECT_TRUE(dropped);
        }
        EXPECT_EQ(zero_reads(src(name)), 1); // the end of a whole number of chunks too
        EXPECT_EQ(state->dest_bytes[0].load() - (state->dest_bytes[1].load()), 0u);
    }
    auto targets = two("F0");
    EXPECT_EQ(file_text(targets[0].path), "");
    // 0 + 2 chunks + (1 chunk + 1 byte). Source bytes count once, not once per destination.
    EXPECT_EQ(state->bytes_done.load(), 3 * kTestChunk + 1);
}

TEST_F(CopyLanes, ATimeBefore1970GivesTimeZero) {
    put_file(src("OLD"), "abc");
    auto targets = two("OLD");
    ASSERT_TRUE(copy(src("OLD"), 3, -5'000, targets));
    struct stat st{};
    ASSERT_EQ(::stat(targets[0].path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 0);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
}

TEST_F(CopyLanes, CompareLeavesTheExistingFileAndAnswersDiffers) {
    // Four times what a lane holds, so a reader running ahead of the comparison blocks long before
    // the end whatever the scheduler does.
    const auto bytes = random_text(4 * lane_capacity(kTestChunk) * kTestChunk, 1);
    put_file(src("A"), bytes);
    put_file(dst(1, "A"), bytes);
    std::vector<Target> same = {Target{dst(1, "A"), false, false, TargetMode::Compare}};
    EXPECT_TRUE(copy(src("A"), bytes.size(), 0, same));
    EXPECT_TRUE(ops.of(temp_name(state->tag, dst(1, "A"))).empty()); // nothing written

    auto other = bytes;
    // Flipping one bit keeps the length equal, so only the contents can tell the two files apart.
    other[10] ^= 1;
    put_file(dst(1, "B"), other);
    put_file(src("B"), bytes);
    std::vector<Target> differs = {Target{dst(1, "B"), false, false, TargetMode::Compare}};
    auto got = copy(src("B"), bytes.size(), 0, differs);
    ASSERT_FALSE(got);
    EXPECT_TRUE(std::holds_alternative<Differs>(got.error()));
    EXPECT_EQ(file_text(dst(1, "B")), other);
    // The worker stopped soon after the first chunk instead of reading the whole file: at most a
    // lane's worth ahead, never all of it.
    std::uint64_t reads = 0;
    for (const auto& c : ops.of(src("B")))
        reads += c.op == "read";
    // The file is four lane capacities long, so staying under two means at least half of it was
    // never read.
    EXPECT_LT(reads, 2 * lane_capacity(kTestChunk));
    EXPECT_EQ(state->bytes_done.load(), bytes.size()); // only the identical file counts
}

TEST_F(CopyLanes, FailuresRemoveEveryTemporary) {
    const auto bytes = random_text(3 * kTestChunk, 2);
    put_file(src("A"), bytes);
    struct Case {
        const char* what;
        // Arming is put off until the case runs, because the loop clears the faults of the
        // previous case first.
        std::function<void()> arm;
        IngestErrKind kind;
        std::optional<std::string> os;
    };
    const std::string t2 = temp_name(state->tag, dst(2, "A"));
    const std::string t1 = temp_name(state->tag, dst(1, "A"));
    const Case cases[] = {
        {"no space on the second", [&] { ops.write_faults[t2] = {kTestChunk, ENOSPC}; }, IngestErrKind::write,
         "full"},
        {"a zero write", [&] { ops.write_faults[t1] = {10, 0}; }, IngestErrKind::write, std::nullopt},
        {"a failing flush", [&] { ops.fsync_faults[t2] = EIO; }, IngestErrKind::write, "io"},
        {"the card fails", [&] { ops.read_faults[src("A")] = {kTestChunk + 5, EIO}; },
         IngestErrKind::readCard, "io"},
        {"the card is pulled", [&] { ops.read_faults[src("A")] = {kTestChunk, ENXIO}; },
         IngestErrKind::readCard, "gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ops.write_faults.clear();
        ops.fsync_faults.clear();
        ops.read_faults.clear();
        state->bytes_done = 0;
        c.arm();
        auto targets = two("A");
        auto got = copy(src("A"), bytes.size(), 0, targets);
        ASSERT_FALSE(got);
        const auto err = io_of(got);
        EXPECT_EQ(err.kind, c.kind);
        // While the copy runs, a write error names the temporary, not the final path.
        if (c.kind == IngestErrKind::write) {
            EXPECT_TRUE(err.detail == t1 || err.detail == t2) << err.detail;
        }
        if (c.os) {
            EXPECT_EQ(err.os, c.os);
        } else {
            // A write that takes no bytes sets no errno, so the error has a text but no OS code.
            EXPECT_EQ(err.os_text, "failed to write whole buffer");
        }
        EXPECT_FALSE(fs::exists(t1));
        EXPECT_FALSE(fs::exists(t2));
        EXPECT_FALSE(fs::exists(dst(1, "A")));
        EXPECT_EQ(state->bytes_done.load(), 0u); // taken back for worker and lane errors
    }
}

TEST_F(CopyLanes, CancelDuringALargeFileStopsAndCleansUp) {
    const auto bytes = random_text(20 * kTestChunk, 3);
    put_file(src("BIG"), bytes);
    // Sets the flag from inside the copy once 3 of the 20 chunks are read, so the stop falls
    // mid-file without depending on timing.
    ops.after_read = [&](const std::string& path, std::uint64_t done) {
        if (path == src("BIG") && done >= 3 * kTestChunk)
            cancel = true;
    };
    auto targets = two("BIG");
    auto got = copy(src("BIG"), bytes.size(), 0, targets);
    ASSERT_FALSE(got);
    EXPECT_TRUE(std::holds_alternative<Stopped>(got.error()));
    EXPECT_FALSE(fs::exists(temp_name(state->tag, dst(1, "BIG"))));
    EXPECT_FALSE(fs::exists(dst(1, "BIG")));
    EXPECT_EQ(state->bytes_done.load(), 0u);
}

TEST_F(CopyLanes, AGrownSourceIsASizeChange) {
    // One byte more than the 65,537 announced to the copy below, as if the file grew after it was
    // scanned.
    put_file(src("G"), random_text(65'538, 4));
    auto targets = two("G");
    auto got = copy(src("G"), 65'537, 0, targets);
    ASSERT_FALSE(got);
    EXPECT_EQ(io_of(got).kind, IngestErrKind::sizeChanged);
    EXPECT_EQ(io_of(got).detail, "65537 → 65538 byte");
    EXPECT_FALSE(io_of(got).os);
    EXPECT_EQ(state->bytes_done.load(), 65'538u); // a size change keeps its bytes
}

TEST_F(CopyLanes, AStaleTemporaryIsReplacedAndAMissingLaneIsWriteThread) {
    put_file(src("S"), "fresh");
    // Longer than the 5 new bytes, so a temporary reopened without being emptied would leave a
    // stale tail behind "fresh".
    put_file(temp_name(state->tag, dst(1, "S")), "stale bytes of an earlier run");
    auto targets = two("S");
    ASSERT_TRUE(copy(src("S"), 5, 0, targets));
    EXPECT_EQ(file_text(dst(1, "S")), "fresh");

    // Only the hashing lane starts.
    int started = 0;
    const ingest::detail::ThreadStarter first_only = [&](void* (*entry)(void*),
                                                         void* arg) -> Result<pthread_t, std::string> {
        // The first start goes through and later ones are refused, which leaves the destinations
        // without a writer.
        if (started++ > 0)
            return fail(std::string("refused"));
        return real_starter()(entry, arg);
    };
    put_file(src("T"), "bytes");
    auto more = two("T");
    auto got = copy(src("T"), 5, 0, more, first_only);
    ASSERT_FALSE(got);
    EXPECT_EQ(io_of(got).kind, IngestErrKind::writeThread);
}

TEST_F(CopyLanes, LaneCapacityFollowsTheChunk) {
    // The expected values fit 32 MiB per lane, kept between 2 and 8 chunks: 32/16 gives 2, 32/8
    // gives 4 and 32/4 gives 8. 64 MiB chunks still get 2, 64 KiB chunks stop at 8, and a chunk of
    // 0 gives 8 too.
    EXPECT_EQ(lane_capacity(16'777'216), 2u);
    EXPECT_EQ(lane_capacity(67'108'864), 2u);
    EXPECT_EQ(lane_capacity(8'388'608), 4u);
    EXPECT_EQ(lane_capacity(4'194'304), 8u);
    EXPECT_EQ(lane_capacity(65'536), 8u);
    EXPECT_EQ(lane_capacity(0), 8u);
}

class RenameNoReplace : public CopyLanes {};

TEST_F(RenameNoReplace, ANameTakenJustBeforeTheRenameGivesAFreeName) {
    put_file(src("A.JPG"), "card");
    auto targets = two("A.JPG");
    ASSERT_TRUE(copy(src("A.JPG"), 4, 0, targets)); // writes both, renames both
    // Another program takes the planned name between the copy and the rename.
    put_file(temp_name(state->tag, dst(1, "B.JPG")), "ours");
    Target t{dst(1, "B.JPG"), false, false, TargetMode::Write};
    // The rival file appears inside the link call itself, after any earlier look at the name. Link
    // then fails because the name exists, and the next candidate, B_2.JPG, meets no rival.
    const ClaimOps racing{[&](const char* from, const char* to) {
                              if (std::string(to) == dst(1, "B.JPG"))
                                  put_file(to, "theirs");
                              return ClaimOps::system().link(from, to);
                          },
                          ClaimOps::system().rename_noreplace};
    ASSERT_TRUE(rename_into_place(*state, t, racing));
    EXPECT_EQ(t.path, dst(1, "B_2.JPG"));
    EXPECT_EQ(file_text(dst(1, "B.JPG")), "theirs");
    EXPECT_EQ(file_text(dst(1, "B_2.JPG")), "ours");
}

TEST_F(RenameNoReplace, FiveCollisionsGiveNoFreeName) {
    put_file(temp_name(state->tag, dst(1, "C.JPG")), "ours");
    Target t{dst(1, "C.JPG"), false, false, TargetMode::Write};
    std::vector<std::string> tried;
    // No file exists under these names; errno alone makes each look taken. A taken name must lead
    // to another name, not to the rename fallback, which would succeed here.
    const ClaimOps always{[&](const char*, const char* to) {
                              tried.push_back(to);
                              errno = EEXIST;
                              return -1;
                          },
                          ClaimOps::system().rename_noreplace};
    auto got = rename_into_place(*state, t, always);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, IngestErrKind::noFreeName);
    ASSERT_EQ(tried.size(), 5u);
    // The error names the fifth and last candidate, not the planned path.
    EXPECT_EQ(got.error().detail, tried.back());
    EXPECT_FALSE(fs::exists(temp_name(state->tag, dst(1, "C.JPG"))));
}

TEST_F(RenameNoReplace, FallbacksWithoutLinksOrTheFlagNeverReplace) {
    // EPERM is what link gives on a file system without hard links, and it sends the claim on to
    // the no-replace rename.
    const auto no_link = [](const char*, const char*) {
        errno = EPERM;
        return -1;
    };
    // EINVAL is the answer where the no-replace flag is not supported, so the claim needs a third
    // way that still spares the existing file.
    const auto no_flag = [](const char*, const char*) {
        errno = EINVAL;
        return -1;
    };
    const ClaimOps fat{no_link, ClaimOps::system().rename_noreplace};
    const ClaimOps old{no_link, no_flag};
    for (const auto* ops_used : {&fat, &old}) {
        // Each pass gets its own name, so files left by the first cannot affect the second.
        const std::string name = ops_used == &fat ? "F.JPG" : "O.JPG";
        put_file(dst(1, name), "theirs");
        put_file(temp_name(state->tag, dst(1, name)), "ours");
        Target t{dst(1, name), false, false, TargetMode::Write};
        ASSERT_TRUE(rename_into_place(*state, t, *ops_used));
        EXPECT_EQ(file_text(dst(1, name)), "theirs");
        EXPECT_EQ(file_text(t.path), "ours");
        EXPECT_NE(t.path, dst(1, name));
    }
    // Any other failure is a write error on the final path, the temporary removed.
    put_file(temp_name(state->tag, dst(1, "E.JPG")), "ours");
    // EACCES does not mean the flag is unsupported, so it ends the claim where EINVAL would have
    // led on to the next fallback.
    const ClaimOps broken{no_link, [](const char*, const char*) {
                              errno = EACCES;
                              return -1;
                          }};
    Target t{dst(1, "E.JPG"), false, false, TargetMode::Write};
    auto got = rename_into_place(*state, t, broken);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, IngestErrKind::write);
    EXPECT_EQ(got.error().detail, dst(1, "E.JPG"));
    EXPECT_FALSE(fs::exists(temp_name(state->tag, dst(1, "E.JPG"))));
}

} // namespace
} // namespace kesta::ingest::engine
