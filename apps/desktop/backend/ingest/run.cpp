/*
 * Carries a card copy from the page's request to its last event, and checks copies already made.
 * start refuses an unscanned or busy card, enters it as running and hands a task to a thread. That
 * thread copies through the engine with relay as its sink, rates starred photos, may eject,
 * publishes the result, and after that imports the copies and groups bursts. State shared between
 * threads lives in IngestState behind locks; where checking and running are both needed, checking
 * is locked first. The copies are also noted in a hand-off file, which import_kept_handoffs picks
 * up if an exit cuts the import short.
 */
#include "ingest/run.hpp"

#include "ingest/feature.hpp"
#include "ingest/relay.hpp"
#include "ingest/settings.hpp"
#include "ingest/thumbs.hpp"
#include "library/state.hpp"
#include "road/feature.hpp"
#include "road/router.hpp"

#include "kesta/app/threads.hpp"
#include "kesta/base/channel.hpp"
#include "kesta/base/clock.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/random.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/hashes.hpp"
#include "kesta/core/library/edits.hpp"
#include "kesta/core/library/scan.hpp"
#include "kesta/core/scan.hpp"
#include "kesta/ingest/burst.hpp"
#include "kesta/ingest/rating.hpp"
#include "kesta/ingest/run.hpp"
#include "kesta/ingest/segments.hpp"
#include "kesta/ingest/store.hpp"
#include "kesta/ingest/verify.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <set>
#include <system_error>

namespace kesta::app::ingest {
namespace {

// A kept hand-off: the library it goes to and the copies.
struct Handoff {
    std::string library;
    std::vector<std::string> files;
};

} // namespace
} // namespace kesta::app::ingest

// The namespaces are closed around this because a specialization must stand in a namespace that
// encloses the template, and it has to come before the first to_json or from_json of a Handoff.
template <>
struct kesta::json::Record<kesta::app::ingest::Handoff> {
    using H = kesta::app::ingest::Handoff;
    static constexpr std::string_view name = "Handoff";
    // These keys are a format on disk: if one is renamed, files kept earlier no longer parse, and
    // import_kept_handoffs deletes what it cannot parse.
    static constexpr auto fields = StaticList{req("library", &H::library), req("files", &H::files)};
};

namespace kesta::app::ingest {

namespace engine = ::kesta::ingest::engine;
namespace burst = ::kesta::ingest::burst;

// Names are trimmed and numbers out of range are pulled to the nearest limit; nothing is refused
// here.
engine::RunOptions run_options(const StartRequest& r) {
    engine::RunOptions o;
    o.show = std::string(utf8::trim(r.show));
    o.client = std::string(utf8::trim(r.client));
    o.dests = r.dests;
    o.folder_template = r.folder_template;
    o.file_template = r.file_template;
    o.segments = ::kesta::ingest::segments::normalize(r.segments);
    o.xmp = r.xmp;
    o.clock_offset_s = std::clamp(r.clock_offset_s, -kMaxClockOffsetS, kMaxClockOffsetS);
    o.verify = r.verify;
    // Takes exactly two destinations: with one or three the switch is ignored.
    o.backup_later = r.backup_later && r.dests.size() == 2;
    o.priority = r.priority;
    // A request for 9 stars becomes 5.
    o.lock_stars = std::min<std::uint8_t>(r.lock_stars, 5);
    return o;
}

namespace {

// The card at `root` (its fingerprint from the scan) is being copied or checked now, by that path
// or another. Both locks held by the caller.
bool card_busy(const std::map<std::string, Running>& running,
               const std::map<std::string, std::string>& checking, const std::string& root,
               const std::string& fingerprint) {
    if (running.contains(root) || checking.contains(root))
        return true;
    // An empty fingerprint identifies nothing; compared, it would make two cards without one look
    // like the same card.
    if (fingerprint.empty())
        return false;
    // Finds the same card mounted under a second path, which the test by root misses.
    return std::any_of(running.begin(), running.end(),
                       [&](const auto& r) { return r.second.fingerprint == fingerprint; }) ||
           std::any_of(checking.begin(), checking.end(),
                       [&](const auto& c) { return c.second == fingerprint; });
}

// Removes the root's running entry on every way out unless the run took it over.
struct RunningGuard {
    IngestState& state;
    const std::string& root;
    bool armed = true;
    ~RunningGuard() {
        if (armed)
            state.running.lock()->erase(root);
    }
};

} // namespace

Result<void, Failure> start(IngestFeature& feature, IngestState& state, const StartRequest& request) {
    ::kesta::ingest::card::CardInfo card;
    {
        auto scans = state.scans.lock();
        auto it = scans->find(path_key(request.root));
        if (it == scans->end())
            return fail(std::string(kStartUnscannedText));
        // A copy, so the run works on the card as it was scanned even if the entry is replaced
        // later.
        card = it->second;
    }
    const std::string show(utf8::trim(request.show));
    if (show.empty())
        return fail(std::string(kNeedShowText));
    auto cancel_flag = std::make_shared<std::atomic<bool>>(false);
    {
        // A card whose copies are being read back waits for the check: both save its record.
        auto checking = state.checking.lock();
        // Test and entry happen under the same two locks, so two starts for one card cannot both
        // pass. check_copies locks in the same order; reversing one of them could deadlock.
        auto running = state.running.lock();
        if (card_busy(*running, *checking, request.root, card.fingerprint))
            return fail(Failure(RefusalCode::busy, std::string(kBusyText)));
        running->emplace(request.root, Running{request.root, card.label, request.show, request.dests,
                                               cancel_flag, now_ms(), card.fingerprint});
    }
    // Created after the entry is in and the locks are released: a busy refusal above must not
    // erase the entry of the run already going, and the guard's destructor takes the running lock
    // itself.
    RunningGuard guard{state, request.root};

    remember_show(state, request.show, request.client);
    auto options = run_options(request);
    const std::optional<std::string> camera =
        card.cameras.empty() ? std::nullopt : std::optional<std::string>(card.cameras.front());
    // Has to come before the next statement, which moves the options, and the card the camera was
    // read from, into the task.
    remember_run(state, camera, request.clock_offset_s, show, options.segments);

    RunTask task{std::move(card), std::move(options), request.root,  {}, show,
                 cancel_flag,     request.eject,      request.bursts};
    // Read from the task, since card has been moved from by now.
    task.label = task.card.label;
    // The shared pointer keeps the closure copyable; the task itself is moved out once, when the
    // thread runs.
    auto shared = std::make_shared<RunTask>(std::move(task));
    auto body = [f = &feature, shared](std::stop_token stop) { run_thread(*f, std::move(*shared), stop); };
    if (auto started = feature.threads().start("ingest", std::move(body)); !started)
        return fail(std::move(started.error()));
    // The thread has the entry now and erases it when it publishes the result. On a failed start
    // the guard is still armed and frees the card for another try.
    guard.armed = false;
    return {};
}

namespace {

// The pass on its own thread, its shots through the future; none started: an empty list.
struct ThumbPass {
    std::future<ShotList> shots;
    bool started = false;

    // Waits until the pass has delivered, and works once, since get empties the future. A failed
    // pass costs the burst groups, not the run.
    ShotList take() {
        if (!started)
            return {};
        try {
            return shots.get();
        } catch (...) {
            return {};
        }
    }
};

ThumbPass start_thumbs(const IngestEvents& events, ThreadGroup& threads, const std::string& root,
                       Receiver<ThumbRequest> requests, std::function<void(const std::string&)> before) {
    // Promise and receiver are shared so that the closure can be copied, though neither of them
    // can.
    auto promise = std::make_shared<std::promise<ShotList>>();
    auto input = std::make_shared<Receiver<ThumbRequest>>(std::move(requests));
    ThumbPass pass{promise->get_future()};
    auto body = [events = &events, root, promise, input, before = std::move(before)](std::stop_token stop) {
        try {
            promise->set_value(
                thumb_pass(events, root, std::move(*input), thumb_threads(), std::move(stop), before));
        } catch (...) {
            // A pass that throws still answers, with an empty list, and the exception does not
            // leave the thread.
            promise->set_value({});
        }
    };
    pass.started = threads.start("ingest-thumb", std::move(body)).has_value();
    return pass;
}

// The photos that carry in-camera stars, into the library open now, one rating per star count.
// `starred` counts the photos that have their card's stars in the library afterwards, however
// they got there: the copies' sidecars carry the stars too, and an import that reads them first
// leaves the rating nothing to change.
std::uint64_t rate_stars(const CurrentLibrary& library, const std::shared_ptr<LibCtx>& ctx,
                         const std::map<std::uint8_t, std::vector<std::filesystem::path>>& groups) {
    if (!ctx)
        return 0;
    // Counted per group: with three photos at 5 stars and two at 4, a failed rating of the second
    // group gives 3, and the failure is logged.
    std::uint64_t starred = 0;
    for (const auto& [stars, paths] : groups) {
        // The import comes first because the rating needs the photos' ids in the library.
        const auto ids = ctx->lib->scan().import_files(paths);
        auto changed = ctx->lib->edits().set_rating_many(ids, stars);
        if (changed)
            starred += ids.size();
        else
            diag("ingest", "set rating: {}", changed.error().text());
    }
    if (starred > 0)
        library.changed_if_current(ctx);
    return starred;
}

// Every copy into the library open now: the destination's watcher would see them only after its
// quiet time, and a network destination has none.
void import_copies(const CurrentLibrary& library, const std::shared_ptr<LibCtx>& ctx,
                   const std::set<std::filesystem::path>& copied) {
    if (!ctx || copied.empty())
        return;
    const std::vector<std::filesystem::path> files(copied.begin(), copied.end());
    if (!ctx->lib->scan().import_files(files).empty())
        library.changed_if_current(ctx);
}

std::filesystem::path handoff_folder(const IngestState& state) {
    return state.folder() / "handoff";
}

// Asked anew at each use, as another library may be opened while a run is going. The result can be
// null.
std::shared_ptr<LibCtx> current_ctx(const IngestFeature& feature) {
    return feature.library().ctx();
}

// The first destination as a source folder of the library open now. Only once the engine took the
// run: a destination it refused (one on the card, the same folder twice) is never catalogued.
void register_first_destination(IngestFeature& feature, IngestState& state,
                                const std::filesystem::path& dest) {
    // Errors end here as log lines: the copies exist by now, and a folder that cannot be added
    // must not keep the run from being completed.
    try {
        const auto ctx = current_ctx(feature);
        if (state.hooks.register_dest)
            state.hooks.register_dest(ctx, dest);
        else
            feature.register_destination(ctx, dest);
    } catch (const std::exception& e) {
        diag("ingest", "add source {}: {}", dest.string(), e.what());
    } catch (...) {
        diag("ingest", "add source {}: unknown error", dest.string());
    }
}

} // namespace

// Returns the file's path so that the caller can delete it after the import. None means nothing
// was kept, either because there were no copies or because the file could not be made; the run
// goes on in both cases.
std::optional<std::filesystem::path> keep_handoff(IngestState& state, const std::string& library_key,
                                                  const std::set<std::filesystem::path>& copied) {
    if (copied.empty())
        return std::nullopt;
    Handoff h;
    h.library = library_key;
    for (const auto& p : copied)
        h.files.push_back(utf8::lossy(p.native()));
    auto name = random_hex(8);
    auto text = json::to_json(h);
    if (!name || !text)
        return std::nullopt;
    const std::filesystem::path path = handoff_folder(state) / ("handoff-" + *name + ".json");
    if (auto written = ::kesta::ingest::store::write_atomic(path, *text); !written) {
        diag("ingest", "keep hand-off: {}", written.error().text());
        return std::nullopt;
    }
    return path;
}

bool has_kept_handoffs(const IngestState& state) {
    std::error_code ec;
    // On an error is_empty returns false, which alone would read as "has files". The test of ec,
    // evaluated second, turns a folder that does not exist into "none kept".
    return !std::filesystem::is_empty(handoff_folder(state), ec) && !ec;
}

// Takes the files kept for the library in ctx and returns how many were dealt with. A missing
// folder sets ec at once and gives 0.
std::size_t import_kept_handoffs(const CurrentLibrary& library, IngestState& state,
                                 const std::shared_ptr<LibCtx>& ctx) {
    if (!ctx)
        return 0;
    std::size_t taken = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(handoff_folder(state), ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto path = it->path();
        if (path.extension() != ".json")
            continue;
        // At most 64 MiB is asked for. A file that cannot be read stays where it is for a later
        // attempt.
        auto text = read_file_text(path, 64 << 20);
        if (!text)
            continue;
        auto kept = json::from_json<Handoff>(*text);
        if (kept && kept->library != ctx->key)
            continue; // another library's: it waits for that one
        // Text that does not parse skips the import but is still removed and counted, so it is not
        // met again at the next start.
        if (kept) {
            std::set<std::filesystem::path> files(kept->files.begin(), kept->files.end());
            import_copies(library, ctx, files);
        }
        // Removed after the import, so an exit in between leaves the file for the next time. The
        // separate error code matters: a failed removal written to ec would end the loop.
        std::error_code gone;
        std::filesystem::remove(path, gone);
        ++taken;
    }
    return taken;
}

// The order here carries meaning: the result is stored before the running entry goes, and the slow
// work (importing, waiting for thumbnails, grouping) comes after the done event, when a new run of
// the same card may already have begun.
void run_thread(IngestFeature& feature, RunTask task, std::stop_token stop) {
    auto state = feature.state();
    if (!state)
        return;
    // The App's exit cancels like the user would; the completion below still runs.
    std::stop_callback on_stop(stop, [flag = task.cancel] { flag->store(true); });

    // The lock is held for the lookup alone, not while the ratings are read from the card.
    if (!state->ratings_read.lock()->contains(path_key(task.card.root)))
        ::kesta::ingest::rating::read_ratings(task.card);

    // The sink below refers to this object, so it must live until the engine has returned.
    RelayContext ctx;
    ctx.events = &feature.events();
    ctx.root = task.root;
    ctx.label = task.label;
    ctx.card_root = task.card.root;
    ctx.eject = task.eject;
    ctx.cancel = task.cancel;
    ctx.volumes = state->volumes.get();
    auto [sender, receiver] = channel<ThumbRequest>();
    *ctx.thumbs.lock() = std::move(sender);
    ThumbPass pass = start_thumbs(feature.events(), feature.threads(), task.root, std::move(receiver),
                                  state->hooks.before_thumb);

    const engine::EventSink sink = [&ctx](const engine::RunEvent& e) { relay(ctx, e); };
    engine::RunEnv env = engine::RunEnv::system();
    // Runs going at the same time share the state's one claims object.
    env.claims = &state->claims;
    engine::RunSummary summary;
    try {
        summary = state->hooks.engine
                      ? state->hooks.engine(task.card, task.options, state->store, *task.cancel, sink, env)
                      : engine::run(task.card, task.options, state->store, *task.cancel, sink, env);
    } catch (const std::exception& e) {
        diag("ingest", "run: {}", e.what());
        // The completion goes on with an otherwise default summary, so the running entry is still
        // removed and the page still gets its done event.
        summary.cancelled = task.cancel->load();
    }

    // The copy is over: the result, the safe light and the eject come now. The thumbnails still
    // being made, the burst groups they measure and the items of the copies follow it.
    ctx.thumbs.lock()->reset();
    if (!summary.refused && !task.options.dests.empty())
        register_first_destination(feature, *state, task.options.dests.front());

    // Swapped out under the lock, so the later work needs no lock on the context.
    std::set<std::filesystem::path> copied;
    std::swap(copied, *ctx.copied.lock());
    std::map<std::uint8_t, std::vector<std::filesystem::path>> groups;
    std::swap(groups, *ctx.stars.lock());
    const std::uint64_t starred = rate_stars(feature.library(), current_ctx(feature), groups);

    EjectOutcome outcome = *ctx.eject_outcome.lock();
    // The first test asks whether an eject was tried, not whether it worked: an outcome of false
    // holds a value, so a card that failed to eject at card done is not tried again here.
    if (!outcome.ejected && task.eject && summary.status.state == ::kesta::ingest::store::CardState::Safe &&
        !summary.cancelled && summary.errors.empty() && state->volumes)
        outcome = try_eject(task.card.root, *state->volumes);

    {
        // Must stay ahead of the move of summary into the event below, which would leave these
        // lists empty.
        auto reveal = state->reveal.lock();
        for (const auto& p : summary.show_dirs)
            reveal->insert(path_key(p));
        for (const auto& p : summary.reports)
            reveal->insert(path_key(p));
    }

    DoneEvent done;
    done.run = std::move(summary);
    done.root = task.root;
    done.label = task.label;
    done.show = task.show;
    done.ejected = outcome.ejected;
    done.eject_error = outcome.error;
    done.eject_kind = outcome.kind;
    done.starred = starred;
    // Includes skipped photos and videos, as the relay records those too.
    done.media = copied.size();
    done.read_back = task.options.verify;

    // The hand-off is part of the run: kept on disk first, so an exit that ends the thread
    // before the copies are items leaves them to the next start.
    const auto handoff_ctx = current_ctx(feature);
    // Library and key come from the one context fetched above, so the file names the same library
    // the copies are imported into, even if the user opens another meanwhile.
    const auto kept = handoff_ctx ? keep_handoff(*state, handoff_ctx->key, copied) : std::nullopt;

    // Numbers this result, so the burst groups found later can tell whether it is still the
    // current one for this card.
    const std::uint64_t run = ++state->runs;
    RunResult result;
    result.show = task.show;
    result.files = copied;
    result.run = run;
    // Result and summary are stored before the running entry is erased and the event sent. A page
    // that reacts to the event finds both, and can start the card again at once.
    state->results.lock()->insert_or_assign(task.root, std::move(result));
    state->last_done.lock()->insert_or_assign(task.root, done);
    state->running.lock()->erase(task.root);
    feature.events().done.emit(done);

    // An App that is ending still waits for this within its exit budget.
    import_copies(feature.library(), handoff_ctx, copied);
    if (kept) {
        // Reached once the import has returned; the file has done its work, and a failed removal
        // is ignored.
        std::error_code ec;
        std::filesystem::remove(*kept, ec);
    }

    // Waits before looking at the switch, so the thread stays until the thumbnail pass has ended
    // even when no groups are wanted.
    ShotList shots = pass.take();
    if (!task.bursts)
        return;
    std::vector<std::vector<burst::Member>> bursts;
    if (!shots.empty())
        bursts = burst::group(shots, [](std::uint64_t a, std::uint64_t b) { return core::similarity(a, b); });
    // Two groups of 3 and 4 photos give 2 bursts and 7 photos. Without shots both are 0, and the
    // event is still sent.
    BurstsEvent found{task.root, bursts.size(), 0};
    for (const auto& g : bursts)
        found.burst_photos += g.size();
    {
        // Only into this run's result: a new run of the card may have finished meanwhile.
        auto results = state->results.lock();
        auto it = results->find(task.root);
        // If a newer run has replaced the result, the groups are dropped and no event goes out.
        if (it == results->end() || it->second.run != run)
            return;
        for (const auto& g : bursts) {
            auto& out = it->second.bursts.emplace_back();
            for (const auto& m : g)
                out.push_back(BurstMember{m.path, m.time_ms});
        }
    }
    {
        auto last = state->last_done.lock();
        // The stored summary has no run number, so its start time tells whether it still belongs
        // to this run. The page then reads the same counts from the state as from the event.
        if (auto it = last->find(task.root);
            it != last->end() && it->second.run.started_ms == done.run.started_ms) {
            it->second.bursts = found.bursts;
            it->second.burst_photos = found.burst_photos;
        }
    }
    feature.events().bursts.emit(found);
}

// Works on the caller's thread until the check is finished or stopped. The card counts as busy
// throughout, which keeps start from copying it meanwhile.
Result<engine::CopyCheck, Failure> check_copies(IngestState& state, const std::string& root,
                                                std::stop_token stop) {
    ::kesta::ingest::card::CardInfo card;
    {
        auto scans = state.scans.lock();
        auto it = scans->find(path_key(root));
        if (it == scans->end())
            return fail(std::string(kStartUnscannedText));
        card = it->second;
    }
    {
        auto checking = state.checking.lock();
        auto running = state.running.lock();
        if (card_busy(*running, *checking, root, card.fingerprint))
            return fail(Failure(RefusalCode::busy, std::string(kBusyText)));
        checking->emplace(root, card.fingerprint);
    }
    // Set up after the entry is made, so a busy refusal does not erase another check's entry. It
    // then frees the card on every way out, exceptions included.
    struct Done {
        IngestState& state;
        const std::string& root;
        ~Done() { state.checking.lock()->erase(root); }
    } done{state, root};
    // The engine takes a flag, not a stop token. The flag is declared before the callback and so
    // outlives it.
    std::atomic<bool> stopping{false};
    std::stop_callback on_stop(stop, [&] { stopping.store(true); });
    return engine::check_copies(card, state.store, stopping);
}

// Sets the flag and returns; the entry stays until the run thread has wound up. The root must be
// the same text start was given, as this map is not keyed by path_key. An unknown root does
// nothing.
void cancel(IngestState& state, const std::string& root) {
    auto running = state.running.lock();
    if (auto it = running->find(root); it != running->end())
        it->second.cancel->store(true);
}

StateView state_view(IngestState& state) {
    StateView view;
    auto running = state.running.lock();
    for (const auto& [root, r] : *running)
        view.running.push_back(RunningView{r.root, r.label, r.show, r.dests, r.started_ms});
    // Taken while running is still held. A finishing run stores its summary before it erases its
    // entry, so the view shows it in one list or in both, but not in neither.
    auto last = state.last_done.lock();
    for (const auto& [root, d] : *last)
        view.last_done.push_back(d);
    return view;
}

} // namespace kesta::app::ingest
