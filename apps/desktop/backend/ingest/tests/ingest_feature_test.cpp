// The ingest feature's start and stop: the state opened over the data folder's "ingest" with the
// feature's card volumes, one card watcher however often the start runs, and a watcher that the
// App's exit stops and joins before the App's state goes.
#include "ingest_support.hpp"

#include "ingest/feature.hpp"

#include "kesta/app/app.hpp"

#include <gtest/gtest.h>

#include "kesta/base/temp_dir.hpp"
#include "kesta/platform/card_volumes.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::IngestCardRoad;

namespace {

namespace fs = std::filesystem;
namespace ing = kesta::app::ingest;

// Checks what starting the feature gives and what ending it guarantees, by reading command
// replies, the feature's state and its list of running threads. IngestCardRoad supplies a
// ready-made application for the first test, while the others build an App by hand to control what
// it holds and when it ends. For the last test, SlowFirstList keeps the watcher busy inside a
// listing and Witness notes, as the App lets its state go, whether that listing had returned. The
// two share atomic flags, so the order of the two events can be read after the App is gone.
TEST(IngestFeature, StartOpensTheStateOverTheDataFolderAndWatchesOnce) {
    IngestCardRoad road(false);
    EXPECT_EQ(road.reply_json("ingest_get_settings", "{}"), "error: ingest not ready");
    EXPECT_TRUE(road.feature->threads().running().empty());

    // Mounted before the start, so the card is already there when the list is asked for at the end
    // of the test.
    const fs::path card = road.mount_card("CARD");
    road.feature->start();
    // The repeated start must add nothing: the thread list below is compared whole, so a second
    // "ingest-cards" entry would fail it.
    road.feature->start();
    auto state = road.feature->state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->folder(), road.state->data_dir / "ingest");
    EXPECT_EQ(state->volumes, road.volumes) << "the state lists the feature's card volumes";
    EXPECT_EQ(road.reply_json("ingest_state", "{}"), R"({"lastDone":[],"running":[]})");
    EXPECT_EQ(road.feature->threads().running(), (std::vector<std::string>{"ingest-cards"}));
    EXPECT_NE(road.reply_json("ingest_list_cards", "{}").find(card.string()), std::string::npos);
}

TEST(IngestFeature, WithoutADataFolderTheCommandsStayNotReadyAndTheWatcherStillRuns) {
    // This App is given no AppState and the context no library, so the start has no data folder to
    // open a state over.
    App app(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
    auto feature = std::make_shared<ing::IngestFeature>(FeatureContext(app));
    stop_at_exit(app, feature);
    feature->start();
    EXPECT_FALSE(feature->state());
    EXPECT_EQ(feature->threads().running(), (std::vector<std::string>{"ingest-cards"}));
    EXPECT_TRUE(app.threads().stop_all(Deadline::clock::now() + kStopBudget).empty());
    EXPECT_TRUE(feature->threads().running().empty());
}

// Card volumes whose first listing (the watcher's look at its start) takes a while.
class SlowFirstList final : public platform::CardVolumes {
public:
    // The flags are held by shared pointer because Witness keeps its own hold on `returned` and
    // reads it while the App is being destroyed, whoever still owns the volumes by then.
    std::shared_ptr<std::atomic<bool>> entered = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> returned = std::make_shared<std::atomic<bool>>(false);

    std::vector<platform::MountEntry> mounts() const override { return {}; }
    std::vector<fs::path> media_roots() const override {
        // The exchange lets just the first call sleep; later listings return at once. `returned`
        // is set after the 300 ms, so an end that does not wait for the thread finds it still
        // false.
        if (!entered->exchange(true)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            returned->store(true);
        }
        return {};
    }
    std::optional<std::string> mount_point(const fs::path&) const override { return std::nullopt; }
    platform::DiskFacts facts(const fs::path&) const override { return {}; }
    Result<void, platform::EjectError> eject(const fs::path&) override { return {}; }
};

// Records, when the App's state goes, whether the watcher's listing had returned by then.
struct Witness {
    std::shared_ptr<std::atomic<bool>> returned;
    std::shared_ptr<std::atomic<bool>> returned_first;
    // This also runs for the temporary passed to make_shared, where it stores false because no
    // listing has begun. The managed copy's destructor stores later, and that is the value the
    // test reads.
    ~Witness() { returned_first->store(returned->load()); }
};

TEST(IngestFeature, TheExitStopsTheWatcherAndJoinsItBeforeTheAppGoes) {
    for (const bool with_exit : {true, false}) {
        SCOPED_TRACE(with_exit ? "the exit" : "an App dropped without its exit");
        const kesta::TempDir dir;
        // Held by a unique_ptr so that the test itself picks the moment the App ends and can still
        // inspect the feature afterwards.
        auto app =
            std::make_unique<App>(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
        AppState::Parts parts;
        parts.data_dir = dir.path();
        auto volumes = std::make_shared<SlowFirstList>();
        auto returned_first = std::make_shared<std::atomic<bool>>(false);
        app->manage(std::make_shared<Witness>(Witness{volumes->returned, returned_first}));
        // Held past the App: only the App's own end may join the thread.
        FeatureContext context(*app);
        context.library = CurrentLibrary(std::make_shared<AppState>(std::move(parts)), {});
        auto feature =
            std::make_shared<ing::IngestFeature>(context, ing::IngestHost{}, ing::IngestSeams{volumes});
        stop_at_exit(*app, feature);
        feature->start();
        ASSERT_EQ(feature->threads().running(), (std::vector<std::string>{"ingest-cards"}));
        // Wait until the watcher is inside its slow listing. Ending the App sooner could stop the
        // thread before it lists at all, and `returned` would then stay false even with a correct
        // join.
        while (!volumes->entered->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (with_exit) {
            EXPECT_TRUE(app->threads().stop_all(Deadline::clock::now() + kStopBudget).empty());
            EXPECT_TRUE(volumes->returned->load()) << "the exit waits for the watcher";
            EXPECT_TRUE(feature->threads().running().empty());
        }
        // In the second pass nothing has stopped the watcher yet, so destroying the App must
        // itself join the thread, and do so before the managed Witness goes.
        app.reset();
        EXPECT_TRUE(returned_first->load());
        EXPECT_TRUE(feature->threads().running().empty());
    }
}

} // namespace
