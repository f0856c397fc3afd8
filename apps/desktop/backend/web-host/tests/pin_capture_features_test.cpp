// The pin, Pinterest and capture features as the composition builds them: the window host the
// shell registers once they are composed is the one they use; against the App's exit, the stop
// request reaches their threads with the App's own, and they are joined before the App's state
// goes, with or without the exit.
#include "families_support.hpp"
#include "library_commands_support.hpp"

#include "capture/feature.hpp"
#include "pin/feature.hpp"
#include "road/commands_table.hpp"
#include "web-host/families.hpp"
#include "web-host/features.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/app/threads.hpp"
#include "kesta/app/windows.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::error_of;
using kesta::app::testing::ids_json;
using kesta::app::testing::Road;

namespace pin_capture_features_test {

// Records, when the App's state goes, whether every thread had ended by then.
struct Witness {
    std::vector<std::shared_ptr<std::atomic<bool>>> ended;
    std::shared_ptr<std::atomic<bool>> ended_first;
    ~Witness() {
        bool all = true;
        for (const auto& e : ended)
            all = all && e->load();
        ended_first->store(all);
    }
};

// A thread that ends a while after its stop is asked for.
void start_slow_stopper(ThreadGroup& group, std::string name, std::shared_ptr<std::atomic<bool>> ended) {
    ASSERT_TRUE(group.start(std::move(name), [ended](std::stop_token stop) {
        while (!stop.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ended->store(true);
    }));
}

// Records the windows it is asked to open.
class OpeningHost final : public WindowHost {
public:
    Result<void, std::string> open_window(const WindowSpec& spec) override {
        std::lock_guard lk(mu);
        opened.push_back(spec.label);
        return {};
    }
    void float_on_all_spaces(std::string_view) override {}
    void set_window_opacity(std::string_view, double) override {}
    std::optional<std::string> focused_single_view_window() override { return std::nullopt; }
    void evaluate(std::string_view, std::string) override {}
    Result<void, std::string> open_pinterest_window(const std::string& title, const WebLabels&) override {
        std::lock_guard lk(mu);
        opened.push_back("pinterest: " + title);
        return {};
    }
    std::mutex mu;
    std::vector<std::string> opened;
};

// Serve mode composes the features when setup opens the library, and registers its window host
// only with the transport after that.
TEST(PinCaptureFeatures, AWindowHostRegisteredAfterTheCompositionOpensTheirWindows) {
    Road road;
    ASSERT_TRUE(kesta::app::testing::register_families(road));
    auto host = std::make_shared<OpeningHost>();
    road.app.manage<WindowHost>(host);
    const auto ids = road.library.add_items(1);
    Reply pinned = road.call(command_names::pin_items, road.with_lib("\"ids\":" + ids_json(ids)));
    EXPECT_TRUE(pinned.ok) << error_of(pinned);
    Reply listed = road.call(command_names::pinterest_open,
                             road.with_lib("\"ids\":" + ids_json(ids) +
                                           R"(,"labels":{"title":"Ghim","save":"s","saving":"s",)"
                                           R"("savedShort":"s","saved":"s","duplicate":"d",)"
                                           R"("failed":"f","busy":"b","open":"o"})"));
    EXPECT_TRUE(listed.ok) << error_of(listed);
    std::lock_guard lk(host->mu);
    EXPECT_EQ(host->opened, (std::vector<std::string>{"pin-1", "pinterest: Ghim"}));
}

TEST(PinCaptureFeatures, TheExitAsksTheirThreadsFirstAndJoinsThemBeforeTheStateGoes) {
    for (const bool with_exit : {true, false}) {
        SCOPED_TRACE(with_exit ? "the exit" : "an App dropped without its exit");
        auto app =
            std::make_unique<App>(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
        // Held past the App: only the App's own end may join the threads.
        FeatureSet features = compose_features(*app);
        ASSERT_TRUE(features.pin && features.capture);
        auto pin_ended = std::make_shared<std::atomic<bool>>(false);
        auto capture_ended = std::make_shared<std::atomic<bool>>(false);
        auto ended_first = std::make_shared<std::atomic<bool>>(false);
        app->manage(std::make_shared<Witness>(Witness{{pin_ended, capture_ended}, ended_first}));
        start_slow_stopper(features.pin->threads(), "pin-watch", pin_ended);
        start_slow_stopper(features.capture->threads(), "capture", capture_ended);
        std::atomic<bool> asked_before_steps{false};
        // Newer than the features' steps, so it runs first.
        app->threads().on_exit([&](Deadline) {
            asked_before_steps =
                features.pin->threads().stop_requested() && features.capture->threads().stop_requested();
            return std::vector<std::string>{};
        });
        if (with_exit) {
            EXPECT_TRUE(app->threads().stop_all(Deadline::clock::now() + kStopBudget).empty());
            EXPECT_TRUE(asked_before_steps) << "the App's stop reaches the features' threads at once";
            EXPECT_TRUE(pin_ended->load());
            EXPECT_TRUE(capture_ended->load());
        }
        app.reset();
        EXPECT_TRUE(ended_first->load());
    }
}

} // namespace pin_capture_features_test
