// pinterest_copy over the GTK shell's clipboard on an X server of its own (ctest PinterestCopyGtk
// runs this suite under scripts/with-xvfb): the job waits while the loop thread sets the image,
// and another client reads it back as a PNG of at most 1024 pixels on its longer side.
#include "gtk/shell_impl.hpp"
#include "gtk_test_support.hpp"
#include "pinterest/entries.hpp"
#include "pinterest/feature.hpp"
#include "road/commands_table.hpp"

#include "library_commands_support.hpp"

#include "kesta/decode/cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::Road;
namespace fs = std::filesystem;

namespace {

using kesta::app::testing::pump_until;

// The output of a shell command run beside the loop, which must keep turning to serve the
// clipboard to it.
std::string run_beside_loop(const std::string& command) {
    std::atomic<bool> done{false};
    std::string out;
    {
        std::jthread reader([&] {
            if (FILE* p = ::popen(command.c_str(), "r")) {
                char buf[512];
                while (std::size_t n = std::fread(buf, 1, sizeof buf, p))
                    out.append(buf, n);
                ::pclose(p);
            }
            done = true;
        });
        EXPECT_TRUE(pump_until([&] { return done.load(); })) << command;
    }
    return out;
}

class PinterestCopyGtk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        if (std::system("command -v xclip >/dev/null && command -v file >/dev/null") != 0)
            GTEST_SKIP() << "xclip or file is missing";
        gtk_init(nullptr, nullptr);
        shell_ = std::make_shared<gtk::Shell>();
        road_.emplace(false, true, shell_);
        const fs::path data = road_->library.core_lib.dir.path();
        AppState::Parts parts;
        parts.data_dir = data;
        parts.current = road_->ctx;
        parts.thumbs = std::shared_ptr<decode::ThumbCache>(decode::ThumbCache::open(data / "thumbs").value());
        auto app_state = std::make_shared<AppState>(std::move(parts));
        road_->app.manage(app_state);
        feature_ = std::make_shared<pinterest::PinterestFeature>(road_->app, state_, app_state, nullptr);
        ASSERT_TRUE(feature_->declare(road_->router));
    }

    // A call from the side panel; the job's clipboard step runs on this thread's loop.
    Reply copy(std::uint32_t key) {
        std::promise<Reply> answered;
        auto fut = answered.get_future();
        road_->router.call(CallContext{"pinterest", "pinterest-side", true}, command_names::pinterest_copy,
                           json::Value(json::Object{{"key", json::Value(key)}}),
                           Responder([&answered](Reply r) { answered.set_value(std::move(r)); }));
        EXPECT_TRUE(
            pump_until([&] { return fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return fut.get();
    }

    std::shared_ptr<gtk::Shell> shell_;
    std::optional<Road> road_;
    std::shared_ptr<Pinterest> state_ = std::make_shared<Pinterest>();
    std::shared_ptr<pinterest::PinterestFeature> feature_;
};

} // namespace

TEST_F(PinterestCopyGtk, TheThumbnailReachesTheClipboardAsAnImage) {
    const auto id = road_->library.add_item();
    const fs::path file =
        road_->library.source /
        road_->library.core_lib.query_texts("SELECT rel_path FROM items WHERE id=" + std::to_string(id))
            .front();
    app::testing::write_jpeg(file, 2000, 1200);
    pinterest::add_entries(*state_, {PinterestEntry{file, "veil.jpg", 0, 2000, 1200}});
    const std::uint32_t key = state_->entries.lock()->front().key;

    Reply r = copy(key);
    ASSERT_TRUE(r.ok) << json::to_json(r.body).value();
    const std::string described = run_beside_loop("xclip -o -selection clipboard -t image/png | file -");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(described, m, std::regex(R"(PNG image data, (\d+) x (\d+))"))) << described;
    const int w = std::stoi(m[1]), h = std::stoi(m[2]);
    // The thumbnail, not the 2000-pixel file.
    EXPECT_LE(std::max(w, h), 1024) << described;
    EXPECT_GE(std::max(w, h), 512) << described;
    EXPECT_NEAR(static_cast<double>(w) / h, 2000.0 / 1200.0, 0.01) << described;
}
