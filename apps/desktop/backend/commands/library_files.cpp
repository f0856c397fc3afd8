// Library files and caches work on no library in particular and take no `lib`; the smart-folder
// icons belong to the library that is current when the call starts.
#include "commands/library_files.hpp"

#include "commands/frame.hpp"
#include "road/emitters.hpp"

#include "kesta/core/json_documents.hpp"
#include "kesta/core/library/icons.hpp"
#include "kesta/core/library_core.hpp"
#include "library/library_tools.hpp"

#include <optional>
#include <string>

namespace kesta::app {

namespace {

using cmd::LibArgs;
using cmd::run_library_job;
using cmd::take;
using cmd::take_lib_args;
using cmd::take_optional;

void cmd_library_files(CommandCall& call) {
    LibArgs a;
    if (!take_lib_args(call, a))
        return;
    answer(call.responder, Result<std::vector<library_tools::LibraryFile>, std::string>(
                               library_tools::library_files(*a.state)));
}

void cmd_open_library_file(CommandCall& call) {
    LibArgs a;
    std::string path;
    if (!take_lib_args(call, a) || !take(call, "path", path))
        return;
    answer(call.responder, library_tools::open_library_file(*a.state, path));
}

void cmd_empty_cache(CommandCall& call) {
    LibArgs a;
    if (!take_lib_args(call, a))
        return;
    answer(call.responder, library_tools::empty_cache(*a.state));
}

// The map as one object member per smart folder, keyed by the id in decimal.
json::Value icons_object(const json::IconMap& icons) {
    json::Object out;
    for (const auto& [id, name] : icons)
        out.emplace(std::to_string(id), json::Value(name));
    return json::Value(std::move(out));
}

void cmd_smart_folder_icons(CommandCall& call) {
    LibArgs a;
    if (!take_lib_args(call, a))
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

void cmd_set_smart_folder_icon(CommandCall& call) {
    LibArgs a;
    std::int64_t id = 0;
    std::optional<std::string> icon;
    if (!take_lib_args(call, a) || !take(call, "id", id) || !take_optional(call, "icon", icon))
        return;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return ctx.lib->icons().set_smart_folder_icon(id, icon); },
        [&](const std::shared_ptr<LibCtx>&) { emit_library_changed(*call.app); });
}

} // namespace

Result<void, std::string> register_library_file_commands(CommandRouter& router) {
    return router.register_family(Owner::Actions, {
                                                      {"library_files", cmd_library_files},
                                                      {"open_library_file", cmd_open_library_file},
                                                      {"empty_cache", cmd_empty_cache},
                                                      {"smart_folder_icons", cmd_smart_folder_icons},
                                                      {"set_smart_folder_icon", cmd_set_smart_folder_icon},
                                                  });
}

} // namespace kesta::app
