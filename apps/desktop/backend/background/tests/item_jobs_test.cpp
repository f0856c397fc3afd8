// The per-element work of a Drive upload's JPEG preparation and of an in-application culling run,
// with recording fakes for the upload's reporter, the measuring call and the recorder: cancels,
// thrown and reported failures, list order, the continue test, and measure_files as the call.
#include "background/item_jobs.hpp"
#include "desktop/measure_shot.hpp"

#include "picture_scenes.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/cull/measure_files.hpp"

#include <oneapi/tbb/parallel_for.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <stdexcept>

using namespace kesta;
using namespace kesta::app;
namespace fs = std::filesystem;

namespace {

using core::cull::CullFile;
using core::cull::CullPhoto;

// A shot of the library's kind: the primary with its size, the companions by path only.
CullPhoto item_jobs_shot(const fs::path& primary, const std::vector<fs::path>& companions,
                         std::int64_t size) {
    // The size is signed and taken as given, so a test can hand measure_one a negative one;
    // companions carry a size of 0.
    CullPhoto shot{CullFile{1, primary.string(), "jpg", size, 0}, {}};
    for (const auto& c : companions)
        shot.companions.push_back(CullFile{2, c.string(), "", 0, 0});
    return shot;
}

// Keeps each progress report in arrival order. The lock is needed because the parallel test below
// may call report() from several TBB workers at once.
class RecordingReporter final : public DriveReporter {
public:
    void report(const DriveProgress& progress, bool force) override {
        std::lock_guard lk(mu);
        reports.push_back(progress);
        // Sticky: a single forced report leaves it true, whatever follows.
        forced = forced || force;
    }
    std::mutex mu;
    std::vector<DriveProgress> reports;
    bool forced = false;
};

// The edge limit of 32 lies well below the 160x120 scenes used here, so a real export has to scale
// them down.
decode::ExportOptions jpeg_options() {
    decode::ExportOptions o;
    o.format = decode::ExportFormat::Jpeg;
    o.quality = 80;
    o.max_edge = 32;
    o.keep_metadata = true;
    o.strip_gps = true;
    return o;
}

} // namespace

// The elements run one after another on this thread, so the split is exact: 0 and 1 are exported,
// 2 to 4 find the flag set.
TEST(PrepareOne, CancellingMidwayFailsEveryElementNotYetStarted) {
    TempDir dir("kesta-prepare");
    std::atomic<bool> cancel{false};
    RecordingReporter reporter;
    int exports = 0;
    PrepareContext prep(cancel, jpeg_options(), dir.path(), reporter, 5,
                        [&](const fs::path& src, const decode::ExportOptions&,
                            const fs::path& dest) -> Result<fs::path, decode::DecodeError> {
                            // The flag goes up inside the second export, before its file is
                            // written. Element 1 must still come out ready, so the flag may stop
                            // an element from starting but not discard a finished export.
                            if (++exports == 2)
                                cancel = true; // the export under way still finishes
                            // Three bytes, against the 999 listed for each source, tell the
                            // exported file's size apart from the listed one.
                            app::testing::write_bytes(dest / src.filename(), {1, 2, 3});
                            return dest / src.filename();
                        });
    std::vector<DriveFile> files;
    for (int i = 0; i < 5; ++i)
        files.push_back(
            {fs::path("/src") / fmt::format("f{}.jpg", i), fmt::format("f{}.jpg", i), "album", 999});
    // One slot per file, made beforehand, because prepare_one fills the slot it is given and
    // returns nothing used here.
    std::vector<PrepareResult> results(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        prepare_one(prep, files[i], results[i]);

    EXPECT_EQ(exports, 2);
    // The path and the size of 3 come from the exported file, while the name and the album folder
    // are carried over from the list.
    EXPECT_EQ(results[1], PrepareResult(DriveFile{dir.path() / "f1.jpg", "f1.jpg", "album", 3}));
    for (std::size_t i = 2; i < 5; ++i)
        EXPECT_EQ(results[i], PrepareResult(PrepareFailed{files[i].name, "đã huỷ"})) << i;
    // Failed elements count as done too: 2 exported plus 3 cancelled make 5.
    EXPECT_EQ(prep.failed.load(), 3u);
    EXPECT_EQ(prep.done.load(), 5u);
    // One unforced report per element, carrying the counters after it and no bytes.
    ASSERT_EQ(reporter.reports.size(), 5u);
    EXPECT_FALSE(reporter.forced);
    // The failed counter reads 0, 0, 1, 2, 3 over the five reports. The subtraction is reached
    // only from i = 2 on, so the unsigned value can't wrap.
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(reporter.reports[i],
                  (DriveProgress{.phase = "prepare", .done = i + 1, .failed = i < 2 ? 0 : i - 1, .total = 5}))
            << i;
}

// Remainders 0, 1 and 2 of the index mean a good, a cut and a throwing picture, four of each among
// the twelve.
TEST(PrepareOne, ResultsComeBackInListOrderWithEachFailureContained) {
    TempDir dir("kesta-prepare");
    const auto src = dir / "src";
    const auto tmp = dir / "tmp";
    // The source folder appears with the first picture, since write_bytes creates parent folders;
    // the export folder is created here, before any export runs.
    fs::create_directories(tmp);
    // Real pictures, pictures cut off halfway and pictures whose export throws, interleaved.
    std::vector<DriveFile> files;
    for (int i = 0; i < 12; ++i) {
        // Gives ok0, cut1, throw2, ok3 and so on. The index keeps the names distinct, as all
        // exports land in one folder, and the prefix tells the export call below when to throw.
        const auto name = fmt::format("{}{}.jpg", i % 3 == 0 ? "ok" : i % 3 == 1 ? "cut" : "throw", i);
        app::testing::write_scene_jpeg(src / name, static_cast<unsigned>(i), 160, 120);
        // Cut inside the picture data, past every header.
        if (i % 3 == 1)
            fs::resize_file(src / name, fs::file_size(src / name) - 64);
        // The listed size is 0, so the size check further down passes only with the size of the
        // exported file.
        files.push_back({src / name, name, fmt::format("dir{}", i), 0});
    }
    std::atomic<bool> cancel{false};
    RecordingReporter reporter;
    PrepareContext prep(cancel, jpeg_options(), tmp, reporter, files.size(),
                        [](const fs::path& source, const decode::ExportOptions& o, const fs::path& dest) {
                            if (source.filename().string().starts_with("throw"))
                                throw std::runtime_error("decoder blew up");
                            return decode::export_image(source, o, dest);
                        });
    std::vector<PrepareResult> results(files.size());
    // Each index writes only its own slot of a vector that no longer grows, so the results need no
    // lock and keep the list order whichever worker finishes first.
    tbb::parallel_for(std::size_t{0}, files.size(),
                      [&](std::size_t i) { prepare_one(prep, files[i], results[i]); });

    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        if (i % 3 == 0) {
            const auto* ready = std::get_if<DriveFile>(&results[i]);
            // Ends the test before a null pointer is dereferenced: get_if returns null when the
            // slot holds the other alternative.
            ASSERT_NE(ready, nullptr);
            EXPECT_EQ(ready->path.parent_path(), tmp);
            EXPECT_EQ(ready->name, files[i].name);
            EXPECT_EQ(ready->rel_dir, files[i].rel_dir);
            EXPECT_EQ(ready->size, fs::file_size(ready->path));
        } else {
            const auto* failed = std::get_if<PrepareFailed>(&results[i]);
            ASSERT_NE(failed, nullptr);
            EXPECT_EQ(failed->name, files[i].name);
            // A thrown exception is replaced by one fixed text, so "decoder blew up" does not
            // show, whereas a reported decode error keeps its own text.
            if (i % 3 == 2)
                EXPECT_EQ(failed->error, "lỗi giải mã");
            else
                EXPECT_TRUE(failed->error.starts_with("corrupt: ")) << failed->error;
        }
    }
    // Four cut and four throwing pictures fail; done counts all twelve.
    EXPECT_EQ(prep.failed.load(), 8u);
    EXPECT_EQ(prep.done.load(), 12u);
}

TEST(MeasureOne, AContinueTestThatTurnsFalseSkipsTheRemainingPhotos) {
    int measured = 0;
    std::vector<fs::path> recorded;
    int asked = 0;
    // The members are, in order, the continue test, the measuring call and the recorder. The test
    // answers true to the first two questions and false from the third on.
    MeasureContext run{
        [&] { return ++asked <= 2; },
        [&](const fs::path&, const std::vector<fs::path>&, std::uint64_t) -> MeasureOutcome {
            ++measured;
            return cull::measure::WireMeasured{};
        },
        [&](const CullPhoto& photo, const MeasureOutcome&) { recorded.push_back(photo.primary.path); }};
    for (int i = 0; i < 5; ++i)
        measure_one(run, item_jobs_shot(fmt::format("/p/{}.jpg", i), {}, 10));
    // A skipped photo reaches neither the measuring call nor the recorder, so no outcome is
    // recorded for photos 2 to 4.
    EXPECT_EQ(measured, 2);
    EXPECT_EQ(recorded, (std::vector<fs::path>{"/p/0.jpg", "/p/1.jpg"}));
}

TEST(MeasureOne, HandsTheRecorderEachOutcomeWithThrownFailuresAsPanic) {
    struct Case {
        // Signed here, unsigned in the measuring call: -5 has to arrive as 0 and not wrap round to
        // a huge number.
        std::int64_t size;
        std::string behaviour; // "ok", "error" or "throw"
        std::uint64_t size_seen;
        std::string recorded; // "measures", or the error text
    } cases[] = {
        {1234, "ok", 1234, "measures"},
        {-5, "ok", 0, "measures"},
        {7, "error", 7, "cannot decode"},
        {7, "throw", 7, "panic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour + " " + std::to_string(c.size));
        // No case expects 99, so a measuring call that never ran can't pass the size check.
        std::uint64_t size_seen = 99;
        std::vector<fs::path> companions_seen;
        std::string recorded;
        MeasureContext run{[] { return true; },
                           [&](const fs::path& primary, const std::vector<fs::path>& companions,
                               std::uint64_t size) -> MeasureOutcome {
                               EXPECT_EQ(primary, "/p/a.jpg");
                               companions_seen = companions;
                               // Stored before the branches below, so the throwing and failing
                               // cases have their arguments checked as well.
                               size_seen = size;
                               if (c.behaviour == "throw")
                                   throw std::runtime_error("model failed");
                               if (c.behaviour == "error")
                                   return fail(std::string("cannot decode"));
                               cull::measure::WireMeasured m;
                               // Marks this outcome, so that the recorder can tell that the very
                               // measures returned here reached it.
                               m.measures.edge = 1024;
                               return m;
                           },
                           [&](const CullPhoto& photo, const MeasureOutcome& outcome) {
                               EXPECT_EQ(photo.primary.path, "/p/a.jpg");
                               // A success is known by its edge of 1024, a failure by its text.
                               // For the throwing case that text is "panic", not the exception's
                               // "model failed".
                               recorded = outcome ? (outcome->measures.edge == 1024 ? "measures" : "?")
                                                  : outcome.error();
                           }};
        measure_one(run, item_jobs_shot("/p/a.jpg", {"/p/a.cr3", "/p/a.xmp"}, c.size));
        EXPECT_EQ(size_seen, c.size_seen);
        EXPECT_EQ(companions_seen, (std::vector<fs::path>{"/p/a.cr3", "/p/a.xmp"}));
        EXPECT_EQ(recorded, c.recorded);
    }
}

TEST(MeasureOne, MeasureFilesAsTheCallHandsTheRecorderItsRecord) {
    TempDir dir("kesta-measure-one");
    const fs::path jpg = dir / "a.jpg";
    app::testing::write_scene_jpeg(jpg, 3, 640, 480);
    // The recorder stays empty at first because the vector it appends to is declared below; it is
    // set before the first measure_one.
    MeasureContext run{
        [] { return true; },
        [](const fs::path& primary, const std::vector<fs::path>& companions, std::uint64_t size) {
            return cull::measure::measure_files(primary, companions, size, nullptr);
        },
        {}};
    std::vector<MeasureOutcome> recorded;
    run.record = [&](const CullPhoto&, const MeasureOutcome& outcome) { recorded.push_back(outcome); };
    // The companion a.nef is never written, so the measures have to come from the JPEG alone. The
    // size of -3 must show up as a file size of 0.
    measure_one(run, item_jobs_shot(jpg, {dir / "a.nef"}, -3));
    ASSERT_EQ(recorded.size(), 1u);
    ASSERT_TRUE(recorded[0]) << recorded[0].error();
    const auto& w = *recorded[0];
    EXPECT_EQ(w.models, "none");
    EXPECT_FALSE(w.embedding);
    EXPECT_EQ(w.measures.exif.file_size, 0u);
    // The longer side of the 640x480 scene.
    EXPECT_EQ(w.measures.edge, 640u);
    // Called with 0, which is what -3 turns into, so the whole records can be compared:
    // measure_one passes the record on unchanged.
    auto direct = cull::measure::measure_files(jpg, {dir / "a.nef"}, 0, nullptr);
    ASSERT_TRUE(direct);
    EXPECT_EQ(w, *direct);

    // A shot without a decodable file reaches the recorder as its error text.
    recorded.clear();
    // Neither this file nor a companion exists, yet the recorder is still called once.
    measure_one(run, item_jobs_shot(dir / "gone.jpg", {}, 5));
    ASSERT_EQ(recorded.size(), 1u);
    ASSERT_FALSE(recorded[0]);
    EXPECT_TRUE(recorded[0].error().starts_with("io: ")) << recorded[0].error();
}
