// Async rows run on the blocking pool already, so each handler body does its file work in place.
// Every command reads its arguments first and then looks up the state.
#include "ingest/ingest_commands.hpp"

#include "ingest/analyze.hpp"
#include "ingest/auto_import.hpp"
#include "ingest/feature.hpp"
#include "ingest/handoff.hpp"
#include "ingest/preview.hpp"
#include "ingest/records.hpp"
#include "ingest/run.hpp"
#include "ingest/settings.hpp"
#include "ingest/state.hpp"
#include "ingest/view.hpp"
#include "ingest/watcher.hpp"
#include "library/state.hpp"
#include "road/binder.hpp"
#include "road/contract.hpp"
#include "road/router.hpp"

#include "kesta/app/shell_services.hpp"
#include "kesta/base/static_list.hpp"
#include "kesta/core/library/auto_import.hpp"
#include "kesta/ingest/card.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app {

namespace {

namespace ingest_cmd {

// keys() pairs each argument name the page sends with the member it lands in. The argument structs
// below follow the same pattern, so renaming a key there changes what the page has to send.
struct SettingsArgs {
    ingest::IngestSettings settings;
    static constexpr auto keys() { return StaticList{cmd::key("settings", &SettingsArgs::settings)}; }
};

// Shared by the scan, cancel and check-copies commands: a key added here becomes an argument of
// all three.
struct RootArgs {
    std::string root;
    static constexpr auto keys() { return StaticList{cmd::key("root", &RootArgs::root)}; }
};

struct RevealArgs {
    std::string path;
    // False shows the path through the desktop's reveal service, true opens it.
    bool open = false;
    static constexpr auto keys() {
        return StaticList{cmd::key("path", &RevealArgs::path), cmd::key("open", &RevealArgs::open)};
    }
};

struct AnalyzeArgs {
    std::string root;
    std::int64_t clock_offset_s = 0;
    std::uint32_t gap_min = 0;
    std::string show;
    // Kept optional up to the analysis, so a call that says nothing about it can be told from one
    // that says false.
    std::optional<bool> resplit;
    static constexpr auto keys() {
        return StaticList{cmd::key("root", &AnalyzeArgs::root),
                          cmd::key("clockOffsetS", &AnalyzeArgs::clock_offset_s),
                          cmd::key("gapMin", &AnalyzeArgs::gap_min), cmd::key("show", &AnalyzeArgs::show),
                          cmd::key("resplit", &AnalyzeArgs::resplit)};
    }
};

// The optional members reach the preview as they are. There a missing offset counts as 0, missing
// segments as an empty list, and a missing root selects the first kept scan.
struct PreviewArgs {
    std::optional<std::string> root;
    std::string folder_template;
    std::string file_template;
    std::string show;
    std::string client;
    std::optional<std::int64_t> clock_offset_s;
    std::optional<std::vector<::kesta::ingest::segments::SegmentDef>> segments;
    static constexpr auto keys() {
        return StaticList{cmd::key("root", &PreviewArgs::root),
                          cmd::key("folderTemplate", &PreviewArgs::folder_template),
                          cmd::key("fileTemplate", &PreviewArgs::file_template),
                          cmd::key("show", &PreviewArgs::show),
                          cmd::key("client", &PreviewArgs::client),
                          cmd::key("clockOffsetS", &PreviewArgs::clock_offset_s),
                          cmd::key("segments", &PreviewArgs::segments)};
    }
};

struct AutoImportArgs {
    core::AutoImportSettings settings;
    static constexpr auto keys() { return StaticList{cmd::key("settings", &AutoImportArgs::settings)}; }
};

struct StartArgs {
    ingest::StartRequest req;
    static constexpr auto keys() { return StaticList{cmd::key("req", &StartArgs::req)}; }
};

// The same arguments read from the call's text, where a key given twice is still seen.
struct StartArgsText {
    ingest::StartRequest req;
};
// Read through the json Record below and not through keys(), which is why it is a type apart from
// AutoImportArgs. Both must name the same argument, or the second reading would refuse good calls.
struct AutoImportArgsText {
    core::AutoImportSettings settings;
};

struct LibraryIdsArgs {
    std::string root;
    // No list and an empty list differ: without one, all files of the root's last result are
    // taken; with an empty one, none are.
    std::optional<std::vector<std::string>> paths;
    static constexpr auto keys() {
        return StaticList{cmd::key("root", &LibraryIdsArgs::root), cmd::key("paths", &LibraryIdsArgs::paths)};
    }
};

// `parent` may hold "{show}"; `child` may hold "{i}", "{time}" and "{n}". They are filled in by
// group_bursts and burst_child_name, not here.
struct GroupBurstsArgs {
    std::string root;
    std::string parent;
    std::string child;
    static constexpr auto keys() {
        return StaticList{cmd::key("root", &GroupBurstsArgs::root),
                          cmd::key("parent", &GroupBurstsArgs::parent),
                          cmd::key("child", &GroupBurstsArgs::child)};
    }
};

} // namespace ingest_cmd
} // namespace
} // namespace kesta::app

// A specialisation has to stand in a namespace that encloses the primary template, and kesta::app
// does not enclose kesta::json. So the namespaces are closed above and opened again below the two
// records.
template <>
struct kesta::json::Record<kesta::app::ingest_cmd::StartArgsText> {
    using A = kesta::app::ingest_cmd::StartArgsText;
    static constexpr std::string_view name = "StartArgsText";
    static constexpr auto fields = StaticList{req("req", &A::req)};
};

template <>
struct kesta::json::Record<kesta::app::ingest_cmd::AutoImportArgsText> {
    using A = kesta::app::ingest_cmd::AutoImportArgsText;
    static constexpr std::string_view name = "AutoImportArgsText";
    // The field name here, the key in AutoImportArgs and the argument name cmd_set_auto_import
    // passes for the error text are one and the same word; change them together.
    static constexpr auto fields = StaticList{req("settings", &A::settings)};
};

namespace kesta::app {
namespace {

// A call whose record holds a key given twice is refused, naming the key and its argument: the
// value the call carries kept the last, so the record is read once more from the text it came as
// (when the transport had one). False after answering.
template <class Strict>
bool no_repeated_keys(CommandCall& call, std::string_view arg) {
    // Without the text there is nothing to read a second time, and the value already taken stands.
    if (call.args_text.empty())
        return true;
    // Only the success of this reading counts; its value is dropped and the handler goes on with
    // the one from take_record. Whatever error the reader reports refuses the call, for example as
    // "invalid args `req` for command `ingest_start`: " and the reader's message.
    if (auto strict = json::from_json<Strict>(call.args_text); !strict) {
        call.responder.error_text(
            fmt::format("invalid args `{}` for command `{}`: {}", arg, call.name(), strict.error().message));
        return false;
    }
    return true;
}

// The state, or null after answering "ingest not ready".
std::shared_ptr<ingest::IngestState> ingest_state_of(const ingest::IngestFeature& f, CommandCall& call) {
    // On null the call has already been answered, so the caller must return without answering
    // again. The shared pointer keeps the state alive for as long as the handler holds it.
    auto state = f.state();
    if (!state)
        call.responder.error_text(ingest::not_ready_text);
    return state;
}

void cmd_get_settings(ingest::IngestFeature& f, CommandCall& call) {
    auto state = ingest_state_of(f, call);
    if (!state)
        return;
    // The settings come as a plain value with no error case, and are wrapped in a Result because
    // that is the form answer is given throughout.
    answer(call.responder,
           Result<ingest::IngestSettings, std::string>(ingest::settings_or_defaults(state->folder())));
}

// The argument is read before the state is looked up, so a bad record is refused as such.
void cmd_set_settings(ingest::IngestFeature& f, CommandCall& call) {
    ingest_cmd::SettingsArgs args;
    if (!cmd::take_record(call, args))
        return;
    auto state = ingest_state_of(f, call);
    if (!state)
        return;
    answer(call.responder, ingest::replace_settings(*state, args.settings));
}

void cmd_list_cards(ingest::IngestFeature& f, CommandCall& call) {
    auto state = ingest_state_of(f, call);
    if (!state)
        return;
    std::vector<ingest::CardEntry> cards;
    for (const auto& root : ::kesta::ingest::card::list_cards(*state->volumes))
        cards.push_back(ingest::card_entry(root));
    // No card mounted is a success with an empty list, not an error.
    answer(call.responder, Result<std::vector<ingest::CardEntry>, std::string>(std::move(cards)));
}

void cmd_scan_card(ingest::IngestFeature& f, CommandCall& call) {
    ingest_cmd::RootArgs args;
    if (!cmd::take_record(call, args))
        return;
    auto state = ingest_state_of(f, call);
    if (!state)
        return;
    answer(call.responder, ingest::scan_and_keep(*state, args.root));
}

// Only what a finished run registered is opened or revealed, through the desktop's services.
void cmd_reveal(ingest::IngestFeature& f, CommandCall& call) {
    ingest_cmd::RevealArgs args;
    if (!cmd::take_record(call, args))
        return;
    auto state = ingest_state_of(f, call);
    if (!state)
        return;
    // The lock is a temporary that ends with this condition, so it is not held while the desktop
    // service runs. The set is asked for the path_key form of the path, not for the text as sent.
    if (!state->reveal.lock()->contains(ingest::path_key(args.path)))
        return call.responder.error_text(ingest::kNotRevealableText);
    auto& services = f.desktop();
    answer(call.responder, args.open ? services.open_path(args.path) : services.reveal(args.path));
}

void cmd_analyze(ingest::IngestFeature& f, CommandCall& call) {
    ingest_cmd::AnalyzeArgs a;
    if (!cmd::take_record(call, a))
        return;
    auto state = ingest_state_of(f, call);
    if (!state)
        return;
    // Filled by position, so the order must follow the members of AnalyzeRequest.
    answer(call.responder, ingest::analyze(*state, ingest::AnalyzeRequest{a.root, a.clock_offset_s, a.gap_min,
                                                                          a.show, a.resplit}));
}

void cmd_preview_name(ingest::IngestFeature& f, CommandCall& call) {
    ingest_cmd::PreviewArgs a;
    if (!cmd::take_record(call, a))
        return;
    auto state = ingest_state_of(f, call);
    if (!state)
        return;
    // Filled by position too. Four plain strings stand side by side here, so two of them swapped
    // would still compile and, say, put the client's name where the show belongs.
    ingest::PreviewRequest request{a.root,   a.folder_template, a.file_template, a.show,
                                   a.client, a.clock_offset_s,  a.segments};
    answer(call.responder, Result<ingest::NamePreview, std::string>(ingest::preview_name(*state, request)));
}

// The library open now, or null after answering why there is none.
std::shared_ptr<LibCtx> current_ctx_of(const ingest::IngestFeature& f, CommandCall& call) {
    // Two different refusals: no application state at all, answered with the command's name, and a
    // state that has no library open. As with the ingest state, null means the call is answered.
    // The returned pointer keeps that library's context alive through the command, even when
    // another library is opened meanwhile.
    const auto& app_state = f.app_state();
    if (!app_state) {
        call.responder.error_text(state_not_managed_text(call.name()));
        return nullptr;
    }
    auto ctx = app_state->ctx();
    if (!ctx)
        call.responder.error_text(app_not_ready_text);
    return ctx;
}

// The automatic-import commands never ask for the ingest state, so they work while the card
// commands still answer that ingest is not ready.
void cmd_get_auto_import(ingest::IngestFeature& f, CommandCall& call) {
    auto ctx = current_ctx_of(f, call);
    if (!ctx)
        return;
    auto settings = ctx->lib->auto_import().auto_import_settings();
    if (!settings)
        return call.responder.error_text(settings.error().text());
    answer(call.responder, Result<core::AutoImportSettings, std::string>(std::move(*settings)));
}

void cmd_set_auto_import(ingest::IngestFeature& f, CommandCall& call) {
    ingest_cmd::AutoImportArgs args;
    // The order matters: take_record fills the arguments, and only a record it accepted is read
    // again for repeated keys. Whichever fails has answered, so the handler just returns.
    if (!cmd::take_record(call, args) || !no_repeated_keys<ingest_cmd::AutoImportArgsText>(call, "settings"))
        return;
    auto ctx = current_ctx_of(f, call);
    if (!ctx)
        return;
    // The callback captures the feature and the context by reference, so it may only be called
    // while this handler runs. It restarts the import for the library the settings are stored in,
    // since both use the same `ctx`.
    auto stored = auto_import::set_settings(*ctx->lib, std::move(args.settings),
                                            [&] { return f.restart_auto_import(ctx); });
    // Sent only when the settings were stored, and with the stored values rather than those of the
    // call. It has to come before the answer, which moves `stored` away.
    if (stored)
        f.events().auto_import_changed.emit(*stored);
    answer(call.responder, std::move(stored));
}

// The folder goes to the desktop's default handler for folders (the file manager); no program is
// started by name.
void cmd_open_auto_import_folder(ingest::IngestFeature& f, CommandCall& call) {
    auto ctx = current_ctx_of(f, call);
    if (!ctx)
        return;
    // The folder comes from the library and the command takes no arguments, so the page cannot
    // choose what is opened.
    auto folder = auto_import::folder_to_open(*ctx->lib);
    if (!folder)
        return call.responder.error_text(folder.error());
    answer(call.responder, f.desktop().open_path(*folder));
}

void cmd_start(ingest::IngestFeature& f, CommandCall& call) {
    ingest_cmd::StartArgs args;
    // As for the automatic import, a repeated key is refused before the state is looked up, so no
    // run starts on a record that could be read in two ways.
    if (!cmd::take_record(call, args) || !no_repeated_keys<ingest_cmd::StartArgsText>(call, "req"))
        return;
    auto state = ingest_state_of(f, call);
    if (!state)
        return;
    answer(call.responder, ingest::start(f, *state, args.req));
}

void cmd_cancel(ingest::IngestFeature& f, CommandCall& call) {
    ingest_cmd::RootArgs args;
    if (!cmd::take_record(call, args))
        return;
    auto state = ingest_state_of(f, call);
    if (!state)
        return;
    // Nothing cancel finds is passed on: once it returns, the answer is success, even for a root
    // that has no run.
    ingest::cancel(*state, args.root);
    answer(call.responder, Result<void, std::string>());
}

// Long: every copy of the card is read again. The exit's stop ends it between copies.
void cmd_check_copies(ingest::IngestFeature& f, CommandCall& call) {
    ingest_cmd::RootArgs args;
    if (!cmd::take_record(call, args))
        return;
    auto state = ingest_state_of(f, call);
    if (!state)
        return;
    answer(call.responder, ingest::check_copies(*state, args.root, call.stop));
}

void cmd_state(ingest::IngestFeature& f, CommandCall& call) {
    auto state = ingest_state_of(f, call);
    if (!state)
        return;
    answer(call.responder, Result<ingest::StateView, std::string>(ingest::state_view(*state)));
}

void cmd_library_ids(ingest::IngestFeature& f, CommandCall& call) {
    ingest_cmd::LibraryIdsArgs args;
    if (!cmd::take_record(call, args))
        return;
    auto state = ingest_state_of(f, call);
    if (!state)
        return;
    // The ingest state is asked first, so when both are missing the page gets the ingest text. The
    // local pointer also keeps the context alive for the reference passed to library_ids.
    auto ctx = current_ctx_of(f, call);
    if (!ctx)
        return;
    // A root with neither a result nor a run gives an import of no files, not an error.
    // ingest_group_bursts differs here and fails with its own text when the root has no result.
    answer(call.responder, Result<std::vector<std::int64_t>, std::string>(
                               ingest::library_ids(*state, *ctx, args.root, args.paths)));
}

void cmd_group_bursts(ingest::IngestFeature& f, CommandCall& call) {
    ingest_cmd::GroupBurstsArgs args;
    if (!cmd::take_record(call, args))
        return;
    auto state = ingest_state_of(f, call);
    if (!state)
        return;
    auto ctx = current_ctx_of(f, call);
    if (!ctx)
        return;
    // The folders are made in the library that was open when `ctx` was taken. f.library() goes
    // along so that the change is announced only if that context is still the current one.
    answer(call.responder,
           ingest::group_bursts(f.library(), *state, ctx, args.root, args.parent, args.child));
}

} // namespace

Result<void, std::string> register_ingest_commands(CommandRouter& router, ingest::IngestFeature& feature) {
    // The lambdas capture a reference to the feature object itself, not to this local name, so
    // they stay valid after the function returns for as long as the feature lives.
    auto& f = feature;
    using ingest::CardEntry;
    using ingest::IngestSettings;
    using ::kesta::ingest::engine::CopyCheck;
    // Each row names the argument type, the answer type and, where there are any, the refusal
    // codes. A handler takes only the CommandCall, so its signature does not tie it to these
    // types: when a handler reads or answers another type, change its row as well. The outcome of
    // the declaration goes back to the caller.
    return router.declare(
        Owner::Ingest,
        {
            command<NoArgs, IngestSettings>("ingest_get_settings",
                                            [&f](CommandCall& c) { cmd_get_settings(f, c); }),
            command<ingest_cmd::SettingsArgs, void>("ingest_set_settings",
                                                    [&f](CommandCall& c) { cmd_set_settings(f, c); }),
            command<NoArgs, std::vector<CardEntry>>("ingest_list_cards",
                                                    [&f](CommandCall& c) { cmd_list_cards(f, c); }),
            command<ingest_cmd::RootArgs, ingest::CardView>("ingest_scan_card",
                                                            [&f](CommandCall& c) { cmd_scan_card(f, c); }),
            command<ingest_cmd::RevealArgs, void>("ingest_reveal",
                                                  [&f](CommandCall& c) { cmd_reveal(f, c); }),
            command<ingest_cmd::AnalyzeArgs, ingest::IngestAnalysis>(
                "ingest_analyze", [&f](CommandCall& c) { cmd_analyze(f, c); }),
            command<ingest_cmd::PreviewArgs, ingest::NamePreview>(
                "ingest_preview_name", [&f](CommandCall& c) { cmd_preview_name(f, c); }),
            command<NoArgs, core::AutoImportSettings>("get_auto_import",
                                                      [&f](CommandCall& c) { cmd_get_auto_import(f, c); }),
            command<ingest_cmd::AutoImportArgs, core::AutoImportSettings>(
                "set_auto_import", [&f](CommandCall& c) { cmd_set_auto_import(f, c); }),
            command<NoArgs, void>("open_auto_import_folder",
                                  [&f](CommandCall& c) { cmd_open_auto_import_folder(f, c); }),
            // The card-import view tells a card already being copied by the busy code.
            command<ingest_cmd::StartArgs, void, refusals<RefusalCode::busy>>(
                "ingest_start", [&f](CommandCall& c) { cmd_start(f, c); }),
            command<ingest_cmd::RootArgs, void>("ingest_cancel", [&f](CommandCall& c) { cmd_cancel(f, c); }),
            command<ingest_cmd::RootArgs, CopyCheck, refusals<RefusalCode::busy>>(
                "ingest_check_copies", [&f](CommandCall& c) { cmd_check_copies(f, c); }),
            command<NoArgs, ingest::StateView>("ingest_state", [&f](CommandCall& c) { cmd_state(f, c); }),
            command<ingest_cmd::LibraryIdsArgs, std::vector<std::int64_t>>(
                "ingest_library_ids", [&f](CommandCall& c) { cmd_library_ids(f, c); }),
            command<ingest_cmd::GroupBurstsArgs, std::uint64_t>(
                "ingest_group_bursts", [&f](CommandCall& c) { cmd_group_bursts(f, c); }),
        });
}

} // namespace kesta::app
