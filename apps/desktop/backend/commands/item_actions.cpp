// The item action commands. Each async command already runs on the blocking pool; the library
// context of the `lib` check is the one every later step works on.
#include "commands/item_actions.hpp"
#include "road/core_refusals.hpp"

#include "commands/family.hpp"
#include "commands/hand_args.hpp"
#include "commands/shell_commands.hpp"
#include "item_actions/item_actions.hpp"
#include "road/contract.hpp"
#include "road/frame.hpp"

#include "kesta/app/windows.hpp"
#include "kesta/base/base64.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/library/iptc.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/locks.hpp"
#include "library/item_windows.hpp"
#include "library/path_parts.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kesta::app {

namespace fs = std::filesystem;

namespace {

using cmd::LibArgs;
using cmd::take_lib_args;

// Also the answer for a locked item, so the page cannot tell it from one that does not exist.
constexpr std::string_view kNotFound = "không tìm thấy ảnh";
constexpr std::string_view kNoItemWindow = "Cửa sổ không có ảnh";
constexpr std::string_view kNotOpenable = "Không mở loại file này";
constexpr std::string_view kAppCannotOpen = "App này không mở được loại file đó";
constexpr std::string_view kNothingToShare = "Không thấy file để chia sẻ (ổ chưa gắn?)";
constexpr std::string_view kNothingToCopy = "Không thấy file để chép (ổ chưa gắn?)";
constexpr std::string_view kNoFileUri = "Không đọc được đường dẫn file";
constexpr std::string_view kNoWindows = "windows cannot be opened here";
// The side asked of the thumbnail store for clipboard copies, whether they go out as an image or
// as a data URL.
constexpr std::uint32_t kCopySide = 1024;
constexpr std::uint8_t kCopyMode = 1;
constexpr int kItemWindowWidth = 1100;
constexpr int kItemWindowHeight = 760;
constexpr int kItemWindowMinWidth = 320;
constexpr int kItemWindowMinHeight = 240;

// The family's context and its own parts, which its entries hold.
struct Actions {
    // Must not be null: c() dereferences it without a check, and every handler that needs the
    // library goes through c().
    LibraryContextPtr context;
    // May be empty, so it is tested before it is called; an empty one counts as keywords off.
    KeywordOption keywords_on;
    // Shared rather than borrowed, because a share job posted to the loop keeps its own reference
    // and may run after the handler has returned.
    std::shared_ptr<item_actions::Desktop> desktop;
    std::shared_ptr<item_actions::Readers> readers;
    const LibraryContext& c() const { return *context; }
};

// The state, `lib` and the checked context; on failure the call is answered.
std::shared_ptr<LibCtx> checked_ctx(CommandCall& call, LibArgs& a) {
    // Reads a.state, so it must run after take_lib_args has succeeded. A null return means the
    // call has its answer already, and the caller has nothing left to do but return.
    auto ctx = call_ctx(*a.state, a.lib);
    if (!ctx) {
        call.responder.fail(ctx.error());
        return nullptr;
    }
    return std::move(*ctx);
}

// The media files of `ids` after the `lib` check; nothing, and the call answered with `none`,
// when none is left.
std::optional<std::vector<fs::path>> take_media_paths(CommandCall& call, LibArgs& a,
                                                      std::vector<std::int64_t>& ids, std::string_view none) {
    if (!checked_ctx(call, a))
        return std::nullopt;
    // An empty list never leaves this function as a value, so callers may use front() on the
    // result without testing it. Each caller passes its own `none` text, which is how the same
    // empty outcome reads differently for opening, sharing and copying.
    auto paths = item_actions::media_paths(*a.state, ids);
    if (paths.empty()) {
        call.responder.error_text(std::string(none));
        return std::nullopt;
    }
    return paths;
}

// A path becomes a file URI unless it is empty or holds a NUL byte.
bool has_file_uri(const fs::path& p) {
    return !p.empty() && p.native().find('\0') == std::string::npos;
}

// Builds the record an item window later asks for. The lock is checked before the item is read,
// and a lock check that fails ends the command with its error, so no name or size is taken from an
// item whose lock state is unknown.
Result<ItemWindowInfo, Failure> load_item(const LibCtx& ctx, std::int64_t id) {
    auto locked = ctx.lib->locks().item_locked(id);
    if (!locked)
        return fail(failure_of(locked.error()));
    if (*locked)
        return fail(Failure(RefusalCode::not_found, std::string(kNotFound)));
    // Two layers to test: the outer result fails when the read itself failed, the inner one is
    // empty when no item has this id.
    auto item = ctx.lib->items().item(id);
    if (!item)
        return fail(failure_of(item.error()));
    if (!*item)
        return fail(failure_of(cmd::hidden_item(id)));
    const auto& it = **item;
    ItemWindowInfo info;
    info.id = id;
    // An id has meaning only within one library, so the record carries the key of the library it
    // was read from.
    info.lib = ctx.key;
    // A title made only of blanks counts as none: "  " falls back to the item's name. A title that
    // does count is used as stored, with its outer spaces, since the trimmed text serves only the
    // test.
    info.name = it.title && !utf8::trim(*it.title).empty() ? *it.title : it.name;
    info.ext = it.ext;
    info.width = it.width;
    info.height = it.height;
    return info;
}

void cmd_open_item_window(const Actions& f, CommandCall& call) {
    LibArgs a;
    cmd::args::Id rec;
    if (!take_lib_args(call, f.c().library, a) || !cmd::take_record(call, rec))
        return;
    const auto id = rec.id;
    auto ctx = checked_ctx(call, a);
    if (!ctx)
        return;
    auto info = load_item(*ctx, id);
    if (!info)
        return call.responder.fail(info.error());
    // The label ties three things together: the window, its record in item_windows, and the lookup
    // in cmd_item_window_info, which finds the record by the calling window's label.
    const auto& windows = f.c().item_windows;
    const std::string label = windows->next_label();
    WindowSpec spec;
    spec.label = label;
    // Taken before `info` is moved into the table below; after that move the name can no longer be
    // read from it.
    spec.title = info->name;
    spec.width = kItemWindowWidth;
    spec.height = kItemWindowHeight;
    spec.min_size = std::pair(kItemWindowMinWidth, kItemWindowMinHeight);
    // The record goes in before the window is opened, so a page that asks for its info as soon as
    // it loads finds it.
    windows->put(label, std::move(*info));
    // The window's destruction removes the record (on_window_event).
    auto host = f.c().windows ? f.c().windows() : nullptr;
    // A missing host takes the same path as a window that failed to open, so the cleanup below
    // serves both.
    auto built = host ? host->open_window(spec) : Result<void, std::string>(fail(std::string(kNoWindows)));
    if (!built) {
        // No window exists to be destroyed in this case, so the record has to be taken out here or
        // it would stay in the table.
        windows->remove(label);
        return call.responder.error_text(built.error());
    }
    call.responder.ok(json::Value());
}

void cmd_item_window_info(const Actions& f, CommandCall& call) {
    // The command takes no id: the answer depends on which window asks. A window whose label has
    // no record gets the error text.
    auto info = f.c().item_windows->find(call.context.window_label);
    if (!info)
        return call.responder.error_text(std::string(kNoItemWindow));
    answer(call.responder, Result<ItemWindowInfo, std::string>(std::move(*info)));
}

void cmd_open_with_apps(const Actions& f, CommandCall& call) {
    LibArgs a;
    cmd::args::Id rec;
    // The order matters: checked_ctx needs the state that take_lib_args fills, and a malformed
    // record is refused before the context is looked up.
    if (!take_lib_args(call, f.c().library, a) || !cmd::take_record(call, rec) || !checked_ctx(call, a))
        return;
    const auto id = rec.id;
    auto path = item_path(*a.state, id);
    if (!path)
        return call.responder.fail(failure_of(path.error()));
    auto apps = item_actions::order_apps(f.desktop->apps_for(*path));
    answer(call.responder, Result<std::vector<platform::OpenWithApp>, std::string>(std::move(apps)));
}

void cmd_open_with_app(const Actions& f, CommandCall& call) {
    LibArgs a;
    cmd::args::IdsApp rec;
    if (!take_lib_args(call, f.c().library, a) || !cmd::take_record(call, rec))
        return;
    auto& [ids, app] = rec;
    // The paths may be fewer than the ids, and the first path decides which applications are
    // offered, so it need not belong to the first id.
    auto paths = take_media_paths(call, a, ids, kNotOpenable);
    if (!paths)
        return;
    const auto& desktop = f.desktop;
    // Only the first file's applications are asked; the text only chooses among them.
    const auto apps = desktop->apps_for(paths->front());
    auto chosen = std::ranges::find_if(apps, [&](const auto& x) { return same_path(x.path, app); });
    if (chosen == apps.end())
        return call.responder.error_text(std::string(kAppCannotOpen));
    // Launches the path from the desktop's own list, not the text the page sent, and hands over
    // all the files at once, including those after the first that were not used to choose the
    // application.
    auto launched = desktop->launch(chosen->path, *paths);
    if (!launched)
        return call.responder.error_text("open: " + launched.error());
    call.responder.ok(json::Value());
}

void cmd_share_items(const Actions& f, CommandCall& call) {
    LibArgs a;
    // The point has no use here: the sharing service opens a window of its own.
    cmd::args::SharePoint rec;
    if (!take_lib_args(call, f.c().library, a) || !cmd::take_record(call, rec))
        return;
    auto& ids = rec.ids;
    auto paths = take_media_paths(call, a, ids, kNothingToShare);
    if (!paths)
        return;
    const auto& desktop = f.desktop;
    // The job owns all it needs: the desktop by shared reference and the files by move, so `paths`
    // must not be used after this point. The answer below says only that the job was queued; when
    // sharing fails later, the call is already answered and the failure goes to the log.
    const bool queued = f.c().loop->post([desktop, files = std::move(*paths)] {
        if (auto r = desktop->share(files); !r)
            log::warn("item_actions", "share: {}", r.error());
    });
    // A refused post means the job will not run, so the page gets an error instead of a success
    // that nothing follows.
    if (!queued)
        return call.responder.error_text("the application is stopping");
    call.responder.ok(json::Value());
}

void cmd_copy_files(const Actions& f, CommandCall& call) {
    LibArgs a;
    cmd::args::Ids rec;
    if (!take_lib_args(call, f.c().library, a) || !cmd::take_record(call, rec))
        return;
    auto& ids = rec.ids;
    auto paths = take_media_paths(call, a, ids, kNothingToCopy);
    if (!paths)
        return;
    // Drops single files rather than refusing the whole copy. The list was not empty before this
    // step, so finding it empty afterwards means every file was unusable, which has its own text,
    // distinct from kNothingToCopy.
    std::erase_if(*paths, [](const fs::path& p) { return !has_file_uri(p); });
    if (paths->empty())
        return call.responder.error_text(std::string(kNoFileUri));
    if (auto r = f.c().desktop->clipboard_set_files(*paths); !r)
        return call.responder.error_text(std::string(kClipboardRefused));
    // The number of files put on the clipboard, which can be below the number of ids: with five
    // ids, four media files and one path holding a NUL byte, the answer is 3.
    call.responder.ok(json::Value(static_cast<std::uint64_t>(paths->size())));
}

void cmd_copy_thumbnail(const Actions& f, CommandCall& call) {
    LibArgs a;
    cmd::args::IdBase64 rec;
    if (!take_lib_args(call, f.c().library, a) || !cmd::take_record(call, rec) || !checked_ctx(call, a))
        return;
    const auto& [id, base64] = rec;
    auto path = item_path(*a.state, id);
    if (!path)
        return call.responder.fail(failure_of(path.error()));
    // The thumbnail store may be absent from the state, so it is tested before use; the item has
    // been resolved by then, and an unknown id is reported first.
    if (!a.state->thumbs)
        return call.responder.error_text(std::string(app_not_ready_text));
    auto jpeg = a.state->thumbs->get(path->string(), kCopySide, kCopyMode);
    if (!jpeg)
        return call.responder.error_text(jpeg.error().text());
    // A missing `base64` means false. With true the JPEG goes to the clipboard as a data URL in
    // text form, otherwise as an image; both start from the same thumbnail bytes.
    if (base64.value_or(false))
        return answer(call.responder, clipboard_set_text(*f.c().desktop, data_url_jpeg(*jpeg)));
    answer(call.responder, copy_image(*f.c().desktop, *jpeg));
}

void cmd_drop_modifier(const Actions& f, CommandCall& call) {
    auto mode = item_actions::drop_mode(f.desktop->modifiers());
    // No drop mode is a normal outcome and is answered as JSON null, matching the optional string
    // in the command's contract.
    call.responder.ok(mode ? json::Value(*mode) : json::Value());
}

void cmd_reanalyze_items(const Actions& f, CommandCall& call) {
    LibArgs a;
    cmd::args::Ids rec;
    if (!take_lib_args(call, f.c().library, a) || !cmd::take_record(call, rec))
        return;
    auto& ids = rec.ids;
    auto ctx = checked_ctx(call, a);
    if (!ctx)
        return;
    // Only ever shrinks the list, keeping the first kMaxReanalyze ids. The cut is made in place,
    // so the keyword requeue and the detail notice below cover the same ids as the analysis.
    ids.resize(std::min(ids.size(), item_actions::kMaxReanalyze));
    const auto count =
        item_actions::reanalyze(*ctx, ids, a.state->thumbs.get(), a.state->large.get(), *f.readers);
    // The library whose items were read, whatever is current by now.
    if (f.keywords_on && f.keywords_on())
        (void)ctx->lib->iptc().iptc_requeue(ids);
    // Sent after the analysis and the requeue, so a page that reloads on the notice reads the new
    // values. A failed requeue is ignored and changes neither the notices nor the count.
    f.c().library.detail_changed(ids);
    f.c().library.changed();
    call.responder.ok(json::Value(count));
}

} // namespace

Result<void, std::string> register_item_action_commands(CommandRouter& router, LibraryContextPtr c,
                                                        ItemActionParts parts) {
    // One constant Actions is shared by all the handlers bound below. A part the caller left null
    // is replaced by the system desktop or the standard decoders, which are created only in that
    // case, so handlers can use both without testing them.
    auto f = std::make_shared<const Actions>(Actions{
        .context = std::move(c),
        .keywords_on = std::move(parts.keywords_on),
        .desktop = parts.desktop ? std::move(parts.desktop) : item_actions::system_desktop(),
        .readers = parts.readers ? std::move(parts.readers) : item_actions::decoders(),
    });
    // The not_found refusal is declared for the three commands that look up a single item by its
    // id; the commands taking a list of ids do not declare it.
    return router.declare(
        Owner::Actions,
        {
            command<cmd::args::Id, void, refusals<RefusalCode::not_found>>(
                "open_item_window", with_context(f, cmd_open_item_window)),
            command<NoArgs, ItemWindowInfo>("item_window_info", with_context(f, cmd_item_window_info)),
            command<cmd::args::Id, std::vector<platform::OpenWithApp>, refusals<RefusalCode::not_found>>(
                "open_with_apps", with_context(f, cmd_open_with_apps)),
            command<cmd::args::IdsApp, void>("open_with_app", with_context(f, cmd_open_with_app)),
            command<cmd::args::SharePoint, void>("share_items", with_context(f, cmd_share_items)),
            command<cmd::args::Ids, std::uint64_t>("copy_files", with_context(f, cmd_copy_files)),
            command<cmd::args::IdBase64, void, refusals<RefusalCode::not_found>>(
                "copy_thumbnail", with_context(f, cmd_copy_thumbnail)),
            command<NoArgs, std::optional<std::string>>("drop_modifier", with_context(f, cmd_drop_modifier)),
            command<cmd::args::Ids, std::int64_t>("reanalyze_items", with_context(f, cmd_reanalyze_items)),
        });
}

} // namespace kesta::app
