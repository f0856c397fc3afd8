#pragma once
// Stand-ins for the background threads' surroundings: a clock the test moves by hand, a thread
// starter that records names and can refuse or hold threads, scripted watcher channels, a volume
// probe with online, offline, network and hanging folders, and a counting scan pass.
#include "background/hooks.hpp"
#include "kesta/app/app.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/folders.hpp"
#include "kesta/core/library.hpp"
#include "library/state.hpp"
#include "road/event_bus.hpp"
#include "shell_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kesta::app::testing {

// Time moves only through advance() and sleep_for(). A bounded wait ends when its condition holds
// or the hand-moved time reaches the deadline; it looks again every millisecond, so the outcome
// never depends on how fast the machine runs.
class ManualClock final : public Clock {
public:
    time_point now() const override { return start_ + std::chrono::milliseconds(offset_ms_.load()); }
    void sleep_for(std::chrono::milliseconds d) override { advance(d); }
    bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, time_point deadline,
                    const std::function<bool()>& ready) override {
        ++waiting_;
        bool ok = false;
        for (;;) {
            if ((ok = ready()) || now() >= deadline)
                break;
            cv.wait_for(lk, std::chrono::milliseconds(1));
        }
        --waiting_;
        return ok;
    }

    void advance(std::chrono::milliseconds d) { offset_ms_ += d.count(); }
    // Blocks until `n` callers sit in wait_until.
    void await_waiters(int n) const {
        while (waiting_.load() != n)
            std::this_thread::yield();
    }

private:
    time_point start_ = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> offset_ms_{0};
    std::atomic<int> waiting_{0};
};

// Starts real threads and joins them at the end; names listed in `held` are only recorded (the
// loops that never end), names in `refused` fail like a system out of threads.
class Threads {
public:
    std::set<std::string> held;
    // Names starting so are recorded but never run (loops that would wait for ever).
    std::vector<std::string> held_prefixes;
    std::set<std::string> refused;
    static constexpr std::string_view refusal = "Resource temporarily unavailable";

    // Runs the body with the owner's stop token, on a thread the test joins.
    Spawner spawner() {
        return [this](ThreadGroup& owner, std::string name, StopBody body) -> Result<void, std::string> {
            std::lock_guard lk(mu_);
            if (refused.contains(name))
                return fail(std::string(refusal));
            names_.push_back(name);
            bool hold = held.contains(name);
            for (const auto& prefix : held_prefixes)
                hold = hold || name.starts_with(prefix);
            if (!hold)
                threads_.emplace_back([body = std::move(body), stop = owner.token()] { body(stop); });
            return {};
        };
    }
    // Joins every thread, also those started by threads being joined.
    void join_all() {
        for (;;) {
            std::vector<std::thread> batch;
            {
                std::lock_guard lk(mu_);
                batch.swap(threads_);
            }
            if (batch.empty())
                return;
            for (auto& t : batch)
                t.join();
        }
    }
    std::vector<std::string> names() const {
        std::lock_guard lk(mu_);
        return names_;
    }
    int count(std::string_view name) const {
        std::lock_guard lk(mu_);
        return static_cast<int>(std::count(names_.begin(), names_.end(), name));
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> names_;
    std::vector<std::thread> threads_;
};

// A gate a thread waits at until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock lk(mu_);
        ++arrived_;
        cv_.notify_all();
        cv_.wait(lk, [&] { return open_; });
    }
    void await_arrivals(int n) {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return arrived_ >= n; });
    }
    void open() {
        std::lock_guard lk(mu_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
    int arrived_ = 0;
};

// A watcher channel played from a script the test feeds; an empty script blocks the reader.
class NoticeScript {
public:
    using Wait = WatchNotices::Wait;

    void push(Wait step) {
        std::lock_guard lk(mu_);
        steps_.push_back(step);
        cv_.notify_all();
    }
    Wait take() {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return closed_ || !steps_.empty(); });
        if (steps_.empty())
            return Wait::Closed;
        Wait w = steps_.front();
        steps_.pop_front();
        if (w == Wait::Closed)
            closed_ = true;
        return w;
    }
    // What dropping the watcher does to its channel.
    void close() {
        std::lock_guard lk(mu_);
        closed_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Wait> steps_;
    bool closed_ = false;
};

class ScriptedNotices final : public WatchNotices {
public:
    explicit ScriptedNotices(std::shared_ptr<NoticeScript> script) : script_(std::move(script)) {}
    bool next() override {
        for (;;) {
            Wait w = script_->take();
            if (w == Wait::Notice)
                return true;
            if (w == Wait::Closed)
                return false;
        }
    }
    Wait next_within(std::chrono::milliseconds) override { return script_->take(); }

private:
    std::shared_ptr<NoticeScript> script_;
};

// Watchers that exist only as scripts. The table entry owns a token whose end closes the script,
// as dropping a real watcher closes its channel.
class FakeWatchers {
public:
    std::map<std::string, std::string> failing; // path -> error text

    WatchStart starter() {
        return [this](const std::filesystem::path& folder) -> Result<StartedWatch, std::string> {
            std::lock_guard lk(mu_);
            ++starts_;
            if (auto it = failing.find(folder.string()); it != failing.end())
                return fail(it->second);
            auto script = std::make_shared<NoticeScript>();
            scripts_[folder.string()] = script;
            // Built in place: a temporary's end would close the script before any notice came.
            struct Token {
                explicit Token(std::shared_ptr<NoticeScript> s) : script(std::move(s)) {}
                Token(const Token&) = delete;
                Token& operator=(const Token&) = delete;
                ~Token() { script->close(); }
                std::shared_ptr<NoticeScript> script;
            };
            auto token = std::make_shared<Token>(script);
            // Aliasing: no watcher object, only its lifetime.
            return StartedWatch{
                std::shared_ptr<core::FolderWatcher>(token, static_cast<core::FolderWatcher*>(nullptr)),
                std::make_unique<ScriptedNotices>(script)};
        };
    }
    std::shared_ptr<NoticeScript> script(const std::filesystem::path& folder) {
        std::lock_guard lk(mu_);
        return scripts_.at(folder.string());
    }
    int starts() const {
        std::lock_guard lk(mu_);
        return starts_;
    }

private:
    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<NoticeScript>> scripts_;
    int starts_ = 0;
};

// Volumes by folder path. A hanging folder blocks the probe at its gate, then answers `online`.
class ScriptedVolumes {
public:
    enum class State { Online, Offline, Network, Hang, Throw };

    void set(const std::filesystem::path& folder, State state) {
        std::lock_guard lk(mu_);
        states_[folder.string()] = state;
    }
    Gate& gate() { return *gate_; }
    void reset_gate() { gate_ = std::make_shared<Gate>(); }

    std::shared_ptr<const core::VolumeProbe> probe() {
        auto probe = std::make_shared<core::VolumeProbe>();
        probe->info = [this](const std::filesystem::path& p) -> std::optional<core::VolumeInfo> {
            const State st = state(p);
            if (st == State::Offline)
                return std::nullopt;
            const bool network = st == State::Network;
            return core::VolumeInfo{network ? "//nas/share" : "uuid:test", network ? "network" : "local",
                                    "Test"};
        };
        probe->online = [this](const std::filesystem::path& p, std::optional<std::string_view>) {
            switch (state(p)) {
            case State::Offline:
                return false;
            case State::Hang: {
                auto gate = gate_;
                gate->wait();
                return true;
            }
            case State::Throw:
                throw std::runtime_error("probe failed");
            default:
                return true;
            }
        };
        return probe;
    }

private:
    State state(const std::filesystem::path& p) {
        std::lock_guard lk(mu_);
        auto it = states_.find(p.string());
        return it == states_.end() ? State::Online : it->second;
    }

    std::mutex mu_;
    std::map<std::string, State> states_;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// Counts scan passes per folder; a pass may be made to wait at a gate.
class ScanPasses {
public:
    std::shared_ptr<Gate> gate; // when set, every pass waits there first

    ScanPass pass() {
        return [this](App&, const std::shared_ptr<LibCtx>&, std::int64_t id, std::stop_token) {
            if (auto g = gate)
                g->wait();
            std::lock_guard lk(mu_);
            ++passes_[id];
        };
    }
    int count(std::int64_t id) const {
        std::lock_guard lk(mu_);
        auto it = passes_.find(id);
        return it == passes_.end() ? 0 : it->second;
    }
    int total() const {
        std::lock_guard lk(mu_);
        int n = 0;
        for (const auto& [id, c] : passes_)
            n += c;
        return n;
    }

private:
    mutable std::mutex mu_;
    std::map<std::int64_t, int> passes_;
};

// One running application over a real library in a temporary folder, with every background hook
// replaced. Threads are joined before anything else goes away.
struct Background {
    TempDir dir{"kesta-bg"};
    std::shared_ptr<QueueLoop> loop = std::make_shared<QueueLoop>();
    std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>();
    App app{loop, services};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Threads threads;
    FakeWatchers watchers;
    ScriptedVolumes volumes;
    ScanPasses scans;
    std::shared_ptr<BackgroundHooks> hooks = std::make_shared<BackgroundHooks>();
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    std::shared_ptr<core::Library> lib;
    std::shared_ptr<LibCtx> ctx;
    std::shared_ptr<AppState> state;

    explicit Background(bool with_caches = false) {
        std::filesystem::create_directories(dir / "data");
        auto opened = core::Library::open_deferred(dir / "library.sqlite");
        if (!opened)
            throw std::runtime_error(opened.error().text());
        lib = *opened;
        lib->folders().set_volume_probe(volumes.probe());
        ctx = new_ctx(lib, "Test", dir / "library.sqlite");
        AppState::Parts parts;
        parts.data_dir = dir / "data";
        // Opening a cache makes its 256 sub-folders: only the janitor's tests pay for that.
        if (with_caches) {
            auto thumbs = decode::ThumbCache::open(dir / "thumbs");
            auto large = decode::ThumbCache::open_lru(dir / "large");
            if (!thumbs || !large)
                throw std::runtime_error("cache folders cannot be made");
            parts.thumbs = std::move(*thumbs);
            parts.large = std::move(*large);
        }
        parts.current = ctx;
        state = std::make_shared<AppState>(std::move(parts));
        app.manage(state);
        app.manage(bus);

        hooks->clock = clock;
        hooks->spawn = threads.spawner();
        hooks->watch_start = watchers.starter();
        hooks->scan_pass = scans.pass();
        app.manage(hooks);
    }
    ~Background() {
        // Dropping the watchers closes their channels, which ends the watch loops.
        ctx->runtime.watchers.lock()->clear();
        threads.join_all();
    }

    // A source folder that exists on disk, with its volume state.
    core::Folder folder(std::string_view name, ScriptedVolumes::State st = ScriptedVolumes::State::Online) {
        auto path = dir / "src" / std::string(name);
        std::filesystem::create_directories(path);
        volumes.set(path, st);
        const bool network = st == ScriptedVolumes::State::Network;
        std::int64_t id = add_folder(*lib, path, network ? "network" : "local");
        lib->folders().set_folder_online(id, st != ScriptedVolumes::State::Offline);
        auto f = lib->folders().folder(id);
        EXPECT_TRUE(f && *f);
        return **f;
    }
    bool watched(std::int64_t id) { return ctx->runtime.watchers.lock()->contains(id); }
    bool scanning(std::int64_t id) { return ctx->runtime.scanning.lock()->contains(id); }
};

} // namespace kesta::app::testing
