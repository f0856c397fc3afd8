// The culling commands answer a failure by its code ("cull-busy", "cull-pack-offline" ...), which
// the page turns into its own words; the whole text goes to the log. Async rows run on the
// blocking pool already, so each handler body is the job.
#include "cull/cull.hpp"

#include "cull/codes.hpp"
#include "cull/engine.hpp"
#include "cull/feature.hpp"
#include "cull/results.hpp"
#include "cull/run.hpp"
#include "cull/state.hpp"
#include "library/state.hpp"
#include "road/binder.hpp"
#include "road/contract.hpp"
#include "road/frame.hpp"
#include "road/router.hpp"

#include "kesta/base/debug_text.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/static_list.hpp"
#include "kesta/core/library.hpp"
#include "kesta/cull/pack.hpp"
#include "kesta/cull/pack_install.hpp"
#include "kesta/cull/settings.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kesta::app {

namespace cull_args {
struct Start {
    std::int64_t folder_id = 0;
    std::optional<std::string> sub_dir;
    bool recursive = false;
    std::optional<std::uint64_t> threads; // none: the run's default
    static constexpr auto keys() {
        using cmd::key;
        return StaticList{key("folderId", &Start::folder_id), key("subDir", &Start::sub_dir),
                          key("recursive", &Start::recursive), key("threads", &Start::threads)};
    }
};
struct Decide {
    std::vector<std::int64_t> item_ids;
    std::optional<std::string> decision; // none clears
    static constexpr auto keys() {
        using cmd::key;
        return StaticList{key("itemIds", &Decide::item_ids), key("decision", &Decide::decision)};
    }
};
struct Results {
    std::int64_t folder_id = 0;
    std::string sub_dir; // "" is the folder itself
    bool recursive = false;
    std::optional<cull::CullSettings> settings; // none: the stored ones
    static constexpr auto keys() {
        using cmd::key;
        return StaticList{key("folderId", &Results::folder_id), key("subDir", &Results::sub_dir),
                          key("recursive", &Results::recursive), key("settings", &Results::settings)};
    }
};
struct GetSettings {
    std::int64_t folder_id = 0;
    static constexpr auto keys() { return StaticList{cmd::key("folderId", &GetSettings::folder_id)}; }
};
struct SetSettings {
    std::optional<std::int64_t> folder_id; // none: the library's default
    cull::CullSettings settings;
    static constexpr auto keys() {
        using cmd::key;
        return StaticList{key("folderId", &SetSettings::folder_id), key("settings", &SetSettings::settings)};
    }
};
} // namespace cull_args

namespace {

std::filesystem::path cull_pack_folder(const CullFeature& feature) {
    const auto& state = feature.app_state();
    if (!state)
        throw std::runtime_error("no application state");
    return state->data_dir / "cull-pack";
}

// A pack job's answer. It is sent once the job's flags are down, so that a page holding the
// answer may start the next job at once.
using Outcome = Result<json::Value, Failure>;

void send(Responder& r, Outcome o) {
    if (o)
        r.ok(std::move(*o));
    else
        r.fail(o.error());
}

// Every pack failure reaches the page through here: logged unless it was a cancel, answered by code.
Outcome cull_pack_err(const cull::pack::PackError& e) {
    return fail(pack_failure(e));
}

Outcome pack_status_of(const std::filesystem::path& folder) {
    auto status = cull::pack::status(folder);
    if (!status)
        return cull_pack_err(status.error());
    auto v = json::to_value(*status);
    if (!v)
        return fail(Failure(task_failed_text(v.error().text())));
    return std::move(*v);
}

void cmd_pack_status(CullFeature& feature, CommandCall& call) {
    send(call.responder, pack_status_of(cull_pack_folder(feature)));
}

Outcome install_pack(CullFeature& feature) {
    CullState& state = feature.state();
    auto busy = FlagGuard::take(state.pack_busy);
    if (!busy)
        return fail(Failure::of(cull_codes::pack_busy));
    state.pack_cancel = false;
    const auto start = std::chrono::steady_clock::now();
    const auto folder = cull_pack_folder(feature);
    if (state.pack_base.empty()) {
        // The page only says the files could not be saved; the log says why.
        log::warn(kCullLog, "cull: pack: no download address configured");
        return fail(Failure::of(cull_codes::pack_failed));
    }
    auto progress = feature.pack_progress();
    auto installed =
        cull::pack::install(state.pack_base, folder, state.pack_cancel,
                            [&](const cull::pack::PackProgress& p) { progress(p.file, p.done, p.total); });
    if (!installed)
        return cull_pack_err(installed.error());
    log::info(kCullLog, "cull: pack installed in {}",
              debug_duration(std::chrono::steady_clock::now() - start));
    return pack_status_of(folder);
}

void cmd_pack_install(CullFeature& feature, CommandCall& call) {
    send(call.responder, install_pack(feature));
}

void cmd_pack_cancel(CullFeature& feature, CommandCall& call) {
    feature.state().pack_cancel = true;
    call.responder.ok(json::Value());
}

Outcome remove_pack(CullFeature& feature) {
    CullState& state = feature.state();
    auto pack_busy = FlagGuard::take(state.pack_busy);
    if (!pack_busy)
        return fail(Failure::of(cull_codes::pack_busy));
    // A culling run reads the pack: no removal under it.
    auto cull_busy = FlagGuard::take(state.cull_busy);
    if (!cull_busy)
        return fail(Failure::of(cull_codes::busy));
    auto freed = cull::pack::remove(cull_pack_folder(feature));
    if (!freed)
        return cull_pack_err(freed.error());
    return json::Value(std::uint64_t{*freed});
}

void cmd_pack_remove(CullFeature& feature, CommandCall& call) {
    send(call.responder, remove_pack(feature));
}

// The run holds its library's context throughout: a switch stops handing out shots and silences
// its progress, and the rows still go to the library they were measured for.
Result<CullRunSummary, std::string> cull_job(CullFeature& feature, std::shared_ptr<LibCtx> ctx,
                                             const cull_args::Start& args,
                                             const std::filesystem::path& pack) {
    const CullState& state = feature.state();
    const CullRequest request{args.folder_id, args.sub_dir, args.recursive, args.threads};
    try {
        return run_cull(
            *ctx->lib, request, pack, state.helper_dir,
            [&](std::uint64_t done, std::uint64_t total) { feature.progress(ctx, done, total); },
            [&] { return feature.keep_going(ctx); }, state.run_hooks);
    } catch (const std::exception& e) {
        return fail(task_failed_text(e.what()));
    } catch (...) {
        return fail(task_failed_text("unknown failure"));
    }
}

void cmd_cull_start(CullFeature& feature, CommandCall& call) {
    cmd::LibArgs a;
    cull_args::Start args;
    if (!cmd::take_lib_args(call, feature.library(), a) || !cmd::take_record(call, args))
        return;
    auto ctx = cmd::checked_ctx(call, a);
    if (!ctx)
        return;
    auto busy = FlagGuard::take(feature.state().cull_busy);
    if (!busy) {
        call.responder.refuse(cull_codes::busy);
        return;
    }
    feature.cancel().flag = false;
    auto run = cull_job(feature, std::move(ctx), args, a.state->data_dir / "cull-pack");
    // Answered once the flag is down, so a page holding the answer may start the next run at once.
    busy.release();
    if (!run) {
        call.responder.fail(run_failure(run.error()));
        return;
    }
    answer(call.responder, run);
}

void cmd_cull_cancel(CullFeature& feature, CommandCall& call) {
    feature.cancel().flag = true;
    call.responder.ok(json::Value());
}

// Items behind a closed folder lock are left out like unknown ids, which the store skips.
void cmd_cull_decide(const CullFeature& f, CommandCall& call) {
    cmd::LibArgs a;
    cull_args::Decide args;
    if (!cmd::take_lib_args(call, f.library(), a) || !cmd::take_record(call, args))
        return;
    cmd::run_library_job(
        call, a,
        [&](LibCtx& ctx) {
            return cmd::edit_open(*ctx.lib, args.item_ids, [&](std::span<const std::int64_t> open) {
                return ctx.lib->cull().set_cull_decisions(open, args.decision);
            });
        },
        cmd::no_after);
}

// Computed on the library the call started with, whatever is current by the time it answers.
void cmd_cull_results(const CullFeature& f, CommandCall& call) {
    cmd::LibArgs a;
    cull_args::Results args;
    if (!cmd::take_lib_args(call, f.library(), a) || !cmd::take_record(call, args))
        return;
    cmd::run_library_job(
        call, a,
        [&](LibCtx& ctx) {
            return results(*ctx.lib, args.folder_id, args.sub_dir, args.recursive, args.settings);
        },
        cmd::no_after);
}

void cmd_cull_get_settings(const CullFeature& f, CommandCall& call) {
    cmd::LibArgs a;
    cull_args::GetSettings args;
    if (!cmd::take_lib_args(call, f.library(), a) || !cmd::take_record(call, args))
        return;
    cmd::run_library_job(
        call, a,
        [&](LibCtx& ctx) {
            return Result<cull::CullSettings, std::string>(settings_of_folder(*ctx.lib, args.folder_id));
        },
        cmd::no_after);
}

// Written in the record's own order, so keys the record does not know are not kept.
void cmd_cull_set_settings(const CullFeature& f, CommandCall& call) {
    cmd::LibArgs a;
    cull_args::SetSettings args;
    if (!cmd::take_lib_args(call, f.library(), a) || !cmd::take_record(call, args))
        return;
    const std::string scope =
        args.folder_id ? cull::folder_scope(*args.folder_id) : std::string(cull::default_scope);
    cmd::run_library_job(
        call, a,
        [&](LibCtx& ctx) {
            return ctx.lib->cull().set_cull_settings(scope, cull::to_settings_json(args.settings));
        },
        cmd::no_after);
}

// The codes of the pack's failures, which every pack job may answer; install and remove hold the
// pack's slot, and remove the run's too.
constexpr auto kPackStatusRefusals =
    refusals<RefusalCode::cancelled, cull_codes::unsupported, cull_codes::pack_offline,
             cull_codes::pack_damaged, cull_codes::pack_failed>;
constexpr auto kPackInstallRefusals =
    refusals<RefusalCode::cancelled, cull_codes::unsupported, cull_codes::pack_offline,
             cull_codes::pack_damaged, cull_codes::pack_failed, cull_codes::pack_busy>;
constexpr auto kPackRemoveRefusals =
    refusals<RefusalCode::cancelled, cull_codes::unsupported, cull_codes::pack_offline,
             cull_codes::pack_damaged, cull_codes::pack_failed, cull_codes::pack_busy, cull_codes::busy>;

} // namespace

// A run answers the code its failure begins with; the pack commands answer the code of their
// error's kind, the code's word as the whole text.
Result<void, std::string> register_cull_commands(CommandRouter& router, CullFeature& feature) {
    using namespace cull_args;
    CullFeature* f = &feature;
    return router.declare(
        Owner::Cull,
        {
            command<Start, CullRunSummary,
                    refusals<cull_codes::busy, cull_codes::pack_missing, cull_codes::pack_damaged,
                             cull_codes::helper_failed, cull_codes::failed, RefusalCode::cancelled,
                             cull_codes::pack_offline, cull_codes::pack_failed, cull_codes::unsupported>>(
                "cull_start", [f](CommandCall& c) { cmd_cull_start(*f, c); }),
            command<NoArgs, void>("cull_cancel", [f](CommandCall& c) { cmd_cull_cancel(*f, c); }),
            command<Decide, void>("cull_decide", [f](CommandCall& c) { cmd_cull_decide(*f, c); }),
            command<Results, CullResults>("cull_results", [f](CommandCall& c) { cmd_cull_results(*f, c); }),
            command<GetSettings, cull::CullSettings>("cull_get_settings",
                                                     [f](CommandCall& c) { cmd_cull_get_settings(*f, c); }),
            command<SetSettings, void>("cull_set_settings",
                                       [f](CommandCall& c) { cmd_cull_set_settings(*f, c); }),
            command<NoArgs, cull::PackStatus, kPackStatusRefusals>(
                "cull_pack_status", [f](CommandCall& c) { cmd_pack_status(*f, c); }),
            command<NoArgs, cull::PackStatus, kPackInstallRefusals>(
                "cull_pack_install", [f](CommandCall& c) { cmd_pack_install(*f, c); }),
            command<NoArgs, void>("cull_pack_cancel", [f](CommandCall& c) { cmd_pack_cancel(*f, c); }),
            command<NoArgs, std::uint64_t, kPackRemoveRefusals>(
                "cull_pack_remove", [f](CommandCall& c) { cmd_pack_remove(*f, c); }),
        });
}

} // namespace kesta::app
