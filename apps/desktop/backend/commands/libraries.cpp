// The registry commands hold the registry from reading libraries.json to the end of their
// registry work, one at a time; switch_library and delete_library hold its switch first, so that
// the saved `current` and the open library always agree. None takes `lib`: they
// work on the registry, not on the open library.
#include "commands/libraries.hpp"
#include "commands/events.hpp"

#include "commands/family.hpp"
#include "road/arg_records.hpp"
#include "road/contract.hpp"
#include "road/frame.hpp"
#include "road/road_events.hpp"

#include "kesta/base/diag.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/text.hpp"
#include "library/library_icon.hpp"
#include "library/library_registry.hpp"
#include "library/path_parts.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app {

namespace fs = std::filesystem;

namespace library_args {
// The picture to take the icon from; none clears it.
struct Icon {
    std::string path;
    std::optional<std::string> source;
    static constexpr auto keys() {
        return StaticList{cmd::key("path", &Icon::path), cmd::key("source", &Icon::source)};
    }
};
} // namespace library_args

namespace {

using cmd::LibArgs;
using cmd::take_lib_args;
using cmd::take_record;
using libraries::Entry;
using libraries::LibraryInfo;
using libraries::Registry;
using library_args::Icon;

using cmd::args::Name;
using cmd::args::Path;

constexpr std::string_view kBusy = "Kho ảnh đang bận, hãy thử lại sau";

std::optional<Entry> find_entry(const Registry& reg, const fs::path& path) {
    auto it = std::find_if(reg.libraries.begin(), reg.libraries.end(),
                           [&](const Entry& e) { return same_path(e.path.native(), path.native()); });
    if (it == reg.libraries.end())
        return std::nullopt;
    return *it;
}

fs::path with_suffix(const fs::path& p, std::string_view suffix) {
    return fs::path(p.native() + std::string(suffix));
}

// A new library is closed and not current; whatever icon file may lie at its name is not its own.
LibraryInfo new_library_info(const Entry& e) {
    return LibraryInfo{.key = libraries::lib_key(e.path),
                       .name = e.name,
                       .path = core::lossy_utf8(e.path.native()),
                       .current = false,
                       .icon = std::nullopt};
}

// The database with its schema, its volumes probed once, then closed again.
Result<void, std::string> make_database(const fs::path& path) {
    auto lib = core::Library::open_deferred(path);
    if (!lib)
        return fail(lib.error().text());
    if (auto r = (*lib)->folders().init_volume_status(); !r)
        return fail(r.error().text());
    return {};
}

// A create that fails after the database was made leaves no file behind to block the name.
void remove_database(const fs::path& path) {
    std::error_code ec;
    for (std::string_view suffix : {"", "-wal", "-shm"})
        fs::remove(with_suffix(path, suffix), ec);
}

Result<LibraryInfo, std::string> create_job(AppState& state, std::string_view name) {
    auto file = state.registry().hold();
    Registry reg = file->load();
    auto entry = file->create(reg.libraries, name);
    if (!entry)
        return fail(std::move(entry).error());
    if (auto made = make_database(entry->path); !made) {
        remove_database(entry->path);
        return fail(std::move(made).error());
    }
    if (auto saved = file->save(reg); !saved) {
        remove_database(entry->path);
        return fail(saved.error().text());
    }
    return new_library_info(*entry);
}

Result<void, std::string> delete_job(ShellServices& desktop, AppState& state, const fs::path& path) {
    auto switching = state.registry().switching();
    auto file = state.registry().hold();
    Registry reg = file->load();
    auto entry = find_entry(reg, path);
    if (!entry)
        return fail(std::string("library not found"));
    if (auto ctx = state.ctx(); ctx && same_path(ctx->path.native(), entry->path.native()))
        return fail(std::string("cannot delete the library that is open"));
    // Work still running on a switched-away context of this library would reopen the file.
    if (state.retired_in_use(entry->path))
        return fail(std::string(kBusy));

    std::erase_if(reg.libraries,
                  [&](const Entry& e) { return same_path(e.path.native(), entry->path.native()); });
    if (reg.current && same_path(reg.current->native(), entry->path.native()))
        reg.current.reset();
    if (auto saved = file->save(reg); !saved)
        return fail(saved.error().text());

    // Only after the registry forgot the library do its files go.
    std::vector<fs::path> files;
    for (fs::path f : {entry->path, libraries::icon_path(entry->path), with_suffix(entry->path, "-wal"),
                       with_suffix(entry->path, "-shm")}) {
        std::error_code ec;
        if (fs::exists(fs::status(f, ec)))
            files.push_back(std::move(f));
    }
    // The trash takes one file at a time; the first refusal ends the move with that file's error.
    for (const auto& f : files)
        if (auto r = desktop.trash(f); !r)
            return fail("move to Trash: " + r.error());
    return {};
}

// The switch's work under the registry lock: the library opened, its volumes probed and the
// registry saved with it as current. Any failure leaves the open library current.
struct Opened {
    std::shared_ptr<core::Library> lib;
    Entry entry;
};

Result<Opened, std::string> open_for_switch(AppState& state, const fs::path& path) {
    auto file = state.registry().hold();
    Registry reg = file->load();
    auto entry = find_entry(reg, path);
    if (!entry)
        return fail(std::string("Không có kho ảnh này trong danh sách"));
    auto lib = core::Library::open_deferred(entry->path);
    if (!lib)
        return fail(lib.error().text());
    if (auto r = (*lib)->folders().init_volume_status(); !r)
        return fail(r.error().text());
    reg.current = entry->path;
    if (auto saved = file->save(reg); !saved)
        return fail(saved.error().text());
    return Opened{std::move(*lib), std::move(*entry)};
}

// The old library's runtime ends with the switch: its scans, watchers, automatic import and start
// are asked to stop and joined before the new library starts, so the two never run side by side
// (two scans of one folder, events of the old library). A scan sees the stop inside the library's
// walk and between its writes; threads still running after the stop budget are named, and still
// waited for.
void stop_runtime(LibCtx& old) {
    auto left = old.runtime.stop(std::chrono::steady_clock::now() + kStopBudget);
    if (left.empty())
        return;
    for (const auto& name : left)
        diag("library", "still stopping: {}", name);
    (void)old.runtime.threads.join_until(Deadline::max());
}

void cmd_list_libraries(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    if (!take_lib_args(call, c.library, a))
        return;
    std::vector<LibraryInfo> list = libraries::infos(a.state->registry().read());
    answer(call.responder, Result<std::vector<LibraryInfo>, std::string>(std::move(list)));
}

void cmd_create_library(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    Name n;
    if (!take_lib_args(call, c.library, a) || !take_record(call, n))
        return;
    answer(call.responder, create_job(*a.state, n.name));
}

void cmd_delete_library(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    Path p;
    if (!take_lib_args(call, c.library, a) || !take_record(call, p))
        return;
    answer(call.responder, delete_job(*c.desktop, *a.state, p.path));
}

void cmd_switch_library(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    Path p;
    if (!take_lib_args(call, c.library, a) || !take_record(call, p))
        return;
    AppState& state = *a.state;
    // Held from the open to the exchange: two switches cannot save one library and open another.
    auto switching = state.registry().switching();
    auto opened = open_for_switch(state, p.path);
    if (!opened) {
        call.responder.error_text(opened.error());
        return;
    }
    auto next = new_ctx(std::move(opened->lib), opened->entry.name, opened->entry.path);
    auto old = state.replace_ctx(next);
    if (old)
        stop_runtime(*old);
    c.library.send(road_events::library_switched,
                   LibrarySwitched{next->key, next->name, core::lossy_utf8(next->path.native())});
    c.work.start_library(next);
    old.reset();
    call.responder.ok(json::Value());
}

void cmd_set_library_icon(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    Icon i;
    if (!take_lib_args(call, c.library, a) || !take_record(call, i))
        return;
    std::optional<fs::path> picture;
    if (i.source)
        picture = fs::path(*i.source);
    answer(call.responder, libraries::set_library_icon(*a.state, i.path, picture));
}

void cmd_third_party_notices(CommandCall& call) {
    // A failure of this job answers its own text, without the "task: " of other commands.
    try {
        answer(call.responder, notices_text(third_party_notices_resource()));
    } catch (const std::exception& e) {
        call.responder.error_text(e.what());
    }
}

} // namespace

Result<std::string, std::string> notices_text(std::string_view bytes) {
    if (bytes.size() > kMaxNoticesBytes)
        return fail(std::string("THIRD_PARTY_NOTICES.txt too large"));
    if (!utf8::is_valid(bytes))
        return fail(core::IoError::invalid_input("stream did not contain valid UTF-8").text());
    return std::string(bytes);
}

Result<void, std::string> register_library_commands(CommandRouter& router, LibraryContextPtr c) {
    return router.declare(
        Owner::Library,
        {
            command<NoArgs, std::vector<LibraryInfo>>("list_libraries", with_context(c, cmd_list_libraries)),
            command<Name, LibraryInfo>("create_library", with_context(c, cmd_create_library)),
            command<Path, void>("delete_library", with_context(c, cmd_delete_library)),
            command<Path, void>("switch_library", with_context(c, cmd_switch_library)),
            command<Icon, std::vector<LibraryInfo>>("set_library_icon",
                                                    with_context(c, cmd_set_library_icon)),
            command<NoArgs, std::string>("third_party_notices", cmd_third_party_notices),
        });
}

} // namespace kesta::app
