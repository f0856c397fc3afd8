#pragma once
// IngestState: the one shared state of the ingest commands and threads, held by the ingest
// feature once it has opened it. Until then every ingest command answers "ingest not ready".
//
// Each collection has its own lock, held for a short map operation or copy. Where two are held
// together they are taken in this order, and in no other:
//
//     results  ->  checking  ->  running  ->  last_done
//
// The scan cache and the running registry are never held together. The settings lock is held
// around every load-change-save of settings.json and around nothing else.
#include "ingest/records.hpp"

#include "kesta/ingest/card.hpp"
#include "kesta/ingest/engine.hpp"
#include "kesta/ingest/run.hpp"
#include "kesta/ingest/store.hpp"
#include "kesta/platform/card_volumes.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {
class LibCtx;
} // namespace kesta::app

namespace kesta::app::ingest {

inline constexpr std::string_view not_ready_text = "ingest not ready";

// A value reached only while its mutex is held. The guard lets go on every way out, exceptions
// included, so a holder that fails leaves the collection usable with whatever it holds.
template <class T>
class Locked {
public:
    class Guard {
    public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        friend class Locked;
        Guard(std::mutex& m, T& v) : lock_(m), value_(&v) {}
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Guard lock() { return Guard(mutex_, value_); }

private:
    std::mutex mutex_;
    T value_{};
};

// A card being copied; the value of the running registry.
struct Running {
    std::string root; // the request's text, the same as the key
    std::string label;
    std::string show; // as requested, not trimmed
    std::vector<std::string> dests;
    // Shared by the run thread, the engine and the progress relay; only ingest_cancel sets it.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::int64_t started_ms = 0; // when ingest_start took it: two cards of one label tell apart
    // The card's, from its scan: the same card reached by another path runs once too, as both
    // runs would save its one record.
    std::string fingerprint;
};

// One photo of a burst group: its path in the first destination and its capture time.
struct BurstMember {
    std::string path;
    std::int64_t shot_ms = 0;
    friend bool operator==(const BurstMember&, const BurstMember&) = default;
};

// What the last finished run of a card produced.
struct RunResult {
    std::string show; // trimmed
    std::vector<std::vector<BurstMember>> bursts;
    std::set<std::filesystem::path> files; // first-destination paths of copied photos and videos
    // Which run of the process it was: its bursts, found after its result was stored, go to it
    // and not to a later run of the same card.
    std::uint64_t run = 0;
};

// A path as the collections keyed by path compare it: component by component, so repeated and
// trailing separators and inner "." components do not matter ("/media/u/CARD/" is
// "/media/u/CARD"), while ".." stays what it says.
std::filesystem::path path_key(const std::filesystem::path& path);

// The system's card volumes, shared and never freed.
std::shared_ptr<platform::CardVolumes> system_card_volumes();
// The system's mount table and facts, with every eject recorded and answered as done instead of
// reaching udisks2: what tests that drive the application get, so no run can power a device off.
std::shared_ptr<platform::CardVolumes> recording_card_volumes();

// The parts of a run that tests replace; empty members mean the real ones.
struct RunHooks {
    // The copy itself (engine::run), with the run's environment as the application gives it.
    std::function<::kesta::ingest::engine::RunSummary(
        const ::kesta::ingest::card::CardInfo&, const ::kesta::ingest::engine::RunOptions&,
        const ::kesta::ingest::store::Store&, std::atomic<bool>&, const ::kesta::ingest::engine::EventSink&,
        const ::kesta::ingest::engine::RunEnv&)>
        engine;
    // The first destination's registration as a library source, once the engine took the run; an
    // exception is logged.
    std::function<void(const std::shared_ptr<LibCtx>&, const std::filesystem::path&)> register_dest;
    // Runs before each thumbnail of the thumbnail pass is made (a test holds the pass there).
    std::function<void(const std::string& rel)> before_thumb;
};

struct IngestState {
    // `folder` is the "ingest" folder of the data folder: the card store's "cards" and
    // settings.json lie in it.
    explicit IngestState(std::filesystem::path folder,
                         std::shared_ptr<platform::CardVolumes> card_volumes = system_card_volumes())
        : store(std::move(folder)), volumes(std::move(card_volumes)) {}

    const std::filesystem::path& folder() const { return store.folder(); }

    ::kesta::ingest::store::Store store;
    // Where cards are mounted, their facts and eject; tests hand in a fake.
    std::shared_ptr<platform::CardVolumes> volumes;
    // Keyed by path_key: card roots compare as paths.
    Locked<std::map<std::filesystem::path, ::kesta::ingest::card::CardInfo>> scans;
    Locked<std::set<std::filesystem::path>> ratings_read;
    // Keyed by the request's exact root text.
    Locked<std::map<std::string, Running>> running;
    // The roots whose copies are being read back on request (ingest_check_copies): neither a run
    // nor a second check of the card starts meanwhile, as both save the card's record.
    Locked<std::map<std::string, std::string>> checking; // root → the card's fingerprint
    Locked<std::set<std::filesystem::path>> reveal;      // by path_key
    Locked<std::map<std::string, DoneEvent>> last_done;
    Locked<std::map<std::string, RunResult>> results;

    RunHooks hooks;
    // The names the runs going on now have claimed: two cards copied into one folder at once never
    // plan the same names.
    ::kesta::ingest::engine::ClaimRegistry claims;
    // Numbers the runs of this process (RunResult::run).
    std::atomic<std::uint64_t> runs{0};

    // Serialises every load-change-save of settings.json; plain reads take no lock.
    std::mutex settings_lock;
};

} // namespace kesta::app::ingest
