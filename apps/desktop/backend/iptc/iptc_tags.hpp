#pragma once
// The application's side of embedded keywords: the option "Convert IPTC attributes to tags" in
// iptc-tags.json of the data folder with its in-memory cache, and the loop of the thread
// "iptc-tags" that works the keyword queue of whichever library is current, one batch every 4
// seconds while the option is on and the application is not locked. The feature (feature.hpp)
// holds them together.
#include "kesta/app/threads.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/iptc.hpp"
#include "kesta/core/library/iptc.hpp"
#include "library/state.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app::iptc_tags {

inline constexpr std::string_view kFileName = "iptc-tags.json";
inline constexpr std::chrono::milliseconds kPeriod{4000};
inline constexpr std::int64_t kBatch = 200;

// The content of iptc-tags.json. `since_ms`: items added from then on are read.
struct Cfg {
    bool on = false;
    std::int64_t since_ms = 0;
    friend bool operator==(const Cfg&, const Cfg&) = default;
};

// The option as the application holds it: empty until first needed, then the loaded (or default)
// value, afterwards changed only by iptc_tags_set. One per run (the feature's), so the file is
// read at most once per run.
class OptionCache {
public:
    std::optional<Cfg> get() const;
    // The cached value, or what `load` gives, cached; the lock is held while it loads.
    Cfg get_or_load(const std::function<Cfg()>& load);
    void set(Cfg cfg);

private:
    mutable std::mutex mu_;
    std::optional<Cfg> cfg_;
};

// The file read strictly (both fields, no duplicates; unknown fields ignored); off with 0 when it
// is missing, unreadable or invalid.
Cfg read_config(const std::filesystem::path& file);
// From the cache, loading it first from the data folder of `state`; without one the defaults are
// cached.
Cfg load_config(OptionCache& cache, const AppState* state);

// Stores `on`: `since_ms` moves to `now_ms` (0 before the epoch) only when the option turns on
// from off. Written whole through a temporary sibling, then cached; answers `on`, or "app not
// ready" without AppState, or the system error's text (the cache then keeps its old value).
Result<bool, std::string> set_option(OptionCache& cache, const AppState* state, bool on, std::int64_t now_ms);

// Waits `period` or until `stop` is requested; false when stopped.
using Sleeper = std::function<bool(std::stop_token stop, std::chrono::milliseconds period)>;

// Reads one waiting item's file and adds its keywords as tags.
using ApplyFn = std::function<Result<std::vector<std::string>, core::CoreError>(core::Library& lib,
                                                                                const core::IptcTodo& entry)>;

// What the loop takes from the application.
struct LoopDeps {
    Sleeper sleep = sleep_unless_stopped;
    std::function<Cfg()> option;
    std::function<bool()> locked;
    // The current library context; null without AppState.
    std::function<std::shared_ptr<LibCtx>()> current;
    // "library-changed" without payload to every window.
    std::function<void()> library_changed;
    ApplyFn apply = [](core::Library& lib, const core::IptcTodo& entry) {
        return lib.iptc().iptc_apply(entry.id, entry.path);
    };
};

// One pass (after its sleep): up to 200 waiting items of the current library. Answers whether
// some item got keywords, in which case "library-changed" went out once. Stops between items when
// `stop` is requested.
bool run_pass(const LoopDeps& deps, std::stop_token stop = {});
// Sleep and pass, until `stop` is requested.
void run_loop(std::stop_token stop, const LoopDeps& deps);

} // namespace kesta::app::iptc_tags

template <>
struct kesta::json::Record<kesta::app::iptc_tags::Cfg> {
    using T = kesta::app::iptc_tags::Cfg;
    static constexpr std::string_view name = "Cfg";
    static constexpr auto fields = StaticList{req("on", &T::on), req("sinceMs", &T::since_ms)};
};
