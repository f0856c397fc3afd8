/*
 * Turns item ids into files for other programs, orders the applications that can open a file,
 * reads a drop mode from held keys and analyses items afresh. The calls to the desktop and the
 * decoders are bundled in Desktop and Readers, so a test can pass its own functions while the app
 * shares one instance of each. Re-analysis works item by item: it checks the lock, clears what was
 * cached, then stores what the readers return. A failure on one item does not stop the rest.
 */
#include "item_actions/item_actions.hpp"

#include "background/scan_pass.hpp"

#include "kesta/base/utf8.hpp"
#include "kesta/core/library/edits.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/core/text.hpp"
#include "kesta/platform/launch.hpp"
#include "kesta/platform/share.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <unordered_set>

namespace kesta::app::item_actions {

namespace fs = std::filesystem;

namespace {

// The entry is looked up again at each launch, from the path that was listed, so an application
// removed in between gives the lookup's error and starts nothing.
Result<void, std::string> launch_desktop_file(const fs::path& app, std::span<const fs::path> files) {
    auto entry = platform::app_by_id(app.string());
    if (!entry)
        return fail(entry.error());
    return platform::launch(*entry, files);
}

// Whether the reader gave a value; an escaping exception is a failed read.
template <class Read>
auto guarded(Read&& read) -> std::optional<typename decltype(read())::value_type> {
    // An error result and both kinds of exception end at the same nullopt, so the caller has one
    // failure case to handle. `r` is local, which allows its value to be moved out.
    try {
        auto r = read();
        if (r)
            return std::move(*r);
    } catch (const std::exception&) {
    } catch (...) {
    }
    return std::nullopt;
}

// stat follows symbolic links, so a link to a regular file counts. A folder, a dangling link or a
// missing file does not.
bool regular_file(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::vector<fs::path> media_paths(const AppState& state, std::span<const std::int64_t> ids) {
    std::vector<fs::path> out;
    // The limit applies to the ids and not to the files found: of 250 ids the last 50 are never
    // looked at, and if 10 of the first 200 give no media file, 190 paths come back. The min is
    // needed because first() must not be asked for more than the span holds.
    for (auto id : ids.first(std::min(ids.size(), kMaxPaths))) {
        auto path = item_path(state, id);
        if (!path)
            continue;
        if (core::is_media_ext(core::lower_ext(path->filename().string())))
            out.push_back(std::move(*path));
    }
    return out;
}

std::vector<platform::OpenWithApp> order_apps(std::vector<platform::OpenWithApp> apps) {
    std::unordered_set<std::string> seen;
    // insert reports false for a path already seen, so the first entry of a path stays and later
    // ones go. This runs before the sort, so the incoming order decides which one is kept.
    std::erase_if(apps, [&](const platform::OpenWithApp& a) { return !seen.insert(a.path).second; });
    std::vector<std::pair<std::string, platform::OpenWithApp>> keyed;
    keyed.reserve(apps.size());
    // The lower-case key is computed once for each app and not in every comparison. std::move is
    // only a cast here, so the name is still whole when the key is made from it.
    for (auto& a : apps)
        keyed.emplace_back(utf8::to_lower_full(a.name), std::move(a));
    // std::string compares bytes as unsigned char, so UTF-8 sorts by code point, a prefix first.
    std::ranges::stable_sort(keyed, [](const auto& x, const auto& y) {
        // The default comes first whatever its name: a default "Zed" stands before "alpha". Names
        // decide only between two entries with the same flag.
        if (x.second.is_default != y.second.is_default)
            return x.second.is_default;
        return x.first < y.first;
    });
    std::vector<platform::OpenWithApp> out;
    out.reserve(keyed.size());
    for (auto& [key, a] : keyed)
        out.push_back(std::move(a));
    return out;
}

std::optional<std::string> drop_mode(const std::optional<platform::Modifiers>& held) {
    if (!held)
        return std::nullopt;
    if (held->shift)
        return "move";
    if (held->ctrl)
        return "copy";
    return std::nullopt;
}

std::shared_ptr<Desktop> system_desktop() {
    // Built on the first call and shared by later callers.
    static const auto real = std::make_shared<Desktop>(
        Desktop{platform::apps_for, launch_desktop_file, platform::share_by_email, platform::modifier_state});
    return real;
}

std::shared_ptr<Readers> decoders() {
    static const auto real = std::make_shared<Readers>(
        Readers{decoded_media_facts, [](const fs::path& p) { return decode::read_meta(p.string()); }});
    return real;
}

std::int64_t reanalyze(const LibCtx& ctx, std::span<const std::int64_t> ids, decode::ThumbCache* thumbs,
                       decode::ThumbCache* large, const Readers& read) {
    auto& lib = *ctx.lib;
    std::int64_t count = 0;
    for (auto id : ids.first(std::min(ids.size(), kMaxReanalyze))) {
        // Asked of the library: the context still remembers items purged since they were listed.
        auto shown = lib.locks().item_shown(id);
        if (!shown || !*shown)
            continue;
        // Both lookups have to succeed before anything is cleared, so an item that is skipped here
        // keeps its pictures and palette.
        auto known = ctx.known(id);
        if (!known)
            continue;
        const std::string path = known->path.string();
        // Either cache may be null, and then there is nothing to drop in it.
        for (auto* cache : {thumbs, large})
            if (cache)
                (void)cache->invalidate(path);
        (void)lib.edits().set_palette(id, {});
        // By now the cached pictures and the palette are gone, but the stored media and EXIF facts
        // of an item whose file is missing stay as they were, and the item is not counted.
        if (!regular_file(known->path))
            continue;
        // A failed read marks the item as checked and stores no facts. The media and EXIF reads
        // are independent: one may fail while the other is stored.
        if (auto media = guarded([&] { return read.media(known->path); }))
            (void)lib.items().set_media_meta(id, *media);
        else
            (void)lib.items().mark_media_checked(id);
        if (auto meta = guarded([&] { return read.meta(known->path); }))
            (void)lib.items().set_exif(id, exif_facts(*meta));
        else
            (void)lib.items().mark_exif_checked(id);
        // Counts files that were found, even when both readers failed on them.
        ++count;
    }
    return count;
}

} // namespace kesta::app::item_actions
