// The model pack commands through the command road, over a data folder of the test library and
// the test pack served from the build tree: status, install with its progress events, the busy
// flags, cancel, removal and the log lines of failures.
#include "cull/feature.hpp"
#include "cull/state.hpp"

#include "library_commands_support.hpp"
#include "pack_server.hpp"

#include "kesta/base/log.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/base/testing/paths.hpp"
#include "kesta/cull/pack.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::Road;

namespace {

namespace fs = std::filesystem;

struct PackRoad : Road {
    PackRoad() {
        EXPECT_TRUE(feature->declare(router));
        cull->pack_base = server.base() + "/";
    }
    fs::path folder() const { return state->data_dir / "cull-pack"; }
    json::Value status() {
        auto r = call("cull_pack_status", "{}");
        EXPECT_TRUE(r.ok) << json::to_json(r.body).value();
        return r.body;
    }
    // The synchronous cancel runs on the loop, which the test turns by hand.
    Reply cancel() {
        auto got = call_on_loop("cull_pack_cancel");
        EXPECT_TRUE(got.has_value());
        return got ? std::move(*got) : Reply{};
    }
    std::vector<json::Value> progress() {
        std::vector<json::Value> out;
        for (const auto& e : sink->events())
            if (e.name == "cull-pack-progress")
                out.push_back(e.payload);
        return out;
    }

    cull::testing::PackServer server{KESTA_CULL_TEST_PACK};
    std::shared_ptr<CullFeature> feature =
        std::make_shared<CullFeature>(FeatureContext(app), std::make_shared<CullState>());
    std::shared_ptr<CullState> cull = feature->shared_state();
};

// The culling lines logged since the last look, as "LEVEL message".
std::vector<std::string> cull_lines(log::testing::LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& line : log.take())
        if (line.target == "zelvik_kesta_lib::cull")
            out.push_back(
                fmt::format("{} {}", line.level == log::Level::Warn ? "WARN" : "INFO", line.message));
    return out;
}

std::uint64_t number(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->as_u64() ? *m->as_u64() : ~std::uint64_t{0};
}

bool flag(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->as_bool() && *m->as_bool();
}

std::string text_of(const Reply& r) {
    const std::string* s = r.body.as_string();
    return s ? *s : json::to_json(r.body).value();
}

} // namespace

TEST(PackCommands, InstallBringsAnEmptyFolderToReady) {
    PackRoad road;
    log::testing::LogCapture log;
    const auto files = cull::pack::files().value();
    std::uint64_t gz_total = 0;
    for (const auto& f : files)
        gz_total += f.gz_size;

    auto before = road.status();
    EXPECT_EQ(before.find("missing")->as_array()->size(), files.size());
    EXPECT_EQ(number(before, "downloadBytes"), gz_total);
    EXPECT_FALSE(flag(before, "ready"));

    auto r = road.call("cull_pack_install", "{}");
    ASSERT_TRUE(r.ok) << text_of(r);
    EXPECT_TRUE(flag(r.body, "ready"));
    EXPECT_TRUE(r.body.find("missing")->as_array()->empty());
    EXPECT_EQ(number(r.body, "downloadBytes"), 0u);
    EXPECT_EQ(number(r.body, "installedBytes"), number(r.body, "diskBytes"));
    for (const auto& f : files) {
        EXPECT_TRUE(fs::exists(road.folder() / f.file)) << f.file;
        EXPECT_FALSE(fs::exists(road.folder() / (f.file + ".part"))) << f.file;
    }
    auto progress = road.progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(number(progress.back(), "done"), gz_total);
    EXPECT_EQ(number(progress.back(), "total"), gz_total);
    const auto lines = cull_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("INFO cull: pack installed in ")) << lines[0];
    EXPECT_FALSE(road.cull->pack_busy.load());

    // A shortened file is missing again.
    fs::resize_file(road.folder() / files[1].file, files[1].size - 1);
    auto after = road.status();
    EXPECT_FALSE(flag(after, "ready"));
    ASSERT_EQ(after.find("missing")->as_array()->size(), 1u);
    EXPECT_EQ(*after.find("missing")->as_array()->at(0).as_string(), files[1].file);
}

TEST(PackCommands, BusyFlagsRefuseAndStayWithTheirHolder) {
    PackRoad road;
    // A second install from inside the first one's progress: refused, the first runs on.
    std::optional<std::string> second;
    bool held_after = false;
    road.cull->clock = [&] {
        if (!second) {
            second = text_of(road.call("cull_pack_install", "{}"));
            held_after = road.cull->pack_busy.load();
        }
        return steady_ms();
    };
    auto running = road.call("cull_pack_install", "{}");
    EXPECT_TRUE(running.ok) << text_of(running);
    EXPECT_EQ(second, "cull-pack-busy");
    EXPECT_TRUE(held_after);
    EXPECT_FALSE(road.cull->pack_busy.load());
    road.cull->clock = steady_ms;
    cull::pack::remove(road.folder()).value();

    const auto asked = road.server.requests().size();
    road.cull->pack_busy = true;
    EXPECT_EQ(text_of(road.call("cull_pack_install", "{}")), "cull-pack-busy");
    EXPECT_EQ(text_of(road.call("cull_pack_remove", "{}")), "cull-pack-busy");
    EXPECT_TRUE(road.cull->pack_busy.load());
    EXPECT_EQ(road.server.requests().size(), asked);
    road.cull->pack_busy = false;

    road.cull->cull_busy = true;
    EXPECT_EQ(text_of(road.call("cull_pack_remove", "{}")), "cull-busy");
    EXPECT_FALSE(road.cull->pack_busy.load());
    EXPECT_TRUE(road.cull->cull_busy.load());
    road.cull->cull_busy = false;

    // Removal frees the installed bytes and clears both flags.
    fs::create_directories(road.folder());
    const auto first = cull::pack::files().value().front();
    fs::copy_file(fs::path(KESTA_CULL_TEST_PACK) / "files" / first.file, road.folder() / first.file);
    auto removed = road.call("cull_pack_remove", "{}");
    ASSERT_TRUE(removed.ok) << text_of(removed);
    EXPECT_EQ(*removed.body.as_u64(), first.size);
    EXPECT_FALSE(road.cull->pack_busy.load());
    EXPECT_FALSE(road.cull->cull_busy.load());
}

TEST(PackCommands, CancelAndFailuresAnswerTheirCodes) {
    PackRoad road;
    log::testing::LogCapture log;
    // With nothing running, a cancel answers null and does not reach the next install.
    auto cancel = road.cancel();
    ASSERT_TRUE(cancel.ok);
    EXPECT_TRUE(cancel.body.is_null());
    EXPECT_TRUE(road.cull->pack_cancel.load());

    // Cancelled from the progress path: "cancelled", and nothing logged as a failure.
    road.cull->clock = [cull = road.cull.get()] {
        cull->pack_cancel = true;
        return steady_ms();
    };
    EXPECT_EQ(text_of(road.call("cull_pack_install", "{}")), "cancelled");
    EXPECT_TRUE(cull_lines(log).empty());
    EXPECT_FALSE(road.cull->pack_busy.load());
    ASSERT_FALSE(road.server.requests().empty());

    // A server without the pack: the first file's 404, logged with its display text.
    road.cull->clock = steady_ms;
    road.cull->pack_base = road.server.base() + "/nothing-here";
    EXPECT_EQ(text_of(road.call("cull_pack_install", "{}")), "cull-pack-offline");
    const auto first = cull::pack::files().value().front().file;
    EXPECT_EQ(cull_lines(log), std::vector<std::string>{fmt::format(
                                   "WARN cull: pack: download failed: {}: HTTP status 404", first)});

    // No address: the page's code, and the log says why; no request is made.
    const auto asked = road.server.requests().size();
    road.cull->pack_base.clear();
    EXPECT_EQ(text_of(road.call("cull_pack_install", "{}")), "cull-pack-failed");
    EXPECT_EQ(cull_lines(log), std::vector<std::string>{"WARN cull: pack: no download address configured"});
    EXPECT_EQ(road.server.requests().size(), asked);

    // A refused address is the offline code too.
    road.cull->pack_base = "http://example.com:80";
    EXPECT_EQ(text_of(road.call("cull_pack_install", "{}")), "cull-pack-offline");
    EXPECT_FALSE(road.cull->pack_busy.load());
}

TEST(PackCommands, ProgressIsThinnedButTheFinalRecordArrives) {
    PackRoad road;
    std::int64_t now = 0;
    int calls = 0;
    road.cull->clock = [&] {
        ++calls;
        return now += 100;
    };
    auto r = road.call("cull_pack_install", "{}");
    ASSERT_TRUE(r.ok) << text_of(r);
    auto progress = road.progress();
    ASSERT_GE(calls, 6);
    // One report in 250 ms of 100 ms steps is at most every third, plus the first and the last.
    EXPECT_LE(static_cast<int>(progress.size()), calls / 3 + 2);
    EXPECT_EQ(number(progress.back(), "done"), number(progress.back(), "total"));
}
