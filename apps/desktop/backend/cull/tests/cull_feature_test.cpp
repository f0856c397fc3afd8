// The culling feature's two events and its run's keep-going test: the pack download's progress
// throttled, a run's progress silent once its library is switched away, and a cancel or a switch
// stopping the run.
#include "cull/feature.hpp"
#include "cull/state.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "library/state.hpp"
#include "road/router.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kesta::app::testing {
namespace cull_feature_test {

struct Heard {
    std::string name;
    json::Value payload;
};

// A culling feature declared on a router over an App with a bus and a library that can be
// switched like switch_library does.
struct CullRig {
    App app{std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>()};
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    std::vector<Heard> heard;
    std::shared_ptr<AppState> state;
    BlockingPool pool{{.max_threads = 1, .keep_alive = std::chrono::seconds(1), .thread_name = "t-cull"}};
    std::unique_ptr<CommandRouter> router;
    std::shared_ptr<CullState> cull = std::make_shared<CullState>();
    std::shared_ptr<CullFeature> feature;
    std::int64_t now = 1'000'000;

    explicit CullRig(bool with_state = true) {
        bus->add_sink("main", "main", [this](std::string_view name, const json::Value& p) {
            heard.push_back({std::string(name), p});
        });
        app.manage(bus);
        if (with_state) {
            AppState::Parts parts;
            parts.current = new_ctx(nullptr, "Zelvik", "/lib/a.sqlite");
            state = std::make_shared<AppState>(std::move(parts));
            app.manage(state);
        }
        router = std::make_unique<CommandRouter>(app, pool);
        cull->clock = [this] { return now; };
        feature = std::make_shared<CullFeature>(FeatureContext(app), cull);
        EXPECT_TRUE(feature->declare(*router));
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& h : heard)
            out.push_back(h.name);
        return out;
    }
};

TEST(CullFeature, PackProgressEvery250msAndAlwaysTheLast) {
    CullRig rig;
    auto progress = rig.feature->pack_progress();
    // Reports every 10 ms over 1.005 s; the final one (done == total) comes 5 ms after the one before.
    const std::uint64_t total = 1000;
    for (std::uint64_t t = 0; t <= 1000; t += 10) {
        rig.now = 1'000'000 + static_cast<std::int64_t>(t);
        progress("models/face.onnx", t == 1000 ? 999 : t, total);
    }
    rig.now += 5;
    progress("models/face.onnx", total, total);

    std::vector<std::uint64_t> done;
    for (const auto& h : rig.heard) {
        ASSERT_EQ(h.name, "cull-pack-progress");
        done.push_back(*h.payload.find("done")->as_u64());
    }
    EXPECT_EQ(done, (std::vector<std::uint64_t>{0, 250, 500, 750, 999, 1000}));
    EXPECT_EQ(rig.heard.back().payload, json::Value(json::Object{{"file", json::Value("models/face.onnx")},
                                                                 {"done", json::Value(1000)},
                                                                 {"total", json::Value(1000)}}));
}

TEST(CullFeature, ARunOfASwitchedLibraryStaysSilentAndStops) {
    CullRig rig;
    auto old_ctx = rig.state->ctx();
    rig.feature->progress(old_ctx, 1, 2);
    EXPECT_TRUE(rig.feature->keep_going(old_ctx));
    ASSERT_EQ(rig.names(), (std::vector<std::string>{"cull-progress"}));
    EXPECT_EQ(json::write_value(rig.heard[0].payload), R"({"done":1,"total":2})");

    rig.state->replace_ctx(new_ctx(nullptr, "Zelvik", "/lib/a.sqlite"));
    rig.feature->progress(old_ctx, 2, 2);
    EXPECT_FALSE(rig.feature->keep_going(old_ctx));
    EXPECT_EQ(rig.heard.size(), 1u);
}

TEST(CullFeature, NoStateMeansNotCurrentAndTheCancelStopsTheRun) {
    CullRig bare(false);
    auto ctx = new_ctx(nullptr, "Zelvik", "/lib/a.sqlite");
    EXPECT_FALSE(bare.feature->keep_going(ctx));
    bare.feature->progress(ctx, 1, 1);
    EXPECT_TRUE(bare.heard.empty());

    CullRig rig;
    ctx = rig.state->ctx();
    EXPECT_TRUE(rig.feature->keep_going(ctx));
    rig.feature->cancel().flag = true;
    EXPECT_FALSE(rig.feature->keep_going(ctx));
}

} // namespace cull_feature_test
} // namespace kesta::app::testing
