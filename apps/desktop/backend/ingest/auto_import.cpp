#include "ingest/auto_import.hpp"

#include "library/state.hpp"

#include "kesta/base/channel.hpp"
#include "kesta/base/clock.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/core/auto_import.hpp"
#include "kesta/core/library/auto_import.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/scan.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/scan.hpp"
#include "kesta/core/text.hpp"
#include "kesta/core/volume.hpp"
#include "kesta/core/watcher.hpp"
#include "kesta/decode/meta.hpp"

#include <fmt/format.h>

#include <system_error>

namespace kesta::app::auto_import {

namespace {

namespace fs = std::filesystem;

std::chrono::steady_clock::time_point now_of(const Env& env) {
    return env.now ? env.now() : std::chrono::steady_clock::now();
}

// Takes the running import out under the slot's lock and ends it outside: dropping the watcher
// joins its thread.
void empty_slot(LibRuntime& rt) {
    std::unique_ptr<AutoImportRun> gone;
    rt.auto_import.lock()->swap(gone);
    gone.reset();
}

// The body of "auto-import". It ends on the run's own stop (a restart), on the runtime's stop (a
// switch or the exit) or when the watcher goes and the channel closes.
void importer_body(const Announce& announce, const std::weak_ptr<LibCtx>& weak, core::WatchReceiver& events,
                   const fs::path& root, std::stop_token own, std::stop_token group, const Env& env) {
    std::stop_source either;
    std::stop_callback on_own(own, [&] { either.request_stop(); });
    std::stop_callback on_group(group, [&] { either.request_stop(); });
    core::AutoImporter importer(root);
    core::AutoImporter::Clock clock;
    if (env.now)
        clock = env.now;
    Announced announced;
    importer.run(
        events, either.get_token(),
        [&](const std::vector<fs::path>& batch) { import_batch(announce, weak, batch, env, announced); }, {},
        clock);
}

// Sizes for the freshly imported items that have none; any failure skips the item.
void fill_dimensions(core::Library& lib, const std::vector<core::Item>& items) {
    for (const auto& item : items) {
        if (item.width)
            continue;
        try {
            auto meta = decode::read_meta(item.path);
            if (meta && meta->width > 0 && meta->height > 0)
                (void)lib.items().set_dimensions(item.id, meta->width, meta->height);
        } catch (...) {
            // A decoder that throws on one file costs that file's size only.
        }
    }
}

} // namespace

Result<void, std::string> apply(const Announce& announce, const std::shared_ptr<LibCtx>& ctx,
                                const Env& env) {
    auto& rt = ctx->runtime;
    auto restarting = rt.auto_import_mu.lock();
    // Stopped before anything else, and not brought back when a later step fails.
    empty_slot(rt);

    auto settings = ctx->lib->auto_import().auto_import_settings();
    if (!settings)
        return fail(settings.error().text());
    if (!settings->enabled || !settings->folder)
        return {};
    const std::string& folder = *settings->folder;

    auto ensured = ctx->lib->scan().ensure_source(folder);
    if (!ensured)
        return fail(fmt::format("{}: {}", folder, ensured.error().text()));
    if (ensured->added) {
        // The scan of the new source folder brings in what it holds already; the importer
        // only sees what arrives from now on.
        announce.library.changed_if_current(ctx);
        if (env.source_added)
            env.source_added(ctx, ensured->folder);
    }

    auto resolved = core::canonical_path(folder);
    if (!resolved)
        return fail(fmt::format("{}: {}", folder, core::CoreError(resolved.error()).text()));
    std::error_code ec;
    if (!fs::is_directory(*resolved, ec))
        return fail(fmt::format(
            "{}: {}", folder,
            core::CoreError::invalid_argument(fmt::format("not a directory: {}", resolved->string()))
                .text()));

    auto [tx, rx] = kesta::channel<core::WatchEvent>();
    auto watcher = core::FolderWatcher::start(*resolved, std::move(tx));
    if (!watcher)
        return fail(fmt::format("{}: {}", folder, watcher.error().text()));

    auto run = std::make_unique<AutoImportRun>();
    run->folder = *resolved;
    run->watcher = std::make_shared<core::FolderWatcher>(std::move(*watcher));
    auto events = std::make_shared<core::WatchReceiver>(std::move(rx));
    auto spawn = env.spawn ? env.spawn : [](ThreadGroup& owner, std::string name, StopBody body) {
        return owner.start(std::move(name), std::move(body));
    };
    // Only a weak reference: a switched-away library is never kept alive by its importer.
    auto started = spawn(rt.threads, "auto-import",
                         [announce, weak = std::weak_ptr<LibCtx>(ctx), events, root = *resolved,
                          own = run->stop.get_token(), env](std::stop_token group) {
                             importer_body(announce, weak, *events, root, own, std::move(group), env);
                         });
    if (!started)
        return fail(fmt::format("{}: {}", folder,
                                core::CoreError(core::IoError::invalid_input(started.error())).text()));

    diag("auto-import", "watching {}", resolved->string());
    *rt.auto_import.lock() = std::move(run);
    return {};
}

void import_batch(const Announce& announce, const std::weak_ptr<LibCtx>& weak,
                  const std::vector<fs::path>& paths, const Env& env, Announced& announced) {
    auto ctx = weak.lock();
    if (!ctx || !announce.library.is_current(ctx))
        return;
    const auto start = now_of(env);
    const std::int64_t new_since =
        now_ms() - std::chrono::duration_cast<std::chrono::milliseconds>(kNewFor).count();
    const std::vector<std::int64_t> ids = ctx->lib->scan().import_files(paths);
    if (ids.empty())
        return;

    std::vector<core::Item> items;
    items.reserve(ids.size());
    for (auto id : ids)
        if (auto item = ctx->lib->items().item(id); item && *item)
            items.push_back(std::move(**item));
    ctx->remember(items);
    fill_dimensions(*ctx->lib, items);

    // News only of items the library did not hold a moment ago and that were not told yet: a
    // picture touched after its import is imported again, and is no news.
    std::erase_if(announced.ids, [&](const auto& e) { return start - e.second >= kNewFor; });
    std::vector<std::int64_t> fresh;
    for (const auto& item : items)
        if (item.added_at_ms >= new_since && announced.ids.try_emplace(item.id, start).second)
            fresh.push_back(item.id);

    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(now_of(env) - start).count();
    const std::uint64_t import_ms = took < 0 ? 0 : static_cast<std::uint64_t>(took);
    auto settings = ctx->lib->auto_import().auto_import_settings();
    const bool notify = settings ? settings->notify : true;

    announce.library.changed_if_current(ctx);
    if (fresh.empty())
        return;
    diag("auto-import", "+{} item(s) in {} ms", fresh.size(), import_ms);
    // Checked again: a switch during the import keeps the old library's news to itself.
    if (announce.added && announce.library.is_current(ctx))
        announce.added(Added{fresh.size(), fresh, notify, import_ms});
}

Result<core::AutoImportSettings, std::string>
set_settings(core::Library& lib, core::AutoImportSettings wanted, const Restart& restart) {
    if (wanted.folder && wanted.folder->empty())
        wanted.folder.reset();
    if (wanted.folder) {
        // Checked even when switched off, so what is stored is always a real folder.
        auto resolved = core::canonical_path(*wanted.folder);
        if (!resolved)
            return fail(fmt::format("{}: {}", *wanted.folder, resolved.error().text()));
        std::error_code ec;
        if (!fs::is_directory(*resolved, ec))
            return fail(fmt::format("không phải thư mục: {}", resolved->string()));
        wanted.folder = core::lossy_utf8(resolved->native());
    }
    auto previous = lib.auto_import().auto_import_settings();
    if (!previous)
        return fail(previous.error().text());
    if (auto stored = lib.auto_import().set_auto_import_settings(wanted); !stored)
        return fail(stored.error().text());
    auto first = restart();
    if (first)
        return wanted;
    // Put back what ran before; the caller hears of the first failure only.
    (void)lib.auto_import().set_auto_import_settings(*previous);
    if (auto second = restart(); !second)
        diag("auto-import", "{}", second.error());
    return fail(first.error());
}

Result<std::filesystem::path, std::string> folder_to_open(core::Library& lib) {
    auto settings = lib.auto_import().auto_import_settings();
    if (!settings)
        return fail(settings.error().text());
    if (!settings->folder)
        return fail(std::string(kNoFolderText));
    std::error_code ec;
    if (!fs::is_directory(*settings->folder, ec))
        return fail(fmt::format("Không mở được thư mục (ổ chưa gắn?): {}", *settings->folder));
    return fs::path(*settings->folder);
}

std::optional<std::filesystem::path> watched_folder(LibCtx& ctx) {
    auto slot = ctx.runtime.auto_import.lock();
    if (!*slot)
        return std::nullopt;
    return (*slot)->folder;
}

} // namespace kesta::app::auto_import
