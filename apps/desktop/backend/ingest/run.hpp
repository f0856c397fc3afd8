#pragma once
// A card's copy run on the application side: ingest_start's checks, the run thread "ingest"
// (ratings, thumbnail pass, the engine with the progress relay, then the first destination as a
// library source unless the engine refused the run, stars into the library, the final eject and the
// summary as soon as the copy ends; the copies' items and the burst groups after it), ingest_cancel
// and ingest_state.
#include "ingest/records.hpp"
#include "ingest/state.hpp"
#include "road/refusal.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"
#include "kesta/ingest/card.hpp"
#include "kesta/ingest/engine.hpp"
#include "kesta/ingest/verify.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {
class CurrentLibrary;
class LibCtx;
} // namespace kesta::app

namespace kesta::app::ingest {

class IngestFeature;

inline constexpr std::string_view kStartUnscannedText = "Thẻ chưa được đọc, mở lại hộp Chép thẻ";
inline constexpr std::string_view kNeedShowText = "Cần tên show";
inline constexpr std::string_view kBusyText = "busy";
inline constexpr std::int64_t kMaxClockOffsetS = 604'800;

// What the run thread is given by ingest_start.
struct RunTask {
    ::kesta::ingest::card::CardInfo card;
    ::kesta::ingest::engine::RunOptions options;
    std::string root; // the request's text
    std::string label;
    std::string show; // trimmed
    std::shared_ptr<std::atomic<bool>> cancel;
    bool eject = false;
    bool bursts = false;
};

// The engine's options from a request: show and client trimmed, segments normalised, the clock
// offset clamped to a week each way, backupLater only with exactly two destinations, lockStars
// at most 5.
::kesta::ingest::engine::RunOptions run_options(const StartRequest& request);

// ingest_start: null once the thread "ingest" runs in the feature's group. Every failure after the
// running entry was made removes it again, so a later start of the root is not refused as busy.
Result<void, Failure> start(IngestFeature& feature, IngestState& state, const StartRequest& request);

// The body of "ingest". The stop token (the App's exit) cancels the run; completion still runs.
void run_thread(IngestFeature& feature, RunTask task, std::stop_token stop);

// The copies a finished run hands to the library of `library_key`, kept in the state's "handoff"
// folder until they are items: an exit that cuts the hand-off short leaves them for the next
// start. The file kept, or none when it could not be written (the hand-off still happens).
std::optional<std::filesystem::path> keep_handoff(IngestState& state, const std::string& library_key,
                                                  const std::set<std::filesystem::path>& copied);

// Whether any hand-off is kept.
bool has_kept_handoffs(const IngestState& state);

// Imports what kept hand-offs of the library open now hold and removes them; a hand-off of
// another library waits for it. The number of hand-offs taken.
std::size_t import_kept_handoffs(const CurrentLibrary& library, IngestState& state,
                                 const std::shared_ptr<LibCtx>& ctx);

// ingest_check_copies: every recorded copy of the scanned card at `root` read back again (the
// engine's check_copies); "busy" while the card runs or is being checked already. Stops between
// copies once `stop` is asked for.
Result<::kesta::ingest::engine::CopyCheck, Failure> check_copies(IngestState& state, const std::string& root,
                                                                 std::stop_token stop);

// Raises the cancel flag of the root's run, when one runs.
void cancel(IngestState& state, const std::string& root);

struct RunningView {
    std::string root;
    std::string label;
    std::string show;
    std::vector<std::string> dests;
    std::int64_t started_ms = 0;
};
struct StateView {
    std::vector<RunningView> running;
    std::vector<DoneEvent> last_done;
};
// The running lock is held while lastDone is copied.
StateView state_view(IngestState& state);

} // namespace kesta::app::ingest

template <>
struct kesta::json::Record<kesta::app::ingest::RunningView> {
    using R = kesta::app::ingest::RunningView;
    static constexpr std::string_view name = "RunningView";
    static constexpr auto fields =
        StaticList{req("root", &R::root), req("label", &R::label), req("show", &R::show),
                   req("dests", &R::dests), req("startedMs", &R::started_ms)};
};

template <>
struct kesta::json::Record<kesta::app::ingest::StateView> {
    using S = kesta::app::ingest::StateView;
    static constexpr std::string_view name = "IngestStateView";
    static constexpr auto fields = StaticList{req("running", &S::running), req("lastDone", &S::last_done)};
};
