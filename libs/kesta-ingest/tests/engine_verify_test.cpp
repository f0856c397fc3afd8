/*
 * Checks the hashing and read-back half of the engine against real files in a temporary folder,
 * with a fake file layer that logs calls and injects faults. The hashing tests compare a chunked
 * digest with a one-shot one and then break reads, the feed and the thread start in turn. The
 * verifier tests put jobs on a channel, drop the sender so that the loop can end, and run the
 * verifier against a shared run state. The outcome is then read from that state's record, its
 * error list, its pending count and the recorded events. Jobs must be counted as pending before a
 * verifier runs, since the tests expect it to bring the count back to zero.
 */
#include "engine_detail.hpp"
#include "fake_file_ops.hpp"
#include "run_fixture.hpp"

#include <kesta/base/temp_dir.hpp>
#include <kesta/ingest/verify.hpp>

#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include <xxhash.h>

#include <gtest/gtest.h>

namespace kesta::ingest::engine {
namespace {

namespace fs = std::filesystem;
using testing::FakeFileOps;
using testing::file_text;
using testing::kTestChunk;
using testing::put_file;
using testing::random_text;
using testing::real_starter;

std::uint64_t xxh3(std::string_view bytes) {
    return XXH3_64bits(bytes.data(), bytes.size());
}

// The normal feed, which the tests below wrap to count, fail or watch. The state comes as a bare
// pointer and must already be an initialised XXH3 state, because update continues from whatever it
// holds.
void plain_feed(void* state, std::span<const std::uint8_t> b) {
    XXH3_64bits_update(static_cast<XXH3_state_t*>(state), b.data(), b.size());
}

TEST(HashFile, DigestsEverySizeLikeOneShotXxh3) {
    TempDir tmp("hash");
    // The sizes sit on both sides of a chunk boundary, where a short last read or an extra empty
    // one would go wrong.
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, kTestChunk - 1, kTestChunk, kTestChunk + 1, 3 * kTestChunk}) {
        SCOPED_TRACE(size);
        const auto bytes = random_text(size, static_cast<unsigned>(size));
        const auto path = (tmp / ("f" + std::to_string(size))).string();
        put_file(path, bytes);
        FakeFileOps ops;
        std::vector<std::size_t> fed;
        // The vector has no lock, so it may be looked at only after hash_file_with has returned.
        const ingest::detail::HashFeed counting = [&](void* s, std::span<const std::uint8_t> b) {
            fed.push_back(b.size());
            plain_feed(s, b);
        };
        auto got = ingest::detail::hash_file_with(path, kTestChunk, ops, real_starter(), counting);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, xxh3(bytes));
        // The end shows as one read that answers 0; no empty buffer is hashed, a whole number of
        // chunks included.
        int zero_reads = 0;
        for (const auto& c : ops.of(path))
            zero_reads += c.op == "read" && c.result == 0;
        EXPECT_EQ(zero_reads, 1);
        // Rounds up to whole chunks: an empty file gives 0 feeds, kTestChunk gives 1 and
        // kTestChunk + 1 gives 2. This holds only if each buffer but the last is passed on full.
        EXPECT_EQ(fed.size(), (size + kTestChunk - 1) / kTestChunk);
        EXPECT_EQ(std::count(fed.begin(), fed.end(), std::size_t{0}), 0);
        EXPECT_EQ(hash_file(path, 1 << 20).value(), xxh3(bytes)); // the chunk does not matter
    }
    EXPECT_EQ(digest_text(hash_file((tmp / "f0").string(), kTestChunk).value()), "2d06800538d394c2");
}

// Leading zeros must stay, because digests are stored and compared as text: 0xff without padding
// would be "ff" and match no stored digest.
TEST(HashFile, DigestTextKeepsSixteenDigits) {
    EXPECT_EQ(digest_text(0xff), "00000000000000ff");
    EXPECT_EQ(digest_text(0), "0000000000000000");
    EXPECT_EQ(digest_text(UINT64_MAX), "ffffffffffffffff");
}

// Compares with an independent program, so a mistake shared by the engine and the helper above
// would still show. The xxhsum tool has to be on the path.
TEST(HashFile, AgreesWithXxhsum) {
    TempDir tmp("hash");
    const auto path = (tmp / "sample.bin").string();
    put_file(path, random_text(5 * kTestChunk + 17, 7));
    const std::string cmd = "xxhsum -H3 '" + path + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512] = {};
    // popen succeeds once the shell starts, even if the tool is absent. A missing tool shows here,
    // as no output line.
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    ::pclose(p);
    const std::string out = line;
    const std::string ours = digest_text(hash_file(path, kTestChunk).value());
    EXPECT_NE(out.find(ours), std::string::npos) << out;
}

TEST(HashFile, ReadErrorsAndInterruptedReads) {
    TempDir tmp("hash");
    const auto path = (tmp / "f").string();
    const auto bytes = random_text(4 * kTestChunk, 3);
    put_file(path, bytes);
    for (int err : {EIO, ENXIO}) {
        FakeFileOps ops;
        // The fault lies 100 bytes into the second chunk, so good data has already been read when
        // it strikes. The call must answer with the error and not with a digest of the first part.
        ops.read_faults[path] = {kTestChunk + 100, err};
        auto got = ingest::detail::hash_file_with(path, kTestChunk, ops, real_starter(), plain_feed);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code.value(), err);
    }
    FakeFileOps ops;
    // Interrupted reads have to be retried without losing or repeating bytes; either would change
    // the digest.
    ops.interrupt_reads = 3;
    EXPECT_EQ(ingest::detail::hash_file_with(path, kTestChunk, ops, real_starter(), plain_feed).value(),
              xxh3(bytes));
    EXPECT_EQ(hash_file((tmp / "missing").string(), kTestChunk).error().code,
              std::errc::no_such_file_or_directory);
}

TEST(HashFile, AFailedHashingThreadAnswersHashThread) {
    TempDir tmp("hash");
    const auto path = (tmp / "f").string();
    put_file(path, random_text(40 * kTestChunk, 4));
    int fed = 0;
    // Throws on the second buffer of forty. An exception that left a thread's start function would
    // end the process, so it has to be caught and come back as a result.
    const ingest::detail::HashFeed failing = [&](void* s, std::span<const std::uint8_t> b) {
        if (++fed == 2)
            throw std::runtime_error("boom");
        plain_feed(s, b);
    };
    FakeFileOps ops;
    auto got = ingest::detail::hash_file_with(path, kTestChunk, ops, real_starter(), failing);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "hash thread");
    // The reader stopped soon after instead of reading the whole file.
    std::uint64_t reads = 0;
    for (const auto& c : ops.of(path))
        reads += c.op == "read";
    EXPECT_LT(reads, 10u);
}

TEST(HashFile, BuffersAreReusedAndNoThreadStillHashes) {
    TempDir tmp("hash");
    const auto path = (tmp / "f").string();
    const auto bytes = random_text(30 * kTestChunk, 5);
    put_file(path, bytes);
    std::set<const std::uint8_t*> seen;
    std::mutex mu;
    // The feed may run on another thread than the test, hence the lock around the set. Thirty
    // chunks passing through at most four addresses shows that buffers go round instead of being
    // allocated per chunk.
    const ingest::detail::HashFeed watching = [&](void* s, std::span<const std::uint8_t> b) {
        {
            std::lock_guard lock(mu);
            seen.insert(b.data());
        }
        plain_feed(s, b);
    };
    FakeFileOps ops;
    EXPECT_EQ(ingest::detail::hash_file_with(path, kTestChunk, ops, real_starter(), watching).value(),
              xxh3(bytes));
    EXPECT_LE(seen.size(), 4u);

    // Stands for a system that has no thread to give. The digest must still come out right, so a
    // failed start is no error for the caller.
    const ingest::detail::ThreadStarter refusing = [](void* (*)(void*),
                                                      void*) -> Result<pthread_t, std::string> {
        return fail(std::string("Resource temporarily unavailable"));
    };
    EXPECT_EQ(ingest::detail::hash_file_with(path, kTestChunk, ops, refusing, plain_feed).value(),
              xxh3(bytes));
}

// Holds what a run state is built from. The state comes last, so it is destroyed before the cancel
// flag it was given, and start() is separate so that a test can fill the record or replace the
// sink first.
struct VerifyFixture : testing::EventRecorder {
    TempDir tmp{"verify"};
    CardInfo card;
    RunOptions options;
    std::atomic<bool> cancel{false};
    std::unique_ptr<RunState> state;

    VerifyFixture() {
        options.chunk = kTestChunk;
        fs::create_directories(tmp / "d1");
        fs::create_directories(tmp / "d2");
    }
    void start(CardRecord record) {
        state = std::make_unique<RunState>(card, options, cancel, sink, std::move(record));
    }
    std::vector<IngestErr> errors() {
        // The lambda returns by value, so the list is copied while its lock is held and can be
        // examined afterwards without it.
        return state->errors.with([](auto& e) { return e; });
    }
};

TEST(Verifier, MarksMatchesAndRecordsMismatchesAndMissingCopies) {
    VerifyFixture f;
    const auto a = random_text(2 * kTestChunk + 3, 11), b = random_text(10, 12);
    const auto a1 = (f.tmp / "d1" / "A.JPG").string(), a2 = (f.tmp / "d2" / "A.JPG").string();
    const auto b1 = (f.tmp / "d1" / "B.JPG").string();
    put_file(a1, a);
    auto changed = a;
    // Flips one bit in the second chunk. The size stays equal, so only a digest over the whole
    // content can find the difference.
    changed[kTestChunk + 1] ^= 1;
    put_file(a2, changed);
    CardRecord record;
    record.files["A.JPG"] = {a.size(), 0, digest_text(xxh3(a)), {a1, a2}, {false, false}, 0};
    record.files["B.JPG"] = {b.size(), 0, digest_text(xxh3(b)), {b1}, {false}, 0};
    f.start(std::move(record));

    auto [tx, rx] = channel<VerifyJob>();
    const std::vector<VerifyJob> jobs = {
        {"A.JPG", a1, digest_text(xxh3(a)), 0},
        {"A.JPG", a2, digest_text(xxh3(a)), 1},
        {"B.JPG", b1, digest_text(xxh3(b)), 0}, // deleted before its check
        {"ELSEWHERE.JPG", a1, digest_text(xxh3(a)), 0},
        {"A.JPG", a1, digest_text(xxh3(a)), 5}, // beyond the list
    };
    // Queued before a cancel: checked all the same.
    f.cancel = true;
    for (const auto& j : jobs) {
        // Counted before it is sent: in the other order a running verifier could take the job and
        // lower the count before it was raised.
        f.state->verify_pending.fetch_add(1);
        tx.send(j);
    }
    {
        // Moving the sender into this block destroys it at the closing brace. With no sender left,
        // the verifier below returns once the queue is empty; otherwise it would wait for more on
        // this very thread.
        auto done = std::move(tx);
    }
    fs::remove(b1);

    FakeFileOps ops;
    detail::verifier_with(rx, *f.state, ops);

    EXPECT_EQ(f.state->verify_pending.load(), 0u);
    const auto rec = f.state->record.with([](CardRecord& r) { return r; });
    // Five jobs, but just one flag set: a1 matched, a2 differed, B was gone. The job with index 5
    // must not grow the two-entry list, and the unknown name must not add a record.
    EXPECT_EQ(rec.files.at("A.JPG").verified, (std::vector<bool>{true, false}));
    EXPECT_EQ(rec.files.at("B.JPG").verified, (std::vector<bool>{false}));
    EXPECT_FALSE(rec.files.contains("ELSEWHERE.JPG"));

    const auto errs = f.errors();
    ASSERT_EQ(errs.size(), 2u);
    EXPECT_EQ(errs[0].rel, "A.JPG");
    EXPECT_EQ(errs[0].kind, error::IngestErrKind::verifyMismatch);
    EXPECT_EQ(errs[0].detail, a2);
    // A mismatch is no system failure, so both system fields stay empty; the missing file below
    // does carry one.
    EXPECT_FALSE(errs[0].os);
    EXPECT_FALSE(errs[0].os_text);
    EXPECT_EQ(errs[1].rel, "B.JPG");
    EXPECT_EQ(errs[1].kind, error::IngestErrKind::verifyRead);
    EXPECT_EQ(errs[1].detail, b1);
    EXPECT_EQ(errs[1].os, "notFound");
    ASSERT_EQ(f.events.size(), 2u);
    EXPECT_EQ(std::get<FileError>(f.events[1]).error, errs[1]);

    // Every copy that was read had its cached pages dropped before the first read.
    for (const auto& path : {a1, a2}) {
        const auto calls = ops.of(path);
        bool dropped = false, read = false;
        for (const auto& c : calls) {
            // Offset 0 with length 0 covers the file to its end. Without the drop, the read could
            // be answered from memory and would prove nothing about what is on the disk.
            if (c.op == "fadvise" && c.advice == POSIX_FADV_DONTNEED && c.offset == 0 && c.len == 0)
                dropped = true;
            if (c.op == "read") {
                EXPECT_TRUE(dropped) << path;
                read = true;
            }
        }
        EXPECT_TRUE(read) << path;
    }
}

TEST(Verifier, TwoVerifiersShareOneQueue) {
    VerifyFixture f;
    CardRecord record;
    auto [tx, rx] = channel<VerifyJob>();
    for (int i = 0; i < 40; ++i) {
        const auto bytes = random_text(100 + i, i);
        const auto path = (f.tmp / "d1" / ("F" + std::to_string(i))).string();
        put_file(path, bytes);
        record.files["F" + std::to_string(i)] = {bytes.size(), 0, "", {path}, {false}, 0};
        tx.send({"F" + std::to_string(i), path, digest_text(xxh3(bytes)), 0});
    }
    f.start(std::move(record));
    // Set in one go after all the sends, which works only because no verifier has started yet.
    f.state->verify_pending = 40;
    {
        auto done = std::move(tx);
    }
    // One receiver, shared the way a destination's verifiers share it.
    std::thread other([&] { verifier(rx, *f.state); });
    verifier(rx, *f.state);
    other.join();
    EXPECT_EQ(f.state->verify_pending.load(), 0u);
    EXPECT_TRUE(f.errors().empty());
    f.state->record.with([](CardRecord& r) {
        for (const auto& [rel, file] : r.files)
            EXPECT_EQ(file.verified, std::vector<bool>{true}) << rel;
    });
}

TEST(RecordError, SetsRelAppendsAndAnnouncesWithNoLockHeld) {
    VerifyFixture f;
    std::vector<std::size_t> seen_in_sink;
    // Replaced before start(), as the sink is handed over when the state is built.
    f.sink = [&](const RunEvent& e) {
        // Reaching the list from the sink would abort if record_error still held its lock.
        seen_in_sink.push_back(f.state->errors.with([](auto& list) { return list.size(); }));
        std::lock_guard lock(f.mu);
        f.events.push_back(e);
    };
    f.start(CardRecord{});
    IngestErr e;
    // A leftover name that record_error has to overwrite with the one it is given.
    e.rel = "stale";
    e.kind = error::IngestErrKind::write;
    record_error(*f.state, "DCIM/A.JPG", e);
    record_error(*f.state, "DCIM/B.JPG", e);
    const auto errs = f.errors();
    ASSERT_EQ(errs.size(), 2u);
    EXPECT_EQ(errs[0].rel, "DCIM/A.JPG");
    EXPECT_EQ(errs[1].rel, "DCIM/B.JPG");
    // The list already held one and then two entries when the sink ran, so each error is appended
    // before it is announced.
    EXPECT_EQ(seen_in_sink, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(std::get<FileError>(f.events[0]).error.rel, "DCIM/A.JPG");
}

} // namespace
} // namespace kesta::ingest::engine
