/*
 * Keeps the open library's context, the remembered file facts of its items and its network
 * folders, and stops the threads at exit. Callers take a shared pointer from ctx() and can go on
 * using that context after replace_ctx exchanges it; the old one is then tracked by a weak pointer
 * that does not keep it alive. LibCtx::known looks in memory before the database, while item_path
 * and scheme_refusal ask the library's locks first.
 */
#include "library/state.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/bookmark.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/locks.hpp"
#include "library/library_registry.hpp"
#include "library/path_parts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <sys/stat.h>

namespace kesta::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kItemMissing = "không tìm thấy ảnh";

} // namespace

// A bookmark (ext "url") takes path and size from its cover, and the time too unless that lies
// before the epoch. Without a cover that can be examined, the item's own facts stand, a negative
// size becoming 0.
Known Known::from_item(const core::Item& item) {
    if (item.ext == "url") {
        if (auto cover = core::bookmark_cover(item.path)) {
            struct stat st{};
            if (::stat(cover->c_str(), &st) == 0) {
                std::int64_t mtime = item.mtime_ms;
                if (st.st_mtim.tv_sec >= 0)
                    mtime =
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
                return Known{std::move(*cover), static_cast<std::uint64_t>(st.st_size), mtime};
            }
        }
    }
    return Known{item.path, item.size < 0 ? 0 : static_cast<std::uint64_t>(item.size), item.mtime_ms};
}

namespace {

// Closes the watchers outside their locks: stopping one may wait for its thread.
void close_watchers(LibRuntime& rt) {
    std::unordered_map<std::int64_t, std::shared_ptr<core::FolderWatcher>> watchers;
    std::unique_ptr<AutoImportRun> auto_import;
    // Each guard is a temporary that ends with its statement, so the swapped-out objects are
    // destroyed at the closing brace, with neither lock held.
    rt.watchers.lock()->swap(watchers);
    rt.auto_import.lock()->swap(auto_import);
}

} // namespace

AutoImportRun::~AutoImportRun() {
    stop.request_stop();
    watcher.reset();
}

std::vector<std::string> LibRuntime::stop(Deadline deadline) {
    // Threads are told to stop before the watchers close, so they can wind down while closing
    // waits. The result names those still running at the deadline.
    threads.request_stop();
    close_watchers(*this);
    return threads.join_until(deadline);
}

LibRuntime::~LibRuntime() {
    (void)stop(Deadline::max());
}

// key is computed from the member path, since p has been moved from; path must stay declared
// before key, as members are initialised in declaration order.
LibCtx::LibCtx(std::shared_ptr<core::Library> l, std::string n, fs::path p)
    : lib(std::move(l)), name(std::move(n)), path(std::move(p)), key(libraries::lib_key(path)) {}

std::shared_ptr<LibCtx> new_ctx(std::shared_ptr<core::Library> lib, std::string name, fs::path path) {
    return std::make_shared<LibCtx>(std::move(lib), std::move(name), std::move(path));
}

std::optional<Known> LibCtx::known(std::int64_t id) const {
    if (auto hit = known_cached(id))
        return hit;
    // Read without holding known_mu_, so a slow read does not block other lookups. Two threads may
    // load the same id, and the later one overwrites. A failed read or unknown id keeps nothing.
    auto item = lib->items().item(id);
    if (!item || !*item)
        return std::nullopt;
    Known k = Known::from_item(**item);
    std::unique_lock lk(known_mu_);
    keep_known(id, k);
    return k;
}

std::optional<Known> LibCtx::known_cached(std::int64_t id) const {
    std::shared_lock lk(known_mu_);
    if (auto it = known_.find(id); it != known_.end()) {
        // A plain load of the clock and a store only when the entry is older: lookups of many
        // threads share no written cache line.
        const std::uint64_t now = known_tick_.load(std::memory_order_relaxed);
        if (it->second.used.load(std::memory_order_relaxed) != now)
            it->second.used.store(now, std::memory_order_relaxed);
        return it->second.known;
    }
    return std::nullopt;
}

// The caller holds known_mu_ exclusively. The clock advances on every call, so the entry just
// written has the highest tick and survives the pass below.
void LibCtx::keep_known(std::int64_t id, Known k) const {
    auto [it, fresh] = known_.try_emplace(id);
    it->second.known = std::move(k);
    const std::uint64_t now = known_tick_.load(std::memory_order_relaxed) + 1;
    known_tick_.store(now, std::memory_order_relaxed);
    it->second.used.store(now, std::memory_order_relaxed);
    if (!fresh || known_.size() <= kKnownLimit)
        return;
    // Down to seven eighths of the bound in one pass, so the pass is paid once per many inserts.
    const std::size_t keep = kKnownLimit - kKnownLimit / 8;
    std::vector<std::uint64_t> ticks;
    ticks.reserve(known_.size());
    for (const auto& [_, e] : known_)
        ticks.push_back(e.used.load(std::memory_order_relaxed));
    // With a bound of 8, say, the ninth entry makes keep 7 and the cut index 2. For ticks 3, 3, 3,
    // 4, 5, 6, 7, 8, 9 the lowest kept is 3 and two 3s lie before the cut, so two of the three
    // entries with tick 3 go and seven remain.
    auto cut = ticks.begin() + static_cast<std::ptrdiff_t>(ticks.size() - keep);
    std::nth_element(ticks.begin(), cut, ticks.end());
    const std::uint64_t lowest_kept = *cut;
    // Entries used between the same two inserts share a tick; of those at the cut, any go.
    std::size_t ties_to_drop = static_cast<std::size_t>(std::count(ticks.begin(), cut, lowest_kept));
    std::erase_if(known_, [&](const auto& entry) {
        const std::uint64_t used = entry.second.used.load(std::memory_order_relaxed);
        if (used < lowest_kept)
            return true;
        if (used == lowest_kept && ties_to_drop > 0) {
            --ties_to_drop;
            return true;
        }
        return false;
    });
}

std::size_t LibCtx::known_count() const {
    std::shared_lock lk(known_mu_);
    return known_.size();
}

void LibCtx::remember(std::span<const core::Item> items) const {
    // The facts are gathered first: a bookmark's cover is looked up on disk, never under the lock.
    std::vector<std::pair<std::int64_t, Known>> facts;
    facts.reserve(items.size());
    for (const auto& item : items)
        facts.emplace_back(item.id, Known::from_item(item));
    std::unique_lock lk(known_mu_);
    for (auto& [id, k] : facts)
        keep_known(id, std::move(k));
}

void LibCtx::refresh_net_roots(std::span<const core::Folder> folders) const {
    std::vector<fs::path> roots;
    for (const auto& f : folders)
        if (f.volume_kind == "network")
            roots.emplace_back(f.path);
    // The whole list is replaced, so folders no longer "network" drop out. lk is declared after
    // roots and destroyed first, so the old list is freed outside the lock.
    std::unique_lock lk(net_roots_mu_);
    net_roots_.swap(roots);
}

bool LibCtx::on_net_root(const fs::path& p) const {
    std::shared_lock lk(net_roots_mu_);
    for (const auto& root : net_roots_)
        if (path_starts_with(p.native(), root.native()))
            return true;
    return false;
}

std::vector<fs::path> LibCtx::net_roots() const {
    std::shared_lock lk(net_roots_mu_);
    return net_roots_;
}

// registry_ is built from the member data_dir, since the one in parts has been moved from;
// data_dir must therefore be declared first.
AppState::AppState(Parts parts)
    : data_dir(std::move(parts.data_dir)), thumbs(std::move(parts.thumbs)), large(std::move(parts.large)),
      tiles(parts.tiles ? std::move(parts.tiles) : std::make_shared<decode::TileStore>()),
      view(std::move(parts.view)), view_net(std::move(parts.view_net)), warm(std::move(parts.warm)),
      warm_net(std::move(parts.warm_net)), last_focus_rescan(std::chrono::steady_clock::now()),
      registry_(std::make_unique<LibraryRegistry>(data_dir)), current_(std::move(parts.current)) {}

// Defined here, where LibraryRegistry is complete, as destroying its unique_ptr needs.
AppState::~AppState() = default;

std::shared_ptr<LibCtx> AppState::ctx() const {
    std::shared_lock lk(current_mu_);
    return current_;
}

std::shared_ptr<LibCtx> AppState::replace_ctx(std::shared_ptr<LibCtx> next) {
    {
        // After the swap, next holds the previous context. It goes back to the caller, so its
        // destructor, which joins threads without a time limit, does not run under current_mu_.
        std::unique_lock lk(current_mu_);
        current_.swap(next);
    }
    if (next) {
        std::lock_guard lk(retired_mu_);
        std::erase_if(retired_, [](const std::weak_ptr<LibCtx>& w) { return w.expired(); });
        retired_.push_back(next);
    }
    return next;
}

bool AppState::retired_in_use(const fs::path& path) const {
    std::lock_guard lk(retired_mu_);
    for (const auto& w : retired_)
        if (auto ctx = w.lock(); ctx && same_path(ctx->path.native(), path.native()))
            return true;
    return false;
}

// Compared by pointer: the same library opened again is a different context.
bool is_current(const App& app, const std::shared_ptr<LibCtx>& ctx) {
    auto state = app.state<AppState>();
    return state && state->ctx() == ctx;
}

Result<fs::path, ItemFileError> item_path(const AppState& state, std::int64_t id) {
    auto ctx = state.ctx();
    // The library is asked first, never only the remembered facts: a purged item, one of a
    // removed folder and a locked one are reported exactly like an id that never existed.
    auto shown = ctx->lib->locks().item_shown(id);
    const ItemFileError missing{ItemFileError::Kind::NotFound, std::string(kItemMissing)};
    if (!shown || !*shown)
        return fail(missing);
    auto known = ctx->known(id);
    if (!known)
        return fail(missing);
    fs::path path = known->path;
    // A bookmark is known by its cover; the commands want the bookmark file itself.
    if (path.parent_path().filename() == ".covers") {
        // The item is read again for its own path; if that fails, the cover's path stays.
        if (auto item = ctx->lib->items().item(id); item && *item)
            path = (*item)->path;
    }
    // Remembered facts may be stale, so the disk is asked now: a known item whose file is gone is
    // Unreachable, not NotFound.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return fail(ItemFileError{ItemFileError::Kind::Unreachable,
                                  fmt::format("Không thấy file {} (ổ chưa gắn?)", path.string())});
    return path;
}

std::optional<ItemRefusal> scheme_refusal(const LibCtx& ctx, std::int64_t id) {
    if (auto shown = ctx.lib->locks().item_shown(id); shown && *shown)
        return std::nullopt;
    auto locked = ctx.lib->locks().item_locked(id);
    // A failed query counts as locked, so an error here answers 403 rather than 404.
    if (!locked || *locked)
        return ItemRefusal{403, "folder locked"};
    return ItemRefusal{404, "unknown id"};
}

bool picture_guarded(const LibCtx& ctx, std::int64_t id) {
    auto guarded = ctx.lib->locks().item_guarded(id);
    // When the library cannot answer, the picture counts as guarded.
    return !guarded || *guarded;
}

bool stop_app_threads(App& app) {
    return stop_app_threads(app, std::chrono::steady_clock::now() + kStopBudget);
}

bool stop_app_threads(App& app, Deadline deadline) {
    std::vector<std::string> left;
    std::shared_ptr<LibCtx> ctx;
    if (auto state = app.state<AppState>())
        ctx = state->ctx();
    // Both groups share one fixed deadline, so time spent on the library's threads is taken from
    // what the application's have left.
    if (ctx)
        left = ctx->runtime.stop(deadline);
    auto& owned = app_threads(app);
    auto names = owned.stop_all(deadline);
    left.insert(left.end(), names.begin(), names.end());
    for (const auto& name : left)
        diag("exit", "thread did not stop: {}", name);
    if (left.empty())
        return true;
    // One thread left in either group abandons both. ctx is still the context stopped above, even
    // if another has become current.
    if (ctx)
        ctx->runtime.threads.abandon();
    owned.threads().abandon();
    return false;
}

} // namespace kesta::app
