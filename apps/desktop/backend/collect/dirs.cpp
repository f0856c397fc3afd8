/*
 * Finds the folder that collected files go to, and sets one up when the current library has none.
 * The choice is a folder id kept per library key in a JSON file, and current_dir checks it against
 * the library's folder list each time, so a stale id is never taken as usable. ready() builds on
 * that look: it returns a usable folder, refuses an offline or unreadable one, and only for an
 * unset choice creates the default, adds it to the library and records it. One mutex serialises
 * that set-up and a second guards changes to the file, taken in that order.
 */
#include "collect/dirs.hpp"

#include "collect/events.hpp"
#include "collect/feature.hpp"
#include "library/state.hpp"

#include "kesta/base/atomic_file.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/folders.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library_core.hpp"

#include <fmt/format.h>

namespace kesta::app::collect {

namespace fs = std::filesystem;

namespace {

// Two paths that each lie within the other are the same folder, so equality follows the same rules
// as the overlap test in default_for.
bool same_path(std::string_view a, std::string_view b) {
    return core::path_within(a, b) && core::path_within(b, a);
}

// Whether anything at all is at `p`; an error other than "not there" counts as something, so a
// folder we cannot examine is never replaced by the other name.
bool something_at(const fs::path& p) {
    // The link itself is examined, not its target, so a dangling link also counts as something.
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    if (ec)
        return ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory;
    return st.type() != fs::file_type::not_found;
}

// Works out the default path and checks it against the library without touching the disk, so
// default_dir can show the same path that ready() would create.
Result<fs::path, std::string> default_for(const CollectFeature& feature, LibCtx& ctx) {
    DirsState& st = feature.dirs();
    if (!st.media_dir)
        return fail(std::string(kNoMediaDir));
    auto media = st.media_dir();
    if (!media)
        return fail(std::string(kNoMediaDir));
    fs::path candidate = *media / "Tải về";
    // The English name is used only while the other one is free: if "Tải về" already exists, an
    // English interface keeps using it rather than starting a second folder beside it.
    if (feature.english() && !something_at(candidate))
        candidate = *media / "Downloads";
    auto folders = ctx.lib->folders().folders();
    if (!folders)
        return fail(folders.error().text());
    const std::string cand = candidate.string();
    for (const auto& f : *folders) {
        // A library folder at exactly this path is no conflict, which lets a set-up that failed
        // before recording its choice run again. A library that holds the media folder itself is
        // refused below, since the default would lie inside it.
        if (same_path(f.path, cand))
            continue;
        if (core::path_within(cand, f.path) || core::path_within(f.path, cand))
            return fail(
                fmt::format("cannot create the default download folder {} because it overlaps {} (already "
                            "in the library); pick a download folder in Preferences → Download",
                            utf8::lossy(cand), utf8::lossy(f.path)));
    }
    return candidate;
}

// The readying's answer for a look that settles it; nothing for Unset.
std::optional<Result<ReadyDir, std::string>> settled(const ChosenDir& chosen, bool created) {
    if (const auto* r = std::get_if<Ready>(&chosen))
        return Result<ReadyDir, std::string>(ReadyDir{r->path, created});
    if (std::holds_alternative<Offline>(chosen))
        return Result<ReadyDir, std::string>(fail(std::string(kOfflineDir)));
    if (std::holds_alternative<Unavailable>(chosen))
        return Result<ReadyDir, std::string>(fail(std::string(kAppNotReady)));
    return std::nullopt;
}

} // namespace

// Takes no lock itself: set_dir calls it while holding the non-recursive `dirs` mutex.
std::map<std::string, std::int64_t> load_dirs(const fs::path& data_dir) {
    auto text = read_file_text(data_dir / kDirsFile);
    if (!text)
        return {};
    auto map = json::from_json<std::map<std::string, std::int64_t>>(*text);
    if (!map)
        return {};
    return std::move(*map);
}

Result<void, std::error_code> set_dir(DirsState& state, const fs::path& data_dir, std::string_view key,
                                      std::optional<std::int64_t> id) {
    // Spans both the load and the write, so two changes for different libraries cannot overwrite
    // each other's entry.
    std::lock_guard lk(state.dirs);
    auto map = load_dirs(data_dir);
    // Other libraries' entries are kept: from {a: 3}, setting b to 7 writes {a: 3, b: 7}, and then
    // clearing a writes {b: 7}.
    if (id)
        map[std::string(key)] = *id;
    else
        map.erase(std::string(key));
    auto text = json::to_json_pretty(map);
    if (!text)
        return fail(std::make_error_code(std::errc::invalid_argument));
    return write_file_atomic(data_dir / kDirsFile, *text + "\n");
}

ChosenDir current_dir(const CollectFeature& feature) {
    const auto& state = feature.app_state();
    if (!state)
        return Unavailable{};
    auto ctx = state->ctx();
    if (!ctx)
        return Unavailable{};
    const auto map = load_dirs(state->data_dir);
    const auto it = map.find(ctx->key);
    if (it == map.end())
        return Unset{};
    auto folders = ctx->lib->folders().folders();
    // A folder list that cannot be read is not the same as no choice: Unset here would make
    // ready() set up a default over a choice that may still be good.
    if (!folders)
        return Unavailable{};
    for (const auto& f : *folders) {
        // An id that is gone from the library, or belongs to another kind of folder, falls through
        // to Unset, and the next ready() sets up the default.
        if (f.id != it->second || f.kind != "dir")
            continue;
        if (!f.online)
            return Offline{};
        return Ready{utf8::lossy(f.path), f.id};
    }
    return Unset{};
}

Result<fs::path, std::string> default_dir(const CollectFeature& feature) {
    auto ctx = feature.current();
    if (!ctx)
        return fail(std::string(kAppNotReady));
    return default_for(feature, *ctx);
}

Result<ReadyDir, std::string> ready(CollectFeature& feature) {
    // The usual case, a folder already chosen, is answered without waiting for the set-up lock.
    if (auto answer = settled(current_dir(feature), false))
        return std::move(*answer);
    DirsState& st = feature.dirs();
    std::lock_guard lk(st.ready);
    // Looks again because another call may have finished the set-up while this one waited for the
    // lock; without it each waiting call would set up the folder in turn.
    if (auto answer = settled(current_dir(feature), true))
        return std::move(*answer);
    const auto& state = feature.app_state();
    // The steps below all use this one library, even if the current one is switched meanwhile.
    auto ctx = state ? state->ctx() : nullptr;
    if (!ctx)
        return fail(std::string(kAppNotReady));
    auto candidate = default_for(feature, *ctx);
    if (!candidate)
        return fail(std::move(candidate).error());
    std::error_code ec;
    // A folder that already exists is not an error here.
    fs::create_directories(*candidate, ec);
    if (ec)
        return fail(fmt::format("cannot create {}: {}", utf8::lossy(candidate->string()), ec.message()));
    auto folder = ctx->lib->folders().add_folder(*candidate, "dir", std::nullopt);
    if (!folder)
        return fail(folder.error().text());
    if (auto folders = ctx->lib->folders().folders())
        ctx->refresh_net_roots(*folders);
    // A failure here leaves the new folder in the library, unrecorded; the next save tries again.
    if (auto saved = set_dir(st, state->data_dir, ctx->key, folder->id); !saved)
        return fail(saved.error().message());
    const std::string path = utf8::lossy(folder->path);
    // Announced only once the choice is on disk, so a listener that asks for the status finds it.
    // The set-up lock is still held, so neither host callback may call ready() on this thread.
    feature.library().changed();
    feature.events().dir_auto.emit(DirAuto{folder->id, path});
    if (const auto& host = feature.host(); host.watch)
        host.watch(ctx, *folder);
    if (const auto& host = feature.host(); host.scan)
        host.scan(ctx, folder->id);
    return ReadyDir{path, true};
}

} // namespace kesta::app::collect
