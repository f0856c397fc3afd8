// The "xmp-write" thread: its batches, its thread and the library it writes for; with the library's
// own sidecar writer, an edit through the command road ends, in the background, in a sidecar beside
// the picture whose time the library records.
#include "commands/item_edit.hpp"
#include "desktop/edit_after.hpp"
#include "desktop/sidecar_writers.hpp"

#include "family_context.hpp"
#include "library_commands_support.hpp"
#include "xmp_support.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/xmp_read.hpp"
#include "library/state.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

using namespace kesta;
using namespace kesta::app;
using core::testing::ItemSpec;
using kesta::app::testing::error_of;
using kesta::app::testing::Road;

namespace {

// A file that cannot be opened reads as an empty string, because the stream iterator then equals
// the end iterator at once.
std::string sidecar_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

TEST(SidecarWriting, RatingEditEndsInASidecarWithItsTimeRecorded) {
    Road road(true, false);
    ASSERT_TRUE(road.app.manage(std::make_shared<SidecarWriters>(library_sidecar_writers())));
    ASSERT_TRUE(register_item_edit_commands(road.router, kesta::app::testing::family_context(road)));
    const auto id = road.library.add_item(ItemSpec{.name = "IMG_0001.jpg"});
    // Reading is off and writing on, so the rating can only travel from the library to the sidecar
    // here.
    ASSERT_TRUE(
        road.library.core_lib->xmp().set_xmp_settings(core::XmpSettings{.read = false, .write = true}));

    Reply r =
        road.call("set_rating_many", road.with_lib(R"("ids":[)" + std::to_string(id) + R"(],"rating":4)"));
    ASSERT_TRUE(r.ok) << error_of(r);

    // The answer does not wait for the sidecar: wait for the thread's last step, the recorded time.
    const auto sidecar = road.library.source / "1" / "IMG_0001.xmp";
    // The coalesce turns a missing time into -1, so one integer query tells "not recorded yet"
    // from a real time.
    const auto recorded = [&] {
        return road.library.core_lib.query_int("SELECT coalesce(xmp_mtime_ms, -1) FROM items WHERE id=" +
                                               std::to_string(id));
    };
    // Waits at most 600 × 50 ms, about 30 seconds. Running out of tries is no failure by itself;
    // the checks below then report what is missing.
    for (int i = 0; i < 600 && recorded() == -1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(sidecar));
    auto fields = core::xmp::parse_fields(sidecar_text(sidecar));
    ASSERT_TRUE(fields) << sidecar_text(sidecar);
    EXPECT_EQ(fields->rating, 4) << sidecar_text(sidecar);
    // The times must match to the millisecond, so the recorded value has to be taken from the
    // finished file: a write to the sidecar after the recording would break this.
    EXPECT_EQ(recorded(), core::testing::mtime_ms_of(sidecar));
}

namespace {

// Stands in for the library's writer and notes what the job asks of it. The fields have no lock:
// when the job runs on another thread, a test reads them only after the future of `done` is ready.
struct RecordingWriter : app::SidecarWriter {
    std::vector<bool> settings; // answers of writing_on, in order; then true
    std::size_t reads = 0;
    std::vector<std::vector<std::int64_t>> batches;
    std::string fail_with;
    std::string thread;
    // Fulfilled by the third batch only. A test that waits on it must hand over at least 1001 ids,
    // which the job cuts into 500, 500 and 1; with fewer the wait runs into its time limit.
    std::promise<void> done;

    kesta::Result<bool, std::string> writing_on() override {
        // Counts every question, also those past the end of the list, so `reads` shows how often
        // the job asked.
        const std::size_t i = reads++;
        return i < settings.size() ? settings[i] : true;
    }
    kesta::Result<void, std::string> write(std::span<const std::int64_t> ids) override {
        // The span is only a view of the caller's ids, so they are copied to outlive the call.
        batches.emplace_back(ids.begin(), ids.end());
        // Sixteen bytes is the longest thread name Linux keeps, the closing zero included.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread = name;
        // Comes after the name is stored: fulfilling the promise is what makes `thread` and the
        // batches visible to the waiting test. The exact comparison also keeps a later batch from
        // fulfilling it twice, which would throw.
        if (batches.size() == 3)
            done.set_value();
        if (!fail_with.empty())
            return kesta::fail(fail_with);
        return {};
    }
};

// The ids run from 1 to n, so the first id of a batch tells its place in the list: a batch that
// starts at 501 follows exactly 500 ids.
std::vector<std::int64_t> iota_ids(std::size_t n) {
    std::vector<std::int64_t> ids(n);
    for (std::size_t i = 0; i < n; ++i)
        ids[i] = static_cast<std::int64_t>(i + 1);
    return ids;
}

} // namespace

TEST(ShellHelpers, XmpWriteBatchesAndRereadsSettings) {
    {
        RecordingWriter w;
        app::xmp_write_job(w, iota_ids(1201));
        ASSERT_EQ(w.batches.size(), 3u);
        EXPECT_EQ(w.batches[0].size(), 500u);
        EXPECT_EQ(w.batches[0].front(), 1);
        EXPECT_EQ(w.batches[1].front(), 501);
        EXPECT_EQ(w.batches[2].size(), 201u);
        EXPECT_EQ(w.reads, 4u); // once at the start, then before each batch
    }
    {
        // Writing switched off while the job runs skips the batches of that time.
        RecordingWriter w;
        // The first answer is for the start of the job, the other three for the batches. The third
        // answer, false, falls on ids 501 to 1000: they are dropped and not put off, so the second
        // batch written starts at 1001.
        w.settings = {true, true, false, true};
        app::xmp_write_job(w, iota_ids(1201));
        ASSERT_EQ(w.batches.size(), 2u);
        EXPECT_EQ(w.batches[1].front(), 1001);
    }
    {
        RecordingWriter w;
        // A false at the start ends the job before it asks again, hence a single read.
        w.settings = {false};
        app::xmp_write_job(w, iota_ids(10));
        EXPECT_TRUE(w.batches.empty());
        EXPECT_EQ(w.reads, 1u);
    }
    {
        RecordingWriter w;
        w.fail_with = "sidecar is read-only";
        ::testing::internal::CaptureStderr();
        // A failed write does not leave the job as an error or exception; its text ends up as one
        // line on stderr.
        app::xmp_write_job(w, iota_ids(3));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[xmp] write: sidecar is read-only\n");
    }
}

TEST(ShellHelpers, XmpAfterRunsOnItsOwnThread) {
    auto w = std::make_shared<RecordingWriter>();
    app::ThreadGroup owner;
    // An empty list is turned away before the writer is even asked for its setting, which the zero
    // reads show.
    EXPECT_FALSE(app::xmp_after(owner, w, {}));
    EXPECT_EQ(w->reads, 0u);
    auto finished = w->done.get_future();
    EXPECT_TRUE(app::xmp_after(owner, w, iota_ids(1001)));
    // Has to be an ASSERT: going on after a timeout would read `thread` while the job may still be
    // writing it.
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(w->thread, "xmp-write");
}

TEST(ShellHelpers, XmpAfterWritesForTheLibraryOfTheEdit) {
    kesta::TempDir dir;
    // Each call opens a database file of its own and wraps it in a separate context, so the two
    // can be told apart by pointer.
    auto open = [&](const char* name) {
        auto lib = core::Library::open_deferred(dir / name);
        EXPECT_TRUE(lib) << lib.error().text();
        return app::new_ctx(*lib, name, dir / name);
    };
    auto edited = open("a.sqlite");
    auto current = open("b.sqlite");
    app::App shell(std::make_shared<app::QueueLoop>(), std::make_shared<app::RecordingServices>());
    app::AppState::Parts parts;
    parts.data_dir = dir.path();
    // The edit below is made in `edited` while the application shows `current`. Had the step
    // looked up the open library instead of using the context it was given, `bound` would hold
    // b.sqlite.
    parts.current = current;
    shell.manage(std::make_shared<app::AppState>(std::move(parts)));

    // Without a sidecar writer, edits start no thread.
    app::EditAfterEffects after{.sidecars = nullptr, .stars = nullptr, .threads = &shell.threads().threads()};
    EXPECT_FALSE(after.sidecars_after(edited, {1, 2}));

    auto writer = std::make_shared<RecordingWriter>();
    std::shared_ptr<app::LibCtx> bound;
    // The factory notes which context it is asked to write for, then hands out the shared
    // recording writer, so the test sees both the choice of library and the batches.
    after.sidecars =
        std::make_shared<app::SidecarWriters>(app::SidecarWriters{[&](std::shared_ptr<app::LibCtx> ctx) {
            bound = ctx;
            return std::static_pointer_cast<app::SidecarWriter>(writer);
        }});
    EXPECT_FALSE(after.sidecars_after(edited, {}));
    // With no ids the factory is not called at all, so `bound` is still null.
    EXPECT_EQ(bound, nullptr);
    auto finished = writer->done.get_future();
    ASSERT_TRUE(after.sidecars_after(edited, iota_ids(1001)));
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Comparing shared pointers compares addresses: this must be the very context of the edit, not
    // one that looks like it.
    EXPECT_EQ(bound, edited); // not the library that is current now
}
