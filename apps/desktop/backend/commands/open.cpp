// The opening commands. Each check stands in front of its launch: reveal_path shows only paths
// inside a source folder, open_url opens only web links, and the item commands open only the
// kinds of file in the table below.
#include "commands/open.hpp"
#include "road/core_refusals.hpp"

#include "commands/family.hpp"
#include "commands/hand_args.hpp"
#include "desktop/shell_helpers.hpp"
#include "road/contract.hpp"
#include "road/frame.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/text.hpp"
#include "kesta/platform/volumes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kesta::app {

namespace fs = std::filesystem;

namespace {

using cmd::LibArgs;
using cmd::take_lib_args;

// These texts go to the page as they stand, as plain error texts without a refusal code.
constexpr std::string_view kOutsideLibrary = "Đường dẫn không thuộc kho ảnh";
constexpr std::string_view kWebOnly = "Chỉ mở được link http/https";
constexpr std::string_view kCannotOpen = "Không mở loại file này";
constexpr std::string_view kNoApp = "App chưa được cài";
// open_with looks at no more than this many ids and leaves the rest out without an error: of 250
// ids, the first 200 are looked up.
constexpr std::size_t kMaxOpenWith = 200;

// The canonical form of `path` when it lies, component by component, inside a source folder of
// the library as stored; a link is judged by where it leads.
Result<fs::path, std::string> library_path(LibCtx& ctx, const std::string& path) {
    // Links and ".." have to be resolved before the comparison. Otherwise a path such as
    // /photos/../other/a.jpg would seem to lie in /photos while leading elsewhere.
    auto canon = platform::canonical_path(fs::path(path));
    if (!canon)
        return fail(fmt::format("{}: {}", path, canon.error().message()));
    auto folders = ctx.lib->folders().folders();
    if (!folders)
        return fail(folders.error().text());
    // under_any_root takes plain path strings, so the paths are moved out of the folder list,
    // which is not used again.
    std::vector<std::string> roots;
    roots.reserve(folders->size());
    for (auto& f : *folders)
        roots.push_back(std::move(f.path));
    if (!under_any_root(canon->string(), roots))
        return fail(std::string(kOutsideLibrary));
    // The caller gets the path that was compared, not the one it passed in, so what is shown is
    // what was checked.
    return std::move(*canon);
}

// The state, `lib` and the item's `id`; then the `lib` check and the item's file.
std::optional<fs::path> take_item_file(const LibraryContext& c, CommandCall& call) {
    // An empty return means that the call is already finished: the failures of the library check
    // and the lookup are answered here, and the callers just return.
    LibArgs a;
    cmd::args::Id rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return std::nullopt;
    const auto id = rec.id;
    // Checked before the lookup, because item_path is given the state and the id but not `lib`. An
    // id from another library could otherwise name a different item here.
    auto ctx = call_ctx(*a.state, a.lib);
    if (!ctx) {
        call.responder.fail(ctx.error());
        return std::nullopt;
    }
    auto path = item_path(*a.state, id);
    if (!path) {
        call.responder.fail(failure_of(path.error()));
        return std::nullopt;
    }
    return std::move(*path);
}

// The one command here that takes a path from the page, which is why it goes through library_path,
// while the item commands get theirs from an id.
void cmd_reveal_path(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::Path rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto& path = rec.path;
    auto ctx = call_ctx(*a.state, a.lib);
    if (!ctx) {
        call.responder.fail(ctx.error());
        return;
    }
    // Needs the checked context, since the source folders are read from that library.
    auto target = library_path(**ctx, path);
    if (!target) {
        call.responder.error_text(target.error());
        return;
    }
    answer(call.responder, c.desktop->reveal(*target));
}

// Needs no library, so no LibArgs are taken. The address is tested before the desktop sees it,
// because the desktop would choose a program for other schemes too.
void cmd_open_url(const LibraryContext& c, CommandCall& call) {
    cmd::args::Url rec;
    if (!cmd::take_record(call, rec))
        return;
    const auto& url = rec.url;
    if (!valid_web_url(url)) {
        call.responder.error_text(std::string(kWebOnly));
        return;
    }
    answer(call.responder, c.desktop->open_url(url));
}

// Tests the extension after the lookup, so an unknown id is answered with the lookup's failure and
// not with the text about file kinds.
void cmd_open_default(const LibraryContext& c, CommandCall& call) {
    auto path = take_item_file(c, call);
    if (!path)
        return;
    if (!openable(*path)) {
        call.responder.error_text(std::string(kCannotOpen));
        return;
    }
    answer(call.responder, c.desktop->open_path(*path));
}

// Opens several items in one launch. A failed lookup ends the call with nothing launched, while a
// file of another kind is merely skipped; the call fails for the kind only when no file is left.
void cmd_open_with(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::IdsApp rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    // The names bind by position, so they depend on the order of the members in IdsApp: the ids,
    // then the application's key.
    const auto& [ids, key] = rec;
    if (auto ctx = call_ctx(*a.state, a.lib); !ctx) {
        call.responder.fail(ctx.error());
        return;
    }
    // Looked up before anything else, so an empty `ids` asks whether the application is there.
    auto app = c.seams.find_studio_app ? c.seams.find_studio_app(key) : find_studio_app(key);
    if (!app) {
        call.responder.error_text(std::string(kNoApp));
        return;
    }
    // Reached only with an application found, so null here means that it is present; nothing is
    // launched.
    if (ids.empty()) {
        call.responder.ok(json::Value());
        return;
    }
    std::vector<fs::path> files;
    // The bound is the smaller of the list's length and the limit: 3 ids give 3 rounds, 500 give
    // 200. Skipped files count towards it, so the launch may get fewer than 200 even from a longer
    // list.
    for (std::size_t i = 0; i < std::min(ids.size(), kMaxOpenWith); ++i) {
        auto path = item_path(*a.state, ids[i]);
        if (!path) {
            call.responder.fail(failure_of(path.error()));
            return;
        }
        if (openable(*path))
            files.push_back(std::move(*path));
    }
    // Launching with no files would start the application empty, so this is answered as an error.
    if (files.empty()) {
        call.responder.error_text(std::string(kCannotOpen));
        return;
    }
    answer(call.responder, c.desktop->launch_with(*app, files));
}

// Has no test of the extension, since the file is shown in the file manager and not opened.
void cmd_reveal_in_finder(const LibraryContext& c, CommandCall& call) {
    if (auto path = take_item_file(c, call))
        answer(call.responder, c.desktop->reveal(*path));
}

} // namespace

// "a.tar.JPG" is judged by "JPG", while "README" and ".jpg" have no extension and are refused.
// Only the name is looked at, not the file's content or whether it exists.
bool openable(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    return core::is_media_ext(std::string_view(name).substr(dot + 1));
}

// Finds nothing whatever the key, so without a seam open_with answers kNoApp, for an empty `ids`
// too.
std::optional<fs::path> find_studio_app(std::string_view) {
    return std::nullopt;
}

// The three commands that look items up by id declare not_found; reveal_path and open_url work on
// what the page passes and do not.
Result<void, std::string> register_open_commands(CommandRouter& router, LibraryContextPtr c) {
    return router.declare(Owner::Items,
                          {
                              command<cmd::args::Path, void>("reveal_path", with_context(c, cmd_reveal_path)),
                              command<cmd::args::Url, void>("open_url", with_context(c, cmd_open_url)),
                              command<cmd::args::Id, void, refusals<RefusalCode::not_found>>(
                                  "open_default", with_context(c, cmd_open_default)),
                              command<cmd::args::IdsApp, void, refusals<RefusalCode::not_found>>(
                                  "open_with", with_context(c, cmd_open_with)),
                              command<cmd::args::Id, void, refusals<RefusalCode::not_found>>(
                                  "reveal_in_finder", with_context(c, cmd_reveal_in_finder)),
                          });
}

} // namespace kesta::app
