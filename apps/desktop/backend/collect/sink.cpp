/*
 * Carries out the collection server's calls on the library that is open: each KestaSink method
 * runs its work through the gate, so a call made after the feature has stopped gets a plain
 * default or a not-ready answer. Inside, calls that read or change the library check the lock
 * first, then take the current library for that one call. Imports and bookmarks create the item,
 * write its details step by step and then tell the pages. Errors travel upward as text. Window
 * work is handed to the loop thread, since connection threads hold the gate while they run.
 */
#include "collect/sink.hpp"

#include "collect/events.hpp"
#include "collect/feature.hpp"
#include "library/applock.hpp"
#include "library/state.hpp"
#include "log/file_log.hpp"

#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/product.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/collect/files.hpp"
#include "kesta/core/bookmark.hpp"
#include "kesta/core/folders.hpp"
#include "kesta/core/library/drop.hpp"
#include "kesta/core/library/edits.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/core/library/scan.hpp"
#include "kesta/core/library/tags.hpp"
#include "kesta/core/library/vfolders.hpp"
#include "kesta/decode/media.hpp"
#include "kesta/dorsk/store.hpp"

#include <fmt/format.h>

namespace kesta::app::collect {

namespace fs = std::filesystem;

namespace {

using Text = Result<std::string, std::string>;

// Dialogs and window requests belong to the loop thread; nobody waits for them.
void post(const CollectFeature& f, std::function<void()> task) {
    // Without a loop the task is dropped silently. A caller must not block on the task either: it
    // holds the gate shared at that moment, and a close that needs the gate exclusively would wait
    // for it.
    if (f.host().loop)
        (void)f.host().loop->post(std::move(task));
}

// The download folder's id when it is chosen and online.
std::optional<std::int64_t> folder_id(const CollectFeature& f) {
    // A folder that is unset, offline or unavailable gives no id, so batch and reveal events still
    // go out, just without a folder.
    const ChosenDir chosen = current_dir(f);
    if (const auto* r = std::get_if<Ready>(&chosen))
        return r->id;
    return std::nullopt;
}

// Also the answer for a shut gate, a locked application and a missing library: such a status
// carries the version and nothing about the library.
CollectStatus blank_status() {
    return CollectStatus{std::string(::kesta::app::kAppVersion), "", std::nullopt, false, std::nullopt};
}

// The title of the newest album with a photo inside `dir`; nothing on any failure.
std::optional<std::string> dorsk_album_using(core::Library& lib, std::string_view dir) {
    // Walks the albums in the order the store returns them and stops at the first match, so
    // "newest" rests on that order. Each status with a download folder runs this walk, reading
    // photos album by album until one matches.
    auto albums = core::dorsk::dorsk_albums(lib);
    if (!albums)
        return std::nullopt;
    for (const auto& album : *albums) {
        if (album.status == "deleted")
            continue;
        // An album whose photos cannot be read is passed over and does not end the search; a later
        // album may still match.
        auto photos = core::dorsk::dorsk_photos(lib, album.id);
        if (!photos)
            continue;
        // One photo inside the folder is enough to name the album. Photos without a path are
        // skipped before the comparison.
        for (const auto& photo : *photos)
            if (photo.path && core::path_within(*photo.path, dir))
                return album.title;
    }
    return std::nullopt;
}

// The ids of `wanted` that name a folder no closed lock covers, in order. A folder list that
// cannot be read leaves none.
std::vector<std::int64_t> usable_folders(core::Library& lib, std::span<const std::int64_t> wanted) {
    std::vector<std::int64_t> out;
    if (wanted.empty())
        return out;
    // Asked afresh on each call, so a lock closed a moment ago already counts. On failure nothing
    // is usable, which keeps an unreadable list from opening a locked folder.
    auto open = lib.vfolders().open_vfolder_ids();
    if (!open)
        return out;
    // Order and repeats follow the request: wanted 4, 9, 2 with 2 and 4 open gives 4, 2. The
    // dropped 9 is not reported to the caller.
    for (auto id : wanted)
        if (open->contains(id))
            out.push_back(id);
    return out;
}

// Tags, then the usable folders: the first failure's text.
Result<void, std::string> file_item(core::Library& lib, std::int64_t id, const ImportMeta& meta) {
    // The library's calls take lists of ids, so the single id is viewed as a list of one. The view
    // points at the parameter and holds only until this function returns.
    const std::span<const std::int64_t> one(&id, 1);
    if (!meta.tags.empty())
        if (auto r = lib.tags().add_tags(one, meta.tags); !r)
            return fail(r.error().text());
    // Folders are filed one at a time without undo: if the second fails, the tags and the first
    // folder stay written. Closed or unknown folders are left out without an error.
    for (auto folder : usable_folders(lib, meta.vfolderIds))
        if (auto r = lib.vfolders().change_vfolder_items(folder, one, true); !r)
            return fail(r.error().text());
    return {};
}

// What `import` writes after the file is in, in order; the first failure's text.
Result<void, std::string> describe_import(core::Library& lib, std::int64_t id, const ImportMeta& meta) {
    // Trimmed before the test, so an address of blanks leaves the Url field untouched. The same
    // holds for the title below.
    const std::string_view url = utf8::trim(meta.sourceUrl);
    if (!url.empty())
        if (auto r = lib.edits().set_item_field(id, core::ItemField::Url, url); !r)
            return fail(r.error().text());
    if (meta.title) {
        const std::string_view title = utf8::trim(*meta.title);
        if (!title.empty())
            if (auto r = lib.edits().set_title(id, std::string(title)); !r)
                return fail(r.error().text());
    }
    std::string note = meta.note.value_or("");
    // The page address goes on a line of its own under the note: note "sunset" and page P give
    // "sunset", a line break, then P. With no note the page stands alone. A page equal to the
    // source is left out because the Url field already has that address.
    if (meta.pageUrl && !meta.pageUrl->empty() && *meta.pageUrl != meta.sourceUrl) {
        if (!note.empty())
            note += '\n';
        note += *meta.pageUrl;
    }
    if (!note.empty())
        if (auto r = lib.edits().set_item_field(id, core::ItemField::Note, note); !r)
            return fail(r.error().text());
    if (auto r = file_item(lib, id, meta); !r)
        return r;
    // A rating of 5 is written; 6 is ignored without an error, so a bad rating does not turn the
    // import into a failure.
    if (meta.rating && *meta.rating <= 5)
        if (auto r = lib.edits().set_rating(id, *meta.rating); !r)
            return fail(r.error().text());
    return {};
}

// The cover's pixel size as the new bookmark's media facts, else only "checked".
void bookmark_media(core::Library& lib, std::int64_t id) {
    // Reads the size from the cover file found for the stored bookmark, not from the bytes the
    // client sent. A missing item, cover or readable size each leave the facts empty.
    std::optional<core::MediaInfo> facts;
    if (auto item = lib.items().item(id); item && *item)
        if (auto cover = core::bookmark_cover((*item)->path))
            if (auto info = decode::media::media_info(cover->string()))
                facts = core::MediaInfo{.width = info->width, .height = info->height};
    // Both results are dropped on purpose of the flow: the bookmark is already stored, and failing
    // here would report it as refused over a missing size.
    if (facts)
        (void)lib.items().set_media_meta(id, *facts);
    else
        (void)lib.items().mark_media_checked(id);
}

// Whatever the rest of a bookmark's details: the rating, the note and the media facts.
Result<void, std::string> describe_bookmark(core::Library& lib, std::int64_t id, const ImportMeta& meta) {
    if (meta.rating && *meta.rating <= 5)
        if (auto r = lib.edits().set_rating(id, *meta.rating); !r)
            return fail(r.error().text());
    // Blanks decide only whether there is a note; the text is stored as sent, with its outer
    // spaces. Unlike an import, the page address is not added.
    if (meta.note && !utf8::trim(*meta.note).empty())
        if (auto r = lib.edits().set_item_field(id, core::ItemField::Note, *meta.note); !r)
            return fail(r.error().text());
    bookmark_media(lib, id);
    return {};
}

// The item exists whatever failed after its creation, so the pages are told of it all the same.
template <class T>
Result<T, std::string> after_creation(const CollectFeature& f, Result<void, std::string> steps, T answer,
                                      std::int64_t id) {
    // By now the detail steps have run, as they are evaluated before this call. A failed step
    // still announces the library change, because the item stays; only the added event is held
    // back, so listeners to it hear of fully described items.
    f.library().changed();
    if (!steps)
        return fail(std::move(steps).error());
    f.events().added.emit(id);
    return answer;
}

} // namespace

// Counts code points, not bytes: 60 letters of three bytes each keep all 180 bytes. Control
// characters are skipped without using up the count, so "A", a bell and "B" give "AB" with two
// counted. The loop ends at the limit or when no further code point can be read.
std::string clean_client_name(std::string_view name) {
    std::string out;
    std::size_t kept = 0;
    for (std::size_t at = 0; kept < kClientNameChars;) {
        auto cp = utf8::next(name, at);
        if (!cp)
            break;
        if (*cp < 32 || (*cp >= 127 && *cp <= 159))
            continue;
        utf8::append(out, *cp);
        ++kept;
    }
    return out;
}

// Looks at bytes, which is enough because no byte of a multi-byte UTF-8 character falls between
// '0' and '9'. "12-34 567" gives "123456"; input with fewer digits gives a shorter code, not an
// error.
std::string clean_pairing_code(std::string_view code) {
    std::string out;
    for (char c : code) {
        if (out.size() == kPairingCodeDigits)
            break;
        if (c >= '0' && c <= '9')
            out += c;
    }
    return out;
}

// Name and code are passed as arguments and not as part of the format, so braces in a client's
// name appear as they are. Cleaning is left to the caller, and a line break in the name would add
// lines to the box.
std::string pairing_message(std::string_view client, std::string_view code) {
    return fmt::format(
        "\u201c{}\u201d muốn kết nối với {}.\n\nNhập mã này vào tiện ích trình duyệt:\n\n{}\n\n"
        "Bỏ qua nếu bạn không bấm Kết nối trong tiện ích trình duyệt.",
        client, kProductName, code);
}

CollectStatus KestaSink::status() {
    return gate_->through(blank_status(), [](CollectFeature& f) {
        CollectStatus out = blank_status();
        if (f.locked())
            return out;
        auto ctx = f.current();
        if (!ctx)
            return out;
        out.libraryName = ctx->name;
        // The folder is looked up once and tested twice, so both branches judge the same choice.
        // An offline choice matches neither and is reported as no folder at all.
        const ChosenDir chosen = current_dir(f);
        if (const auto* r = std::get_if<Ready>(&chosen)) {
            out.downloadDir = r->path;
        } else if (std::holds_alternative<Unset>(chosen)) {
            // Only names the folder that a first save would set up; the choice itself stays unset.
            // If the default cannot be used, its error is dropped and the status shows no folder.
            if (auto dir = default_dir(f)) {
                out.downloadDir = utf8::lossy(dir->string());
                out.downloadDirAuto = true;
            }
        }
        if (out.downloadDir)
            out.downloadDirDorsk = dorsk_album_using(*ctx->lib, *out.downloadDir);
        return out;
    });
}

std::vector<VFolder> KestaSink::vfolders() {
    return gate_->through(std::vector<VFolder>{}, [](CollectFeature& f) {
        std::vector<VFolder> out;
        auto ctx = f.locked() ? nullptr : f.current();
        if (!ctx)
            return out;
        auto all = ctx->lib->vfolders().vfolders_outside({});
        // Both lists must be read. If the open ids are missing, the answer is empty, since an
        // unfiltered list would name locked folders.
        auto open = ctx->lib->vfolders().open_vfolder_ids();
        if (!all || !open)
            return out;
        for (const auto& f : *all)
            if (open->contains(f.id))
                out.push_back(VFolder{f.id, f.parent_id, f.name});
        return out;
    });
}

std::vector<std::string> KestaSink::tags() {
    return gate_->through(std::vector<std::string>{}, [](CollectFeature& f) {
        std::vector<std::string> out;
        auto ctx = f.locked() ? nullptr : f.current();
        if (!ctx)
            return out;
        // A tag only pictures under a closed lock carry would name what they are.
        auto infos = ctx->lib->tags().tag_infos();
        if (!infos)
            return out;
        // When the filter fails the list is empty and not the raw one, for the same reason as with
        // the folders.
        auto shown = ctx->lib->tags().without_hidden_tags(std::move(*infos));
        if (!shown)
            return out;
        for (auto& t : *shown)
            out.push_back(std::move(t.name));
        return out;
    });
}

void KestaSink::show_pairing_code(std::string_view client_name, std::string_view code) {
    // The gate's call has to return a value, so methods without an answer pass and return a 0 that
    // nobody reads.
    gate_->through(0, [&](CollectFeature& f) {
        if (f.locked())
            return 0;
        // Cleaned once and used for both the event and the box, so the pages and the dialog show
        // the same name and code.
        PairingEvent event{clean_client_name(client_name), clean_pairing_code(code)};
        f.events().pairing.emit(event);
        MessageBox box{MessageKind::Info, std::string(kPairingTitle),
                       pairing_message(event.client, event.code)};
        post(f, [desktop = f.desktop(), box = std::move(box)] { desktop->message_box(box); });
        return 0;
    });
}

void KestaSink::pairing_finished() {
    gate_->through(0, [](CollectFeature& f) {
        f.events().pairing_done.emit();
        return 0;
    });
}

Result<DownloadDir, std::string> KestaSink::prepare_download_dir() {
    using R = Result<DownloadDir, std::string>;
    return gate_->through(R(fail(std::string(kAppNotReady))), [](CollectFeature& f) -> R {
        if (f.locked())
            return fail(std::string(kLockedText));
        // May change the library: with no folder chosen, this sets up the default and records it.
        // The import below accepts only a folder that is already chosen and online, so preparing
        // comes before it.
        auto dir = ready(f);
        if (!dir)
            return fail(std::move(dir).error());
        return DownloadDir{dir->path, dir->created};
    });
}

std::optional<std::int64_t> KestaSink::find_duplicate(const fs::path& file, const ImportMeta& meta) {
    return gate_->through(
        std::optional<std::int64_t>{}, [&](CollectFeature& f) -> std::optional<std::int64_t> {
            auto ctx = f.locked() ? nullptr : f.current();
            if (!ctx)
                return std::nullopt;
            core::Library& lib = *ctx->lib;
            // When the source address is just the page's own, an empty address is passed, so the
            // match is not asked to go by an address that names the page and not the picture.
            const std::string_view address =
                meta.pageUrl && *meta.pageUrl == meta.sourceUrl ? std::string_view() : meta.sourceUrl;
            auto match = lib.drop().find_existing_copy(file, address);
            if (!match) {
                // A failed check is logged and answered as "no duplicate"; the save goes on and
                // may store a second copy, but no picture is lost.
                diag("collect", "duplicate check: {}", match.error().text());
                return std::nullopt;
            }
            if (!*match)
                return std::nullopt;
            const std::int64_t id = **match;
            // A copy inside a closed folder stays unknown: the file comes in as an item of its own.
            auto hidden = lib.locks().item_locked(id);
            // An error while asking about the lock counts as locked, so doubt also keeps the copy
            // unknown. Past this point the existing item gets the new tags and folders, and its id
            // is answered even if that filing fails.
            if (!hidden || *hidden)
                return std::nullopt;
            (void)file_item(lib, id, meta);
            return id;
        });
}

void KestaSink::saved(std::span<const std::int64_t> added, std::span<const std::int64_t> duplicates) {
    if (added.empty() && duplicates.empty())
        return;
    gate_->through(0, [&](CollectFeature& f) {
        // The ids are copied into the event, which therefore does not depend on the caller's
        // spans.
        BatchEvent event{{added.begin(), added.end()}, {duplicates.begin(), duplicates.end()}, folder_id(f)};
        f.events().batch.emit(event);
        // Added items were announced when each was created. Duplicates were only filed under new
        // tags and folders by find_duplicate, which tells nobody, so the change is announced here.
        if (!duplicates.empty())
            f.library().changed();
        return 0;
    });
}

Result<void, SinkRefusal> KestaSink::reveal(std::span<const std::int64_t> ids) {
    using R = Result<void, SinkRefusal>;
    return gate_->through(R(fail(SinkRefusal{{}, std::string(kAppNotReady)})), [&](CollectFeature& f) -> R {
        if (f.locked())
            return fail(SinkRefusal{SinkRefusal::Kind::Locked, std::string(kLockedText)});
        // Never waited for: a window request may wait for the loop thread.
        post(f, [desktop = f.desktop()] {
            for (WindowOp op : {WindowOp::Unminimize, WindowOp::Show, WindowOp::Focus})
                (void)desktop->window_op("main", op);
        });
        // Sent without waiting for the window requests, whose results are dropped: the pages get
        // the ids even if the window cannot be raised.
        f.events().reveal.emit(RevealEvent{{ids.begin(), ids.end()}, folder_id(f)});
        return {};
    });
}

Result<VFolder, SinkRefusal> KestaSink::create_vfolder(std::optional<std::int64_t> parent,
                                                       std::string_view name) {
    using R = Result<VFolder, SinkRefusal>;
    return gate_->through(R(fail(SinkRefusal{{}, std::string(kAppNotReady)})), [&](CollectFeature& f) -> R {
        if (f.locked())
            return fail(SinkRefusal{SinkRefusal::Kind::Locked, std::string(kLockedText)});
        auto ctx = f.current();
        if (!ctx)
            return fail(SinkRefusal{{}, std::string(kAppNotReady)});
        core::Library& lib = *ctx->lib;
        // A parent under a closed lock is answered as the library answers a missing one.
        if (parent && usable_folders(lib, std::span(&*parent, 1)).empty())
            return fail(
                SinkRefusal{{}, core::CoreError::not_found(fmt::format("vfolder {}", *parent)).text()});
        // The name is handed over as it came, and a refusal by the library comes back as its text.
        // Without a parent the lock check above does not apply.
        auto folder = lib.vfolders().create_vfolder(parent, name);
        if (!folder)
            return fail(SinkRefusal{{}, folder.error().text()});
        f.library().changed();
        return VFolder{folder->id, folder->parent_id, folder->name};
    });
}

Result<std::int64_t, std::string> KestaSink::import(const fs::path& file, const ImportMeta& meta) {
    using R = Result<std::int64_t, std::string>;
    return gate_->through(R(fail(std::string(kAppNotReady))), [&](CollectFeature& f) -> R {
        if (f.locked())
            return fail(std::string(kLockedText));
        auto ctx = f.current();
        if (!ctx)
            return fail(std::string(kAppNotReady));
        // An import does not set up a default folder: anything but a chosen, online one is refused
        // before the library is touched.
        const ChosenDir chosen = current_dir(f);
        const auto* dir = std::get_if<Ready>(&chosen);
        if (!dir)
            return fail(std::string(kNoDownloadDirSelected));
        // Lexically first, so that ".." cannot climb out of the folder.
        if (!core::path_within(file.lexically_normal().string(), dir->path))
            return fail(std::string(kOutsideDownloadDir));
        core::Library& lib = *ctx->lib;
        auto item = lib.scan().import_file(file);
        if (!item)
            return fail(item.error().text());
        // The details are written first, then the change is announced. If a detail fails, the
        // caller gets the error although the file is already in the library.
        return after_creation(f, describe_import(lib, item->id, meta), item->id, item->id);
    });
}

Result<BookmarkAdded, SinkRefusal> KestaSink::add_bookmark(const ImportMeta& meta,
                                                           const std::optional<CoverPicture>& cover) {
    using R = Result<BookmarkAdded, SinkRefusal>;
    const auto refused = [](std::string text) { return fail(SinkRefusal{{}, std::move(text)}); };
    return gate_->through(R(refused(std::string(kAppNotReady))), [&](CollectFeature& f) -> R {
        if (f.locked())
            return fail(SinkRefusal{SinkRefusal::Kind::Locked, std::string(kLockedText)});
        // The state is kept in a local because the bookmark's folder is built from its data
        // directory and the library's key, and both have to belong to the same state.
        const auto& state = f.app_state();
        auto ctx = state ? state->ctx() : nullptr;
        if (!ctx)
            return refused(std::string(kAppNotReady));
        core::Library& lib = *ctx->lib;
        // Must be read before the bookmark is added; afterwards the folder exists either way and a
        // first bookmark could not be told from a later one.
        auto before = lib.drop().bookmark_folder();
        if (!before)
            return refused(before.error().text());
        core::NewBookmark bookmark{meta.sourceUrl, meta.title, std::nullopt};
        if (cover)
            bookmark.cover = core::BookmarkCover{cover->bytes, cover->ext};
        auto added = lib.drop().add_bookmark(state->data_dir / "bookmarks" / ctx->key, bookmark);
        if (!added)
            return refused(added.error().text());
        const std::int64_t id = added->id;
        // Runs for a bookmark that existed as well, so saving an address again can add tags and
        // folders. On failure the change is announced here, since this path never reaches
        // after_creation.
        if (auto r = file_item(lib, id, meta); !r) {
            f.library().changed();
            return refused(std::move(r).error());
        }
        // An existing bookmark keeps its rating, note and media facts, and no added event is sent
        // for it.
        if (added->existed)
            return BookmarkAdded{id, true};
        auto described = describe_bookmark(lib, id, meta);
        // The library's first bookmark made its folder: watch it like any other.
        if (!*before) {
            // Done even when a detail failed, because the folder is there regardless. The network
            // roots are refreshed from the full folder list before the watch begins; a failed
            // reading skips that step but not the watch.
            if (auto now = lib.drop().bookmark_folder(); now && *now) {
                if (auto folders = lib.folders().folders())
                    ctx->refresh_net_roots(*folders);
                if (f.host().watch)
                    f.host().watch(ctx, **now);
            }
        }
        auto done = after_creation(f, std::move(described), BookmarkAdded{id, false}, id);
        if (!done)
            return refused(std::move(done).error());
        return *done;
    });
}

std::shared_ptr<KestaSink> kesta_sink(CollectFeature& feature) {
    // The feature's stop shuts it; calls that come later get the not-ready answers.
    return std::make_shared<KestaSink>(feature.gate());
}

// An empty data path is refused before anything is touched. The clean-up runs ahead of the
// server's start, so no download of this run is under way yet, and it needs a folder that is
// chosen and online; otherwise it is skipped and the server starts all the same.
Result<std::uint16_t, std::string> start_collect(CollectFeature& feature, const fs::path& data) {
    if (data.empty())
        return fail(std::string(kAppNotReady));
    // What a run killed in the middle of its downloads left in the folder; a save of this run
    // writes a fresh one.
    const ChosenDir chosen = current_dir(feature);
    if (const auto* dir = std::get_if<Ready>(&chosen))
        if (const auto n = kesta::collect::remove_stale_parts(dir->path, std::chrono::hours(24)); n > 0)
            diag("collect", "removed {} unfinished downloads older than a day", n);
    auto sink = kesta_sink(feature);
    return start_collect_server(feature.server(), feature.ui_origins(), data, std::move(sink));
}

} // namespace kesta::app::collect
