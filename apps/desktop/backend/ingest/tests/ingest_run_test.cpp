// ingest_start, ingest_cancel and ingest_state over a scripted engine, and the run's completion:
// stars into the library, bursts, the final eject and the summary.
#include "background/scan_pass.hpp"
#include "ingest/run.hpp"
#include "ingest/settings.hpp"
#include "ingest_support.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/clock.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/core/library/xmp.hpp"
#include "kesta/core/xmp_sync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::IngestCardRoad;

namespace {

namespace fs = std::filesystem;
namespace ing = kesta::app::ingest;
namespace eng = kesta::ingest::engine;
namespace ingt = kesta::app::testing;
using kesta::ingest::card::CardFileKind;

// An engine that replays its events, then waits for `release` (or the cancel flag) before it
// answers its summary. It keeps the options of every call.
class ScriptedEngine {
public:
    std::vector<eng::RunEvent> events;
    eng::RunSummary summary;
    std::function<void()> during; // runs before the events

    void hold() {
        std::lock_guard lk(mu_);
        released_ = false;
    }
    void release() {
        {
            std::lock_guard lk(mu_);
            released_ = true;
        }
        cv_.notify_all();
    }
    std::vector<eng::RunOptions> calls() {
        std::lock_guard lk(mu_);
        return calls_;
    }
    // Waits until the engine was entered `n` times.
    bool entered(std::size_t n) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return calls_.size() >= n; });
    }

    void install(ing::IngestState& state) {
        state.hooks.engine = [this](const kesta::ingest::card::CardInfo&, const eng::RunOptions& options,
                                    const kesta::ingest::store::Store&, std::atomic<bool>& cancel,
                                    const eng::EventSink& sink, const eng::RunEnv&) {
            {
                std::lock_guard lk(mu_);
                calls_.push_back(options);
            }
            cv_.notify_all();
            if (during)
                during();
            for (const auto& e : events)
                sink(e);
            // Nothing notifies when the run's cancel flag is raised (the real engine reads it between
            // files), so the wait looks at the flag every few milliseconds.
            std::unique_lock lk(mu_);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!cv_.wait_for(lk, std::chrono::milliseconds(5), [&] {
                return released_ || cancel.load();
            }) && std::chrono::steady_clock::now() < deadline) {
            }
            auto out = summary;
            out.cancelled = cancel.load();
            return out;
        };
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = true;
    std::vector<eng::RunOptions> calls_;
};

// A road whose card "/cards/CARD" was scanned (ratings already read) and whose engine is scripted.
struct RunRoad : IngestCardRoad {
    RunRoad() {
        card_root = media() / "CARD";
        keep_scan(ingt::card_info(card_root.string(),
                                  {ingt::card_file("DCIM/A.JPG", CardFileKind::Photo, 1000)}, {"Sony A7"}));
        ingest->ratings_read.lock()->insert(ing::path_key(card_root));
        engine.install(*ingest);
    }

    std::string start_json(std::string_view show, std::string dests_json, std::string_view extra = "") {
        std::string req = R"({"root":")" + card_root.string() + R"(","show":")" + std::string(show) +
                          R"(","dests":)" + dests_json +
                          R"(,"folderTemplate":"{show}","fileTemplate":"{original}")";
        if (!extra.empty())
            req += "," + std::string(extra);
        return R"({"req":)" + req + "}}";
    }
    std::string start(std::string_view show, std::string dests_json = R"(["/nowhere/d1"])",
                      std::string_view extra = "") {
        return reply_json("ingest_start", start_json(show, std::move(dests_json), extra));
    }
    // The n-th payload of the event, waited for up to 20 s.
    std::optional<json::Value> event(std::string_view name, std::size_t n = 1) {
        for (int i = 0; i < 2000; ++i) {
            std::size_t seen = 0;
            for (const auto& e : sink->events())
                if (e.name == name && ++seen == n)
                    return e.payload;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
    std::optional<json::Value> done(std::size_t n = 1) { return event("ingest-done", n); }
    std::string field(std::string_view key, std::size_t n = 1) {
        auto d = done(n);
        if (!d)
            return "<no ingest-done>";
        const json::Value* v = d->find(key);
        return v ? json::to_json(*v).value() : "<missing>";
    }

    fs::path card_root;
    ScriptedEngine engine;
};

std::int64_t run_folder_count(IngestCardRoad& road) {
    return road.library.core_lib.query_int("SELECT count(*) FROM folders");
}

TEST(IngestStart, RefusesWhatCannotRun) {
    RunRoad road;
    EXPECT_EQ(road.reply_json("ingest_start",
                              R"({"req":{"root":"/media/u/OTHER","show":"An","dests":[],"folderTemplate":"",
                                  "fileTemplate":""}})"),
              "error: Thẻ chưa được đọc, mở lại hộp Chép thẻ");
    EXPECT_EQ(road.start("   "), "error: Cần tên show");
    EXPECT_EQ(
        road.reply_json("ingest_start", R"({"req":{"root":"/x"}})").rfind("error: invalid args `req`", 0),
        0u);
    // A key given twice is refused, nested ones too, and names the key; the value the call
    // carries would have kept the last.
    for (const std::string extra :
         {R"("show":"Again")", R"("verify":true,"verify":false)",
          R"("xmp":{"studio":"a","studio":"b","copyright":"","client":"","show":""})"}) {
        SCOPED_TRACE(extra);
        const std::string said = road.start("An", R"(["/nowhere/d1"])", extra);
        EXPECT_EQ(said.rfind("error: invalid args `req` for command `ingest_start`: duplicate field `", 0),
                  0u)
            << said;
    }
    EXPECT_EQ(road.reply_json("ingest_cancel", R"({"root":"/media/u/IDLE"})"), "null");
    EXPECT_EQ(road.reply_json("ingest_state", "{}"), R"({"lastDone":[],"running":[]})");
    EXPECT_TRUE(road.engine.calls().empty());

    IngestCardRoad bare(false);
    EXPECT_EQ(bare.reply_json("ingest_state", "{}"), "error: ingest not ready");
}

TEST(IngestStart, OptionsReachTheEngineAsTheRunNeedsThem) {
    struct Case {
        const char* what;
        std::string dests;
        std::string extra;
        bool backup_later;
        std::uint8_t lock_stars;
        std::int64_t offset;
    };
    const Case cases[] = {
        {"backupLater with one destination", R"(["/n/1"])", R"("backupLater":true)", false, 0, 0},
        {"backupLater with two", R"(["/n/1","/n/2"])", R"("backupLater":true)", true, 0, 0},
        {"backupLater with three", R"(["/n/1","/n/2","/n/3"])", R"("backupLater":true)", false, 0, 0},
        {"lockStars above 5", R"(["/n/1"])", R"("lockStars":9)", false, 5, 0},
        {"a week ahead at most", R"(["/n/1"])", R"("clockOffsetS":1000000)", false, 0, 604800},
        {"a week back at most", R"(["/n/1"])", R"("clockOffsetS":-1000000)", false, 0, -604800},
    };
    for (const auto& c : cases) {
        RunRoad road;
        ASSERT_EQ(road.start("  Cưới An  ", c.dests, c.extra), "null") << c.what;
        ASSERT_TRUE(road.done()) << c.what;
        const auto calls = road.engine.calls();
        ASSERT_EQ(calls.size(), 1u) << c.what;
        EXPECT_EQ(calls[0].backup_later, c.backup_later) << c.what;
        EXPECT_EQ(calls[0].lock_stars, c.lock_stars) << c.what;
        EXPECT_EQ(calls[0].clock_offset_s, c.offset) << c.what;
        EXPECT_EQ(calls[0].show, "Cưới An") << c.what;
    }
    // The unclamped offset is what is remembered for the camera.
    RunRoad road;
    ASSERT_EQ(road.start("An", R"(["/n/1"])", R"("clockOffsetS":1000000,"client":" Bình ")"), "null");
    ASSERT_TRUE(road.done());
    const auto settings = ing::settings_or_defaults(road.ingest->folder());
    EXPECT_EQ(settings.clock_offsets.at("Sony A7"), 1000000);
    ASSERT_FALSE(settings.recent.empty());
    EXPECT_EQ(settings.recent.front().show, "An");
    EXPECT_EQ(settings.recent.front().client, "Bình");
}

TEST(IngestStart, OneRunPerRootListedUntrimmedUntilItsDone) {
    RunRoad road;
    road.engine.hold();
    const std::int64_t before = now_ms();
    ASSERT_EQ(road.start("  Cưới An  "), "null");
    ASSERT_TRUE(road.engine.entered(1));
    const std::int64_t started = road.ingest->running.lock()->at(road.card_root.string()).started_ms;
    EXPECT_GE(started, before);
    EXPECT_LE(started, now_ms());
    const Reply busy = road.call("ingest_start", road.start_json("Other", R"(["/nowhere/d1"])", ""));
    EXPECT_FALSE(busy.ok);
    EXPECT_EQ(IngestCardRoad::said(busy), "busy");
    EXPECT_EQ(busy.code, RefusalCode::busy);
    EXPECT_EQ(
        road.reply_json("ingest_state", "{}"),
        IngestCardRoad::J(R"({"running":[{"root":")" + road.card_root.string() +
                          R"(","label":"CARD","show":"  Cưới An  ","dests":["/nowhere/d1"],"startedMs":)" +
                          std::to_string(started) + R"(}],"lastDone":[]})"));
    // The refused start left the first run's flag alone.
    EXPECT_FALSE(road.ingest->running.lock()->at(road.card_root.string()).cancel->load());
    road.engine.release();
    ASSERT_TRUE(road.done());
    EXPECT_EQ(road.field("show"), R"("Cưới An")");
    EXPECT_EQ(road.field("cancelled"), "false");
    EXPECT_TRUE(road.ingest->running.lock()->empty());
    EXPECT_EQ(road.ingest->last_done.lock()->size(), 1u);
    ASSERT_EQ(road.start("Again"), "null");
    ASSERT_TRUE(road.done(2));
    EXPECT_EQ(road.engine.calls().size(), 2u);
}

TEST(IngestStart, RegistersAnExistingFirstDestinationOnly) {
    {
        RunRoad road;
        const auto before = run_folder_count(road);
        ASSERT_EQ(road.start("An", "[]"), "null");
        ASSERT_TRUE(road.done());
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(road.start("An", R"([")" + (road.state->data_dir / "missing").string() + R"("])"), "null");
        ASSERT_TRUE(road.done(2));
        EXPECT_EQ(::testing::internal::GetCapturedStderr().find("[ingest] add source"), std::string::npos);
        EXPECT_EQ(run_folder_count(road), before);
    }
    RunRoad road;
    const fs::path dest = road.state->data_dir / "shoots";
    fs::create_directories(dest);
    const auto before = run_folder_count(road);
    ASSERT_EQ(road.start("An", R"([")" + dest.string() + R"(","/n/2"])"), "null");
    ASSERT_TRUE(road.done());
    EXPECT_EQ(run_folder_count(road), before + 1);
    EXPECT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM folders WHERE path='" +
                                              fs::canonical(dest).string() + "'"),
              1);
    const auto names = road.event_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "library-changed"), names.end());
}

// The registration comes once the engine took the run; one that fails is said on the standard
// error stream, and the run still completes and frees its root.
TEST(IngestStart, AFailedRegistrationIsLoggedAndTheRunCompletes) {
    RunRoad road;
    road.ingest->hooks.register_dest = [](const std::shared_ptr<LibCtx>&, const fs::path&) {
        throw std::runtime_error("pool gone");
    };
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(road.start("An"), "null");
    ASSERT_TRUE(road.done());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("[ingest] add source /nowhere/d1: pool gone"), std::string::npos) << said;
    EXPECT_TRUE(road.ingest->running.lock()->empty());
    road.ingest->hooks.register_dest = nullptr;
    ASSERT_EQ(road.start("An"), "null");
    EXPECT_TRUE(road.done(2));
}

// What a studio met, each by its event, record or file, over the real engine and a folder card of
// two camera JPEGs: a refused run registers nothing and leaves its report where it can; a long
// template still names every copy at its cut; a colon in a template never reaches a name; the card
// reached through ".." finds its record and runs once; set_auto_import refuses a key given twice.
TEST(IngestStart, EachDecisionShowsInItsEventRecordOrFile) {
    RunRoad road;
    road.ingest->hooks.engine = nullptr;
    const fs::path card = road.state->data_dir / "folder-card";
    for (int i = 1; i <= 2; ++i)
        ingt::put_camera_photo(card / "DCIM" / "100TEST" / ("IMG_000" + std::to_string(i) + ".JPG"),
                               "2024:05:01 10:00:0" + std::to_string(i));
    ASSERT_EQ(road.reply_json("ingest_scan_card", R"({"root":")" + card.string() + R"("})").rfind("error", 0),
              std::string::npos);
    const fs::path d1 = road.state->data_dir / "d1";
    fs::create_directories(d1);
    std::size_t runs = 0;
    const auto start = [&](const std::string& dests, const std::string& file_template,
                           const std::string& show = "An", const std::string& root = "") {
        const std::string req = R"({"req":{"root":)" +
                                json::to_json(json::Value(root.empty() ? card.string() : root)).value() +
                                R"(,"show":)" + json::to_json(json::Value(show)).value() + R"(,"dests":)" +
                                dests + R"(,"folderTemplate":"{show}","fileTemplate":)" +
                                json::to_json(json::Value(file_template)).value() + "}}";
        EXPECT_EQ(road.reply_json("ingest_start", req), "null");
        return road.done(++runs);
    };
    const auto key = [](const std::optional<json::Value>& done, std::string_view k) {
        return done ? json::to_json(*done->find(k)).value() : std::string("<no ingest-done>");
    };
    const auto folders = [&] {
        return road.library.core_lib.query_texts("SELECT path FROM folders ORDER BY path");
    };
    const auto before = folders();
    const auto quoted = [](const fs::path& p) { return json::to_json(json::Value(p.string())).value(); };

    // 5 and 10: a destination inside the card through "..", and the same folder twice. Nothing
    // becomes a source; the refusal is the run's fatal error and a report in d1 names it.
    for (const auto& [dests, code] :
         {std::pair{"[" + quoted(card / "DCIM" / ".." / "DCIM") + "," + quoted(d1) + "]", "destOnCard"},
          std::pair{"[" + quoted(d1) + "," + quoted(d1 / ".." / "d1") + "]", "destSame"}}) {
        SCOPED_TRACE(code);
        const auto done = start(dests, "{original}");
        EXPECT_EQ(key(done, "fatal").find(std::string(R"("code":")") + code + "\""), 1u)
            << key(done, "fatal");
        EXPECT_EQ(folders(), before);
        auto reports = done ? json::to_json(*done->find("reports")).value() : "";
        EXPECT_NE(reports.find(d1.string() + "/Biên bản chép thẻ folder-card "), std::string::npos)
            << reports;
        EXPECT_EQ(reports.find((card / "DCIM").string()), std::string::npos) << reports;
    }
    const auto names = road.event_names();
    EXPECT_EQ(std::find(names.begin(), names.end(), "library-changed"), names.end());

    // 7 and 8: a show of 3,000 characters 2,000 times over and a literal colon in the file
    // template: the copies are named at the 120-character cut, with "-" for the colon.
    std::string many;
    for (int i = 0; i < 2000; ++i)
        many += "{show}";
    const auto done = start("[" + quoted(d1) + "]", "{time}:" + many, std::string(3000, 'x'));
    EXPECT_EQ(key(done, "copied"), "2");
    const std::string preview = road.reply_json(
        "ingest_preview_name",
        R"({"root":)" + quoted(card) +
            R"(,"folderTemplate":"{show}","fileTemplate":"{time}:{show}","show":"A","client":""})");
    EXPECT_EQ(preview, R"({"path":"A/100001-A.JPG","unknown":[]})");
    std::vector<std::string> stems;
    for (const auto& e : fs::recursive_directory_iterator(d1))
        if (e.path().extension() == ".JPG")
            stems.push_back(e.path().stem().string());
    ASSERT_EQ(stems.size(), 2u);
    for (const auto& stem : stems) {
        EXPECT_EQ(stem.size(), 120u) << stem;
        EXPECT_EQ(stem.find(':'), std::string::npos) << stem;
        EXPECT_TRUE(stem.starts_with("10000")) << stem;
    }
    EXPECT_EQ(folders().size(), before.size() + 1); // the accepted run's destination

    // 9: the same card through "..": its record, and one run of it at a time.
    const fs::path around = card / "DCIM" / "..";
    const std::string again = road.reply_json("ingest_scan_card", R"({"root":)" + quoted(around) + "}");
    EXPECT_NE(again.find(R"("copied":2)"), std::string::npos) << again;
    EXPECT_NE(again.find(R"("label":"folder-card")"), std::string::npos) << again;
    road.ingest->running.lock()->emplace(
        card.string(), ing::Running{card.string(),
                                    "folder-card",
                                    "An",
                                    {},
                                    std::make_shared<std::atomic<bool>>(false),
                                    0,
                                    road.ingest->scans.lock()->at(ing::path_key(card)).fingerprint});
    const Reply busy =
        road.call("ingest_start", R"({"req":{"root":)" + quoted(around) +
                                      R"(,"show":"An","dests":[],"folderTemplate":"","fileTemplate":""}})");
    EXPECT_EQ(busy.code, RefusalCode::busy);
    road.ingest->running.lock()->clear();

    // 6: set_auto_import with a key twice.
    EXPECT_EQ(
        road.reply_json("set_auto_import", R"({"settings":{"enabled":false,"enabled":true,"notify":true}})")
            .rfind("error: invalid args `settings` for command `set_auto_import`: duplicate field `enabled`",
                   0),
        0u);
}

TEST(IngestStart, CancelStopsTheRunWhichStillCompletes) {
    RunRoad road;
    road.engine.hold();
    road.engine.summary.status.state = kesta::ingest::store::CardState::Safe;
    ASSERT_EQ(road.start("An", R"(["/n/1"])", R"("eject":true)"), "null");
    ASSERT_TRUE(road.engine.entered(1));
    EXPECT_EQ(road.reply_json("ingest_cancel", R"({"root":")" + road.card_root.string() + R"("})"), "null");
    ASSERT_TRUE(road.done());
    EXPECT_EQ(road.field("cancelled"), "true");
    EXPECT_EQ(road.field("ejected"), "null");
    EXPECT_TRUE(road.volumes->eject_calls().empty());
    EXPECT_TRUE(road.ingest->running.lock()->empty());
    EXPECT_TRUE(road.ingest->results.lock()->contains(road.card_root.string()));
}

eng::FileDone run_copied(const fs::path& first, CardFileKind kind, std::uint8_t stars,
                         std::int64_t time_ms = 0, bool thumb = false) {
    eng::FileDone f;
    f.rel = "DCIM/" + first.filename().string();
    f.dests = {first.string()};
    f.kind = kind;
    f.stars = stars;
    f.time_ms = time_ms;
    f.xmp = thumb;
    return f;
}

eng::CardDone run_card_done(std::uint64_t errors, std::uint64_t copied_files, std::uint64_t total) {
    eng::CardDone d;
    d.errors = errors;
    d.status.total = total;
    d.status.copied = copied_files;
    d.status.state = kesta::ingest::store::CardState::Safe;
    return d;
}

TEST(IngestCompletion, EjectsAtTheEndOnlyWhenCardDoneDidNotTry) {
    struct Case {
        const char* what;
        std::vector<eng::RunEvent> events;
        std::optional<std::string> eject_fails;
        std::size_t errors;
        std::string ejected;
        std::size_t calls;
    };
    const Case cases[] = {
        {"ejected at card done", {run_card_done(0, 2, 2)}, std::nullopt, 0, "true", 1},
        {"failed at card done, not tried again", {run_card_done(0, 2, 2)}, "busy device", 0, "false", 1},
        {"safe and not tried: ejected at the end", {}, std::nullopt, 0, "true", 1},
        {"safe with one failed file", {}, std::nullopt, 1, "null", 0},
    };
    for (const auto& c : cases) {
        RunRoad road;
        road.mount_card("CARD");
        road.volumes->fail_eject(c.eject_fails);
        road.engine.events = c.events;
        road.engine.summary.status.state = kesta::ingest::store::CardState::Safe;
        road.engine.summary.errors.resize(c.errors);
        ASSERT_EQ(road.start("An", R"(["/n/1"])", R"("eject":true)"), "null") << c.what;
        ASSERT_TRUE(road.done()) << c.what;
        EXPECT_EQ(road.field("ejected"), c.ejected) << c.what;
        EXPECT_EQ(road.volumes->eject_calls().size(), c.calls) << c.what;
    }
}

TEST(IngestCompletion, StarsGoIntoTheLibraryAndBurstsAreCounted) {
    for (bool bursts : {false, true}) {
        RunRoad road;
        const fs::path dest = road.library.source / "shoot";
        for (int i = 0; i < 4; ++i)
            ingt::write_jpeg(dest / ("B" + std::to_string(i) + ".jpg"), 120, 80);
        road.engine.events = {
            run_copied(dest / "B0.jpg", CardFileKind::Photo, 3, 1000, true),
            run_copied(dest / "B1.jpg", CardFileKind::Photo, 3, 2000, true),
            run_copied(dest / "B2.jpg", CardFileKind::Photo, 5, 3000, true),
            run_copied(dest / "B3.jpg", CardFileKind::Photo, 0, 4000, true),
            run_copied(dest / "clip.mp4", CardFileKind::Video, 4, 5000, true),
        };
        ASSERT_EQ(road.start("An", R"([")" + dest.string() + R"("])",
                             bursts ? R"("bursts":true)" : R"("bursts":false)"),
                  "null");
        ASSERT_TRUE(road.done());
        EXPECT_EQ(road.field("starred"), "3");
        EXPECT_EQ(road.field("media"), "5");
        // The result does not wait for the thumbnails that measure the bursts: those follow.
        EXPECT_EQ(road.field("bursts"), "0");
        EXPECT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM items WHERE rating=3"), 2);
        EXPECT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM items WHERE rating=5"), 1);
        ASSERT_TRUE(road.event("ingest-thumb", 4));
        if (bursts) {
            const auto found = road.event("ingest-bursts");
            ASSERT_TRUE(found);
            EXPECT_EQ(json::to_json(*found->find("root")).value(), "\"" + road.card_root.string() + "\"");
            EXPECT_EQ(json::to_json(*found->find("bursts")).value(), "1");
            EXPECT_EQ(json::to_json(*found->find("burstPhotos")).value(), "4");
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (const auto& e : road.sink->events())
                EXPECT_NE(e.name, "ingest-bursts");
        }
        const auto& result = road.ingest->results.lock()->at(road.card_root.string());
        EXPECT_EQ(result.bursts.size(), bursts ? 1u : 0u);
        EXPECT_EQ(result.files.size(), 5u);
        EXPECT_EQ(result.show, "An");
    }
}

// No watcher runs here, as on a network destination: the copies become items, and the window is
// told, right after the result.
TEST(IngestCompletion, CopiesBecomeItemsRightAfterTheResult) {
    RunRoad road;
    const fs::path dest = road.library.source / "shoot";
    for (int i = 0; i < 3; ++i)
        ingt::write_jpeg(dest / ("C" + std::to_string(i) + ".jpg"), 40, 30);
    road.engine.events = {run_copied(dest / "C0.jpg", CardFileKind::Photo, 0),
                          run_copied(dest / "C1.jpg", CardFileKind::Photo, 0),
                          run_copied(dest / "C2.jpg", CardFileKind::Photo, 2)};
    const auto before = road.library.core_lib.query_int("SELECT count(*) FROM items");
    ASSERT_EQ(road.start("An", R"([")" + dest.string() + R"("])"), "null");
    ASSERT_TRUE(road.done());
    EXPECT_EQ(road.field("starred"), "1");
    for (int i = 0; i < 2000 && road.library.core_lib.query_int("SELECT count(*) FROM items") < before + 3;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM items"), before + 3);
    // The rated copy came in before the result, the others after it, each time announced.
    std::vector<std::string> names;
    for (int i = 0; i < 2000; ++i) {
        names = road.event_names();
        const auto done = std::find(names.begin(), names.end(), "ingest-done");
        if (std::find(done, names.end(), "library-changed") != names.end())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto done = std::find(names.begin(), names.end(), "ingest-done");
    ASSERT_NE(done, names.end());
    EXPECT_NE(std::find(names.begin(), done, "library-changed"), done);
    EXPECT_NE(std::find(done, names.end(), "library-changed"), names.end());
}

TEST(IngestCompletion, StarsFollowALibrarySwitchDuringTheCopy) {
    RunRoad road;
    kesta::app::testing::TestLibrary other;
    const fs::path dest = other.source / "shoot";
    ingt::write_jpeg(dest / "A.jpg", 16, 16);
    auto next = new_ctx(other.core_lib.lib, "Other", other.core_lib.file());
    road.engine.during = [&] { (void)road.state->replace_ctx(next); };
    road.engine.events = {run_copied(dest / "A.jpg", CardFileKind::Photo, 4)};
    ASSERT_EQ(road.start("An", "[]"), "null");
    ASSERT_TRUE(road.done());
    EXPECT_EQ(road.field("starred"), "1");
    EXPECT_EQ(other.core_lib.query_int("SELECT count(*) FROM items WHERE rating=4"), 1);
    EXPECT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM items WHERE rating=4"), 0);
    (void)road.state->replace_ctx(road.ctx);
}

} // namespace

namespace {

// The real engine over a folder card: camera JPEGs a second apart, two of them rated in camera.
TEST(IngestCompletion, ARealRunRatesGroupsAndReportsAFolderCard) {
    RunRoad road;
    road.ingest->hooks.engine = nullptr;
    const fs::path card = road.state->data_dir / "folder-card";
    for (int i = 1; i <= 5; ++i) {
        const std::optional<int> rating = i == 2   ? std::optional(3)
                                          : i == 4 ? std::optional(5)
                                                   : std::nullopt;
        ingt::put_camera_photo(card / "DCIM" / "100TEST" / ("IMG_000" + std::to_string(i) + ".JPG"),
                               "2024:05:01 10:00:0" + std::to_string(i), rating);
    }
    ASSERT_EQ(road.reply_json("ingest_scan_card", R"({"root":")" + card.string() + R"("})").rfind("error", 0),
              std::string::npos);
    const fs::path d1 = road.library.source / "shoots";
    const fs::path d2 = road.state->data_dir / "backup";
    fs::create_directories(d1);
    fs::create_directories(d2);
    const std::string req = R"({"req":{"root":")" + card.string() + R"(","show":"An","dests":[")" +
                            d1.string() + R"(",")" + d2.string() +
                            R"("],"folderTemplate":"{show}","fileTemplate":"{original}","verify":true,)"
                            R"("bursts":true,"eject":true}})";
    ASSERT_EQ(road.reply_json("ingest_start", req), "null");
    const auto done = road.done();
    ASSERT_TRUE(done);
    const auto key = [&](std::string_view k) { return json::to_json(*done->find(k)).value(); };
    EXPECT_EQ(key("copied"), "5");
    EXPECT_EQ(key("media"), "5");
    // The copies carry their stars in their XMP, which the import already reads: the rating has
    // nothing left to change, and still both photos have their card's stars.
    EXPECT_EQ(key("starred"), "2");
    EXPECT_EQ(key("readBack"), "true");
    EXPECT_EQ(key("ejected"), "null");
    const auto found = road.event("ingest-bursts");
    ASSERT_TRUE(found);
    EXPECT_EQ(json::to_json(*found->find("bursts")).value(), "1");
    EXPECT_EQ(json::to_json(*found->find("burstPhotos")).value(), "5");
    std::size_t thumbs = 0;
    for (const auto& e : road.sink->events())
        thumbs += e.name == "ingest-thumb";
    EXPECT_EQ(thumbs, 5u);
    EXPECT_EQ(
        road.library.core_lib.query_texts("SELECT rating || ':' || count(*) FROM items GROUP BY rating"),
        (std::vector<std::string>{"0:3", "3:1", "5:1"})); // every copy an item, two with stars
    EXPECT_TRUE(fs::exists(d2 / "An" / "IMG_0003.JPG"));
    EXPECT_TRUE(road.volumes->eject_calls().empty());
}

// Two bodies of one camera model copied into one folder at once with the default names: a raw
// file and its JPEG from one card, the JPEG alone and rated 5 from the other. Both runs have
// planned before either copies. Every pair keeps its own sidecar, so the library rates exactly
// the other card's photos.
TEST(IngestCompletion, TwoBodiesIntoOneFolderKeepTheirPairsAndTheirRatings) {
    RunRoad road;
    constexpr int kShots = 10;
    std::mutex mu;
    std::condition_variable cv;
    int planned = 0;
    road.ingest->hooks.engine = [&](const kesta::ingest::card::CardInfo& card, const eng::RunOptions& options,
                                    const kesta::ingest::store::Store& store, std::atomic<bool>& cancel,
                                    const eng::EventSink& sink, const eng::RunEnv& env) {
        eng::RunEnv gated = env;
        // Asked once per destination right after the plan: both runs wait there for each other.
        gated.free_space = [&, inner = env.free_space](const fs::path& p) {
            std::unique_lock lk(mu);
            ++planned;
            cv.notify_all();
            cv.wait_for(lk, std::chrono::seconds(20), [&] { return planned >= 2; });
            return inner(p);
        };
        return eng::run(card, options, store, cancel, sink, gated);
    };
    const fs::path dest = road.library.source / "show";
    fs::create_directories(dest);
    std::vector<fs::path> roots;
    for (const char side : {'a', 'c'}) {
        const fs::path root = road.state->data_dir / std::string(1, side) / "EOS_DIGITAL";
        const fs::path dir = root / "DCIM" / "100CANON";
        for (int i = 1; i <= kShots; ++i) {
            const std::string name = "IMG_000" + std::to_string(i - 1);
            ingt::put_camera_photo(dir / (name + ".JPG"), "2024:05:01 10:00:0" + std::to_string(i - 1),
                                   side == 'c' ? std::optional(5) : std::nullopt);
            if (side == 'a')
                ingt::ingest_build::write_file(
                    dir / (name + ".CR3"), ingt::ingest_build::random_bytes(2000, static_cast<unsigned>(i)));
        }
        ASSERT_EQ(
            road.reply_json("ingest_scan_card", R"({"root":")" + root.string() + R"("})").rfind("error", 0),
            std::string::npos);
        roots.push_back(root);
    }
    for (const auto& root : roots)
        ASSERT_EQ(road.reply_json("ingest_start",
                                  R"({"req":{"root":")" + root.string() + R"(","show":"An","dests":[")" +
                                      dest.string() +
                                      R"("],"folderTemplate":"","fileTemplate":"{original}",)"
                                      R"("xmp":{"studio":"S","copyright":"","client":"","show":"An"}}})"),
                  "null");
    ASSERT_TRUE(road.done(2));
    // Every copy an item once the runs hand them over.
    for (int i = 0; i < 2000 && road.library.core_lib.query_int("SELECT count(*) FROM items") < 3 * kShots;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM items"), 3 * kShots);
    EXPECT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM items WHERE rating > 0"), kShots);
    for (const auto& e : fs::directory_iterator(dest)) {
        if (e.path().extension() != ".CR3")
            continue;
        fs::path jpeg = e.path();
        EXPECT_TRUE(fs::exists(jpeg.replace_extension(".JPG"))) << e.path();
    }
}

// The run's copies as the engine reports them: photos in the library's source folder.
std::vector<fs::path> copies_in(RunRoad& road, int n) {
    std::vector<fs::path> out;
    for (int i = 0; i < n; ++i) {
        const fs::path p = road.library.source / "shoot" / ("C" + std::to_string(i) + ".jpg");
        ingt::write_jpeg(p, 16, 16);
        eng::FileDone f;
        f.rel = "DCIM/" + p.filename().string();
        f.dests = {p.string()};
        road.engine.events.push_back(f);
        out.push_back(p);
    }
    return out;
}

std::int64_t items_of(RunRoad& road) {
    return road.library.core_lib.query_int("SELECT count(*) FROM items");
}

// The App exits while the run ends: the hand-off is part of the run, so its copies are items
// once the feature's threads have stopped within the exit budget.
TEST(IngestCompletion, AnExitRightAfterTheRunStillMakesItsCopiesItems) {
    RunRoad road;
    copies_in(road, 3);
    road.engine.during = [&] { road.app.threads().threads().request_stop(); };
    ASSERT_EQ(road.start("An", "[\"" + (road.library.source / "shoot").string() + "\"]"), "null");
    ASSERT_TRUE(road.done());
    EXPECT_TRUE(road.feature->stop(Deadline::clock::now() + kStopBudget).empty());
    EXPECT_EQ(items_of(road), 3);
    EXPECT_TRUE(fs::is_empty(road.ingest->folder() / "handoff"));
}

// A hand-off that an exit cut short is imported when the feature next starts with its library;
// one of another library waits for that library.
TEST(IngestCompletion, AHandOffCutShortIsImportedAtTheNextStart) {
    RunRoad road;
    const auto copies = copies_in(road, 2);
    ASSERT_TRUE(ing::keep_handoff(*road.ingest, road.ctx->key, {copies.begin(), copies.end()}));
    const auto other = ing::keep_handoff(*road.ingest, "another library", {copies.front()});
    ASSERT_TRUE(other);
    EXPECT_EQ(items_of(road), 0);
    road.feature->start();
    for (int i = 0; i < 2000 && items_of(road) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(items_of(road), 2);
    (void)road.feature->stop(Deadline::clock::now() + kStopBudget);
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(road.ingest->folder() / "handoff"))
        left.push_back(e.path());
    EXPECT_EQ(left, std::vector<fs::path>{*other});
}

// The sequence after which the whole program once stopped on a lock check (a destination inside
// the card through "..", then one folder given twice as d1 and d1/../d1), a thousand times while
// the library's folder is scanned on the background arena, as its watcher would have it: every run
// is refused, nothing becomes a source, nothing aborts.
TEST(IngestStress, AThousandRefusedStartsBesideScansOfTheLibrary) {
    constexpr int kRounds = 1000;
    RunRoad road;
    road.ingest->hooks.engine = nullptr;
    const fs::path card = road.state->data_dir / "folder-card";
    ingt::put_camera_photo(card / "DCIM" / "100TEST" / "IMG_0001.JPG", "2024:05:01 10:00:01");
    ASSERT_EQ(road.reply_json("ingest_scan_card", R"({"root":")" + card.string() + R"("})").rfind("error", 0),
              std::string::npos);
    road.ingest->ratings_read.lock()->insert(ing::path_key(card)); // as the card's analysis leaves it
    // Sidecars for the scans to read on the arena while they hold the folder lock.
    ASSERT_TRUE(road.ctx->lib->xmp().set_xmp_settings(core::XmpSettings{true, false}));
    for (int i = 0; i < 8; ++i) {
        core::testing::ItemSpec spec;
        spec.name = "p" + std::to_string(i) + ".jpg";
        road.library.add_item(spec);
        ingt::ingest_build::write_text(road.library.source / std::to_string(i + 1) /
                                           ("p" + std::to_string(i) + ".xmp"),
                                       ingt::ingest_build::xmp_packet(i % 5, true));
    }
    const fs::path d1 = road.state->data_dir / "d1";
    fs::create_directories(d1);
    const auto folders = road.library.core_lib.query_int("SELECT count(*) FROM folders");

    std::mutex mu;
    std::condition_variable cv;
    int done = 0, scans_asked = 0;
    bool over = false;
    road.bus->add_sink("stress", "stress", [&](std::string_view name, const json::Value&) {
        if (name != "ingest-done")
            return;
        std::lock_guard lk(mu);
        ++done;
        cv.notify_all();
    });
    // A scan of the library's folder every few rounds, going on while the next starts are refused.
    std::jthread scans([&] {
        for (int scanned = 0;; ++scanned) {
            {
                std::unique_lock lk(mu);
                cv.wait(lk, [&] { return over || scans_asked > scanned; });
                if (over)
                    return;
            }
            folder_scan_pass(road.app, road.ctx, road.library.folder_id, std::stop_token{});
        }
    });
    const auto quoted = [](const fs::path& p) { return json::to_json(json::Value(p.string())).value(); };
    const auto start = [&](const std::string& dests) {
        return road.reply_json("ingest_start", R"({"req":{"root":)" + quoted(card) +
                                                   R"(,"show":"An","dests":)" + dests +
                                                   R"(,"folderTemplate":"","fileTemplate":""}})");
    };
    const std::string on_card = "[" + quoted(card / "DCIM" / ".." / "DCIM") + "]";
    const std::string twice = "[" + quoted(d1) + "," + quoted(d1 / ".." / "d1") + "]";
    // Whatever ends the rounds (a failed check included) ends the scans too.
    struct End {
        std::mutex& mu;
        std::condition_variable& cv;
        bool& over;
        std::jthread& scans;
        ~End() {
            {
                std::lock_guard lk(mu);
                over = true;
            }
            cv.notify_all();
            scans.join();
        }
    } end{mu, cv, over, scans};
    int started = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const std::string* dests : {&on_card, &twice}) {
            ++started; // counted first: a refused run may be done before its start answers
            ASSERT_EQ(start(*dests), "null") << round;
            std::unique_lock lk(mu);
            ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return done >= started; })) << round;
        }
        if (round % 25 == 0) {
            std::lock_guard lk(mu);
            ++scans_asked;
            cv.notify_all();
        }
    }
    EXPECT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM folders"), folders);
    const auto last = road.done(2 * kRounds);
    ASSERT_TRUE(last);
    EXPECT_NE(json::to_json(*last->find("fatal")).value().find(R"("code":"destSame")"), std::string::npos);
}

// "Check copies again" on a card copied and read back: a copy changed since is named as the verify
// mismatch it is and the card is no longer safe; the command is refused while the card runs.
TEST(IngestCheck, ReadsEveryCopyAgainAndNamesTheChangedOne) {
    RunRoad road;
    road.ingest->hooks.engine = nullptr;
    const fs::path card = road.state->data_dir / "folder-card";
    for (int i = 1; i <= 3; ++i)
        ingt::put_camera_photo(card / "DCIM" / "100TEST" / ("IMG_000" + std::to_string(i) + ".JPG"),
                               "2024:05:01 10:00:0" + std::to_string(i));
    const std::string root = R"({"root":")" + card.string() + R"("})";
    EXPECT_EQ(road.reply_json("ingest_check_copies", root), "error: Thẻ chưa được đọc, mở lại hộp Chép thẻ");
    ASSERT_EQ(road.reply_json("ingest_scan_card", root).rfind("error", 0), std::string::npos);
    const fs::path d1 = road.library.source / "shoots", d2 = road.state->data_dir / "backup";
    fs::create_directories(d1);
    fs::create_directories(d2);
    ASSERT_EQ(road.reply_json("ingest_start", R"({"req":{"root":")" + card.string() +
                                                  R"(","show":"An","dests":[")" + d1.string() + R"(",")" +
                                                  d2.string() +
                                                  R"("],"folderTemplate":"","fileTemplate":"{original}",)"
                                                  R"("verify":true}})"),
              "null");
    ASSERT_TRUE(road.done());
    EXPECT_EQ(road.reply_json("ingest_check_copies", root),
              IngestCardRoad::J(
                  R"({"checked":6,"errors":[],"status":{"state":"safe","total":3,"copied":3,)"
                  R"("safe":3,"missingBytes":0,"destOffline":0,"unread":0,"mismatched":0,"lastIngestMs":)" +
                  road.field("finishedMs") + R"(,"lastShow":"An"}})"));

    const fs::path changed = d2 / "IMG_0002.JPG";
    std::string bytes = read_file_text(changed).value();
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
    ingt::ingest_build::write_text(changed, bytes);
    const std::string said = road.reply_json("ingest_check_copies", root);
    EXPECT_NE(said.find(IngestCardRoad::J(
                  R"({"rel":"DCIM/100TEST/IMG_0002.JPG","code":"verifyMismatch","detail":")" +
                  changed.string() + R"(","os":null,"osText":null})")),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(R"("state":"oneCopy")"), std::string::npos) << said;
    // The status names the mismatch, not a second place missing.
    EXPECT_NE(said.find(R"("mismatched":1)"), std::string::npos) << said;

    // While the card runs, its record is the run's.
    road.ingest->running.lock()->emplace(card.string(), ing::Running{});
    EXPECT_EQ(road.reply_json("ingest_check_copies", root), "error: busy");
}

} // namespace
