/*
 * Feeds plan() with made-up cards and checks the jobs it returns: target paths and modes, stars,
 * sidecars, reuse of recorded copies, and order. The card's files exist only as CardFile entries,
 * while the destinations are real folders whose contents influence the plan. A test adjusts the
 * fixture's card, options, recorded and taken, then calls run(). Claims and folder listings stay
 * in taken between calls, so a test that plans again clears it first.
 */
#include <kesta/base/temp_dir.hpp>
#include <kesta/ingest/plan.hpp>
#include <kesta/ingest/xmp.hpp>

#include "fake_file_ops.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace kesta::ingest::engine {
namespace {

namespace fs = std::filesystem;
using card::CardFile;

void write_bytes(const fs::path& p, std::size_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

// The defaults fit the fixture: shot_ms equals card.first_ms, and size 10 with mtime 1000 is what
// the matching records in the reuse test carry.
CardFile file(std::string rel, std::uint64_t size = 10, CardFileKind kind = CardFileKind::Photo) {
    CardFile f;
    f.rel = std::move(rel);
    f.size = size;
    f.mtime_ms = 1000;
    f.shot_ms = 1'714'550'400'000;
    f.kind = kind;
    return f;
}

struct IngestPlan : ::testing::Test {
    TempDir tmp{"plan"};
    CardInfo card;
    RunOptions options;
    Taken taken;
    std::map<std::string, store::FileRecord> recorded;

    IngestPlan() {
        card.label = "EOS";
        card.first_ms = 1'714'550'400'000;
        options.dests = {(tmp / "d1").string(), (tmp / "d2").string()};
        options.file_template = "{original}";
        fs::create_directories(tmp / "d1");
        fs::create_directories(tmp / "d2");
    }
    std::string d(int j, std::string_view name) const {
        return (tmp / ("d" + std::to_string(j)) / name).string();
    }
    std::vector<Job> run() { return plan(card, options, recorded, taken); }
    static const Job& job(const std::vector<Job>& jobs, std::string_view rel) {
        for (const auto& j : jobs)
            if (j.rel == rel)
                return j;
        throw std::runtime_error("no job for " + std::string(rel));
    }
};

TEST_F(IngestPlan, RawAndJpegShareAStemAndAnotherFolderIsAnotherGroup) {
    card.files = {file("DCIM/100A/IMG_0001.CR3"), file("DCIM/100A/IMG_0001.JPG"),
                  file("DCIM/101A/IMG_0001.JPG")};
    const auto jobs = run();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].targets[0].path, d(1, "IMG_0001.CR3"));
    EXPECT_EQ(jobs[1].targets[0].path, d(1, "IMG_0001.JPG"));
    EXPECT_EQ(jobs[1].targets[1].path, d(2, "IMG_0001.JPG"));
    // The second group renders the same name: the first group's claims push it to _2.
    EXPECT_EQ(jobs[2].targets[0].path, d(1, "IMG_0001_2.JPG"));
    EXPECT_EQ(jobs[2].targets[1].path, d(2, "IMG_0001_2.JPG"));
    for (const auto& j : jobs)
        for (const auto& t : j.targets)
            EXPECT_EQ(t.mode, TargetMode::Write);
    EXPECT_TRUE(taken.keys.contains(name_key(d(1, "IMG_0001_2.JPG"))));
    // Found under a lower-case spelling of IMG_0001.CR3, since name_key folds case; names are
    // claimed at the second destination as well as the first.
    EXPECT_TRUE(taken.keys.contains(name_key(d(2, "img_0001.cr3"))));
}

// Compare needs both the exact spelling and the same size. Anything else under that name, a folder
// included, pushes the card's file to _2.
TEST_F(IngestPlan, ExistingFilesDecideBetweenCompareAndANewName) {
    struct Case {
        const char* existing; // in d1
        std::size_t size;
        const char* want; // the name the card's IMG_0001.JPG (10 bytes) gets in d1
        TargetMode mode;
    };
    const Case cases[] = {
        {"IMG_0001.JPG", 10, "IMG_0001.JPG", TargetMode::Compare},
        {"IMG_0001.JPG", 11, "IMG_0001_2.JPG", TargetMode::Write},
        // A case variant takes the name even on a case-sensitive volume, whatever its size.
        {"img_0001.jpg", 11, "IMG_0001_2.JPG", TargetMode::Write},
        {"img_0001.jpg", 10, "IMG_0001_2.JPG", TargetMode::Write},
        {"IMG_0001.JPG/", 0, "IMG_0001_2.JPG", TargetMode::Write}, // a folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.existing) + " " + std::to_string(c.size));
        fs::remove_all(tmp / "d1");
        fs::create_directories(tmp / "d1");
        // A trailing slash in the table asks for a folder instead of a file.
        std::string existing = c.existing;
        if (existing.ends_with('/'))
            fs::create_directories(tmp / "d1" / existing.substr(0, existing.size() - 1));
        else
            write_bytes(tmp / "d1" / existing, c.size);
        // taken also remembers folder listings, so it is cleared after d1 is rebuilt; otherwise
        // the previous case's claims and contents would decide this one.
        taken = {};
        card.files = {file("DCIM/100A/IMG_0001.JPG")};
        const auto jobs = run();
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].targets[0].path, d(1, c.want));
        EXPECT_EQ(jobs[0].targets[0].mode, c.mode);
        // Both destinations move together: the whole attempt takes one base.
        EXPECT_EQ(fs::path(jobs[0].targets[1].path).filename(), fs::path(c.want).filename());
    }
}

TEST_F(IngestPlan, SegmentsAndStars) {
    options.file_template = "{segno}-{segment}-{original}";
    // A starts 60 s after the card's first shot and B at 120 s. The files lie at 0, 130 and 70 s,
    // which gives A, B and A: a shot earlier than every segment falls into the first.
    options.segments = {{card.first_ms.value() + 60'000, "A"}, {card.first_ms.value() + 120'000, "B"}};
    options.lock_stars = 3;
    auto early = file("DCIM/100A/IMG_0001.JPG");
    early.locked = true;
    auto late = file("DCIM/100A/IMG_0002.JPG");
    late.shot_ms += 130'000;
    // Above the five-star limit, so the job is expected to carry 5.
    late.rating = 9;
    auto plain = file("DCIM/100A/IMG_0003.JPG");
    plain.shot_ms += 70'000;
    card.files = {early, late, plain};
    auto jobs = run();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(fs::path(jobs[0].targets[0].path).filename(), "01-A-IMG_0001.JPG"); // before every segment
    EXPECT_EQ(fs::path(jobs[1].targets[0].path).filename(), "02-B-IMG_0002.JPG");
    EXPECT_EQ(fs::path(jobs[2].targets[0].path).filename(), "01-A-IMG_0003.JPG");
    EXPECT_EQ(jobs[0].stars, 3);
    EXPECT_TRUE(jobs[0].starred);
    EXPECT_EQ(jobs[1].stars, 5);
    EXPECT_TRUE(jobs[1].starred);
    EXPECT_EQ(jobs[2].stars, 0);
    EXPECT_FALSE(jobs[2].starred);

    // The limit holds for lock_stars too: 7 becomes 5 on the locked file.
    options.lock_stars = 7;
    taken = {};
    jobs = run();
    EXPECT_EQ(jobs[0].stars, 5);
}

TEST_F(IngestPlan, LockedFileAnywhereInTheGroupStarsTheWholeGroup) {
    options.lock_stars = 2;
    auto raw = file("DCIM/100A/IMG_0001.CR3");
    auto jpg = file("DCIM/100A/IMG_0001.JPG");
    jpg.locked = true;
    // The rating of 4 prevails over lock_stars at 2, and the raw file, neither locked nor rated
    // itself, gets the same 4.
    jpg.rating = 4;
    card.files = {raw, jpg};
    const auto jobs = run();
    ASSERT_EQ(jobs.size(), 2u);
    for (const auto& j : jobs) {
        EXPECT_EQ(j.stars, 4);
        EXPECT_TRUE(j.starred);
    }
}

TEST_F(IngestPlan, SidecarsFollowTheFirstPhotoUnlessTheCardBringsOne) {
    options.xmp = XmpFields{"(c)", "Client", "Studio", "Show"};
    // {seq} counts groups, not files: the first CR3 and JPG share X0001, and the second CR3 and
    // its XMP share X0002.
    options.file_template = "X{seq}";
    card.files = {file("DCIM/100A/IMG_0001.CR3"), file("DCIM/100A/IMG_0001.JPG"),
                  file("DCIM/100A/IMG_0002.CR3"), file("DCIM/100A/IMG_0002.XMP", 10, CardFileKind::Sidecar),
                  file("DCIM/100A/CLIP.MP4", 10, CardFileKind::Video)};
    auto jobs = run();
    ASSERT_EQ(jobs.size(), 5u);
    EXPECT_TRUE(jobs[0].xmp);
    EXPECT_EQ(jobs[0].sidecars, (std::vector<std::string>{d(1, "X0001.xmp"), d(2, "X0001.xmp")}));
    EXPECT_FALSE(jobs[1].xmp);
    EXPECT_TRUE(jobs[1].sidecars.empty());
    // The card's own sidecar travels under the new stem and no second one is generated.
    EXPECT_TRUE(jobs[2].xmp);
    EXPECT_TRUE(jobs[2].sidecars.empty());
    EXPECT_EQ(jobs[3].targets[0].path, d(1, "X0002.XMP"));
    // A clip alone has no Photo: no sidecar.
    EXPECT_FALSE(jobs[4].xmp);
    EXPECT_TRUE(jobs[4].sidecars.empty());

    options.xmp.reset();
    taken = {};
    jobs = run();
    // The xmp flag marks the group's first photo whether or not sidecars are wanted; only the list
    // of sidecar paths depends on options.xmp.
    EXPECT_TRUE(jobs[0].xmp);
    EXPECT_TRUE(jobs[0].sidecars.empty());
}

TEST_F(IngestPlan, AGeneratedSidecarClaimsItsNameAgainstTheCardsOwn) {
    // Fields that are all empty still ask for sidecars; what turns them off is an optional without
    // a value.
    options.xmp = XmpFields{};
    // With no placeholder, both groups render SHOT. The first claims SHOT.CR3 and the generated
    // SHOT.xmp. SHOT.JPG would still be free for the second, but its SHOT.XMP differs from the
    // claimed sidecar only in case, so the whole group moves to SHOT_2.
    options.file_template = "SHOT";
    // One group has a raw file only (a sidecar is generated), the other brings its own XMP.
    card.files = {file("DCIM/100A/A.CR3"), file("DCIM/101A/B.JPG"),
                  file("DCIM/101A/B.XMP", 10, CardFileKind::Sidecar)};
    const auto jobs = run();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].sidecars[0], d(1, "SHOT.xmp"));
    EXPECT_EQ(jobs[1].targets[0].path, d(1, "SHOT_2.JPG"));
    EXPECT_EQ(jobs[2].targets[0].path, d(1, "SHOT_2.XMP"));
}

// A sidecar already under the group's name stands for the group's own only when it holds exactly
// the packet this run writes (the card's earlier run, its record lost): another card's, or the
// user's, moves the whole group to a free stem.
TEST_F(IngestPlan, AnExistingSidecarKeepsTheNameOnlyWhenItIsTheGroupsOwn) {
    options.xmp = XmpFields{"", "", "Studio", "Show"};
    // These files have no stars, so a default XmpShot must give, byte for byte, the packet the run
    // would write.
    const std::string own = xmp::render(*options.xmp, xmp::XmpShot{});
    // The middle case adds a single space to the group's own packet: near equality is not enough
    // to keep the name.
    for (const auto& [there, stem] : std::vector<std::pair<std::string, std::string>>{
             {own, "IMG_0001"}, {own + " ", "IMG_0001_2"}, {"<x/>", "IMG_0001_2"}}) {
        SCOPED_TRACE(there);
        fs::remove_all(tmp / "d1");
        fs::create_directories(tmp / "d1");
        taken = Taken{};
        testing::put_file(tmp / "d1" / "IMG_0001.xmp", there);
        card.files = {file("DCIM/100A/IMG_0001.CR3"), file("DCIM/100A/IMG_0001.JPG")};
        const auto jobs = run();
        ASSERT_EQ(jobs.size(), 2u);
        // The photo names themselves are free in each case; only the sidecar can force _2, and it
        // takes both photos along so that the stems still match.
        EXPECT_EQ(jobs[0].targets[0].path, d(1, stem + ".CR3"));
        EXPECT_EQ(jobs[1].targets[0].path, d(1, stem + ".JPG"));
        EXPECT_EQ(jobs[0].sidecars[0], d(1, stem + ".xmp"));
    }
}

TEST_F(IngestPlan, BackupLaterDefersEverySecondTarget) {
    options.backup_later = true;
    card.files = {file("DCIM/100A/IMG_0001.CR3"), file("DCIM/100A/IMG_0002.CR3")};
    for (const auto& j : run()) {
        ASSERT_EQ(j.targets.size(), 2u);
        EXPECT_FALSE(j.targets[0].deferred);
        EXPECT_TRUE(j.targets[1].deferred);
        // The mode alone would allow the copy; being deferred is what keeps the target out of the
        // card phase.
        EXPECT_FALSE(j.targets[1].selected());
    }
}

TEST_F(IngestPlan, RecordedCopiesAreReusedWhenStillThereWithTheRightSize) {
    write_bytes(tmp / "d1" / "old" / "A.JPG", 10);
    write_bytes(tmp / "d2" / "old" / "A.JPG", 10);
    write_bytes(tmp / "d1" / "old" / "B.JPG", 10);
    write_bytes(tmp / "d2" / "old" / "B.JPG", 9); // changed since
    write_bytes(tmp / "elsewhere" / "C.JPG", 10);
    card.files = {file("DCIM/A.JPG"), file("DCIM/B.JPG"), file("DCIM/C.JPG"), file("DCIM/D.JPG")};
    // The fields read size, mtime, hash, copy paths, then one verified flag per path.
    recorded["DCIM/A.JPG"] = {10, 1000, "aaaa", {d(1, "old/A.JPG"), d(2, "old/A.JPG")}, {}, 0};
    recorded["DCIM/B.JPG"] = {10, 1000, "bbbb", {d(1, "old/B.JPG"), d(2, "old/B.JPG")}, {false}, 0};
    // This copy exists with the right size, so its place outside the destinations is the only
    // reason to refuse it.
    recorded["DCIM/C.JPG"] = {10, 1000, "cccc", {(tmp / "elsewhere" / "C.JPG").string()}, {true}, 0};
    // The copy named here exists at 10 bytes too; only mtime 999 against the card's 1000 rules the
    // record out.
    recorded["DCIM/D.JPG"] = {10, 999, "dddd", {d(1, "old/A.JPG")}, {true}, 0}; // another mtime
    const auto jobs = run();
    // The Target values below read path, verified, deferred, mode.
    ASSERT_EQ(jobs.size(), 4u);

    // An empty verified list counts every copy as verified.
    EXPECT_EQ(jobs[0].targets[0], (Target{d(1, "old/A.JPG"), true, false, TargetMode::Keep}));
    EXPECT_EQ(jobs[0].targets[1], (Target{d(2, "old/A.JPG"), true, false, TargetMode::Keep}));
    EXPECT_EQ(jobs[0].known_hash, "aaaa");
    // A shorter list counts the missing position as not verified; the resized copy is not reused.
    EXPECT_EQ(jobs[1].targets[0], (Target{d(1, "old/B.JPG"), false, false, TargetMode::Keep}));
    EXPECT_EQ(jobs[1].targets[1], (Target{d(2, "B.JPG"), false, false, TargetMode::Write}));
    // One surviving copy is enough to keep the recorded hash, though the other target is written
    // again.
    EXPECT_EQ(jobs[1].known_hash, "bbbb");
    // Outside both destinations, or another modification time: planned anew.
    EXPECT_EQ(jobs[2].targets[0].mode, TargetMode::Write);
    EXPECT_FALSE(jobs[2].known_hash);
    EXPECT_EQ(jobs[3].targets[0].mode, TargetMode::Write);
    // Reused paths are claimed like new ones, so no other group can be given the name of a kept
    // copy.
    EXPECT_TRUE(taken.keys.contains(name_key(d(2, "old/A.JPG"))));
}

TEST_F(IngestPlan, PrioritySortsStarredFirstAndKeepsCardOrder) {
    options.priority = true;
    auto a = file("A.JPG"), b = file("B.JPG"), c = file("C.JPG"), e = file("E.JPG");
    // B has one star and E two, yet B stays ahead: the sort asks only whether a file is starred,
    // and ties keep the card's order.
    b.rating = 1;
    e.rating = 2;
    card.files = {a, b, c, e};
    std::vector<std::string> order;
    for (const auto& j : run())
        order.push_back(j.rel);
    EXPECT_EQ(order, (std::vector<std::string>{"B.JPG", "E.JPG", "A.JPG", "C.JPG"}));
}

TEST_F(IngestPlan, ExhaustedNamesLeaveTheGroupWithoutJobs) {
    options.dests.resize(1);
    // The plain name has to be claimed as well, because plan() tries it before any number.
    taken.keys.insert(name_key(d(1, "IMG.JPG")));
    // With every number up to 10'000 gone, plan() gives up on the group and goes on to the next,
    // so OTHER.JPG still gets its job.
    for (int n = 2; n <= 10'000; ++n)
        taken.keys.insert(name_key(d(1, "img_" + std::to_string(n) + ".jpg")));
    card.files = {file("IMG.JPG"), file("OTHER.JPG")};
    const auto jobs = run();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].rel, "OTHER.JPG");
}

TEST_F(IngestPlan, TheClockOffsetSaturates) {
    // About 9.2e17 seconds is 9.2e20 ms, far beyond the 9.2e18 an int64 holds, so the sum must
    // stop at INT64_MAX instead of wrapping.
    options.clock_offset_s = INT64_MAX / 10;
    card.files = {file("A.JPG")};
    const auto jobs = run();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].time_ms, INT64_MAX);
    // The offset goes into time_ms only; shot_ms keeps the card's own value.
    EXPECT_EQ(jobs[0].shot_ms, file("A.JPG").shot_ms);
}

TEST_F(IngestPlan, EachDestinationFolderIsListedOnce) {
    options.folder_template = "{card}";
    card.files = {file("A.JPG"), file("B.JPG")};
    run();
    // Two files at two destinations make four targets but only two folders, and a listing is kept
    // per folder, here named EOS after the card's label.
    EXPECT_EQ(taken.listings.size(), 2u);
    EXPECT_TRUE(taken.listings.contains(d(1, "EOS")));
}

} // namespace
} // namespace kesta::ingest::engine
