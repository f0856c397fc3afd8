// The culling run and decision commands through the command road, over a library with real JPEG
// files: the engine a run loads (the test pack in process, or a helper beside the program), its
// busy and cancel flags, its events, log lines and answers, and the stored decisions.
#include "cull/codes.hpp"
#include "cull/feature.hpp"
#include "cull/state.hpp"
#include "road/emitters.hpp"

#include "cull_support.hpp"
#include "library_commands_support.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/base/testing/paths.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::error_of;
using kesta::app::testing::kSwitched;
using kesta::app::testing::ReadyPack;
using kesta::app::testing::Road;
namespace fs = std::filesystem;

// Named, not anonymous: test sources are compiled in batches.
namespace cull_commands_test {

struct CullRoad : Road {
    CullRoad() {
        EXPECT_TRUE(feature->declare(router));
        cull->helper_dir = exe.path();
    }
    // Installs the test pack where the run looks for it.
    void install_pack() {
        fs::create_directories(state->data_dir / "cull-pack");
        for (const auto& e : fs::directory_iterator(ready.pack.path()))
            fs::copy_file(e.path(), state->data_dir / "cull-pack" / e.path().filename());
    }
    std::string start(std::string_view threads = "null") {
        return answer("cull_start", with_lib(R"("folderId":)" + std::to_string(library.folder_id) +
                                             R"(,"recursive":true,"threads":)" + std::string(threads)));
    }
    std::vector<std::string> progress() {
        std::vector<std::string> out;
        for (const auto& e : sink->events())
            if (e.name == "cull-progress")
                out.push_back(json::to_json(e.payload).value());
        return out;
    }
    bool cancel_flag() { return feature->cancel().flag.load(); }
    Reply cancel() {
        auto got = call_on_loop("cull_cancel");
        EXPECT_TRUE(got.has_value());
        return got ? std::move(*got) : Reply{};
    }

    ReadyPack ready;
    TempDir exe{"kesta-cull-exe"};
    std::shared_ptr<CullFeature> feature =
        std::make_shared<CullFeature>(FeatureContext(app), std::make_shared<CullState>());
    std::shared_ptr<CullState> cull = feature->shared_state();
};

std::string counts_text(std::uint64_t photos, std::uint64_t measured, std::uint64_t up_to_date,
                        std::uint64_t failed, bool cancelled) {
    return fmt::format(R"({{"cancelled":{},"failed":{},"measured":{},"photos":{},"upToDate":{}}})", cancelled,
                       failed, measured, photos, up_to_date);
}

// The answer without its "seconds", which only has to be there.
std::string counts_of(const std::string& answer) {
    auto v = json::from_json<json::Value>(answer);
    if (!v || !v->is_object())
        return answer;
    json::Object o = *v->as_object();
    if (!o.contains("seconds"))
        return "no seconds: " + answer;
    o.erase("seconds");
    return json::to_json(json::Value(std::move(o))).value();
}

// A run on one worker whose measuring holds its first shot until the test opens it.
class HeldMeasure {
public:
    explicit HeldMeasure(CullRoad& road) : road_(road) {
        road.cull->run_hooks.measure = [this](const fs::path&, const std::vector<fs::path>&,
                                              std::uint64_t) -> MeasureOutcome {
            std::unique_lock lk(mu_);
            entered_ = true;
            cv_.notify_all();
            cv_.wait_for(lk, std::chrono::seconds(60), [&] { return open_; });
            cull::measure::WireMeasured w;
            w.models = "stub";
            return w;
        };
    }
    ~HeldMeasure() {
        // The run reaches this object until it answers.
        open();
        if (run_.valid())
            (void)run_.wait_for(std::chrono::seconds(60));
    }
    void start_run() {
        auto args = json::from_json<json::Value>(road_.with_lib(
            R"("folderId":)" + std::to_string(road_.library.folder_id) + R"(,"recursive":true,"threads":1)"));
        auto answered = std::make_shared<std::promise<Reply>>();
        run_ = answered->get_future().share();
        road_.router.call(CallContext{"main", "main", true}, "cull_start", std::move(args).value(),
                          Responder([answered](Reply r) { answered->set_value(std::move(r)); }));
    }
    bool wait_entered() {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, std::chrono::seconds(60), [&] { return entered_; });
    }
    void open() {
        {
            std::lock_guard lk(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    // The run's answer as JSON text, "error: …" for a failure.
    std::string answer() {
        if (run_.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            return "no answer";
        const Reply& r = run_.get();
        return r.ok ? json::to_json(r.body).value() : "error: " + json::to_json(r.body).value();
    }

private:
    CullRoad& road_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool open_ = false;
    std::shared_future<Reply> run_;
};

} // namespace cull_commands_test

using namespace cull_commands_test;

TEST(CullRun, AFolderWithoutShotsStillLoadsTheEngine) {
    CullRoad road;
    Reply r =
        road.call("cull_start", road.with_lib(R"("folderId":)" + std::to_string(road.library.folder_id) +
                                              R"(,"recursive":true,"threads":null)"));
    EXPECT_EQ(error_of(r), "cull-pack-missing");
    EXPECT_EQ(r.code, cull_codes::pack_missing);
    road.install_pack();
    EXPECT_EQ(counts_of(road.start()), counts_text(0, 0, 0, 0, false));
    EXPECT_EQ(road.progress(),
              (std::vector<std::string>{R"({"done":0,"total":0})", R"({"done":0,"total":0})"}));
    EXPECT_FALSE(road.cull->cull_busy.load());
    // Another library's key refuses before any work.
    EXPECT_EQ(road.answer("cull_start", R"({"lib":"0000","folderId":1,"recursive":true})"),
              "error: " + kSwitched);
}

TEST(CullRun, InProcessWithoutAHelperAndACancelBeforeTheRunIsCleared) {
    CullRoad road;
    road.install_pack();
    road.library.add_items(3);
    // A cancel while nothing runs: the next run clears it.
    EXPECT_TRUE(road.cancel().ok);
    EXPECT_TRUE(road.cancel_flag());
    kesta::log::testing::LogCapture log;
    EXPECT_EQ(counts_of(road.start()), counts_text(3, 3, 0, 0, false));
    const auto info = log.messages(kesta::log::Level::Info, kCullLog);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_TRUE(
        info[0].starts_with("cull: 3 photo(s): measured 3 (0 failed), 0 up to date, cancelled false, in "))
        << info[0];
    EXPECT_TRUE(info[0].ends_with(", in process)")) << info[0];
    EXPECT_EQ(road.progress().back(), R"({"done":3,"total":3})");
    // The rows carry the pack's models id, so the next run finds them current.
    auto models = road.library.core_lib.query_texts("SELECT DISTINCT models FROM cull_analysis");
    ASSERT_EQ(models.size(), 1u);
    EXPECT_NE(models[0], "none");
    EXPECT_EQ(counts_of(road.start()), counts_text(3, 0, 3, 0, false));
}

TEST(CullRun, AHelperBesideTheProgramIsTheEngineWithoutFallback) {
    CullRoad road;
    road.install_pack();
    road.library.add_items(10);
    {
        std::ofstream(road.exe / kCullHelperProgram) << "not a program";
        kesta::log::testing::LogCapture log;
        Reply r =
            road.call("cull_start", road.with_lib(R"("folderId":)" + std::to_string(road.library.folder_id) +
                                                  R"(,"recursive":true)"));
        EXPECT_EQ(error_of(r), "cull-helper-failed");
        EXPECT_EQ(r.code, cull_codes::helper_failed);
        const auto warn = log.messages(kesta::log::Level::Warn, kCullLog);
        ASSERT_EQ(warn.size(), 1u);
        EXPECT_TRUE(warn[0].starts_with("cull: cull-helper-failed: cannot start ")) << warn[0];
        fs::remove(road.exe / kCullHelperProgram);
    }
    fs::create_symlink(KESTA_FAKE_CULL_HELPER, road.exe / kCullHelperProgram);
    TempDir logs("kesta-cull-helper-log");
    ::setenv("KESTA_FAKE_CULL_HELPER_MODE", "gather:8", 1);
    ::setenv("KESTA_FAKE_CULL_HELPER_LOG", (logs / "requests.log").c_str(), 1);
    kesta::log::testing::LogCapture log;
    const std::string answer = road.start("null");
    ::unsetenv("KESTA_FAKE_CULL_HELPER_MODE");
    ::unsetenv("KESTA_FAKE_CULL_HELPER_LOG");
    EXPECT_EQ(counts_of(answer), counts_text(10, 10, 0, 0, false));
    const auto info = log.messages(kesta::log::Level::Info, kCullLog);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_TRUE(info[0].ends_with(", helper process)")) << info[0];
    // No "threads": 4 to the helper's init, and a window of 8 for the pass.
    std::ifstream in(logs / "requests.log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(R"("threads":4)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find((road.state->data_dir / "cull-pack").string()), std::string::npos) << lines[0];
    EXPECT_NE(std::find(lines.begin(), lines.end(), "group 8"), lines.end());
}

TEST(CullRun, ASecondStartIsBusyAndACancelEndsTheRunWithItsRows) {
    CullRoad road;
    road.install_pack();
    road.library.add_items(6);
    HeldMeasure held(road);
    held.start_run();
    ASSERT_TRUE(held.wait_entered());
    Reply busy =
        road.call("cull_start", road.with_lib(R"("folderId":)" + std::to_string(road.library.folder_id) +
                                              R"(,"recursive":true)"));
    EXPECT_EQ(error_of(busy), "cull-busy");
    EXPECT_EQ(busy.code, cull_codes::busy);
    EXPECT_FALSE(road.cancel_flag()) << "the refused start leaves the running run's flag alone";
    EXPECT_TRUE(road.cancel().ok);
    held.open();
    // One worker: the shot it held is stored, the other five were never handed out.
    EXPECT_EQ(counts_of(held.answer()), counts_text(6, 1, 0, 0, true));
    EXPECT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM cull_analysis"), 1);
    EXPECT_FALSE(road.cull->cull_busy.load());
}

TEST(CullRun, ALibrarySwitchStopsTheRunAndSilencesItsProgress) {
    CullRoad road;
    road.install_pack();
    road.library.add_items(4);
    HeldMeasure held(road);
    held.start_run();
    ASSERT_TRUE(held.wait_entered());
    core::testing::TestLibrary other;
    road.state->replace_ctx(new_ctx(other.lib, "Other", other.file()));
    held.open();
    EXPECT_EQ(counts_of(held.answer()), counts_text(4, 1, 0, 0, true));
    // The row went to the library it was measured for; only the event before the switch was sent.
    EXPECT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM cull_analysis"), 1);
    EXPECT_EQ(road.progress(), std::vector<std::string>{R"({"done":0,"total":4})"});
}

TEST(CullDecide, StoresReplacesAndClearsDecisionsOfOpenItems) {
    CullRoad road;
    const auto ids = road.library.add_items(4);
    const auto locked = road.library.add_item();
    road.library.lock_in_vfolder({locked});
    auto& lib = road.library.core_lib;
    const auto decisions = [&] {
        return lib.query_texts("SELECT item_id || '|' || verdict FROM cull_decisions ORDER BY item_id");
    };
    const auto id = [&](std::size_t i) { return std::to_string(ids[i]); };
    const auto decide = [&](std::string rest) { return road.answer("cull_decide", road.with_lib(rest)); };

    EXPECT_EQ(decide(R"("itemIds":[])"), "null");
    EXPECT_EQ(decide(R"("itemIds":[)" + id(0) + "," + id(1) + "," + std::to_string(locked) +
                     R"(],"decision":"keep")"),
              "null");
    EXPECT_EQ(decisions(), (std::vector<std::string>{id(0) + "|keep", id(1) + "|keep"}));
    const auto kept_at = lib.query_int("SELECT decided_at_ms FROM cull_decisions WHERE item_id = " + id(1));
    lib.exec("UPDATE cull_decisions SET decided_at_ms = 1 WHERE item_id = " + id(1));
    // A deleted item's id is skipped, the others decided.
    lib.exec("DELETE FROM items WHERE id = " + id(3));
    EXPECT_EQ(decide(R"("itemIds":[)" + id(1) + "," + id(2) + "," + id(3) + R"(],"decision":"reject")"),
              "null");
    EXPECT_EQ(decisions(), (std::vector<std::string>{id(0) + "|keep", id(1) + "|reject", id(2) + "|reject"}));
    EXPECT_GE(lib.query_int("SELECT decided_at_ms FROM cull_decisions WHERE item_id = " + id(1)), kept_at);
    // Anything but keep and reject stores nothing.
    EXPECT_EQ(decide(R"("itemIds":[)" + id(0) + R"(],"decision":"maybe")"),
              "error: invalid argument: cull decision");
    EXPECT_EQ(decisions(), (std::vector<std::string>{id(0) + "|keep", id(1) + "|reject", id(2) + "|reject"}));
    // No decision clears; an item without one is unaffected.
    EXPECT_EQ(decide(R"("itemIds":[)" + id(0) + "," + id(1) + "]"), "null");
    EXPECT_EQ(decisions(), (std::vector<std::string>{id(2) + "|reject"}));
    EXPECT_EQ(road.answer("cull_decide", R"({"lib":"0000","itemIds":[)" + id(2) + R"(],"decision":"keep"})"),
              "error: " + kSwitched);
    EXPECT_EQ(decisions(), (std::vector<std::string>{id(2) + "|reject"}));
    EXPECT_TRUE(road.event_names().empty());
}
