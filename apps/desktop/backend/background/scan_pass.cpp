#include "background/scan_pass.hpp"

#include "background/data_arena.hpp"
#include "background/events.hpp"
#include "background/scan_elements.hpp"
#include "background/watch_channel.hpp"
#include "road/emitters.hpp"

#include "kesta/base/diag.hpp"
#include "kesta/base/json_number.hpp"
#include "kesta/core/auto_import.hpp"
#include "kesta/core/library/auto_import.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/hashes.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/scan.hpp"
#include "kesta/decode/media.hpp"
#include "kesta/decode/meta.hpp"
#include "kesta/wire/command_records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <numeric>
#include <vector>

namespace kesta::app {

namespace {

// Calls fn(0) … fn(n - 1) on the pool, or on this thread when the application has none.
void run_on(const std::shared_ptr<ThreadPool>& pool, std::size_t n,
            const std::function<void(std::size_t)>& fn) {
    if (n == 0)
        return;
    if (pool) {
        pool->parallel_for(n, fn);
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        fn(i);
}

// The hand-driven clock of the hooks as the throttles read it.
MonoClock scan_clock_ms(std::shared_ptr<Clock> clock) {
    return [clock = std::move(clock)] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock->now().time_since_epoch()).count();
    };
}

void scan_steps(App& app, const std::shared_ptr<LibCtx>& ctx, std::int64_t folder_id, const ScanEnv& env);

bool not_found(const core::CoreError& e) {
    return e.kind() == core::CoreError::Kind::NotFound;
}

// Step 2: the scanned folder's record, with the network roots refreshed from the same listing.
void report_folder(App& app, const std::shared_ptr<LibCtx>& ctx, std::int64_t folder_id, const ScanEnv& env) {
    auto folders = ctx->lib->folders().folders();
    if (!folders)
        return;
    ctx->refresh_net_roots(*folders);
    auto it =
        std::find_if(folders->begin(), folders->end(), [&](const auto& f) { return f.id == folder_id; });
    if (it == folders->end())
        return;
    if (env.folders_status)
        env.folders_status(app, ctx, std::span(&*it, 1));
}

// Step 5a: sizes of the items that have none, read from their headers.
void picture_sizes(App& app, const std::shared_ptr<LibCtx>& ctx, const std::vector<core::Item>& items,
                   const std::shared_ptr<ThreadPool>& pool, const std::stop_token& stop) {
    std::vector<const core::Item*> todo;
    for (const auto& item : items)
        if (!item.width)
            todo.push_back(&item);
    if (todo.empty())
        return;
    const DimensionsContext dims{app, ctx};
    std::vector<std::optional<PictureSize>> sizes(todo.size());
    run_on(pool, todo.size(), [&](std::size_t i) {
        if (!stop.stop_requested())
            sizes[i] = read_dimensions(dims, *todo[i]);
    });
    // One write per item: a stop ends them too; the next run reads what is left.
    for (std::size_t i = 0; i < todo.size() && !stop.stop_requested(); ++i)
        if (sizes[i])
            (void)ctx->lib->items().set_dimensions(sizes[i]->id, sizes[i]->width, sizes[i]->height);
    emit_library_changed_if_current(app, ctx);
}

// Positions of the items by descending id, which is the order in which they were added.
std::vector<std::size_t> newest_first(const std::vector<core::Item>& items) {
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return items[a].id > items[b].id; });
    return order;
}

// Step 5b: the thumbnail of every listed item, with throttled progress that never makes a worker
// wait.
void warm_thumbnails(App& app, const std::shared_ptr<LibCtx>& ctx, std::int64_t folder_id,
                     const std::vector<core::Item>& items, const std::shared_ptr<ThreadPool>& pool,
                     const ScanEnv& env) {
    const auto& stop = env.stop;
    WarmContext warm(app, ctx, env.thumbs, folder_id, items.size(), scan_clock_ms(env.clock));
    warm.tiles = env.tiles;
    // Newest first: the gallery opens on the most recently added items, so the warm-up works on
    // the tiles of the first screen while the page asks for them and shares their decodes.
    const std::vector<std::size_t> order = newest_first(items);
    run_on(pool, items.size(), [&](std::size_t i) {
        if (!stop.stop_requested())
            warm_thumbnail(warm, items[order[i]]);
    });
    // A stopped run has not made them all.
    if (!stop.stop_requested())
        emit_warm_progress_if_current(app, ctx, folder_id, warm.total, warm.total);
}

// What one pending item came to: the store's answer, and whether its file's facts were read (a
// file that cannot be read is only marked as checked).
struct Settled {
    Result<void, core::CoreError> stored;
    bool read = false;
};

// Steps 6 and 7: the items whose facts are still pending, batch after batch, each settled by
// `settle(id, path)`. A batch that neither stores nor flags anything ends the step, so files left
// for a later run cannot hold the loop; a store failure other than a vanished item ends it at once,
// logged under `tag` and without an event.
template <class NextBatch, class Settle>
void pending_facts(App& app, const std::shared_ptr<LibCtx>& ctx, const std::stop_token& stop,
                   std::string_view tag, NextBatch next_batch, Settle settle) {
    bool changed = false;
    while (!stop.stop_requested()) {
        auto batch = next_batch();
        if (!batch || batch->empty())
            break;
        bool moved = false;
        for (const auto& [id, path] : *batch) {
            if (stop.stop_requested())
                break;
            Settled done = settle(id, path);
            if (done.stored) {
                changed = changed || done.read;
                moved = true;
            } else if (!not_found(done.stored.error())) {
                diag(tag, "{}", done.stored.error().text());
                return;
            }
        }
        if (!moved)
            break;
    }
    if (changed)
        emit_library_changed_if_current(app, ctx);
}

// Step 6.
void media_backlog(App& app, const std::shared_ptr<LibCtx>& ctx, const MediaFacts& media,
                   const std::stop_token& stop) {
    if (!media)
        return;
    auto& lib = *ctx->lib;
    pending_facts(
        app, ctx, stop, "media", [&] { return lib.items().items_needing_media_meta(kBacklogBatch); },
        [&](std::int64_t id, const std::filesystem::path& path) {
            Result<core::MediaInfo, std::string> info = fail(std::string());
            try {
                info = media(path);
            } catch (const std::exception& e) {
                info = fail(std::string(e.what()));
            } catch (...) {
            }
            return Settled{info ? lib.items().set_media_meta(id, *info) : lib.items().mark_media_checked(id),
                           info.has_value()};
        });
}

// Step 7.
void exif_backlog(App& app, const std::shared_ptr<LibCtx>& ctx, const std::stop_token& stop) {
    auto& lib = *ctx->lib;
    pending_facts(
        app, ctx, stop, "exif", [&] { return lib.items().items_needing_exif(kBacklogBatch); },
        [&](std::int64_t id, const std::filesystem::path& path) {
            auto meta = read_meta_guarded(path.string());
            return Settled{meta ? lib.items().set_exif(id, exif_facts(*meta))
                                : lib.items().mark_exif_checked(id),
                           meta.has_value()};
        });
}

// Step 8, on the chosen pool. The hashing fans out over the arena it runs in, so an arena as wide
// as that pool keeps a network share down to one reader.
void hash_backlog(const std::shared_ptr<LibCtx>& ctx, const std::shared_ptr<ThreadPool>& pool,
                  const std::stop_token& stop) {
    const int width = pool ? static_cast<int>(pool->size()) : 1;
    while (!stop.stop_requested()) {
        Result<std::int64_t, core::CoreError> stored = 0;
        run_on(pool, 1, [&](std::size_t) {
            DataArena arena(width);
            arena.execute([&] { stored = ctx->lib->hashes().fill_missing_hashes(kBacklogBatch); });
        });
        if (!stored || *stored == 0)
            return;
    }
}

} // namespace

std::optional<std::string> camera_name(const std::optional<std::string>& make,
                                       const std::optional<std::string>& model) {
    if (!model)
        return std::nullopt;
    if (!make || model->starts_with(*make))
        return *model;
    return *make + " " + *model;
}

core::ExifFacts exif_facts(const decode::Meta& meta) {
    core::ExifFacts facts;
    facts.camera = camera_name(meta.make, meta.model);
    facts.lens = meta.lens;
    // The columns are f64: a float is stored with its own digits (2.8, not 2.799999952316284), so
    // every answer that reads them back shows what the file says.
    if (meta.focal_mm)
        facts.focal_mm = json::f32_digits(*meta.focal_mm);
    if (meta.f_number)
        facts.aperture = json::f32_digits(*meta.f_number);
    facts.shutter = meta.exposure;
    if (meta.iso)
        facts.iso = *meta.iso;
    facts.taken_at = meta.taken_at;
    return facts;
}

std::string offline_message(const std::filesystem::path& path) {
    return fmt::format(
        "Không đọc được thư mục {} (ổ ngoài hoặc ổ mạng chưa gắn?). Ảnh, sao và nhãn vẫn giữ nguyên.",
        path.string());
}

void send_folders_status(App& app, const std::shared_ptr<LibCtx>& ctx,
                         std::span<const core::Folder> folders) {
    emit_folders_status_if_current(app, ctx, std::vector<core::Folder>(folders.begin(), folders.end()));
}

Result<core::MediaInfo, std::string> decoded_media_facts(const std::filesystem::path& path) {
    auto info = decode::media::media_info(path.string());
    if (!info)
        return fail(info.error().text());
    core::MediaInfo out;
    if (info->duration_ms && *info->duration_ms <= static_cast<std::uint64_t>(INT64_MAX))
        out.duration_ms = static_cast<std::int64_t>(*info->duration_ms);
    out.camera = std::move(info->camera);
    out.width = info->width;
    out.height = info->height;
    return out;
}

void use_folder_hooks(BackgroundHooks& hooks) {
    hooks.scan_pass = [](App& app, const std::shared_ptr<LibCtx>& ctx, std::int64_t folder_id,
                         std::stop_token stop) {
        auto env = scan_env(app, *hooks_of(app), std::move(stop));
        env.readers.media = decoded_media_facts;
        folder_scan_pass(app, ctx, folder_id, env);
    };
    hooks.watch_start = start_folder_watcher;
    hooks.folders_status = send_folders_status;
}

ScanEnv scan_env(const App& app, const BackgroundHooks& hooks, std::stop_token stop) {
    ScanEnv env;
    env.stop = std::move(stop);
    env.clock = hooks.clock;
    env.folders_status = hooks.folders_status;
    if (auto state = app.state<AppState>()) {
        env.thumbs = state->thumbs;
        env.tiles = state->tiles;
        env.warm = state->warm;
        env.warm_net = state->warm_net;
    }
    return env;
}

void folder_scan_pass(App& app, const std::shared_ptr<LibCtx>& ctx, std::int64_t folder_id,
                      std::stop_token stop) {
    folder_scan_pass(app, ctx, folder_id, scan_env(app, *hooks_of(app), std::move(stop)));
}

void folder_scan_pass(App& app, const std::shared_ptr<LibCtx>& ctx, std::int64_t folder_id,
                      const ScanEnv& env) {
    background_arena().execute([&] { scan_steps(app, ctx, folder_id, env); });
}

namespace {

void scan_steps(App& app, const std::shared_ptr<LibCtx>& ctx, std::int64_t folder_id, const ScanEnv& env) {
    auto& lib = *ctx->lib;
    const auto& stop = env.stop;

    // 1. Reconcile the folder with its directory; the stop reaches into the walk and the writes.
    ScanProgress progress = scan_progress(app, ctx, folder_id, scan_clock_ms(env.clock));
    core::WalkOptions walk;
    walk.stop = stop;
    // The folder automatic import watches keeps its rules here too: its files are brought in by
    // this scan as soon as the folder's own watcher sees them, before they have settled.
    if (auto settings = lib.auto_import().auto_import_settings();
        settings && settings->enabled && settings->folder) {
        walk.settling = std::filesystem::path(*settings->folder);
        // A file still being written there is taken by neither: the scan waits as the importer does.
        walk.settle_for = core::AutoImporter::kStableFor;
    }
    auto scanned = core::scan_folder_with(lib, folder_id, walk, [&](std::uint64_t seen) { progress(seen); });
    if (scanned && scanned->stopped)
        return;

    // 2. The folder's record, also when it just went offline.
    const auto* offline = scanned ? nullptr : scanned.error().get<core::FolderOffline>();
    if (scanned || offline)
        report_folder(app, ctx, folder_id, env);

    // 3. A failed scan ends the run; the folder's items stay as they are.
    if (!scanned) {
        diag("scan", "folder {}: {}", folder_id, scanned.error().text());
        const std::string message = offline ? offline_message(offline->path) : scanned.error().text();
        send_if_current(app, ctx, background_events::scan_error, message);
        return;
    }

    if (stop.stop_requested())
        return;

    // 4. What the scan found.
    {
        send_if_current(app, ctx, background_events::scan_done, ScanDone{folder_id, *scanned});
        if (scanned->added + scanned->updated + scanned->removed != 0)
            emit_library_changed_if_current(app, ctx);
    }

    // 5. The folder's items: sizes, then thumbnails.
    auto items = lib.items().items(folder_id, core::SortKey::Name, true, 0, kListingLimit);
    if (!items) {
        diag("warm", "list: {}", items.error().text());
        return;
    }
    ctx->remember(*items);
    const auto& pool = !items->empty() && ctx->on_net_root(items->front().path) ? env.warm_net : env.warm;
    picture_sizes(app, ctx, *items, pool, stop);
    if (stop.stop_requested())
        return;
    warm_thumbnails(app, ctx, folder_id, *items, pool, env);

    // 6–8. The library's backlog, not only this folder's.
    media_backlog(app, ctx, env.readers.media, stop);
    exif_backlog(app, ctx, stop);
    hash_backlog(ctx, pool, stop);
}

} // namespace

} // namespace kesta::app
