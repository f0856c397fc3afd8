// Library files and caches work on no library in particular and take no `lib`; the smart-folder
// icons belong to the library that is current when the call starts.
#include "commands/library_files.hpp"

#include "commands/family.hpp"
#include "road/arg_records.hpp"
#include "road/contract.hpp"
#include "road/emitters.hpp"
#include "road/frame.hpp"

#include "kesta/core/json_documents.hpp"
#include "kesta/core/library/icons.hpp"
#include "kesta/core/library_core.hpp"
#include "library/library_tools.hpp"

#include <optional>
#include <string>

namespace kesta::app {

namespace file_args {
// A smart folder's icon; none clears it.
struct FolderIcon {
    // The smart folder whose icon is set. It keeps 0 when nothing is read into it.
    std::int64_t id = 0;
    // Handed on to set_smart_folder_icon as it is, so none stays distinct from an empty string up
    // to that call.
    std::optional<std::string> icon;
    // The JSON names that take_record reads and the members they fill; the page's spelling has to
    // match these strings.
    static constexpr auto keys() {
        return StaticList{cmd::key("id", &FolderIcon::id), cmd::key("icon", &FolderIcon::icon)};
    }
};
} // namespace file_args

namespace {

using cmd::LibArgs;
using cmd::run_library_job;
using cmd::take_lib_args;
using cmd::take_record;

using cmd::args::Path;
using file_args::FolderIcon;

// LibArgs is taken for the state it fills, since the library tools work on the application state.
// No library job is started, unlike in the icon commands below.
void cmd_library_files(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    if (!take_lib_args(call, c.library, a))
        return;
    // The list is wrapped in a Result because the answer is declared with a text error, though
    // this command itself produces none.
    answer(call.responder, Result<std::vector<library_tools::LibraryFile>, std::string>(
                               library_tools::library_files(*a.state)));
}

// Both argument records are taken before anything is opened, so a call with a bad path leaves the
// state as it was.
void cmd_open_library_file(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    Path p;
    if (!take_lib_args(call, c.library, a) || !take_record(call, p))
        return;
    answer(call.responder, library_tools::open_library_file(*a.state, p.path));
}

// Answers with the totals that the trimming returns, straight from the call and without a library
// job.
void cmd_empty_cache(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    if (!take_lib_args(call, c.library, a))
        return;
    answer(call.responder, library_tools::empty_cache(*a.state));
}

// The map as one object member per smart folder, keyed by the id in decimal.
json::Value icons_object(const json::IconMap& icons) {
    // JSON member names are strings, so id 12 with the name "star" becomes {"12": "star"}. An
    // empty map gives an empty object, not null.
    json::Object out;
    for (const auto& [id, name] : icons)
        out.emplace(std::to_string(id), json::Value(name));
    return json::Value(std::move(out));
}

// Reads the map inside a library job and turns it into JSON there. A failed read leaves the job as
// its error, so the page can tell it from a library without icons. As nothing changes, no_after is
// passed.
void cmd_smart_folder_icons(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    if (!take_lib_args(call, c.library, a))
        return;
    run_library_job(
        call, a,
        [](LibCtx& ctx) -> Result<json::Value, core::CoreError> {
            auto icons = ctx.lib->icons().smart_folder_icons();
            if (!icons)
                return fail(std::move(icons).error());
            return icons_object(*icons);
        },
        cmd::no_after);
}

// Writes or clears one icon as a library job, with the change notice as the job's after step.
void cmd_set_smart_folder_icon(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    FolderIcon f;
    if (!take_lib_args(call, c.library, a) || !take_record(call, f))
        return;
    // The job captures `f` by reference, which holds only while run_library_job finishes the job
    // before it returns; a deferred job would need its own copy.
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->icons().set_smart_folder_icon(f.id, f.icon); },
        [&](const std::shared_ptr<LibCtx>&) { c.library.changed(); });
}

} // namespace

// The icon map is declared as json::IconMap while its handler builds the JSON by hand, so
// icons_object has to keep the shape that this type promises to the page.
Result<void, std::string> register_library_file_commands(CommandRouter& router, LibraryContextPtr c) {
    return router.declare(
        Owner::Actions,
        {
            command<NoArgs, std::vector<library_tools::LibraryFile>>("library_files",
                                                                     with_context(c, cmd_library_files)),
            command<Path, libraries::LibraryInfo>("open_library_file",
                                                  with_context(c, cmd_open_library_file)),
            command<NoArgs, library_tools::TrimTotals>("empty_cache", with_context(c, cmd_empty_cache)),
            command<NoArgs, json::IconMap>("smart_folder_icons", with_context(c, cmd_smart_folder_icons)),
            command<FolderIcon, void>("set_smart_folder_icon", with_context(c, cmd_set_smart_folder_icon)),
        });
}

} // namespace kesta::app
