#pragma once
// A running command road over a real library for the tests of library commands: the App with its
// AppState and EventBus, the router with its blocking pool, a recording event sink, scripted
// fakes of the sidecar writer and the Dorsk star sink, and a library whose items have small JPEG
// files in a real source folder.
#include "desktop/dorsk_stars.hpp"
#include "desktop/sidecar_writers.hpp"
#include "road/client_seams.hpp"
#include "road/event_bus.hpp"
#include "road/feature.hpp"
#include "road/router.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/base/json.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/drive_client.hpp"
#include "kesta/cloud/memory_store.hpp"
#include "library/state.hpp"
#include "road/client_seams.hpp"

#include "core_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace kesta::app::testing {

// A grey JPEG of w×h pixels.
inline void write_jpeg(const std::filesystem::path& file, int w, int h) {
    std::filesystem::create_directories(file.parent_path());
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr) << file;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(w), 128);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(out);
}

// A library file with one real source folder. Items are rows inserted by SQL, each with a JPEG
// of 1×1 to 64×64 pixels at its path, so their files exist as a scan would have found them.
class TestLibrary {
public:
    TestLibrary() : source(core_lib.dir / "photos") {
        std::filesystem::create_directories(source);
        folder_id = core_lib.add_folder(source.string());
    }

    std::int64_t add_item(core::testing::ItemSpec spec = {}) {
        spec.folder_id = folder_id;
        const int side = 1 + static_cast<int>(added_++ % 64);
        const std::int64_t id = core_lib.add_item(spec);
        // The core builder stores the n-th item at "{n}/{name}" in its folder.
        write_jpeg(source / std::to_string(added_) / spec.name, side, side);
        return id;
    }
    std::vector<std::int64_t> add_items(std::size_t n, core::testing::ItemSpec spec = {}) {
        std::vector<std::int64_t> ids;
        ids.reserve(n);
        core_lib.exec("BEGIN");
        for (std::size_t i = 0; i < n; ++i)
            ids.push_back(add_item(spec));
        core_lib.exec("COMMIT");
        return ids;
    }

    // Puts the items into a new virtual folder with a closed lock; answers the folder's id.
    std::int64_t lock_in_vfolder(const std::vector<std::int64_t>& ids) {
        core_lib.exec("INSERT INTO vfolders(name, created_ms) VALUES('private', 0)");
        const std::int64_t vf = core_lib.query_int("SELECT max(id) FROM vfolders");
        for (auto id : ids)
            core_lib.exec("INSERT INTO vfolder_items(vfolder_id, item_id) VALUES(" + std::to_string(vf) +
                          ", " + std::to_string(id) + ")");
        auto r = core_lib->locks().set_vfolder_lock(vf, "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA", "");
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return vf;
    }

    std::int64_t count_events() { return core_lib.query_int("SELECT count(*) FROM events"); }
    std::int64_t rating(std::int64_t id) {
        return core_lib.query_int("SELECT rating FROM items WHERE id=" + std::to_string(id));
    }
    // A text column of one item, "<null>" for NULL.
    std::string text(std::string_view column, std::int64_t id) {
        auto rows = core_lib.query_texts("SELECT coalesce(" + std::string(column) +
                                         ", '<null>') FROM items WHERE id=" + std::to_string(id));
        return rows.empty() ? std::string("<no item>") : rows.front();
    }

    core::testing::TestLibrary core_lib;
    std::filesystem::path source;
    std::int64_t folder_id = 0;

private:
    std::size_t added_ = 0;
};

// Every event that reaches the bus, in order.
class RecordingSink {
public:
    struct Event {
        std::string name;
        json::Value payload;
    };
    explicit RecordingSink(EventBus& bus) {
        bus.add_sink("main", "main", [this](std::string_view name, const json::Value& payload) {
            std::lock_guard lk(mu_);
            events_.push_back({std::string(name), payload});
        });
    }
    std::vector<Event> events() {
        std::lock_guard lk(mu_);
        return events_;
    }

private:
    std::mutex mu_;
    std::vector<Event> events_;
};

// What the after-effects were given, shared by the fakes. The factories run inside xmp_after and
// stars_after before their threads start, so `started` is complete once a command has answered;
// what the threads do is awaited through `finished`.
class Effects {
public:
    struct Started {
        std::string what; // "stars" or "xmp"
        std::shared_ptr<LibCtx> ctx;
    };

    // Script of writing_on answers, in order; once used up, `xmp_write` answers.
    std::deque<Result<bool, std::string>> settings;
    bool xmp_write = true;
    std::string stars_fail;
    std::string write_fail;
    // Called as a factory binds to a context, before its thread starts.
    std::function<void(std::string_view what)> on_start;

    void start(std::string what, std::shared_ptr<LibCtx> ctx) {
        if (on_start)
            on_start(what);
        std::lock_guard lk(mu);
        started.push_back({std::move(what), std::move(ctx)});
    }
    void finish() {
        std::lock_guard lk(mu);
        ++finished;
        cv.notify_all();
    }
    // Waits until `n` after-effect threads have ended (a guard against a hang, not a timing).
    void wait_finished(std::size_t n) {
        std::unique_lock lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return finished >= n; }))
            << finished << " of " << n << " after-effect threads ended";
    }
    std::vector<std::string> started_kinds() {
        std::lock_guard lk(mu);
        std::vector<std::string> out;
        for (auto& s : started)
            out.push_back(s.what);
        return out;
    }

    std::mutex mu;
    std::condition_variable cv;
    std::vector<Started> started;
    std::size_t finished = 0;
    std::size_t settings_reads = 0;
    std::vector<std::vector<std::int64_t>> xmp_batches;
    std::vector<std::vector<std::int64_t>> star_calls;
    std::vector<std::string> threads;
};

// Registers every command family on `router` and expects each of `names` to be answered.

inline std::string thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// One per xmp_after; its end (the thread dropping it) marks the thread's end.
class ScriptedSidecarWriter final : public SidecarWriter {
public:
    explicit ScriptedSidecarWriter(Effects& fx) : fx_(fx) {}
    ~ScriptedSidecarWriter() override { fx_.finish(); }
    Result<bool, std::string> writing_on() override {
        std::lock_guard lk(fx_.mu);
        ++fx_.settings_reads;
        if (fx_.settings.empty())
            return fx_.xmp_write;
        auto next = std::move(fx_.settings.front());
        fx_.settings.pop_front();
        return next;
    }
    Result<void, std::string> write(std::span<const std::int64_t> ids) override {
        std::lock_guard lk(fx_.mu);
        fx_.xmp_batches.emplace_back(ids.begin(), ids.end());
        fx_.threads.push_back(thread_name());
        if (!fx_.write_fail.empty())
            return fail(fx_.write_fail);
        return {};
    }

private:
    Effects& fx_;
};

class ScriptedStarsSink final : public dorsk::StarsSink {
public:
    explicit ScriptedStarsSink(Effects& fx) : fx_(fx) {}
    ~ScriptedStarsSink() override { fx_.finish(); }
    Result<void, std::string> queue_stars(std::span<const std::int64_t> ids) override {
        std::lock_guard lk(fx_.mu);
        fx_.star_calls.emplace_back(ids.begin(), ids.end());
        fx_.threads.push_back(thread_name());
        if (!fx_.stars_fail.empty())
            return fail(fx_.stars_fail);
        return {};
    }

private:
    Effects& fx_;
};

// The application as a command sees it after setup, over one TestLibrary.
class Road {
public:
    // `scripted_sidecars` false leaves the sidecar writer to the test.
    // `services` null: RecordingServices.
    explicit Road(bool with_state = true, bool scripted_sidecars = true,
                  std::shared_ptr<ShellServices> services = nullptr)
        : app(std::make_shared<QueueLoop>(),
              services ? std::move(services) : std::make_shared<RecordingServices>()),
          router(app, pool) {
        sink = std::make_unique<RecordingSink>(*bus);
        app.manage(bus);
        ctx = new_ctx(library.core_lib.lib, "Test", library.core_lib.file());
        if (with_state) {
            AppState::Parts parts;
            parts.data_dir = library.core_lib.dir.path();
            parts.current = ctx;
            state = std::make_shared<AppState>(std::move(parts));
            app.manage(state);
        }
        if (scripted_sidecars)
            app.manage(std::make_shared<SidecarWriters>(SidecarWriters{[this](std::shared_ptr<LibCtx> c) {
                effects.start("xmp", c);
                return std::static_pointer_cast<SidecarWriter>(
                    std::make_shared<ScriptedSidecarWriter>(effects));
            }}));
        // The Dorsk client keeps its pairing in memory: no test reaches the system's keychain.
        app.manage(std::make_shared<DorskClientSeams>(DorskClientSeams{.make_client = [this] {
            cloud::DorskConfig config;
            config.studio_domain = "dorsk.test";
            return std::make_shared<cloud::DorskClient>(
                std::make_unique<cloud::testing::MemoryStore>(dorsk_item), std::move(config));
        }}));
        // Nor does the Drive client the features are composed with: its sign-in is in memory, no
        // client is built in, and Google's addresses are a closed loopback port unless a test
        // points them at the fake.
        drive_seams->embedded = [] { return std::optional<cloud::OAuthConfig>(); };
        drive_seams->make_store = [this] {
            return std::unique_ptr<cloud::SecretStore>(
                std::make_unique<cloud::testing::MemoryStore>(drive_item));
        };
        drive_seams->endpoints = [] {
            const std::string b = "http://127.0.0.1:9";
            return cloud::Endpoints{b + "/o/oauth2/auth", b + "/token",    b + "/revoke",
                                    b + "/userinfo",      b + "/drive/v3", b + "/upload/drive/v3"};
        };
        app.manage(drive_seams);
        stars = std::make_shared<dorsk::StarsSinks>(dorsk::StarsSinks{[this](std::shared_ptr<LibCtx> c) {
            effects.start("stars", c);
            return std::static_pointer_cast<dorsk::StarsSink>(std::make_shared<ScriptedStarsSink>(effects));
        }});
    }
    ~Road() {
        // Detached after-effect threads hold fakes that point into `effects`.
        std::unique_lock lk(effects.mu);
        const std::size_t started = effects.started.size();
        effects.cv.wait_for(lk, std::chrono::seconds(60), [&] { return effects.finished >= started; });
        lk.unlock();
        const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The App's own threads send events to `sink`, which goes before the App does.
        (void)app.threads().stop_all(by);
        // Scans and watchers a test started reach the App by reference: they end before it does.
        if (state)
            if (auto current = state->ctx(); current && current != ctx)
                (void)current->runtime.stop(by);
        if (ctx)
            (void)ctx->runtime.stop(by);
    }

    // One call from the main window; waits for its answer.
    // The text goes along as serve mode sends its body.
    Reply call(std::string_view name, std::string_view args_json) {
        auto args = json::from_json<json::Value>(args_json);
        EXPECT_TRUE(args.has_value()) << args_json;
        return call_value(name, args ? std::move(*args) : json::Value(), std::string(args_json));
    }
    Reply call_value(std::string_view name, json::Value args, std::string args_text = {}) {
        std::promise<Reply> answered;
        auto fut = answered.get_future();
        router.call(CallContext{"main", "main", true}, name, std::move(args),
                    Responder([&answered](Reply r) { answered.set_value(std::move(r)); }),
                    std::move(args_text));
        EXPECT_EQ(fut.wait_for(std::chrono::seconds(60)), std::future_status::ready) << name;
        return fut.get();
    }

    // One call without arguments of a command the loop runs: it answers once the loop turns, which
    // the test does here by hand. None when no answer came.
    std::optional<Reply> call_on_loop(std::string_view name) {
        std::optional<Reply> got;
        router.call(CallContext{"main", "main", true}, name, json::Value(json::Object{}),
                    Responder([&got](Reply r) { got = std::move(r); }));
        static_cast<QueueLoop&>(app.loop()).drain();
        return got;
    }

    // The reply as JSON text; a failure answers "error: " and its text.
    std::string answer(std::string_view name, std::string_view args);
    // Replies are JSON values whose objects keep their keys sorted; expected texts are read the same way.
    static std::string J(std::string_view text) {
        auto v = json::from_json<json::Value>(text);
        EXPECT_TRUE(v.has_value()) << text;
        return v ? json::to_json(*v).value() : std::string(text);
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> out;
        for (const auto& e : sink->events())
            out.push_back(e.name);
        return out;
    }

    // The open library as a family or feature is handed it.
    CurrentLibrary current() const {
        return CurrentLibrary(state, EventSink([bus = bus] { return bus; }));
    }

    // `{"lib":"<key>", …rest}` for the current library.
    std::string with_lib(std::string_view rest = "") const {
        std::string out = "{\"lib\":\"" + ctx->key + "\"";
        if (!rest.empty())
            out += "," + std::string(rest);
        return out + "}";
    }

    TestLibrary library;
    Effects effects;
    App app;
    BlockingPool pool{
        {.max_threads = 4, .keep_alive = std::chrono::seconds(10), .thread_name = "t-blocking"}};
    CommandRouter router;
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    std::unique_ptr<RecordingSink> sink;
    std::shared_ptr<LibCtx> ctx;
    std::shared_ptr<AppState> state;
    std::shared_ptr<cloud::testing::MemoryItem> dorsk_item = std::make_shared<cloud::testing::MemoryItem>();
    std::shared_ptr<cloud::testing::MemoryItem> drive_item = std::make_shared<cloud::testing::MemoryItem>();
    std::shared_ptr<DriveClientSeams> drive_seams = std::make_shared<DriveClientSeams>();
    // The scripted Dorsk star sinks, which the test hands to the edits it composes.
    std::shared_ptr<dorsk::StarsSinks> stars;
};

// The refusal of a command whose `lib` names a library that is no longer current.
inline const std::string kSwitched = "Kho ảnh vừa đổi, thao tác bị huỷ";

// The refusal of a command addressed to an item the library does not show.
inline const std::string kNotFound = "không tìm thấy ảnh";

// Tags a file in place with exiftool; the arguments are ours, the path a test folder's.
inline void exiftool(const std::string& args, const std::filesystem::path& file) {
    const std::string cmd =
        "exiftool -q -overwrite_original " + args + " '" + file.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Item ids as a JSON array.
inline std::string ids_json(const std::vector<std::int64_t>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i)
        out += (i ? "," : "") + std::to_string(ids[i]);
    return out + "]";
}

inline std::string error_of(const Reply& r) {
    EXPECT_FALSE(r.ok) << "expected a failure";
    auto s = r.body.as_string();
    return s ? *s : std::string("<not a string>");
}

inline std::string Road::answer(std::string_view name, std::string_view args) {
    Reply r = call(name, args);
    if (!r.ok)
        return "error: " + error_of(r);
    return json::to_json(r.body).value();
}

} // namespace kesta::app::testing
