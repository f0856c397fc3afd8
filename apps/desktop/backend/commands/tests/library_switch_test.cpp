// A library switch while the open library scans 20,000 files, with the application's own scan pass
// and file watcher: once the switch has answered, the old library's scan, watch and start threads
// have ended (by the names the system shows), and none of its events reaches the pages after
// "library-switched".
#include "commands/libraries.hpp"

#include "background/hooks.hpp"
#include "background/library_start.hpp"
#include "library/library_registry.hpp"

#include "family_context.hpp"
#include "library_commands_support.hpp"
#include "thread_names.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::error_of;
using kesta::app::testing::Road;
using kesta::app::testing::thread_names;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 20'000;

// 20,000 copies of one tiny JPEG, 500 to a sub-folder.
void fill(const fs::path& folder) {
    kesta::app::testing::write_jpeg(folder / "seed.jpg", 2, 2);
    std::ifstream in(folder / "seed.jpg", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(folder / "seed.jpg");
    for (int i = 0; i < kFiles; ++i) {
        const fs::path dir = folder / fmt::format("set-{:02}", i / 500);
        if (i % 500 == 0)
            fs::create_directories(dir);
        std::ofstream(dir / fmt::format("IMG_{:05}.jpg", i), std::ios::binary) << bytes;
    }
}

bool from_a_scan(std::string_view event) {
    static const std::set<std::string_view> names = {"scan-progress", "scan-done",       "scan-error",
                                                     "warm-progress", "library-changed", "folders-status"};
    return names.contains(event);
}

// Waits until the system shows a thread of that name.
bool shows_thread(const std::string& name) {
    for (int i = 0; i < 30'000; ++i) {
        if (thread_names().contains(name))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

TEST(LibrarySwitch, DuringAScanOfTwentyThousandFilesEndsTheOldRuntimeAndItsEvents) {
    Road road;
    ASSERT_TRUE(register_library_commands(road.router, kesta::app::testing::family_context(road)));
    fill(road.library.source);
    ASSERT_TRUE(
        road.call_value("create_library", json::Value(json::Object{{"name", json::Value("Wedding")}})).ok);
    const fs::path wedding = libraries::libraries_dir(road.state->data_dir) / "Wedding.sqlite";
    const std::string scan = fmt::format("scan-{}", road.library.folder_id);
    const std::string watch = fmt::format("watch-{}", road.library.folder_id);

    start_library(road.app, road.ctx);
    ASSERT_TRUE(shows_thread(scan));
    ASSERT_TRUE(shows_thread(watch));
    // Well into the scan: it has said something. A fast machine lists the 20,000 files within one
    // progress interval, so the walk alone may say nothing; the thumbnails' progress follows.
    for (int i = 0; i < 30'000; ++i) {
        auto events = road.sink->events();
        if (std::any_of(events.begin(), events.end(),
                        [](const auto& e) { return e.name == "scan-progress" || e.name == "warm-progress"; }))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ASSERT_TRUE(thread_names().contains(scan)) << "the scan ended before the switch";
    Reply r =
        road.call_value("switch_library", json::Value(json::Object{{"path", json::Value(wedding.string())}}));
    ASSERT_TRUE(r.ok) << error_of(r);

    EXPECT_TRUE(road.ctx->runtime.threads.running().empty());
    auto names = thread_names();
    EXPECT_FALSE(names.contains(scan));
    EXPECT_FALSE(names.contains(watch));
    EXPECT_TRUE(road.ctx->runtime.scanning.lock()->empty());

    // Whatever the old library still had to say would come now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto events = road.sink->events();
    auto switched = std::find_if(events.begin(), events.end(),
                                 [](const auto& e) { return e.name == "library-switched"; });
    ASSERT_NE(switched, events.end());
    for (auto it = switched; it != events.end(); ++it)
        EXPECT_FALSE(from_a_scan(it->name)) << it->name << " after the switch";
}
