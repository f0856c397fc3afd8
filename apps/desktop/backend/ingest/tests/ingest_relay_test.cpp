// The progress relay over scripted engine events, try_eject on a card and on a folder, and the
// thumbnail pass over real copies.
#include "ingest/relay.hpp"
#include "ingest/thumbs.hpp"
#include "ingest_support.hpp"

#include "kesta/base/channel.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::IngestCardRoad;

namespace {

namespace fs = std::filesystem;
namespace ing = kesta::app::ingest;
namespace eng = kesta::ingest::engine;
using kesta::ingest::card::CardFileKind;

// The defaults describe a freshly copied file without stars that asks for no thumbnail. The last
// parameter is stored in the event's xmp field, and the tests below expect a thumbnail request for
// a copied photo that has it set.
eng::FileDone relay_file_done(std::string rel, std::vector<std::string> dests, CardFileKind kind,
                              std::uint8_t stars = 0, bool skipped = false, bool thumb = false) {
    eng::FileDone f;
    f.rel = std::move(rel);
    f.dests = std::move(dests);
    f.kind = kind;
    f.stars = stars;
    f.skipped = skipped;
    f.xmp = thumb;
    f.time_ms = 1000;
    return f;
}

// The state follows from the two counts, while the errors are set independently. So (4, 3, 0) is a
// partial card without any error, and (4, 4, 0) is a safe one.
eng::CardDone relay_card_done(std::uint64_t total, std::uint64_t copied, std::uint64_t errors) {
    eng::CardDone d;
    d.status.state =
        copied == total ? kesta::ingest::store::CardState::Safe : kesta::ingest::store::CardState::Partial;
    d.status.total = total;
    d.status.copied = copied;
    d.errors = errors;
    return d;
}

// A relay context over the road's App and fake volumes, for the card at `root`.
struct RelayFixture {
    // The context keeps plain pointers into the road, to its events and its fake volumes, so the
    // road must outlive the fixture. The label is "CARD" whatever the root is called, which is why
    // a folder named folder-card is reported under that label too.
    explicit RelayFixture(IngestCardRoad& road, fs::path root, bool eject = true) {
        ctx.events = &road.feature->events();
        ctx.root = root.string();
        ctx.label = "CARD";
        ctx.card_root = root;
        ctx.eject = eject;
        ctx.cancel = std::make_shared<std::atomic<bool>>(false);
        ctx.volumes = road.volumes.get();
    }
    ing::RelayContext ctx;
};

// Returns copies in the order the events were sent. Pointers that find gives into these payloads
// stay good only as long as the returned vector is kept.
std::vector<json::Value> relay_payloads(IngestCardRoad& road, std::string_view name) {
    std::vector<json::Value> out;
    for (const auto& e : road.sink->events())
        if (e.name == name)
            out.push_back(e.payload);
    return out;
}

// Values are compared as JSON text, so an expected string carries its quotes, and a null is the
// word null.
std::string relay_js(const json::Value& v) {
    return json::to_json(v).value();
}

TEST(IngestRelay, FileEventsFillTheCollectionsTheirKindAsks) {
    IngestCardRoad road;
    RelayFixture f(road, "/nowhere/CARD");
    // The sender is copied into the context's slot, which leaves two of them: one in the slot and
    // one in the test. The receiver sees the end of the channel only after both are gone.
    auto [tx, rx] = channel<ing::ThumbRequest>();
    *f.ctx.thumbs.lock() = tx;
    const std::vector<eng::RunEvent> events = {
        relay_file_done("a.jpg", {}, CardFileKind::Photo, 3, false, true), // no destinations: nothing
        relay_file_done("b.jpg", {"/d1/b.jpg", "/d2/b.jpg"}, CardFileKind::Photo, 3, false, true),
        relay_file_done("b.jpg", {"/d1//b.jpg"}, CardFileKind::Photo, 3, false, false), // twice: once
        relay_file_done("c.jpg", {"/d1/c.jpg"}, CardFileKind::Photo, 5, true, false), // skipped: copied only
        relay_file_done("d.mp4", {"/d1/d.mp4"}, CardFileKind::Video, 4, false, true), // video: copied only
        relay_file_done("d.xmp", {"/d1/d.xmp"}, CardFileKind::Sidecar, 4, false, true), // sidecar: nothing
        relay_file_done("e.jpg", {"/d1/e.jpg"}, CardFileKind::Photo, 0, false, false),
    };
    for (const auto& e : events)
        ing::relay(f.ctx, e);

    // Only the first destination of a file is recorded, so /d2/b.jpg is absent. "/d1//b.jpg"
    // compares equal to "/d1/b.jpg" as a path, which is why the repeated event adds nothing here
    // or to the stars below.
    EXPECT_EQ(*f.ctx.copied.lock(), (std::set<fs::path>{"/d1/b.jpg", "/d1/c.jpg", "/d1/d.mp4", "/d1/e.jpg"}));
    const auto stars = *f.ctx.stars.lock();
    // Three stars is the only entry: the skipped photo's 5 and the video's 4 are not collected,
    // and a photo with 0 stars makes no entry.
    ASSERT_EQ(stars.size(), 1u);
    EXPECT_EQ(stars.at(3), (std::vector<fs::path>{"/d1/b.jpg"}));
    // Only the flagged photo asks for a thumbnail, with its first destination.
    f.ctx.thumbs.lock()->reset();
    {
        // Moving the sender into a local destroys it at the closing brace. With the slot already
        // emptied no sender is left, so the second recv below reports the end; with one still
        // alive it would wait.
        auto gone = std::move(tx); // the test's own end goes too
    }
    auto first = rx.recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->rel, "b.jpg");
    EXPECT_EQ(first->path, fs::path("/d1/b.jpg"));
    EXPECT_EQ(first->stars, 3);
    EXPECT_FALSE(rx.recv());
    // A closed slot drops later requests.
    ing::relay(f.ctx, relay_file_done("f.jpg", {"/d1/f.jpg"}, CardFileKind::Photo, 0, false, true));
    // File events only fill the collections. Nothing is sent as progress for them, since that
    // comes from the engine's separate progress events.
    EXPECT_TRUE(relay_payloads(road, "ingest-progress").empty());
}

TEST(IngestRelay, ProgressAndErrorsGoOutWithTheirKeys) {
    IngestCardRoad road;
    RelayFixture f(road, "/nowhere/CARD");
    // Apart from the total this event is untouched, so it shows how unset fields go out: etaS,
    // current and slow as null, and the phase as "card".
    eng::Progress idle;
    idle.bytes_total = 10;
    ing::relay(f.ctx, idle);
    eng::Progress busy;
    busy.eta_s = 12.5;
    busy.current = "DCIM/A.JPG";
    busy.slow = eng::Usb2{480};
    busy.backup = true;
    busy.repaired = 2;
    ing::relay(f.ctx, busy);
    // The same event is sent again with the other kind of slowness, and 20.5 has an exact binary
    // form, so the float is written without stray digits.
    busy.slow = eng::Dest{1, 20.5f};
    ing::relay(f.ctx, busy);
    eng::FileError err;
    err.error.rel = "DCIM/B.JPG";
    err.error.detail = "boom";
    ing::relay(f.ctx, err);

    const auto progress = relay_payloads(road, "ingest-progress");
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(relay_js(progress[0]),
              IngestCardRoad::J(R"({"root":"/nowhere/CARD","bytesDone":0,"bytesTotal":10,
        "filesDone":0,"filesTotal":0,"skipped":0,"errors":0,"mbps":0.0,"etaS":null,"current":null,"slow":null,
        "verifyPending":0,"phase":"card","repaired":0})"));
    // Each kind of slowness has its own set of keys, told apart by "kind". Note that link_mbps is
    // written with an underscore, unlike the camel-case keys of the event around it.
    EXPECT_EQ(relay_js(*progress[1].find("slow")), R"({"kind":"usb2","link_mbps":480})");
    EXPECT_EQ(relay_js(*progress[1].find("repaired")), "2");
    EXPECT_EQ(relay_js(*progress[2].find("slow")), R"({"index":1,"kind":"dest","mbps":20.5})");
    // The phase is derived from the backup flag: "backup" when it is set, "card" otherwise.
    EXPECT_EQ(relay_js(*progress[1].find("phase")), R"("backup")");
    EXPECT_EQ(relay_js(*progress[1].find("current")), R"("DCIM/A.JPG")");
    const auto errors = relay_payloads(road, "ingest-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(relay_js(*errors[0].find("root")), R"("/nowhere/CARD")");
    EXPECT_EQ(relay_js(*errors[0].find("rel")), R"("DCIM/B.JPG")");
    EXPECT_EQ(relay_js(*errors[0].find("detail")), R"("boom")");
}

TEST(IngestRelay, CardDoneEjectsOnlyAFullyCopiedCardThatWasNotCancelled) {
    using platform::EjectKind;
    // One row holds the situation when the card is done and what must come of it. The call count
    // is needed beside "ejected" because it proves that a null means the volumes were never asked,
    // and a false that they were asked once.
    struct Case {
        const char* what;
        bool mounted; // a card mount point, or a folder used as a card
        bool eject;
        bool cancelled;
        // Empty means that an eject succeeds; a text makes the fake volumes fail with it, under
        // the kind in the next field.
        std::optional<std::string> eject_fails;
        EjectKind fails_as;
        eng::CardDone done;
        std::string ejected; // JSON of "ejected"
        std::string error;   // JSON of "ejectError"
        std::string kind;    // JSON of "ejectKind"
        std::size_t calls;
    };
    // Two of four files and an error would already rule out an eject, so what this case adds is
    // cardRemoved being true in the event.
    auto pulled = relay_card_done(4, 2, 1);
    pulled.card_removed = true;
    // An eject needs a mounted card, the option switched on, no cancel, no errors and every file
    // copied. With (4, 3, 0) nothing failed, yet one file is still missing, so the card stays in
    // and no call is made.
    const Case cases[] = {
        {"fully copied card", true, true, false, std::nullopt, EjectKind::Failed, relay_card_done(4, 4, 0),
         "true", "null", "null", 1},
        {"one failed file", true, true, false, std::nullopt, EjectKind::Failed, relay_card_done(4, 3, 1),
         "null", "null", "null", 0},
        {"not all copied", true, true, false, std::nullopt, EjectKind::Failed, relay_card_done(4, 3, 0),
         "null", "null", "null", 0},
        {"eject off", true, false, false, std::nullopt, EjectKind::Failed, relay_card_done(4, 4, 0), "null",
         "null", "null", 0},
        {"cancelled", true, true, true, std::nullopt, EjectKind::Failed, relay_card_done(4, 4, 0), "null",
         "null", "null", 0},
        {"a failing eject", true, true, false, "device busy", EjectKind::Busy, relay_card_done(4, 4, 0),
         "false", R"("device busy")", R"("busy")", 1},
        // The system's text reads like a program's; the kind is what the page words.
        {"no disk service", true, true, false, "Could not connect: No such file or directory",
         EjectKind::NoService, relay_card_done(4, 4, 0), "false",
         R"("Could not connect: No such file or directory")", R"("noService")", 1},
        {"a folder used as a card", false, true, false, std::nullopt, EjectKind::Failed,
         relay_card_done(4, 4, 0), "null", "null", "null", 0},
        {"a pulled card", true, true, false, std::nullopt, EjectKind::Failed, pulled, "null", "null", "null",
         0},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh road, because sent events and eject calls pile up and the counts
        // below are meant for one case alone.
        IngestCardRoad road;
        fs::path root;
        if (c.mounted) {
            root = road.mount_card("CARD");
        } else {
            root = road.state->data_dir / "folder-card";
            fs::create_directories(root / "DCIM");
        }
        road.volumes->fail_eject(c.eject_fails, c.fails_as);
        RelayFixture f(road, root, c.eject);
        // The flag has to be raised before the event is relayed, since the decision to eject is
        // taken during that call.
        f.ctx.cancel->store(c.cancelled);
        // The eject is attempted inside this call, so the event and the recorded calls can be
        // checked right after it without waiting.
        ing::relay(f.ctx, c.done);
        const auto done = relay_payloads(road, "ingest-card-done");
        ASSERT_EQ(done.size(), 1u) << c.what;
        EXPECT_EQ(relay_js(*done[0].find("ejected")), c.ejected) << c.what;
        EXPECT_EQ(relay_js(*done[0].find("ejectError")), c.error) << c.what;
        // find gives a null pointer for a missing key, so this check has to come before the
        // dereference. It also demands that the key is written when its value is null.
        ASSERT_TRUE(done[0].find("ejectKind")) << c.what;
        EXPECT_EQ(relay_js(*done[0].find("ejectKind")), c.kind) << c.what;
        ASSERT_TRUE(done[0].find("cardRemoved")) << c.what;
        EXPECT_EQ(relay_js(*done[0].find("cardRemoved")), c.done.card_removed ? "true" : "false") << c.what;
        EXPECT_EQ(relay_js(*done[0].find("label")), R"("CARD")") << c.what;
        EXPECT_EQ(road.volumes->eject_calls().size(), c.calls) << c.what;
        // The outcome stays in the context for the end of the run. A failed eject counts as an
        // outcome too, so it holds false and not nothing; that is how a run can tell that an eject
        // was already tried and not repeat it.
        const auto kept = *f.ctx.eject_outcome.lock();
        EXPECT_EQ(kept.ejected.has_value(), c.ejected != "null") << c.what;
    }
}

TEST(IngestThumbs, PassMeasuresDecodablePhotosInArrivalOrder) {
    IngestCardRoad road;
    const fs::path dest = road.state->data_dir / "dest";
    kesta::app::testing::write_jpeg(dest / "wide.jpg", 600, 400);
    kesta::app::testing::write_jpeg(dest / "tall.jpg", 300, 450);
    kesta::app::testing::write_jpeg(dest / "whole.jpg", 64, 64);
    {
        // A copy cut off inside its headers cannot be decoded.
        std::ifstream in(dest / "whole.jpg", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(dest / "cut.jpg", std::ios::binary) << bytes.substr(0, 40);
    }
    auto [tx, rx] = channel<ing::ThumbRequest>();
    // The times fall from 3000 to 1000 while the requests arrive in this order, so a pass that
    // sorted by time would be caught. The broken copy sits in the middle to show that the requests
    // after it are still handled.
    tx.send({"DCIM/TALL.JPG", dest / "tall.jpg", 0, 3000});
    tx.send({"DCIM/CUT.JPG", dest / "cut.jpg", 2, 2000});
    tx.send({"DCIM/WIDE.JPG", dest / "wide.jpg", 5, 1000});
    {
        // The pass reads until the channel ends. The sender must be gone before it is called on
        // this same thread, or it would wait for a request that nobody can send.
        auto closed = std::move(tx);
    }
    const auto shots = ing::thumb_pass(&road.feature->events(), "/media/u/CARD", std::move(rx));

    // The truncated copy yields neither a measurement nor, further down, an event, and it does not
    // stop the pass.
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(shots[0].first, (dest / "tall.jpg").string());
    EXPECT_EQ(shots[0].second.time_ms, 3000);
    // The aspect is width over height: 300 by 450 gives two thirds, the same as a version scaled
    // to 160 by 240, and 600 by 400 gives 1.5 below.
    EXPECT_FLOAT_EQ(shots[0].second.aspect, 160.0f / 240.0f);
    EXPECT_TRUE(shots[0].second.hash.has_value());
    EXPECT_EQ(shots[1].first, (dest / "wide.jpg").string());
    EXPECT_FLOAT_EQ(shots[1].second.aspect, 1.5f);

    const auto events = relay_payloads(road, "ingest-thumb");
    ASSERT_EQ(events.size(), 2u);
    // Events come in the same order as the measurements, so the wide photo is the second one.
    const auto& wide = events[1];
    EXPECT_EQ(relay_js(*wide.find("root")), R"("/media/u/CARD")");
    EXPECT_EQ(relay_js(*wide.find("rel")), R"("DCIM/WIDE.JPG")");
    // The name is that of the copy, while rel above keeps the path on the card; here the two
    // differ in case.
    EXPECT_EQ(relay_js(*wide.find("name")), R"("wide.jpg")");
    EXPECT_EQ(relay_js(*wide.find("stars")), "5");
    EXPECT_EQ(relay_js(*wide.find("timeMs")), "1000");
    EXPECT_EQ(relay_js(*events[0].find("stars")), "0");
    const std::string url = *wide.find("url")->as_string();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // check. The message on failure is cut to 40 characters because the URL carries the whole
    // picture.
    EXPECT_EQ(url.rfind("data:image/jpeg;base64,/9j/", 0), 0u) << url.substr(0, 40);
}

} // namespace
