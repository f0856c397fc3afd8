// convert_start and its neighbours at the command road: arguments, the selection check, the job
// slot ("busy", freed on every failure), convert_cancel and convert_info, the folder rule, and the
// progress throttle.
#include "convert_support.hpp"

#include "kesta/core/volume.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;
using core::testing::ItemSpec;
namespace fs = std::filesystem;

namespace {

// Names only the kind, so the other options take their default values.
constexpr std::string_view kToJpg = R"({"kind":"toJpg"})";

} // namespace

// An empty selection is no error and no shortcut: the start answers 0, and the job still sends its
// reports and its summary and frees the slot, so a page waiting for "convert-done" is not left
// hanging.
TEST(ConvertStart, EmptySelectionStillRunsTheWholeJob) {
    ConvertRoad c;
    EXPECT_EQ(c.start({}, kToJpg, kBeside), "0");
    auto done = c.done();
    EXPECT_EQ(json::to_json(done).value(),
              Road::J(R"({"ids":[],"made":0,"failed":[],"skipped":0,"existed":0,"outside":false,"cancelled":false,
                          "bytesBefore":0,"bytesAfter":0,"dir":null,"error":null})"));
    // Two forced reports, the slot freed, then "library-changed" before the summary.
    std::vector<std::string> names;
    for (auto& e : c.road.sink->events())
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"convert-progress", "convert-progress", "library-changed",
                                                "convert-done"}));
    // With a total of 0 the first and the last report are the same, and the fraction is a plain
    // 0.0.
    for (auto& p : c.progress_events())
        EXPECT_EQ(json::to_json(p).value(), Road::J(R"({"done":0,"total":0,"current":"","fraction":0.0})"));
    EXPECT_FALSE(c.running());
}

TEST(ConvertStart, ArgumentAndLibraryFailuresLeaveTheSlotFree) {
    ConvertRoad c;
    const std::string lib = c.road.ctx->key;
    // The arguments go to the command exactly as written, so each case breaks one thing: a missing
    // or unknown kind, a quality out of range, a missing field, a wrong type, and a library key
    // that is not the current one.
    struct Case {
        std::string args;
        std::string expect; // a part of the answer
    } cases[] = {
        {R"({"ids":[],"options":{"quality":90},"dest":{"kind":"beside"},"skipExisting":false})",
         "invalid args `options` for command `convert_start`: missing field `kind`"},
        {R"({"ids":[],"options":{"kind":"toJpg","quality":300},"dest":{"kind":"beside"},"skipExisting":false})",
         "invalid args `options` for command `convert_start`"},
        {R"({"ids":[],"options":{"kind":"toGif"},"dest":{"kind":"beside"},"skipExisting":false})",
         "unknown variant `toGif`"},
        {R"({"ids":[],"options":{"kind":"toJpg"},"dest":{"kind":"beside"}})", "skipExisting"},
        {R"({"ids":"1","options":{"kind":"toJpg"},"dest":{"kind":"beside"},"skipExisting":false})",
         "invalid args `ids`"},
        {R"({"lib":"0000000000000000","ids":[],"options":{"kind":"toJpg"},"dest":{"kind":"beside"},)"
         R"("skipExisting":false})",
         "Kho ảnh vừa đổi, thao tác bị huỷ"},
    };
    // The slot is checked after each case, so one that stayed taken is reported with the arguments
    // that caused it.
    for (const auto& k : cases) {
        const std::string answer = c.road.answer("convert_start", k.args);
        EXPECT_NE(answer.find("error: "), std::string::npos) << k.args;
        EXPECT_NE(answer.find(k.expect), std::string::npos) << answer;
        EXPECT_FALSE(c.running()) << k.args;
    }
}

TEST(ConvertStart, OptionsReachTheConverterAsSent) {
    ConvertRoad c;
    std::mutex mu;
    std::vector<decode::ConvertOptions> seen;
    auto* hooks = &c.feature->seams();
    // Stands in for the converter: it records the options and then fails, so no picture is needed.
    // The jobs still run to the end, as a failed file does not fail the job.
    hooks->convert = [&](const fs::path&, const decode::ConvertOptions& o, const fs::path&, const convert::CancelFlag&,
                         const decode::transcode::Progress&) -> Result<decode::transcode::ConvertResult,
                                                                       decode::transcode::ConvertFailure> {
        // The call comes from a worker thread, while the list belongs to the test.
        std::lock_guard lk(mu);
        seen.push_back(o);
        return fail(decode::transcode::ConvertFailure(decode::DecodeError::unsupported("test")));
    };
    const auto id = c.road.library.add_item(ItemSpec{.name = "a.heic"});
    EXPECT_EQ(c.start({id}, R"({"kind":"toJpg","maxEdge":null})", kBeside), "1");
    // Waiting here keeps the second start from being answered with "busy" and fixes the order of
    // the two recorded entries.
    c.done(1);
    // The options may also come as an array, with the values in the order of the fields: kind,
    // quality, longest edge and then the three flags.
    EXPECT_EQ(c.start({id}, R"(["toWebp",70,1200,true,false,true])", kBeside), "1");
    c.done(2);
    ASSERT_EQ(seen.size(), 2u);
    // Only the kind was given, and a null edge means the same as none. The rest are the defaults:
    // quality 90, no edge limit, and the flags false, true, false.
    EXPECT_EQ(seen[0], (decode::ConvertOptions{decode::ConvertKind::ToJpg, 90, std::nullopt, false, true, false}));
    EXPECT_EQ(seen[1], (decode::ConvertOptions{decode::ConvertKind::ToWebp, 70, 1200, true, false, true}));
}

TEST(ConvertStart, FolderDestinationMustBeAFolder) {
    ConvertRoad c;
    const auto id = c.road.library.add_item(ItemSpec{.name = "a.png"});
    const fs::path file = c.road.library.core_lib.dir / "plain.txt";
    std::ofstream(file) << "x";
    // The refusal names the canonical path, so the expected text is built from that and not from
    // the path as sent.
    const auto canon = core::canonical_path(file);
    ASSERT_TRUE(canon.has_value());
    EXPECT_EQ(c.start({id}, kToJpg, folder_dest(file)), "error: not a folder: " + canon->string());
    EXPECT_FALSE(c.running());

    // Neither level exists. The folder is not created for the caller: the start fails with the
    // system's error and the path as it was asked for.
    const fs::path gone = c.road.library.core_lib.dir / "gone" / "deeper";
    EXPECT_EQ(c.start({id}, kToJpg, folder_dest(gone)),
              "error: " + gone.string() + ": No such file or directory (os error 2)");

    // The slot is free again: the next job starts.
    EXPECT_EQ(c.start({id}, kToJpg, folder_dest(c.road.library.core_lib.dir.path())), "1");
    c.done();
}

TEST(ConvertStart, BusyUntilTheSlotIsFreedAndAcceptedFromTheDoneListener) {
    ConvertRoad c;
    ConvertGate gate;
    c.before = gate.hold();
    const auto id = c.import_jpeg(c.source() / "x.jpg");
    EXPECT_EQ(c.road.answer("convert_cancel", "{}"), "null"); // no job: nothing happens
    EXPECT_FALSE(c.running());

    ASSERT_EQ(c.start({id}, R"({"kind":"compressJpg"})", kBeside), "1");
    // Once a worker has arrived at the gate, the job is surely running and cannot end, so the
    // "busy" below does not depend on timing.
    ASSERT_TRUE(gate.await_arrivals(1));
    EXPECT_TRUE(c.running());
    EXPECT_EQ(c.start({id}, R"({"kind":"compressJpg"})", kBeside), "error: busy");

    // A listener that starts the next job as soon as it hears the end of this one.
    std::promise<Reply> second;
    auto reply = second.get_future();
    // The listener also hears the end of the job it starts. Without this flag it would start a
    // third one and set the promise a second time, which throws.
    std::atomic<bool> sent{false};
    // The start is called from inside the event, so it succeeds only if the slot is freed before
    // "convert-done" is sent. In the other order the answer would be "busy".
    c.road.bus->listen("convert-done", [&](const json::Value&) {
        if (sent.exchange(true))
            return;
        auto args = json::from_json<json::Value>(c.road.with_lib(
            fmt::format(R"("ids":[{}],"options":{{"kind":"compressJpg"}},"dest":{{"kind":"beside"}},)"
                        R"("skipExisting":false)",
                        id)));
        c.road.router.call(CallContext{"main", "main", true}, "convert_start", std::move(*args),
                           Responder([&second](Reply r) { second.set_value(std::move(r)); }));
    });
    gate.open();
    // A limited wait, so a lost answer fails the test after a minute and does not block it for
    // good.
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    Reply r = reply.get();
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_EQ(json::to_json(r.body).value(), "1");
    // The second job does not skip taken names, so it makes another numbered file beside the one
    // from the first.
    EXPECT_EQ(ConvertRoad::field(c.done(2), "made"), "1");
    EXPECT_EQ(ConvertRoad::field(c.done(1), "made"), "1");
}

TEST(ConvertSources, EveryUnacceptableIdIsSkipped) {
    ConvertRoad c;
    auto& L = c.road.library;
    const std::vector<std::int64_t> ids = {
        L.add_item(ItemSpec{.name = "missing.png", .missing = true}),
        L.add_item(ItemSpec{.name = "trashed.png", .trashed_at_ms = 5}),
        L.add_item(ItemSpec{.name = "wrong.jpg"}), // toJpg takes no JPEG
        L.add_item(ItemSpec{.name = "clip.mov"}),
        987654, // no such item
    };
    // A locked item is treated like the others: left out and counted, with no error that would
    // tell it apart.
    const auto locked = L.add_item(ItemSpec{.name = "locked.png"});
    L.lock_in_vfolder({locked});
    std::vector<std::int64_t> all = ids;
    all.push_back(locked);
    EXPECT_EQ(c.start(all, kToJpg, kBeside), "0");
    auto done = c.done();
    // Five from the list and the locked one make 6. The start answered 0, yet the job ran and its
    // summary accounts for every id sent.
    EXPECT_EQ(ConvertRoad::field(done, "skipped"), "6");
    EXPECT_EQ(ConvertRoad::field(done, "made"), "0");
}

TEST(ConvertSources, EntriesKeepTheSelectionOrderAndANegativeSizeCountsAsZero) {
    ConvertRoad c;
    auto& L = c.road.library;
    const auto a = L.add_item(ItemSpec{.name = "a.png"});
    const auto b = L.add_item(ItemSpec{.name = "b.tif"});
    // A size below zero can only be put there by writing to the row directly. It has to become 0,
    // because turned into an unsigned number as it is, -7 would be an enormous size.
    L.core_lib.exec("UPDATE items SET size=-7 WHERE id=" + std::to_string(b));
    L.core_lib.exec("UPDATE items SET size=1234 WHERE id=" + std::to_string(a));
    // The check is called directly, without a job. The id of b is sent twice and must come back
    // twice, at positions 0 and 2: duplicates are neither merged nor counted as skipped.
    auto checked = convert::check_sources(c.lib(), std::vector<std::int64_t>{b, a, b}, decode::ConvertKind::ToJpg,
                                          std::nullopt);
    ASSERT_TRUE(checked.has_value()) << checked.error().message;
    ASSERT_EQ(checked->entries.size(), 3u);
    EXPECT_EQ(checked->entries[0].id, b);
    EXPECT_EQ(checked->entries[0].size, 0u);
    EXPECT_EQ(checked->entries[1].id, a);
    EXPECT_EQ(checked->entries[1].size, 1234u);
    EXPECT_EQ(checked->entries[1].path, (L.source / "1" / "a.png").string());
    // No destination folder was passed, so there is none in the result, and the files go beside
    // their sources.
    EXPECT_FALSE(checked->out_dir.has_value());
}

TEST(ConvertInDirSource, FoldersOfKindDirAndWhatLiesBelowThem) {
    ConvertRoad c;
    auto& L = c.road.library;
    const std::string root = L.source.string();
    // A folder of kind 'import' is known to the library but is no source folder, so neither it nor
    // anything below it may count as inside.
    L.core_lib.exec("INSERT INTO folders(path, name, added_at_ms, kind) "
                    "VALUES('/imports/other', 'other', 0, 'import')");
    // "/caf\u00e9" stored composed; a folder asked for decomposed is the same folder.
    L.core_lib.exec("INSERT INTO folders(path, name, added_at_ms) VALUES('/caf\xC3\xA9', 'cafe', 0)");
    // A path is inside when it equals a source folder or goes on from it with a separator, and a
    // backslash counts as one. Sharing the first letters is not enough: the root with "2" added is
    // another folder. The parent of the root is not inside either.
    struct Case {
        std::string folder;
        bool inside;
    } cases[] = {
        {root, true},
        {root + "/2024/June", true},
        {root + "\\odd", true},
        {root + "2", false},
        {L.source.parent_path().string(), false},
        {"/imports/other", false},
        {"/imports/other/x", false},
        {"/cafe\xCC\x81/a", true},
        {"/elsewhere", false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(convert::in_dir_source(c.lib(), k.folder), k.inside) << k.folder;
}

// No job and no thread: the clock is a local variable that each step sets, so the limits of the
// interval can be tested to the millisecond. 149 ms after the last report is too early, 150 is
// enough.
TEST(ConvertProgress, ThrottleOnTheInjectedClock) {
    std::int64_t now = 1000;
    std::vector<convert::ProgressEvent> sent;
    convert::Progress p(4, [&] { return now; }, [&](const convert::ProgressEvent& e) { sent.push_back(e); });
    struct Step {
        std::int64_t at;
        bool force;
        bool goes;
    } steps[] = {
        {1000, true, true},   // the first, forced
        {1100, false, false}, // 100 ms later
        {1149, false, false},
        {1150, false, true}, // 150 ms after the last report
        {1200, true, true},  // forced always goes, and restarts the interval
        {1340, false, false},
        {1000, false, false}, // a clock that reads earlier sends nothing
        {1350, false, true},
    };
    // Grows only with the steps marked as going, four of the eight, and is compared after each
    // one, so a report too many or too few is found at its own time.
    std::size_t expected = 0;
    for (const auto& s : steps) {
        now = s.at;
        // Counts up on every step, also on those whose report is held back. The last report
        // therefore shows 8, the count at the moment of sending, and it is not cut down to the
        // total of 4.
        p.done.fetch_add(1);
        p.report("f.jpg", s.force, 0.25f);
        expected += s.goes ? 1 : 0;
        EXPECT_EQ(sent.size(), expected) << "at " << s.at;
    }
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().done, 8u);
    EXPECT_EQ(sent.back().total, 4u);
    EXPECT_EQ(sent.back().current, "f.jpg");
    EXPECT_EQ(sent.back().fraction, 0.25f);
}
