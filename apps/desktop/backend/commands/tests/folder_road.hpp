#pragma once
// The folder commands and the scan pass over a real library and real files: the router with its
// blocking pool, an event recorder, the real scan run behind a counting and optionally gated
// hook, scripted watchers, real scan threads that the test joins, and the two warm pools.
#include "background/hooks.hpp"
#include "background/library_context.hpp"
#include "background/library_start.hpp"
#include "background/scan_pass.hpp"
#include "commands/folders.hpp"

#include "background_support.hpp"
#include "library_commands_support.hpp"

#include "kesta/base/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace kesta::app::testing {

// Runs scan threads for real and joins them on request; watch threads are only recorded, since
// their loops wait for notices that never come.
struct ScanThreads : Threads {
    ScanThreads() { held_prefixes = {"watch-"}; }
};

struct FolderRoad {
    explicit FolderRoad(bool scripted_volumes = false) {
        auto opened = core::Library::open_deferred(dir / "library.sqlite");
        if (!opened)
            throw std::runtime_error(opened.error().text());
        lib = *opened;
        if (scripted_volumes)
            lib->folders().set_volume_probe(volumes.probe());
        ctx = new_ctx(lib, "Test", dir / "library.sqlite");

        AppState::Parts parts;
        parts.data_dir = dir / "data";
        std::filesystem::create_directories(parts.data_dir);
        auto thumbs = decode::ThumbCache::open(dir / "thumbs");
        auto warm = ThreadPool::start(2, [](std::size_t i) { return "t-warm-" + std::to_string(i); });
        auto warm_net = ThreadPool::start(1, [](std::size_t) { return std::string("t-warm-net"); });
        if (!thumbs || !warm || !warm_net)
            throw std::runtime_error("pools or cache cannot be made");
        parts.thumbs = std::move(*thumbs);
        parts.warm = std::move(*warm);
        parts.warm_net = std::move(*warm_net);
        parts.current = ctx;
        state = std::make_shared<AppState>(std::move(parts));
        app.manage(state);
        app.manage(bus);

        hooks->clock = clock;
        hooks->spawn = threads.spawner();
        hooks->watch_start = watchers.starter();
        hooks->folders_status = send_folders_status;
        hooks->scan_pass = [this](App& a, const std::shared_ptr<LibCtx>& c, std::int64_t id,
                                  std::stop_token stop) {
            if (auto g = gate)
                g->wait();
            ++passes;
            folder_scan_pass(a, c, id, std::move(stop));
        };
        app.manage(hooks);
        context = std::make_shared<LibraryContext>(app);
        EXPECT_TRUE(register_folder_commands(router, context));
    }
    ~FolderRoad() {
        ctx->runtime.watchers.lock()->clear();
        if (gate)
            gate->open();
        threads.join_all();
    }

    Reply call(std::string_view name, const json::Value& args) {
        std::promise<Reply> answered;
        auto fut = answered.get_future();
        router.call(CallContext{"main", "main", true}, name, args,
                    Responder([&answered](Reply r) { answered.set_value(std::move(r)); }));
        EXPECT_EQ(fut.wait_for(std::chrono::seconds(60)), std::future_status::ready) << name;
        return fut.get();
    }
    Reply call(std::string_view name, std::string_view key, json::Value value) {
        json::Object o;
        o[std::string(key)] = std::move(value);
        return call(name, json::Value(std::move(o)));
    }
    Reply add(const std::filesystem::path& path) {
        return call("add_folder", "path", json::Value(path.string()));
    }

    // A new directory under the test folder.
    std::filesystem::path source(std::string_view name) {
        auto p = dir / "src" / std::string(name);
        std::filesystem::create_directories(p);
        return p;
    }
    std::vector<RecordingSink::Event> events() { return sink.events(); }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto& e : sink.events())
            out.push_back(e.name);
        return out;
    }
    std::vector<json::Value> payloads(std::string_view name) {
        std::vector<json::Value> out;
        for (auto& e : sink.events())
            if (e.name == name)
                out.push_back(e.payload);
        return out;
    }
    bool watched(std::int64_t id) { return ctx->runtime.watchers.lock()->contains(id); }
    std::string sql(std::string_view query) {
        return core::testing::sqlite3_cli(dir / "library.sqlite", std::string(query));
    }

    TempDir dir{"kesta-folders"};
    App app{std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>()};
    BlockingPool pool{
        {.max_threads = 4, .keep_alive = std::chrono::seconds(10), .thread_name = "t-blocking"}};
    CommandRouter router{app, pool};
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    RecordingSink sink{*bus};
    ScanThreads threads;
    FakeWatchers watchers;
    ScriptedVolumes volumes;
    std::shared_ptr<BackgroundHooks> hooks = std::make_shared<BackgroundHooks>();
    // Still unless a test moves it, so the throttled progress events come only where a test asks.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Gate> gate; // when set, every scan run waits there first
    std::atomic<int> passes{0};
    std::shared_ptr<core::Library> lib;
    std::shared_ptr<LibCtx> ctx;
    std::shared_ptr<AppState> state;
    // The families' context, whose seams a test may change before its calls.
    std::shared_ptr<LibraryContext> context;
};

// An integer member, or -1 when it is absent or no integer.
inline std::int64_t int_of(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    if (!m)
        return -1;
    if (auto p = m->as_i64())
        return *p;
    if (auto p = m->as_u64())
        return static_cast<std::int64_t>(*p);
    return -1;
}

} // namespace kesta::app::testing
