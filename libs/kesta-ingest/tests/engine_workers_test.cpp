/*
 * Runs the copy and backup workers on real files in a temporary card folder and two destinations,
 * with read faults, cancels and a vanishing card brought in through the fake file layer. Each test
 * builds jobs, sets how each target is to be treated, and lets copy() run the workers to their
 * end. Deferred second copies collect in the run state during that phase, so backup() has to come
 * after copy(). Results are read from the state's counters, record and errors, from the events and
 * from the disk. The teardown checks what every test leaves behind.
 */
#include "engine_detail.hpp"
#include "fake_file_ops.hpp"
#include "run_fixture.hpp"

#include <kesta/base/temp_dir.hpp>
#include <kesta/ingest/lanes.hpp>
#include <kesta/ingest/run.hpp>
#include <kesta/ingest/verify.hpp>

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include <expat.h>
#include <sys/stat.h>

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

// Base for both suites. A test changes jobs or the file layer before it calls copy() or backup(),
// and since both join their threads, it can read the results straight afterwards.
class Workers : public ::testing::Test, protected testing::EventRecorder {
protected:
    TempDir tmp{"workers"};
    CardInfo card;
    RunOptions options;
    std::atomic<bool> cancel{false};
    std::unique_ptr<RunState> state;
    FakeFileOps ops;

    void SetUp() override {
        card.fingerprint = "v0123456789abcdef";
        card.root = (tmp / "card").string();
        options.chunk = kTestChunk;
        options.dests = {(tmp / "d1").string(), (tmp / "d2").string()};
        options.verify = true;
        options.xmp = XmpFields{"© Studio", "", "Studio", "Show"};
        reset();
    }
    // Nothing is ever left under a temporary name, and every sidecar written is well-formed XML.
    void TearDown() override {
        for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
            EXPECT_FALSE(e.path().filename().string().ends_with(".zelvik-part")) << e.path();
            if (e.path().extension() == ".xmp") {
                const std::string text = file_text(e.path());
                // The namespace-aware parser also rejects a prefix that was never declared, which
                // a plain one would let pass.
                XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
                // The final 1 says that this is the whole document, so a sidecar cut off halfway
                // fails too. An EXPECT is used so that the parser is still freed after a failure.
                EXPECT_EQ(XML_Parse(p, text.data(), static_cast<int>(text.size()), 1), XML_STATUS_OK)
                    << e.path();
                XML_ParserFree(p);
            }
        }
    }
    void reset(CardRecord record = {}) {
        state = std::make_unique<RunState>(card, options, cancel, sink, std::move(record));
    }

    // Destinations count from 1 here but from 0 in targets, dests and verified: dst(2, name)
    // belongs to targets[1].
    std::string dst(int d, std::string_view name) const {
        return (tmp / ("d" + std::to_string(d)) / name).string();
    }

    // A card file and its job to both destinations under the same name, with a sidecar each.
    Job job(std::string name, const std::string& bytes) {
        put_file(tmp / "card" / name, bytes);
        Job j;
        j.rel = name;
        j.size = bytes.size();
        j.mtime_ms = 1'700'000'000'000;
        j.targets = {Target{dst(1, name), false, false, TargetMode::Write},
                     Target{dst(2, name), false, false, TargetMode::Write}};
        // The sidecar takes the stem, so IMG.JPG gets IMG.xmp and not IMG.JPG.xmp.
        const std::string stem = fs::path(name).stem().string();
        j.sidecars = {dst(1, stem + ".xmp"), dst(2, stem + ".xmp")};
        j.xmp = true;
        j.stars = 3;
        return j;
    }

    // Workers share one counter to claim jobs, so each job goes to one of them. With the default
    // single worker, the order of jobs, errors and events can be foretold.
    void copy(const std::vector<Job>& jobs, std::size_t workers = 1) {
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < workers; ++i)
            threads.emplace_back([&] { detail::copy_worker_using(*state, jobs, next, ops, real_starter()); });
        for (auto& t : threads)
            t.join();
    }
    void backup() {
        state->backup_phase.store(true);
        // Takes a copy of the list as it stands now, so a job deferred later would be missed. Two
        // threads then share the copy, even if it holds a single job.
        const auto jobs = state->backup_jobs.with([](std::vector<BackupJob>& b) { return b; });
        std::atomic<std::size_t> next{0};
        std::thread a([&] { detail::backup_worker_using(*state, cancel, jobs, next, ops, real_starter()); });
        std::thread b([&] { detail::backup_worker_using(*state, cancel, jobs, next, ops, real_starter()); });
        a.join();
        b.join();
    }

    std::vector<IngestErr> errors() {
        return state->errors.with([](std::vector<IngestErr>& e) { return e; });
    }
    // Gives a copy taken under the lock, or nothing if the file was never recorded. Tests that
    // expect no record check for the empty case; the others dereference it directly.
    std::optional<store::FileRecord> record_of(const std::string& rel) {
        return state->record.with([&](CardRecord& r) -> std::optional<store::FileRecord> {
            const auto it = r.files.find(rel);
            return it == r.files.end() ? std::nullopt : std::optional(it->second);
        });
    }
    // Picks the finished-file events in the order they arrived. Other kinds, such as errors, are
    // left out.
    std::vector<FileDone> done() {
        std::lock_guard lock(mu);
        std::vector<FileDone> out;
        for (const auto& e : events)
            if (const auto* d = std::get_if<FileDone>(&e))
                out.push_back(*d);
        return out;
    }
};

// Empty subclasses give each worker its own suite name over the same fixture.
class CopyWorker : public Workers {};
class BackupWorker : public Workers {};

std::string hash_of(const std::string& bytes) {
    return card::xxh3_hex(bytes);
}

TEST_F(CopyWorker, ComparesExistingNamesAndMovesOnWhenTheyDiffer) {
    const std::string a = random_text(3 * kTestChunk + 5, 1), b = random_text(1000, 2),
                      c = random_text(70, 3);
    Job same = job("SAME.JPG", a);
    Job other = job("OTHER.JPG", b);
    Job both = job("BOTH.JPG", c);
    // SAME: identical at both. OTHER: a different file at destination 1. BOTH: d1 matches, d2 differs.
    put_file(dst(1, "SAME.JPG"), a);
    put_file(dst(2, "SAME.JPG"), a);
    // The same length as the card file, so that a comparison by size alone would wrongly take it
    // for a match.
    put_file(dst(1, "OTHER.JPG"), std::string(b.size(), 'x'));
    put_file(dst(1, "BOTH.JPG"), c);
    put_file(dst(2, "BOTH.JPG"), std::string(c.size(), 'y'));
    same.targets[0].mode = same.targets[1].mode = TargetMode::Compare;
    // Only the first target is compared. The second stays in Write mode because its name is free.
    other.targets[0].mode = TargetMode::Compare;
    both.targets[0].mode = both.targets[1].mode = TargetMode::Compare;
    struct stat before{};
    ASSERT_EQ(::stat(dst(1, "SAME.JPG").c_str(), &before), 0);

    copy({same, other, both});

    EXPECT_TRUE(errors().empty());
    // SAME counts as copied although both its copies were already there; a matching comparison is
    // not a skip.
    EXPECT_EQ(state->copied.load(), 3u);
    EXPECT_EQ(state->files_done.load(), 3u);

    struct stat after{};
    ASSERT_EQ(::stat(dst(1, "SAME.JPG").c_str(), &after), 0);
    // Writing a new file and renaming it over the old one would give a new inode, so an equal one
    // shows that the matching copy was left in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // The comparison has read both copies in full, so they count as verified without a job for the
    // verifier.
    EXPECT_EQ(record_of("SAME.JPG")->verified, (std::vector<bool>{true, true}));
    EXPECT_EQ(record_of("SAME.JPG")->hash, hash_of(a));

    EXPECT_EQ(file_text(dst(1, "OTHER.JPG")), std::string(b.size(), 'x'));
    EXPECT_EQ(file_text(dst(1, "OTHER_2.JPG")), b);
    EXPECT_EQ(file_text(dst(2, "OTHER.JPG")), b);
    // Each destination keeps its own final name, in the order of the targets: only the first had
    // to move on to _2.
    EXPECT_EQ(record_of("OTHER.JPG")->dests,
              (std::vector<std::string>{dst(1, "OTHER_2.JPG"), dst(2, "OTHER.JPG")}));

    // Both compared names move on, the matching one included, so the copies keep one stem.
    EXPECT_EQ(file_text(dst(1, "BOTH_2.JPG")), c);
    EXPECT_EQ(file_text(dst(2, "BOTH_2.JPG")), c);
    EXPECT_EQ(file_text(dst(2, "BOTH.JPG")), std::string(c.size(), 'y'));
    // Written copies wait for their verifier; nothing was read back here.
    EXPECT_EQ(record_of("BOTH.JPG")->verified, (std::vector<bool>{false, false}));
    // Each sidecar follows its copy's final name, never the one the copy had to give up.
    EXPECT_TRUE(fs::exists(dst(1, "BOTH_2.xmp")));
    EXPECT_TRUE(fs::exists(dst(2, "BOTH_2.xmp")));
    EXPECT_FALSE(fs::exists(dst(1, "BOTH.xmp")));
    EXPECT_TRUE(fs::exists(dst(1, "OTHER_2.xmp")));
    EXPECT_TRUE(fs::exists(dst(2, "OTHER.xmp")));
    EXPECT_FALSE(fs::exists(dst(1, "OTHER.xmp")));
}

TEST_F(CopyWorker, SkipsKeptFilesAndRefusesAChangedCard) {
    const std::string old_bytes = random_text(500, 4), new_bytes = random_text(500, 5);
    Job kept = job("KEPT.JPG", old_bytes);
    // No KEPT.JPG was put at either destination. Keep is taken from the job as it stands, and the
    // file is skipped with its known hash.
    kept.targets[0].mode = kept.targets[1].mode = TargetMode::Keep;
    kept.known_hash = hash_of(old_bytes);
    // Recorded at destination 1 with the old content; the card now holds other bytes.
    Job changed = job("CHANGED.JPG", new_bytes);
    // Here one target is kept and the other has to be written, so the card file is read after all.
    // Both contents are 500 bytes long, and only the hash tells them apart.
    changed.targets[0].mode = TargetMode::Keep;
    changed.known_hash = hash_of(old_bytes);

    copy({kept, changed});

    EXPECT_EQ(state->skipped.load(), 1u);
    EXPECT_EQ(state->copied.load(), 0u);
    // The refused file counts as done as well, so progress still reaches the total, but it counts
    // neither as copied nor as skipped.
    EXPECT_EQ(state->files_done.load(), 2u);
    const auto errs = errors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].rel, "CHANGED.JPG");
    EXPECT_EQ(errs[0].kind, IngestErrKind::cardChanged);
    EXPECT_FALSE(fs::exists(dst(2, "CHANGED.JPG")));
    EXPECT_FALSE(record_of("CHANGED.JPG"));
    const auto d = done();
    // Only the skipped file is announced as done; the refused one shows up as an error instead.
    ASSERT_EQ(d.size(), 1u);
    EXPECT_TRUE(d[0].skipped);
    EXPECT_EQ(d[0].hash, hash_of(old_bytes));
    // TearDown: the changed file's temporary at destination 2 is gone too.
}

TEST_F(CopyWorker, CancelledMidFileFinishesTheOneBefore) {
    const std::string first = random_text(100, 6), second = random_text(8 * kTestChunk, 7);
    const std::vector<Job> jobs = {job("A.JPG", first), job("B.JPG", second)};
    const std::string b_path = (tmp / "card" / "B.JPG").string();
    // Raises the flag once two of B's eight chunks are read, which puts the cancel in the middle
    // of that file.
    ops.after_read = [&](const std::string& path, std::uint64_t n) {
        if (path == b_path && n >= 2 * kTestChunk)
            cancel.store(true);
    };
    copy(jobs);
    EXPECT_EQ(state->copied.load(), 1u);
    EXPECT_EQ(state->files_done.load(), 1u);
    // A cancel is not a failure: B leaves no error, no record and no file, and is not counted as
    // done.
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(file_text(dst(2, "A.JPG")), first);
    EXPECT_FALSE(fs::exists(dst(1, "B.JPG")));
    EXPECT_FALSE(record_of("B.JPG"));
}

TEST_F(CopyWorker, SeesAPulledCardAndStops) {
    const std::vector<Job> jobs = {job("A.JPG", random_text(3 * kTestChunk, 8)),
                                   job("B.JPG", random_text(100, 9)), job("C.JPG", random_text(100, 10))};
    const std::string a_path = (tmp / "card" / "A.JPG").string(), b_path = (tmp / "card" / "B.JPG").string();
    ops.read_faults[a_path] = {kTestChunk, ENXIO};
    // The root stops answering once B, read ahead while A was still pending, has been read.
    ops.after_read = [&](const std::string& path, std::uint64_t) {
        // The hook may run more than once for B. Without the check, a second rename of the moved
        // folder would throw.
        if (path == b_path && fs::exists(tmp / "card"))
            fs::rename(tmp / "card", tmp / "gone");
    };
    copy(jobs);
    const auto errs = errors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].rel, "A.JPG");
    // The fault itself is ENXIO, but the error is reported as "gone" because the card's root no
    // longer answers. C adds no error of its own, so a pulled card gives one message and not one
    // per remaining file.
    EXPECT_EQ(errs[0].os, std::optional<std::string>("gone"));
    EXPECT_TRUE(state->card_removed.load());
    EXPECT_EQ(state->copied.load(), 1u); // B, fully read before the card went
    EXPECT_FALSE(fs::exists(dst(1, "C.JPG")));
}

TEST_F(BackupWorker, DeferredSecondCopyIsWrittenByTheBackupWorker) {
    const std::string bytes = random_text(2 * kTestChunk + 3, 11);
    Job j = job("IMG.JPG", bytes);
    // Leaves the second destination to the backup phase, so the copy phase writes only the first.
    j.targets[1].deferred = true;
    auto [tx0, rx0] = channel<VerifyJob>();
    auto [tx1, rx1] = channel<VerifyJob>();
    // The position in this list is the destination's index, so tx1 must be pushed second to
    // receive the jobs for destination 2.
    state->verify_senders.with([&](std::vector<Sender<VerifyJob>>& s) {
        s.push_back(tx0);
        s.push_back(tx1);
    });

    copy({j});
    EXPECT_TRUE(fs::exists(dst(1, "IMG.JPG")));
    EXPECT_TRUE(fs::exists(dst(1, "IMG.xmp")));
    EXPECT_FALSE(fs::exists(dst(2, "IMG.JPG")));
    EXPECT_FALSE(fs::exists(dst(2, "IMG.xmp")));
    EXPECT_EQ(state->verify_pending.load(), 0u); // the backup phase reads the first copy instead
    ASSERT_EQ(state->backup_jobs.with([](std::vector<BackupJob>& b) { return b.size(); }), 1u);
    EXPECT_EQ(done().at(0).dests, (std::vector<std::string>{dst(1, "IMG.JPG")}));

    backup();
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(file_text(dst(2, "IMG.JPG")), bytes);
    EXPECT_TRUE(fs::exists(dst(2, "IMG.xmp")));
    const auto rec = record_of("IMG.JPG");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->dests, (std::vector<std::string>{dst(1, "IMG.JPG"), dst(2, "IMG.JPG")}));
    // Reading the first copy as the source of the backup also checks its hash, so it is verified
    // already. The new copy still waits for a verifier.
    EXPECT_EQ(rec->verified, (std::vector<bool>{true, false}));
    EXPECT_EQ(state->backed_up.load(), 1u);
    // The file counts once in each phase: one for the first copy and one for the backup.
    EXPECT_EQ(state->files_done.load(), 2u);
    // Only the unverified second copy is queued, on destination 2's channel.
    EXPECT_EQ(state->verify_pending.load(), 1u);
    EXPECT_FALSE(rx0.try_recv());
    const auto queued = rx1.try_recv();
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->dest, 1u);
    EXPECT_EQ(queued->path, dst(2, "IMG.JPG"));
    const auto d = done();
    ASSERT_EQ(d.size(), 2u);
    // The second event lists both copies, while the one sent after the copy phase named only the
    // first.
    EXPECT_EQ(d[1].dests, (std::vector<std::string>{dst(1, "IMG.JPG"), dst(2, "IMG.JPG")}));
}

TEST_F(BackupWorker, RefusesAFirstCopyThatNoLongerMatchesTheCard) {
    Job j = job("IMG.JPG", random_text(1000, 12));
    j.targets[1].deferred = true;
    copy({j});
    // The first copy changes on disk before the backup phase reads it.
    put_file(dst(1, "IMG.JPG"), random_text(1000, 13));
    backup();
    const auto errs = errors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].kind, IngestErrKind::backupMismatch);
    // The text gives the hash found on disk first and the card's hash second. Both can be worked
    // out again here because random_text gives the same bytes for the same size and seed.
    EXPECT_EQ(errs[0].detail, fmt::format("{}: {} ≠ {}", dst(1, "IMG.JPG"), hash_of(random_text(1000, 13)),
                                          hash_of(random_text(1000, 12))));
    EXPECT_FALSE(fs::exists(dst(2, "IMG.JPG")));
    // The first copy stays on record even though it no longer matches; the failed backup adds no
    // second path.
    EXPECT_EQ(record_of("IMG.JPG")->dests.size(), 1u);
}

} // namespace
} // namespace kesta::ingest::engine
