#pragma once
// A command road with the conversion commands over a real library: picture files written by the
// tests and imported through the library, a converter seam that wraps the real converter (or
// replaces it), a hand-driven clock, and a wait for "convert-done". The feature is the fixture's
// own, declared alone; the transports' composition of every feature is tested above this level.
#include "convert/convert.hpp"
#include "convert/feature.hpp"
#include "desktop/sidecar_writers.hpp"
#include "library_commands_support.hpp"

#include "kesta/core/library/scan.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/decode/png_encode.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app::testing {

inline constexpr std::string_view kBeside = R"({"kind":"beside"})";

// The "folder" destination of `p`.
inline std::string folder_dest(const std::filesystem::path& p) {
    return fmt::format(R"({{"kind":"folder","path":{}}})", json::to_json(json::Value(p.string())).value());
}

// A grey RGB PNG of w×h pixels.
inline void write_png(const std::filesystem::path& file, std::uint32_t w, std::uint32_t h) {
    std::filesystem::create_directories(file.parent_path());
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3, 90);
    auto bytes = decode::png::encode_rgb(rgb, w, h);
    ASSERT_TRUE(bytes.has_value());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

// A gate the fake converter waits on until the test opens it (a hang guard, not a timing).
class ConvertGate {
public:
    void open() {
        std::lock_guard lk(mu_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, std::chrono::seconds(60), [&] { return open_; });
    }
    // Counts the callers that reached the gate.
    void arrive() {
        std::lock_guard lk(mu_);
        ++arrived_;
        cv_.notify_all();
    }
    bool await_arrivals(std::size_t n) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, std::chrono::seconds(60), [&] { return arrived_ >= n; });
    }
    // A converter hook that arrives, then waits until the gate opens.
    auto hold() {
        return [this](const std::filesystem::path&, const decode::transcode::Progress&) {
            arrive();
            wait();
        };
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
    std::size_t arrived_ = 0;
};

class ConvertRoad {
public:
    // `before` runs in the converter seam ahead of the real converter, for each file.
    using Before =
        std::function<void(const std::filesystem::path& source, const decode::transcode::Progress&)>;

    // `writers` null: the road's scripted sidecar writer.
    explicit ConvertRoad(std::shared_ptr<SidecarWriters> writers = nullptr) : road(true, false) {
        if (!writers)
            writers = scripted_writers();
        road.app.manage(writers);
        convert::ConvertSeams seams;
        seams.convert = [this](const std::filesystem::path& source, const decode::ConvertOptions& options,
                               const std::filesystem::path& dest, const convert::CancelFlag& cancel,
                               const decode::transcode::Progress& progress) {
            if (before)
                before(source, progress);
            return decode::transcode::convert_file(source, options, dest, cancel, progress);
        };
        seams.clock = [this] { return now.load(); };
        feature = std::make_shared<convert::ConvertFeature>(road.app, std::move(writers), std::move(seams));
        stop_at_exit(road.app, feature);
        EXPECT_TRUE(feature->declare(road.router));
        road.bus->listen("convert-done", [this](const json::Value& payload) {
            std::lock_guard lk(mu_);
            done_.push_back(payload);
            cv_.notify_all();
        });
    }
    ~ConvertRoad() {
        // The job's thread belongs to the feature; let it end before the fixtures it uses go.
        (void)feature->threads().join_until(Deadline::clock::now() + std::chrono::seconds(60));
    }

    // The source folder of the library (kind "dir").
    const std::filesystem::path& source() const { return road.library.source; }
    core::Library& lib() { return *road.library.core_lib.lib; }

    // Writes the file with `write` and imports it; the new item's id.
    std::int64_t import(const std::filesystem::path& file,
                        const std::function<void(const std::filesystem::path&)>& write) {
        write(file);
        auto item = lib().scan().import_file(file);
        EXPECT_TRUE(item.has_value()) << file << ": " << (item ? "" : item.error().text());
        return item ? item->id : -1;
    }
    std::int64_t import_jpeg(const std::filesystem::path& file, int side = 8) {
        return import(file, [side](const std::filesystem::path& f) { write_jpeg(f, side, side); });
    }

    // convert_start's reply as text ("error: …" for a failure).
    std::string start(const std::vector<std::int64_t>& ids, std::string_view options, std::string_view dest,
                      bool skip_existing = false) {
        std::string list;
        for (auto id : ids)
            list += (list.empty() ? "" : ",") + std::to_string(id);
        const auto args = fmt::format(R"("ids":[{}],"options":{},"dest":{},"skipExisting":{})", list, options,
                                      dest, skip_existing);
        return road.answer("convert_start", road.with_lib(args));
    }

    // The n-th "convert-done" payload (from 1), waited for.
    json::Value done(std::size_t n = 1) {
        std::unique_lock lk(mu_);
        EXPECT_TRUE(cv_.wait_for(lk, std::chrono::seconds(120), [&] { return done_.size() >= n; }))
            << "no convert-done #" << n;
        return done_.size() >= n ? done_[n - 1] : json::Value();
    }
    // A field of a payload as compact JSON.
    static std::string field(const json::Value& v, std::string_view key) {
        const auto* o = v.as_object();
        if (!o)
            return "<not an object>";
        auto it = o->find(key);
        return it == o->end() ? "<absent>" : json::to_json(it->second).value();
    }
    std::vector<json::Value> progress_events() {
        std::vector<json::Value> out;
        for (auto& e : road.sink->events())
            if (e.name == "convert-progress")
                out.push_back(e.payload);
        return out;
    }
    // convert_info runs on the main loop, which the test drains itself.
    std::string info() {
        std::optional<Reply> got;
        road.router.call(CallContext{"main", "main", true}, "convert_info", json::Object{},
                         Responder([&got](Reply r) { got = std::move(r); }));
        static_cast<QueueLoop&>(road.app.loop()).drain();
        if (!got)
            return "<no answer>";
        return got->ok ? json::to_json(got->body).value() : "error: " + error_of(*got);
    }
    bool running() { return info() == Road::J(R"({"video":true,"running":true})"); }

    Road road;
    std::shared_ptr<convert::ConvertFeature> feature;
    Before before;
    std::atomic<std::int64_t> now{1'000'000};

private:
    // The sidecar writer the road scripts, as Road registers it.
    std::shared_ptr<SidecarWriters> scripted_writers() {
        return std::make_shared<SidecarWriters>(SidecarWriters{[this](std::shared_ptr<LibCtx> c) {
            road.effects.start("xmp", c);
            return std::static_pointer_cast<SidecarWriter>(
                std::make_shared<ScriptedSidecarWriter>(road.effects));
        }});
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<json::Value> done_;
};

} // namespace kesta::app::testing
