// transfer_items through the command road, and the "copy-progress" throttle that it shares with
// copy_into_library, driven by an injected clock so that no test waits.
#include "commands/transfer.hpp"
#include "drop_road.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <sstream>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::DropRoad;
using kesta::app::testing::error_of;
using kesta::app::testing::ids_value;
using kesta::app::testing::int_of;
using kesta::app::testing::obj;
using kesta::app::testing::progress_of;
using kesta::app::testing::stepping_clock;
using kesta::app::testing::write_media;
namespace fs = std::filesystem;

namespace {

using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Fills all three required keys. A test that needs a key missing or an extra `lib` builds or edits
// the object itself.
json::Value transfer_args(const fs::path& dest, const std::vector<std::int64_t>& ids, bool move) {
    return obj({{"dest", dest.string()}, {"ids", ids_value(ids)}, {"moveFiles", move}});
}

// Folds both outcomes into one string, so a call that is refused by surprise fails an equality
// check with its error text in view.
std::string report_of(const Reply& r) {
    return r.ok ? json::to_json(r.body).value() : "error: " + error_of(r);
}

// A fake trash that only counts.
struct CountingTrash {
    // Shared, because the operation handed to the seam keeps its own copy of this pointer: a call
    // made deep inside a command still shows up in the test's struct.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    core::TrashOp op() const {
        // Answers success but leaves the path alone, so under this fake the original of a moved
        // item stays on disk. Tests that use it count calls and read rows rather than look for a
        // vanished file.
        return [calls = calls](const fs::path&) -> Result<void, core::IoError> {
            ++*calls;
            return {};
        };
    }
};

// The fake trash in the seam, and a folder "picked" in the ordinary source folder.
fs::path picked_with_fake_trash(DropRoad& road, const CountingTrash& trash) {
    road.seams().copy_trash = trash.op();
    const fs::path dest = road.dir_path / "picked";
    // The destination has to exist before the call; a missing one is refused as transfer_offline.
    fs::create_directories(dest);
    return dest;
}

// Runs in a fresh process: GLib reads the XDG folders once per process.
int move_to_the_users_trash() {
    // Declared before the road, so it is removed after it. Both variables are set before the road
    // exists, ahead of anything that could make GLib read and keep the real folders.
    kesta::TempDir home;
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("HOME", home.path().c_str(), 1);
    fs::create_directories(home / "data");
    DropRoad road;
    const std::int64_t id = road.item(road.dir_path / "x.jpg");
    fs::create_directories(road.dir_path / "sub");
    Reply r = road.call("transfer_items", transfer_args(road.dir_path / "sub", {id}, true));
    // The return values 1, 2 and 3 name the stage that failed: the call, the files, the rows. The
    // parent process sees them as the exit code.
    if (!r.ok || int_of(r.body, "done") != 1) {
        std::fprintf(stderr, "transfer: %s\n", report_of(r).c_str());
        return 1;
    }
    // A move is a copy to the destination plus the original in the trash, so all three places are
    // checked. Trash/files under the data folder is where the desktop's trash keeps the files
    // themselves.
    if (fs::exists(road.dir_path / "x.jpg") || !fs::exists(home / "data" / "Trash" / "files" / "x.jpg") ||
        !fs::exists(road.dir_path / "sub" / "x.jpg"))
        return 2;
    // The moved item keeps its id and only its path changes. A count of 1 rules out a second row
    // for the new file.
    if (road.sql(fmt::format("SELECT rel_path FROM items WHERE id={}", id)) != "sub/x.jpg" ||
        road.sql("SELECT count(*) FROM items") != "1")
        return 3;
    return 0;
}

} // namespace

TEST(TransferCommandDeathTest, MoveSendsTheOriginalToTheUsersTrash) {
    // This style starts the test binary again for the child instead of only forking, which gives
    // the fresh process that the GLib folders need.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The inner function has returned by the time _Exit runs, so its temporary folders are already
    // removed; _Exit then skips static destructors and exit handlers.
    EXPECT_EXIT(std::_Exit(move_to_the_users_trash()), ::testing::ExitedWithCode(0), "");
}

TEST(TransferCommand, TrashIsHandedOnlyToAMove) {
    DropRoad road;
    CountingTrash trash;
    const fs::path dest = picked_with_fake_trash(road, trash);
    const std::int64_t a = road.item(road.dir_path / "a.jpg");
    const std::int64_t b = road.item(road.dir_path / "b.jpg");

    Reply copy = road.call("transfer_items", transfer_args(dest, {a}, false));
    ASSERT_TRUE(copy.ok) << error_of(copy);
    EXPECT_EQ(report_of(copy), R"({"bytes":64,"done":1,"errors":[],"files":1,"sameFolder":0,"skipped":0})");
    // The fake sits in the seam during the copy too, so zero calls shows that the command withheld
    // it because moveFiles was false.
    EXPECT_EQ(trash.calls->load(), 0);
    EXPECT_TRUE(fs::exists(road.dir_path / "a.jpg"));
    // Three rows: a, b and the copy of a.
    EXPECT_EQ(road.sql("SELECT count(*) FROM items"), "3"); // the copy is an item of its own

    Reply move = road.call("transfer_items", transfer_args(dest, {b}, true));
    ASSERT_TRUE(move.ok) << error_of(move);
    EXPECT_EQ(int_of(move.body, "done"), 1);
    EXPECT_EQ(trash.calls->load(), 1);
    // Looked up by the old id: the move changed the row of b in place.
    EXPECT_EQ(road.sql(fmt::format("SELECT rel_path FROM items WHERE id={}", b)), "picked/b.jpg");
    // One item is also the last item, so each call sends a single progress event, followed by its
    // reload.
    EXPECT_EQ(road.names(), (std::vector<std::string>{"copy-progress", "library-changed", "copy-progress",
                                                      "library-changed"}));
}

TEST(TransferCommand, LockedItemsAreUnknown) {
    DropRoad road;
    CountingTrash trash;
    const fs::path dest = picked_with_fake_trash(road, trash);
    const std::int64_t open = road.item(road.dir_path / "open.jpg");
    const std::int64_t hidden = road.item(road.dir_path / "hidden.jpg");
    auto vf = road.lib->vfolders().create_vfolder(std::nullopt, "private");
    ASSERT_TRUE(vf.has_value());
    ASSERT_TRUE(road.lib->vfolders()
                    .change_vfolder_items(vf->id, std::vector<std::int64_t>{hidden}, true)
                    .has_value());
    // The item joined the folder above, and nothing here unlocks the folder, so the lock stays
    // closed for the call.
    ASSERT_TRUE(road.lib->locks()
                    .set_vfolder_lock(vf->id, "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA", "")
                    .has_value());

    // The locked id goes first, so a transfer that stopped at it or counted it would show in the
    // report.
    Reply r = road.call("transfer_items", transfer_args(dest, {hidden, open}, true));
    ASSERT_TRUE(r.ok) << error_of(r);
    // Not even "not found": the locked item appears nowhere, and only the open one counts.
    EXPECT_EQ(report_of(r), R"({"bytes":64,"done":1,"errors":[],"files":1,"sameFolder":0,"skipped":0})");
    // The one call belongs to the open item.
    EXPECT_EQ(trash.calls->load(), 1);
    EXPECT_TRUE(fs::exists(road.dir_path / "hidden.jpg"));
    EXPECT_FALSE(fs::exists(dest / "hidden.jpg"));
    EXPECT_EQ(road.sql(fmt::format("SELECT rel_path FROM items WHERE id={}", hidden)), "hidden.jpg");
    // The total is 1 and not 2, because the locked id is dropped before the library counts its
    // work.
    EXPECT_EQ(progress_of(road), (Pairs{{1, 1}}));
}

TEST(TransferCommand, EmptyIdsAndFailures) {
    DropRoad road;
    // Nothing to do: zero counts, no progress, one reload.
    Reply empty = road.call("transfer_items", transfer_args(road.dir_path, {}, true));
    EXPECT_EQ(report_of(empty), R"({"bytes":0,"done":0,"errors":[],"files":0,"sameFolder":0,"skipped":0})");
    EXPECT_EQ(road.names(), (std::vector<std::string>{"library-changed"}));

    // A failed transfer sends nothing; a `lib` of another library is not compared.
    const std::int64_t a = road.item(road.dir_path / "a.jpg");
    // This folder exists but belongs to no source folder, unlike the missing one further down.
    const fs::path outside = road.outside("elsewhere");
    json::Value args = transfer_args(outside, {a}, false);
    args["lib"] = json::Value("0000000000000000");
    Reply refused = road.call("transfer_items", args);
    EXPECT_EQ(error_of(refused),
              "invalid argument: destination is not inside an online source folder: " + outside.string());
    ASSERT_TRUE(refused.code.has_value());
    // The text reads as an invalid argument, yet the code is the offline one: the error's kind is
    // looked at before the store's own code.
    EXPECT_EQ(code_name(*refused.code), "transfer_offline");
    // A destination that is gone is offline too, by its error number.
    Reply gone = road.call("transfer_items", transfer_args(road.dir_path / "gone", {a}, false));
    EXPECT_EQ(error_of(gone), "io: No such file or directory (os error 2)");
    ASSERT_TRUE(gone.code.has_value());
    EXPECT_EQ(code_name(*gone.code), "transfer_offline");
    EXPECT_EQ(
        error_of(
            road.call("transfer_items", obj({{"dest", road.dir_path.string()}, {"ids", ids_value({a})}}))),
        "invalid args `moveFiles` for command `transfer_items`: command transfer_items missing required key "
        "moveFiles");
    // The single name is the reload of the empty call at the top; the three failed calls added
    // none.
    EXPECT_EQ(road.names().size(), 1u);
    EXPECT_TRUE(fs::is_empty(outside));
}

// The destination's kinds, as the store gives them, become the refusal's code; a failure of no
// kind keeps the store's own code or none.
TEST(TransferCommand, RefusalCodesComeFromTheKind) {
    using K = core::TransferErrorKind;
    // An I/O error whose number maps to no transfer code, used below both alone and with an
    // explicit kind.
    const auto io = core::CoreError(core::IoError::os(EIO));
    const struct {
        core::TransferError error;
        std::optional<std::string_view> code;
    } cases[] = {
        {core::CoreError(core::IoError::os(EROFS)), "transfer_read_only"},
        {core::CoreError(core::IoError::os(ENOSPC)), "transfer_full"},
        {core::CoreError(core::IoError::os(EACCES)), "transfer_denied"},
        {core::CoreError(core::IoError::os(ENOENT)), "transfer_offline"},
        {{core::CoreError::invalid_argument("not a folder: /x"), K::Offline}, "transfer_offline"},
        {io, std::nullopt},
        {{io, K::VerifyFailed}, std::nullopt},
        {core::CoreError::not_found("item 3"), "not_found"},
    };
    // VerifyFailed has no code of its own, so it falls through to the store's mapping, which has
    // none for EIO either. The not-found case takes the same path and does get a code.
    for (const auto& c : cases) {
        const std::optional<RefusalCode> code = transfer_refusal(c.error);
        EXPECT_EQ(code ? std::optional(code_name(*code)) : std::nullopt, c.code) << c.error.text();
    }
}

TEST(CopyProgress, ThousandFastItemsReportEvery150msAndTheEnd) {
    DropRoad road;
    // Items already in the destination: each is handled at once, 1 ms apart on the clock.
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 1000; ++i)
        write_media(road.dir_path / fmt::format("IMG_{:04}.jpg", i), 4);
    // One scan turns all the files into rows, and the ids are then read back from the table.
    ASSERT_TRUE(road.lib->scan().scan_folder(road.dir_id).has_value());
    std::istringstream rows(road.sql("SELECT id FROM items ORDER BY id"));
    // Reading stops when no further number can be extracted, so the loop needs no row count; the
    // size check below catches a short list.
    for (std::int64_t id = 0; rows >> id;)
        ids.push_back(id);
    ASSERT_EQ(ids.size(), 1000u);
    road.seams().copy_clock = stepping_clock(1);

    Reply r = road.call("transfer_items", transfer_args(road.dir_path, ids, false));
    ASSERT_TRUE(r.ok) << error_of(r);
    // The destination is the folder the items already lie in, so nothing is copied and each item
    // counts as sameFolder.
    EXPECT_EQ(int_of(r.body, "sameFolder"), 1000);
    Pairs want;
    // The clock is first read when the progress object is made, so item 150 is the first to be 150
    // ms later. Reports follow at 300, 450, 600, 750 and 900; 1050 would lie past the end, and the
    // final 1000 is sent although only 100 ms have passed.
    for (int done = 150; done < 1000; done += 150)
        want.emplace_back(done, 1000);
    want.emplace_back(1000, 1000);
    EXPECT_EQ(progress_of(road), want);
}

TEST(CopyProgress, ClockGoingBackwardsHoldsAllButTheFinalReport) {
    DropRoad road;
    // Six readings: the first is taken on construction, the other five by the calls. One reading
    // more would throw from at().
    std::vector<std::int64_t> times{1000, 1200, 900, 1100, 1250, 1300};
    // The position is shared, so copies of the clock function continue one sequence instead of
    // each starting over.
    auto at = std::make_shared<std::size_t>(0);
    CopyProgress progress(road.context->library, road.ctx, [times, at] { return times.at((*at)++); });
    for (std::uint64_t done = 1; done <= 5; ++done)
        progress(done, 5);
    // 1200: due; 900 and 1100: earlier than that report; 1250: too soon; the final goes anyway.
    EXPECT_EQ(progress_of(road), (Pairs{{1, 5}, {5, 5}}));
}

TEST(CopyProgress, LibrarySwitchSilencesTheJobButNotItsWork) {
    DropRoad road;
    const fs::path dest = road.dir_path / "picked";
    fs::create_directories(dest);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(road.item(road.dir_path / fmt::format("p{}.jpg", i)));

    kesta::TempDir other_dir;
    auto other = core::Library::open_deferred(other_dir / "other.sqlite");
    ASSERT_TRUE(other.has_value());
    auto other_ctx = new_ctx(*other, "Other", other_dir / "other.sqlite");
    // The switch lands between the first and the second item.
    road.seams().copy_clock = stepping_clock(200, [&](std::int64_t n) {
        // Each reading moves the clock 200 ms, more than the 150 ms interval, so every item's
        // report is due and only the switch can explain the missing ones.
        if (n == 2)
            road.state->replace_ctx(other_ctx);
    });

    Reply r = road.call("transfer_items", transfer_args(dest, ids, false));
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_EQ(int_of(r.body, "done"), 3);
    // There is no "library-changed" either: the reload is sent only while the job's own context is
    // still the current one.
    EXPECT_EQ(road.names(), (std::vector<std::string>{"copy-progress"}));
    // Even the final report, which ignores the interval, is held back after the switch.
    EXPECT_EQ(progress_of(road), (Pairs{{1, 3}}));
    // The copies went into the library the job started with.
    EXPECT_EQ(road.sql("SELECT count(*) FROM items WHERE rel_path LIKE 'picked/%'"), "3");
    // Locals go in reverse order, so the second library's folder is removed before the road.
    // Restoring the first context keeps the state from still holding the second one by then.
    road.state->replace_ctx(road.ctx);
}
