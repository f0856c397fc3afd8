/*
 * Follows a change on disk to the event a receiver gets. The debouncer takes raw events with their
 * times, merges those that belong together and flushes them in batches. A batch is then translated
 * into WatchEvents, with unwanted paths left out, and sent over a channel. These stages are tested
 * one by one with made-up events and times, and the live tests then run the whole watcher on a
 * temporary directory.
 */
#include "kesta/base/log.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/core/watcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kesta::core;
using kesta::channel;
using kesta::RecvError;
namespace fs = std::filesystem;
namespace kp = kesta::platform;
using namespace std::chrono_literals;

namespace {

// Takes what is queued without waiting. It stops at the first error, so an empty channel and a
// closed one look the same here.
std::vector<WatchEvent> drain(WatchReceiver& rx) {
    std::vector<WatchEvent> out;
    while (auto e = rx.try_recv())
        out.push_back(std::move(*e));
    return out;
}

// The mode tells which ends of the rename are known: From has the old path, To the new one, and
// Both has the old path first and the new one second.
FsEvent rename(RenameMode mode, std::vector<fs::path> paths) {
    return FsEvent{FsKind::Modify, ModifyKind::Name, mode, std::move(paths), false};
}

} // namespace

// Names below the root are tested first: a leading dot or the name CaptureOne at any depth refuses
// the path. After that the extension of the last name decides, and a name without one passes
// because it may be a folder. So shoot.2024 is refused by itself, while shoot.2024/x.nef passes on
// its .nef.
TEST(IsWantedPath, Cases) {
    const fs::path root = "/lib/in";
    struct Case {
        const char* path;
        bool wanted;
    } cases[] = {
        {"/lib/in/IMG_1.JPG", true},         // capitals
        {"/lib/in/a/b/c.heic", true},        // any depth
        {"/lib/in/notes.txt", false},        // not a media extension
        {"/lib/in/README", true},            // no extension (folders mostly)
        {"/lib/in/shoot.2024", false},       // a folder with a dot and digits
        {"/lib/in/shoot.2024/x.nef", true},  // ... but the media inside it
        {"/lib/in/.hidden/x.jpg", false},    // hidden folder
        {"/lib/in/a/.x.jpg", false},         // hidden file
        {"/lib/in/.cache", false},           // hidden name itself
        {"/lib/in/captureone/x.jpg", false}, // any capitalisation
        {"/lib/in/CAPTUREONE", false},       //
        {"/lib/in/a/CaptureOne/b/y.png", false},
        {"/lib/in/CaptureOnes/y.png", true}, // only the exact name
        {"/lib/in/./a/../b.jpg", true},      // "." and ".." do not hide
        {"/lib/in/a/..", true},              // last component not a plain name
        {"/lib/in", true},                   // the root itself
        {"/lib/in/", true},                  //
        {"/lib/in/x.", false},               // empty extension
        {"/lib/in/.jpg", false},             // a hidden name, not an extension
        {"/lib/in/x.woff2", true},
        {"/lib/in/x.url", false},
        {"/lib//in/a//x.jpg", true},  // repeated separators
        {"/other/.dot/x.jpg", false}, // outside the root: tested whole
        {"/other/x.jpg", true},
        {"/lib/in/\xff\xfe.jpg", true},   // invalid UTF-8 in the stem
        {"/lib/in/x.\xff", true},         // an extension that is not UTF-8
        {"/lib/in/x.J\xc3\x8fPG", false}, // non-ASCII extension, lower-cased, no media
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_wanted_path(root, c.path), c.wanted) << c.path;

    // A root given in another form than the reported paths: a hidden folder above the root now
    // counts too.
    EXPECT_FALSE(is_wanted_path("relative/in", "/home/u/.local/relative/in/x.jpg"));
    // Here .local is part of the root itself, so it is not among the names tested.
    EXPECT_TRUE(is_wanted_path("/home/u/.local/in", "/home/u/.local/in/x.jpg"));
}

// An event with several paths gives one WatchEvent for each wanted path, in their order. For a
// rename with both paths, the wanted ends decide: both give a move, only the new one a creation,
// only the old one a removal, and neither gives nothing.
TEST(FolderWatcher, TranslatesEachEventKind) {
    const fs::path root = "/w";
    // The last extension counts, so IMG_1.JPG.tmp is unwanted in spite of the .JPG inside it.
    const fs::path jpg = "/w/IMG_1.JPG", tmp = "/w/IMG_1.JPG.tmp", txt = "/w/notes.txt", raw = "/w/b.cr3";
    using K = WatchEvent;
    // The FsEvent fields are kind, kind of modification, rename mode, paths and the rescan flag.
    // Those a kind has no use for are left as {}.
    struct Case {
        const char* what;
        FsEvent event;
        std::vector<WatchEvent> sent;
    } cases[] = {
        {"create", {FsKind::Create, {}, {}, {jpg, txt, raw}, false}, {K::created(jpg), K::created(raw)}},
        {"both, temp to media", rename(RenameMode::Both, {tmp, jpg}), {K::created(jpg)}},
        {"both, both wanted", rename(RenameMode::Both, {jpg, raw}), {K::moved(jpg, raw)}},
        {"both, only old wanted", rename(RenameMode::Both, {jpg, txt}), {K::removed(jpg)}},
        {"both, neither", rename(RenameMode::Both, {tmp, txt}), {}},
        {"both without two paths", rename(RenameMode::Both, {jpg}), {K::created(jpg)}},
        {"from", rename(RenameMode::From, {jpg}), {K::removed(jpg)}},
        {"to", rename(RenameMode::To, {jpg, txt}), {K::created(jpg)}},
        {"any rename", rename(RenameMode::Any, {raw}), {K::created(raw)}},
        {"data", {FsKind::Modify, ModifyKind::Data, {}, {jpg}, false}, {K::modified(jpg)}},
        {"metadata", {FsKind::Modify, ModifyKind::Metadata, {}, {txt, jpg}, false}, {K::modified(jpg)}},
        {"remove", {FsKind::Remove, {}, {}, {jpg}, false}, {K::removed(jpg)}},
        {"hidden", {FsKind::Create, {}, {}, {"/w/.x/IMG.jpg", "/w/CaptureOne/a.jpg"}, false}, {}},
        {"other", {FsKind::Other, {}, {}, {}, false}, {K::rescan()}},
        {"access", {FsKind::Access, {}, {}, {jpg}, false}, {}},
        {"any", {FsKind::Any, {}, {}, {jpg}, false}, {}},
        {"rescan flag wins", {FsKind::Create, {}, {}, {jpg, raw}, true}, {K::rescan()}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate_event(root, c.event), c.sent) << c.what;
}

TEST(FolderWatcher, AnErrorBatchWarnsForEachErrorAndSendsOneRescan) {
    kesta::log::testing::LogCapture log;
    auto [tx, rx] = channel<WatchEvent>();
    // Three errors and no events. One rescan covers whatever was missed, so the number of errors
    // matters only for the log.
    handle_batch("/w", FsBatch{{"one", "two", "three"}, {}}, tx);
    EXPECT_EQ(drain(rx), std::vector<WatchEvent>{WatchEvent::rescan()});
    const auto warnings = log.messages(kesta::log::Level::Warn, "kesta_core::watcher");
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0], "watcher: one");
    EXPECT_EQ(warnings[2], "watcher: three");

    // Events of one batch go out in order; a receiver that is gone just drops them.
    handle_batch(
        "/w",
        FsBatch{{}, {{FsKind::Create, {}, {}, {"/w/a.jpg"}, false}, rename(RenameMode::From, {"/w/b.jpg"})}},
        tx);
    EXPECT_EQ(drain(rx),
              (std::vector<WatchEvent>{WatchEvent::created("/w/a.jpg"), WatchEvent::removed("/w/b.jpg")}));
    {
        // The receiver moves into a local and dies at the closing brace, while the sender lives
        // on.
        auto gone = std::move(rx);
    }
    handle_batch("/w", FsBatch{{}, {{FsKind::Create, {}, {}, {"/w/c.jpg"}, false}}}, tx);
    // A send without a receiver reports false instead of throwing, which is why the batch above
    // could be dropped quietly.
    EXPECT_FALSE(tx.send(WatchEvent::rescan()));
}

TEST(FolderWatcher, ChannelClosesWhenTheLastSenderGoes) {
    auto [tx, rx] = channel<int>();
    {
        // A second sender that goes away does not close the channel as long as tx is alive.
        auto second = tx;
        EXPECT_TRUE(second.send(1));
    }
    // The lambda takes the last sender along, so the channel closes once the thread is done.
    std::thread producer([t = std::move(tx)] { t.send(2); });
    producer.join();
    // Values already queued outlive their senders: 1 and 2 are handed out first, and Closed comes
    // after them.
    EXPECT_EQ(rx.recv().value(), 1);
    EXPECT_EQ(rx.recv().value(), 2);
    EXPECT_EQ(rx.recv().error(), RecvError::Closed);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);

    auto [tx2, rx2] = channel<int>();
    // tx2 is still alive, so an empty channel gives Timeout here and not Closed.
    EXPECT_EQ(rx2.recv_for(1ms).error(), RecvError::Timeout);
}

// --- The debouncer, on a clock of its own ------------------------------------------------------

struct FolderWatcherDebounce : ::testing::Test {
    // The time is an argument of both add and flush, so these tests need no sleeping and can check
    // a limit to the millisecond.
    Debouncer d;
    Instant t0{};
    Instant at(int ms) { return t0 + std::chrono::milliseconds(ms); }
    // The cookie ties the two halves of a rename together; other events leave it at 0.
    kp::RawEvent raw(kp::RawKind k, const char* p, std::uint32_t cookie = 0) { return {k, p, cookie, false}; }
    // Joins the events of the flushed batches in order. It expects no errors, so a test that adds
    // some calls flush itself. Flushed events are gone from the debouncer and do not come back
    // with the next call.
    std::vector<FsEvent> flush_events(int ms) {
        std::vector<FsEvent> out;
        for (auto& b : d.flush(at(ms))) {
            EXPECT_TRUE(b.errors.empty());
            out.insert(out.end(), b.events.begin(), b.events.end());
        }
        return out;
    }
};

TEST_F(FolderWatcherDebounce, HoldsEventsUntilTheirPathIsQuietAndMergesAFilesWrites) {
    d.add(raw(kp::RawKind::Create, "/w/a.jpg"), at(0));
    d.add(raw(kp::RawKind::Modify, "/w/a.jpg"), at(100));
    d.add(raw(kp::RawKind::Attrib, "/w/a.jpg"), at(300));
    d.add(raw(kp::RawKind::Modify, "/w/b.jpg"), at(350));
    d.add(raw(kp::RawKind::Modify, "/w/b.jpg"), at(400));
    // A path is released 500 ms after its last event: a.jpg at 300 + 500 = 800, b.jpg at 400 + 500
    // = 900. Each new event for a path starts its wait again.
    EXPECT_TRUE(flush_events(799).empty()); // a.jpg last changed at 300
    auto out = flush_events(800);
    ASSERT_EQ(out.size(), 1u);
    // The Create took in the Modify and the Attrib that followed, so a new file is announced once.
    EXPECT_EQ(out[0], (FsEvent{FsKind::Create, {}, {}, {"/w/a.jpg"}, false}));
    out = flush_events(900);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (FsEvent{FsKind::Modify, ModifyKind::Data, {}, {"/w/b.jpg"}, false}));
    EXPECT_TRUE(d.empty());

    // Data and metadata changes of an existing file stay apart; repeats fold.
    d.add(raw(kp::RawKind::Modify, "/w/c.jpg"), at(1000));
    d.add(raw(kp::RawKind::Attrib, "/w/c.jpg"), at(1010));
    d.add(raw(kp::RawKind::Attrib, "/w/c.jpg"), at(1020));
    // The last event for c.jpg came at 1020, so it is due from 1520 on. Three raw events leave
    // two: one for the data, then one for both metadata changes.
    out = flush_events(1600);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].modify, ModifyKind::Metadata);
}

TEST_F(FolderWatcherDebounce, ACreatedAndDeletedFileLeavesNothingButADeleteAloneIsKept) {
    d.add(raw(kp::RawKind::Create, "/w/t.jpg"), at(0));
    d.add(raw(kp::RawKind::Modify, "/w/t.jpg"), at(10));
    // This Delete meets a Create still waiting, so t.jpg was never announced and all its events
    // cancel out. Nothing is waiting for old.jpg, so the file was there before and its removal has
    // to be told.
    d.add(raw(kp::RawKind::Delete, "/w/t.jpg"), at(20));
    d.add(raw(kp::RawKind::Delete, "/w/old.jpg"), at(20));
    auto out = flush_events(600);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, FsKind::Remove);
    EXPECT_EQ(out[0].paths, std::vector<fs::path>{"/w/old.jpg"});
}

TEST_F(FolderWatcherDebounce, PairsRenameHalvesByCookie) {
    d.add(raw(kp::RawKind::MovedFrom, "/w/x.tmp", 7), at(0));
    d.add(raw(kp::RawKind::MovedFrom, "/w/out.jpg", 8), at(0)); // moved out of the tree
    d.add(raw(kp::RawKind::MovedTo, "/w/in.jpg", 9), at(5));    // moved in from outside
    // Cookie 7 matches the first MovedFrom. The joined rename takes the place of that half, ahead
    // of the events added in between.
    d.add(raw(kp::RawKind::MovedTo, "/w/IMG_1.JPG", 7), at(10));
    // Halves whose partner never came (cookies 8 and 9) are released alone after the quiet time,
    // as From and To.
    auto out = flush_events(600);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], rename(RenameMode::Both, {"/w/x.tmp", "/w/IMG_1.JPG"}));
    EXPECT_EQ(out[1], rename(RenameMode::From, {"/w/out.jpg"}));
    EXPECT_EQ(out[2], rename(RenameMode::To, {"/w/in.jpg"}));
    // The old name is unwanted and the new one wanted, so the pair reaches the receiver as a new
    // file.
    EXPECT_EQ(translate_event("/w", out[0]), std::vector<WatchEvent>{WatchEvent::created("/w/IMG_1.JPG")});
}

TEST_F(FolderWatcherDebounce, RescansAreDueAtOnceAndErrorsComeFirstOnTheirOwn) {
    d.add(raw(kp::RawKind::Create, "/w/a.jpg"), at(0));
    d.add(raw(kp::RawKind::Rescan, "/w"), at(0));
    d.add_error("e1");
    d.add_error("e2");
    // One millisecond is far below the quiet time, so whatever comes out now did not wait for it.
    auto batches = d.flush(at(1));
    // Errors get a batch without events, and the rescan follows in the next one.
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].errors, (std::vector<std::string>{"e1", "e2"}));
    EXPECT_TRUE(batches[0].events.empty());
    ASSERT_EQ(batches[1].events.size(), 1u);
    EXPECT_TRUE(batches[1].events[0].need_rescan);
    EXPECT_FALSE(d.empty()); // a.jpg still waits
}

// --- The running watcher over the real file system ---------------------------------------------

struct FolderWatcherLive : ::testing::Test {
    kesta::TempDir tmp{"kesta-watch"};
    // Must be declared after tmp, since members are initialised in that order. Made canonical
    // because the tests compare reported paths with root / name, and a link in the temporary path
    // would make them differ.
    fs::path root = fs::canonical(tmp.path());

    // Events until `want` of them arrived or a few seconds passed.
    static std::vector<WatchEvent> receive(WatchReceiver& rx, std::size_t want) {
        // Returns as soon as enough events are there and leaves later ones in the channel. After
        // the deadline it returns fewer, so callers compare the size or the whole list.
        std::vector<WatchEvent> out;
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (out.size() < want && std::chrono::steady_clock::now() < deadline)
            if (auto e = rx.recv_for(50ms))
                out.push_back(std::move(*e));
        return out;
    }
    static void write(const fs::path& p, const std::string& s = "data") {
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete on return.
        std::ofstream(p, std::ios::binary) << s;
    }
};

TEST_F(FolderWatcherLive, ARenamedTemporaryFileArrivesAsOneCreated) {
    auto [tx, rx] = channel<WatchEvent>();
    auto w = FolderWatcher::start(root, std::move(tx));
    ASSERT_TRUE(w.has_value()) << w.error().text();

    // The .part name is unwanted, so the receiver should hear of the final name alone, and once.
    write(root / "IMG_1.JPG.part", std::string(4096, 'x'));
    fs::rename(root / "IMG_1.JPG.part", root / "IMG_1.JPG");
    auto got = receive(rx, 1);
    ASSERT_EQ(got, std::vector<WatchEvent>{WatchEvent::created(root / "IMG_1.JPG")});

    // Hidden and CaptureOne trees say nothing; the sentinel after them is the next event.
    fs::create_directories(root / ".cache" / "sub");
    write(root / ".cache" / "sub" / "x.jpg");
    fs::create_directories(root / "captureONE");
    write(root / "captureONE" / "y.jpg");
    write(root / "notes.txt");
    // A path's events come out after its own quiet time. The pause makes those of the unwanted
    // files due before the one for z.png, so a leak would show up first.
    std::this_thread::sleep_for(50ms);
    write(root / "z.png");
    got = receive(rx, 1); // anything that slipped through would come before it
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], WatchEvent::created(root / "z.png"));

    // Both files have been reported by now, so no Create of theirs is waiting. Removed any
    // earlier, IMG_1.JPG would cancel out against its own Create and leave no event.
    fs::rename(root / "z.png", root / "moved.png");
    fs::remove(root / "IMG_1.JPG");
    got = receive(rx, 2);
    EXPECT_EQ(got, (std::vector<WatchEvent>{WatchEvent::moved(root / "z.png", root / "moved.png"),
                                            WatchEvent::removed(root / "IMG_1.JPG")}));
}

TEST_F(FolderWatcherLive, DroppingTheWatcherClosesItsChannel) {
    auto [tx, rx] = channel<WatchEvent>();
    {
        auto w = FolderWatcher::start(root, std::move(tx));
        ASSERT_TRUE(w.has_value());
        // The move hands over the running watcher. At the brace both objects are destroyed, and
        // the emptied one must cope with that.
        auto moved = std::move(*w); // movable, as kept in a map by folder id
    }
    // start took the sender, so the test holds none and Closed shows that the watcher let go of
    // its own. The 5 s are an upper limit; the call returns when the channel closes.
    EXPECT_EQ(rx.recv_for(5s).error(), RecvError::Closed);
}

TEST_F(FolderWatcherLive, AFolderThatCannotBeWatchedIsAWatchError) {
    auto [tx, rx] = channel<WatchEvent>();
    auto w = FolderWatcher::start(root / "nope", std::move(tx));
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().kind(), CoreError::Kind::Watch);
    // Only the beginning is compared, so the message may go on after the system error.
    EXPECT_TRUE(w.error().text().starts_with("watcher: No such file or directory (os error 2)"))
        << w.error().text();
    EXPECT_EQ(rx.recv_for(1ms).error(), RecvError::Closed); // nothing keeps running
}
